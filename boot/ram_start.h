// RAM start selection from the boot device tree.
#pragma once

#include <cstdint>

extern "C" {

// Returns the physical start of RAM: the estimate when `boot_data` holds no
// usable device tree or a usable memory range of the tree contains it.
// Runs before the GOT is fixed up: no globals.
std::uint32_t ram_start_from_tree(std::uint32_t estimate, const void* boot_data);
}
