// The UEFI application entry and its way out into the decompressor.
#pragma once

#include <cstdint>

#include "uefi/efi.h"

// Published for the kernel under memreserve_config_guid; the stub writes
// only these zeroes.
struct memreserve_record {
    std::uint32_t first;
    std::uint32_t second;
    std::uint64_t third;
};
static_assert(sizeof(memreserve_record) == 16);

// The PE entry point. Returns only when a step before the exit from boot
// services fails, with that step's status and what the entry obtained
// itself released.
extern "C" EFI_STATUS uefi_image_entry(EFI_HANDLE image, EFI_SYSTEM_TABLE* system_table);

// The decompressor's UEFI hand-off entry (boot/handoff.S): unpacks and
// starts the kernel at kernel_address with the tree.
extern "C" [[noreturn]] void uefi_stub_handoff(std::uint32_t kernel_address,
                                               std::uint32_t tree_address,
                                               std::uint32_t tree_size);
