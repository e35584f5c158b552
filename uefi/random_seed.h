// The random seed handed to the kernel.
#pragma once

#include <cstdint>

#include "uefi/efi.h"

// boot_seed_table, published under boot_seed_config_guid in pool of type
// EfiACPIReclaimMemory, little-endian: a u32 seed_length, then that many
// seed bytes: 32 fresh ones, then any seed an earlier boot stage left under
// the same GUID (read in the same layout).
constexpr std::uint32_t seed_header_bytes = 4;
constexpr std::uint32_t fresh_seed_bytes = 32;
// An earlier seed longer than this is not carried over.
constexpr std::uint32_t carried_seed_limit = 512;

// Publishes boot_seed_table. Returns EFI_SUCCESS or the failed step's
// status; on failure the configuration table is as it was and only warnings
// are printed: the boot goes on either way.
EFI_STATUS install_boot_seed();

// Reads bytes with the firmware's default algorithm; the buffer holds them
// only on success.
EFI_STATUS rng_read_bytes(UINTN bytes, std::uint8_t* buffer);
