// The stand-ins and helpers of uefi_road_fixture.h.
#include "tests/host/uefi_road_fixture.h"

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "lib/fdt/fdt.h"
#include "uefi/arm.h"
#include "uefi/cpu.h"
#include "uefi/entry.h"
#include "uefi/exit.h"
#include "uefi/firmware.h"

// The cpu_read functions below answer from this one object, so a test changes a register by
// assigning a field before it runs the stub.
cpu_standin_values cpu_standin;

void reset_cpu_standin()
{
    // Clearing the whole object also sets hsctlr_reads back to zero, so each test counts from its
    // own start.
    cpu_standin = {};
    // The low five bits, 0x13, are SVC mode, and 0xc0 holds the two mask bits.
    cpu_standin.cpsr = 0x600001d3;   // SVC, IRQ and FIQ masked
    // Bits 0, 2 and 12 are set: MMU, data cache and instruction cache.
    cpu_standin.sctlr = 0x00c5187d;  // MMU and caches on
    cpu_standin.hsctlr = 0;
    // The lowest four bits carry the memory system support, and 5 stands for long descriptors.
    cpu_standin.id_mmfr0 = 0x10201105;  // VMSAv7 with long descriptors
    cpu_standin.exit_cpsr = 0x600001d3;
    cpu_standin.exit_sctlr = 0x00c5187d;
}

namespace {

// Whether boot services are gone: record_exit_cpu_state reads the state
// after the exit.
bool after_exit()
{
    // The order matters: the simulated firmware is asked only once the stub has stored its system
    // table.
    return firmware_system_table != nullptr && simfw::current().exited();
}

std::jmp_buf handoff_jump;
// Kept outside run_entry because it is filled before the jump and read after it, where a changed
// local variable of that function could be indeterminate.
road_result handed;

}  // namespace

std::uint32_t cpu_read_cpsr()
{
    return after_exit() ? cpu_standin.exit_cpsr : cpu_standin.cpsr;
}

std::uint32_t cpu_read_sctlr()
{
    return after_exit() ? cpu_standin.exit_sctlr : cpu_standin.sctlr;
}

std::uint32_t cpu_read_hsctlr()
{
    // The read is counted before the mode is checked, so an attempt in the wrong mode shows up as
    // well.
    ++cpu_standin.hsctlr_reads;
    // The low five bits are the mode and 0x1a is HYP. Going through cpu_read_cpsr makes the exit
    // mode decide once boot services are gone; exit_sctlr then serves for either control register.
    if ((cpu_read_cpsr() & 0x1f) != 0x1a) {
        throw std::logic_error("HSCTLR read outside HYP mode");
    }
    return after_exit() ? cpu_standin.exit_sctlr : cpu_standin.hsctlr;
}

std::uint32_t cpu_read_id_mmfr0()
{
    return cpu_standin.id_mmfr0;
}

extern "C" void uefi_stub_handoff(std::uint32_t kernel_address, std::uint32_t tree_address,
                                  std::uint32_t tree_size)
{
    handed.handed_over = true;
    handed.kernel_address = kernel_address;
    handed.tree_address = tree_address;
    handed.tree_size = tree_size;
    // The jump does not return to the stub and runs no destructors on the way, so the frames
    // between here and run_entry must not hold objects that need one.
    std::longjmp(handoff_jump, 1);
}

road_result run_entry(EFI_HANDLE image, EFI_SYSTEM_TABLE* table)
{
    // Cleared first, so that addresses from an earlier run cannot appear in this result.
    handed = {};
    // setjmp returns 0 when called directly, and the entry runs; the hand-off comes back here with
    // 1. A plain return from the entry means that no kernel was started, and only its status is
    // reported.
    if (setjmp(handoff_jump) != 0) {
        return handed;
    }
    road_result result;
    result.status = uefi_image_entry(image, table);
    return result;
}

void reset_road_globals()
{
    identity_runtime_map_flag = 0;
    exit_boot_services_called = 0;
    processor_state_table_pointer = nullptr;
    runtime_map_base = 0x20000000;
}

simfw::config road_config()
{
    simfw::config setup;
    // Sizes are in 4 KiB pages, and the last field marks RAM with real memory behind it. The
    // 0x6000 pages end at 0x46000000, where the ACPI region begins. Tests replace entries by
    // index, so the order has to stay.
    setup.memory = {
        {0x09000000, 0x1, EfiMemoryMappedIO, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME},
        {0x3f000000, 0x100, EfiRuntimeServicesCode, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME},
        {0x3f101000, 0x0ff, EfiRuntimeServicesData, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME},
        {0x3f200000, 0xe00, EfiBootServicesData},
        {0x40000000, 0x6000, EfiConventionalMemory, EFI_MEMORY_WB, true},
        {0x46000000, 0x10, EfiACPIReclaimMemory},
    };
    return setup;
}

std::vector<std::uint8_t> fixture_file(const std::string& name)
{
    std::ifstream in(std::string(ROAD_FIXTURES_DIR) + "/" + name, std::ios::binary);
    // Throwing keeps a missing fixture from passing as an empty file.
    if (!in) {
        throw std::runtime_error("no fixture " + name);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> console_lines(const simfw::firmware& fw)
{
    std::vector<std::string> lines;
    std::string line;
    std::u16string text = fw.console_text();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A surrogate pair is joined into one code point, and ++i consumes its second half: d83d
        // de00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600.
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.size()) {
            c = 0x10000 + ((c - 0xd800) << 10) + (text[++i] - 0xdc00);
        }
        if (c == u'\r') {
            continue;
        }
        if (c == u'\n') {
            lines.push_back(line);
            line.clear();
        } else if (c < 0x80) {
            line += char(c);
        } else if (c < 0x800) {
            // Two bytes carry 5 and 6 bits, so 0xe9 becomes c3 a9. The longer forms below add 6
            // bits for each further byte.
            line += char(0xc0 | (c >> 6));
            line += char(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            line += char(0xe0 | (c >> 12));
            line += char(0x80 | ((c >> 6) & 0x3f));
            line += char(0x80 | (c & 0x3f));
        } else {
            line += char(0xf0 | (c >> 18));
            line += char(0x80 | ((c >> 12) & 0x3f));
            line += char(0x80 | ((c >> 6) & 0x3f));
            line += char(0x80 | (c & 0x3f));
        }
    }
    // Text without a final newline still counts as a line, while a final newline adds no empty
    // one; an empty console gives an empty vector.
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

std::optional<std::vector<std::uint8_t>> chosen_property(const void* tree, const char* name)
{
    int chosen = fdt::fdt_path_offset(tree, "/chosen");
    if (chosen < 0) {
        return std::nullopt;
    }
    int length = 0;
    const void* value = fdt::fdt_getprop(tree, chosen, name, &length);
    if (value == nullptr) {
        return std::nullopt;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    // The bytes are copied, so the result does not depend on the tree staying in place. A property
    // without a value gives an empty vector, unlike a missing one, which gives nothing.
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

std::uint64_t be_value(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t value = 0;
    for (std::uint8_t b : bytes) {
        // The first byte ends up highest, so 40 00 80 00 gives 0x40008000. Both 4-byte and 8-byte
        // properties work, and no bytes give 0.
        value = value << 8 | b;
    }
    return value;
}

std::vector<EFI_MEMORY_DESCRIPTOR> kernel_memory_map(const void* tree)
{
    // The three properties must be present, since the optionals are dereferenced unchecked;
    // callers use this only on a tree from a completed hand-over.
    const auto* map = reinterpret_cast<const std::uint8_t*>(
        std::uintptr_t(be_value(*chosen_property(tree, "drovi,uefi-mmap-start"))));
    std::uint64_t map_bytes = be_value(*chosen_property(tree, "drovi,uefi-mmap-size"));
    std::uint64_t stride = be_value(*chosen_property(tree, "drovi,uefi-mmap-desc-size"));
    std::vector<EFI_MEMORY_DESCRIPTOR> descriptors;
    // The step is the stride from the tree and not sizeof d, because firmware may use larger
    // descriptors. With a stride of 48 and a 40-byte structure, the last 8 bytes of each entry are
    // skipped.
    for (std::uint64_t at = 0; at < map_bytes; at += stride) {
        EFI_MEMORY_DESCRIPTOR d;
        std::memcpy(&d, map + at, sizeof d);
        descriptors.push_back(d);
    }
    return descriptors;
}
