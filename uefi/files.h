// Files named on the command line, loaded from the boot volume.
#pragma once

#include <cstdint>

#include "uefi/efi.h"

// Loads every file that the load options name after the UTF-16 prefix
// (prefix_bytes long) into one block of pages below the limits; sets the
// block's address and total size (0 and 0 when no file is named) on success.
EFI_STATUS load_option_files(const EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* prefix,
                             std::uint32_t prefix_bytes, std::uint32_t soft_limit,
                             std::uint32_t hard_limit, std::uint32_t* block_address,
                             std::uint32_t* block_bytes);
