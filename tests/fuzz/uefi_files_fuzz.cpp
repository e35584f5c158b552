// Arbitrary UTF-16 load options through the "dtb=" file loader, on the
// simulated firmware with a small file system: no read past the options
// (they lie in a block of exactly their size), and on success a block that
// holds exactly the opened files back to back, with nothing else held and
// every handle closed; on failure nothing held at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/simfw/file_system.h"
#include "tests/simfw/simfw.h"
#include "uefi/files.h"
#include "uefi/firmware.h"

namespace {

simfw::config backed_memory()
{
    simfw::config setup;
    setup.memory = {{0x40000000, 0x100, EfiConventionalMemory, EFI_MEMORY_WB, true}};
    return setup;
}

std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed)
{
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = std::uint8_t(i * 13 + seed);
    }
    return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    simfw::firmware fw(backed_memory());
    firmware_system_table = fw.system_table();
    simfw::file_system& fs = simfw::install_file_system(fw, fw.loaded_image().DeviceHandle);
    fs.files[u"a"].data = pattern(100, 1);
    fs.files[u"b"].data = pattern(5000, 2);
    fs.files[u"efi\\x.dtb"].data = pattern(9000, 3);
    fs.files[u"empty"].data = {};
    fs.files[u"long"].data = pattern(64, 4);
    fs.files[u"long"].reported_size = 0x100000040ull;
    fs.read_chunk = 4096;

    std::unique_ptr<std::uint8_t[]> options(size != 0 ? new std::uint8_t[size] : nullptr);
    if (size != 0) {
        std::memcpy(options.get(), data, size);
    }
    fw.loaded_image().LoadOptions = options.get();
    fw.loaded_image().LoadOptionsSize = std::uint32_t(size);

    std::uint32_t address = 7;
    std::uint32_t bytes = 9;
    EFI_STATUS status = load_option_files(&fw.loaded_image(), u"dtb=", 8, 0xffffffff, 0xffffffff,
                                          &address, &bytes);
    if (fs.open_handles() != 0 || !fs.faults.empty() || !fw.violations().empty()) {
        std::abort();
    }
    simfw::ledger left = fw.outstanding();
    if (status != EFI_SUCCESS) {
        // Only a missing name, or more files than memory, fails here.
        if (address != 7 || bytes != 9 || !left.empty() ||
            (status != EFI_NOT_FOUND && status != EFI_OUT_OF_RESOURCES)) {
            std::abort();
        }
        firmware_system_table = nullptr;
        return 0;
    }

    std::vector<std::uint8_t> expected;
    for (const auto& open : fs.opens) {
        const auto& file = fs.files.at(open.name).data;
        expected.insert(expected.end(), file.begin(), file.end());
    }
    const auto* block = reinterpret_cast<const std::uint8_t*>(std::uintptr_t(address));
    if (bytes != expected.size() || (bytes == 0) != (address == 0) ||
        (bytes != 0 && std::memcmp(block, expected.data(), bytes) != 0)) {
        std::abort();
    }
    if (bytes == 0 ? !left.empty()
                   : left.pages.size() != 1 || left.pages.begin()->first != address ||
                         left.pages.begin()->second.pages != (bytes + 4095) / 4096 ||
                         !left.pool.empty()) {
        std::abort();
    }
    firmware_system_table = nullptr;
    return 0;
}
