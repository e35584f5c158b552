// RAM start selection from the boot device tree.
#pragma once

#include <cstdint>

extern "C" {

// Returns the physical start of RAM: the estimate when `boot_data` holds no
// usable device tree or a usable memory range of the tree contains it; else
// the lowest start of the tree's usable memory ranges, rounded up to 2 MiB.
// Runs before the GOT is fixed up: no globals.
std::uint32_t ram_start_from_tree(std::uint32_t estimate, const void* boot_data);
}

// The first cell of the root's property `name` ("#address-cells" or
// "#size-cells"), or 1 when the root or the property is missing or the
// property is shorter than a cell. Not bounded here.
std::uint32_t root_cell_count(const void* tree, const char* name);
