// The RAM start from the memory nodes of the boot device tree. Runs on the
// image's stack before the GOT is fixed up: no globals, texts reached
// relative to the code, the tree only read, through the device-tree library.
#include "boot/ram_start.h"

#include "lib/fdt/fdt.h"
#include "lib/string/string.h"

namespace {

// The running minimum's start, which also stands for "no usable range".
constexpr std::uint32_t no_range = 0xffffffff;
constexpr std::uint32_t section_mask = 0x1fffff;  // 2 MiB - 1

// device_type "memory": a string that ends inside its property, so that the
// comparison reads nothing past the value.
bool is_memory_node(const void* tree, int node)
{
    int len;
    const auto* type = static_cast<const char*>(fdt::fdt_getprop(tree, node, "device_type", &len));
    return type != nullptr && len > 0 && memchr(type, '\0', static_cast<std::size_t>(len)) != nullptr &&
           strcmp(type, "memory") == 0;
}

}  // namespace

std::uint32_t root_cell_count(const void* tree, const char* name)
{
    const int root = fdt::fdt_path_offset(tree, "/");
    if (root < 0) {
        return 1;
    }
    int len;
    const void* value = fdt::fdt_getprop(tree, root, name, &len);
    if (value == nullptr || len < 4) {
        return 1;
    }
    return fdt::fdt32_ld(value);
}

extern "C" std::uint32_t ram_start_from_tree(std::uint32_t estimate, const void* boot_data)
{
    if (boot_data == nullptr) {
        return estimate;
    }
    // The magic as bytes: the boot data need not be a tree, nor aligned.
    const auto* magic = static_cast<const unsigned char*>(boot_data);
    if (magic[0] != 0xd0 || magic[1] != 0x0d || magic[2] != 0xfe || magic[3] != 0xed) {
        return estimate;
    }
    const void* tree = boot_data;

    const std::uint32_t address_cells = root_cell_count(tree, "#address-cells");
    const std::uint32_t size_cells = root_cell_count(tree, "#size-cells");
    if (address_cells - 1 > 1 || size_cells - 1 > 1) {
        return estimate;
    }
    const std::uint32_t entry_cells = address_cells + size_cells;

    int node = fdt::fdt_next_node(tree, -1, nullptr);
    if (node < 0) {
        return estimate;
    }
    std::uint32_t lowest = no_range;
    // Every node in document order, the root included; a walk that fails
    // ends here with what it has read.
    for (; node >= 0; node = fdt::fdt_next_node(tree, node, nullptr)) {
        if (!is_memory_node(tree, node)) {
            continue;
        }
        int len;
        const auto* ranges = static_cast<const unsigned char*>(fdt::fdt_getprop(tree, node, "drovi,usable-memory", &len));
        if (ranges == nullptr) {
            ranges = static_cast<const unsigned char*>(fdt::fdt_getprop(tree, node, "reg", &len));
        }
        if (ranges == nullptr || len < 0) {
            continue;
        }
        // Whole cells, then whole entries; what is left over is ignored.
        const std::uint32_t cells = static_cast<std::uint32_t>(len) / 4;
        for (std::uint32_t at = 0; at + entry_cells <= cells; at += entry_cells) {
            const unsigned char* entry = ranges + 4 * at;
            const unsigned char* size_cell = entry + 4 * address_cells;
            const std::uint64_t size = size_cells == 1 ? fdt::fdt32_ld(size_cell)
                                                       : (std::uint64_t{fdt::fdt32_ld(size_cell)} << 32) |
                                                             fdt::fdt32_ld(size_cell + 4);
            if (size == 0) {
                continue;
            }
            // At or above 4 GiB: not counted at all.
            if (address_cells == 2 && fdt::fdt32_ld(entry) != 0) {
                continue;
            }
            const std::uint32_t start = fdt::fdt32_ld(entry + 4 * (address_cells - 1));
            // In 64 bits: a range reaching to or past 4 GiB does not wrap.
            if (start <= estimate && estimate < start + size) {
                return estimate;
            }
            if (start < lowest) {
                lowest = start;
            }
        }
    }
    if (lowest == no_range) {
        return estimate;
    }
    return ((lowest - 1) | section_mask) + 1;
}
