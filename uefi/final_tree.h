// The device tree the kernel receives: always a fresh tree in a 2 MiB page
// block of the stub's own, below 4 GiB.
#pragma once

#include <cstdint>

#include "uefi/efi.h"

constexpr std::uint32_t NEW_TREE_ALLOC_SIZE = 0x200000;

// The firmware's own tree (a configuration table, used in place and never
// released), with its total size stored through size; nullptr when there is
// none or its header is not valid.
const void* firmware_tree_lookup(std::uint32_t* size);

// Builds the final tree from source (nullptr: an empty tree) with the
// command line, initrd, system table and memory-map placeholders in
// "/chosen", then leaves boot services. *tree_address receives the new block
// as soon as it is claimed; after a failure that block has already been
// returned. EFI_SUCCESS once boot services are gone; otherwise the first
// capture's status or EFI_LOAD_ERROR, with nothing of this call held.
EFI_STATUS prepare_tree_and_exit(EFI_HANDLE image, std::uint32_t* tree_address,
                                 std::uint64_t initrd_address, std::uint64_t initrd_size,
                                 const char* command_line, const void* source,
                                 std::uint32_t source_size);
