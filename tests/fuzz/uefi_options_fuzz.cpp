// Arbitrary UTF-16 load options through the conversion into a command line
// and the interpretation of the boot options, on the simulated firmware:
// no read past the options (they lie in a block of exactly their size), a
// command line of at most 1023 bytes of well-formed UTF-8, the command line
// unchanged by the interpretation, flags that hold only what the options
// can set, and nothing left allocated but the command line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tests/simfw/simfw.h"
#include "uefi/firmware.h"
#include "uefi/options.h"

namespace {

bool well_formed_utf8(const unsigned char* p, std::size_t n)
{
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        std::size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > n) {
            return false;
        }
        std::uint32_t code = length == 1 ? b : b & (0x7f >> length);
        for (std::size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) {
                return false;
            }
            code = (code << 6) | (p[i + k] & 0x3f);
        }
        static const std::uint32_t shortest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if ((length > 1 && code < shortest[length]) || code > 0x10ffff ||
            (code >= 0xd800 && code <= 0xdfff)) {
            return false;
        }
        i += length;
    }
    return true;
}

void reset_flags()
{
    verbosity_limit = 7;
    skip_randomised_base = 1;
    skip_initrd = 0;
    keep_physical_runtime = 0;
    quiesce_pci_flag = 0;
    unchunked_read_flag = 0;
    spare_efi_flag = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    simfw::firmware fw;
    firmware_system_table = fw.system_table();
    reset_flags();

    std::unique_ptr<std::uint8_t[]> options(size != 0 ? new std::uint8_t[size] : nullptr);
    if (size != 0) {
        std::memcpy(options.get(), data, size);
    }
    fw.loaded_image().LoadOptions = options.get();
    fw.loaded_image().LoadOptionsSize = std::uint32_t(size);

    std::int32_t line_size = -1;
    char* line = get_load_options_utf8(&fw.loaded_image(), &line_size);
    if (line == nullptr || line_size < 1 || line_size > 1024) {
        std::abort();
    }
    std::size_t length = std::strlen(line);
    if (length + 1 > std::size_t(line_size) ||
        !well_formed_utf8(reinterpret_cast<const unsigned char*>(line), length)) {
        std::abort();
    }

    std::string before(line, std::size_t(line_size));
    if (interpret_command_line(line) != EFI_SUCCESS ||
        std::memcmp(before.data(), line, std::size_t(line_size)) != 0) {
        std::abort();
    }
    if ((verbosity_limit != 4 && verbosity_limit != 7 && verbosity_limit != 10) ||
        skip_randomised_base != 1 || skip_initrd > 1 || keep_physical_runtime > 1 ||
        quiesce_pci_flag > 1 || unchunked_read_flag > 1 || spare_efi_flag != 0) {
        std::abort();
    }

    simfw::ledger left = fw.outstanding();
    if (!left.pages.empty() || left.pool.size() != 1 ||
        left.pool.begin()->first != std::uintptr_t(line)) {
        std::abort();
    }
    fw.boot().FreePool(line);
    if (!fw.outstanding().empty() || !fw.violations().empty()) {
        std::abort();
    }
    firmware_system_table = nullptr;
    return 0;
}
