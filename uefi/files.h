// Files named on the command line, loaded from the boot volume.
#pragma once

#include <cstdint>

#include "uefi/efi.h"

// Loads every file that the load options name after the UTF-16 prefix
// (prefix_bytes long, even) from the image's own volume, back to back into
// one block of EfiLoaderData pages. Each claim goes below soft_limit first
// when that lies below hard_limit, else (and after EFI_OUT_OF_RESOURCES)
// below hard_limit. On success sets the block's address and the total size
// (0 and 0 when no file is named, or all are empty); on failure writes
// neither and holds nothing.
EFI_STATUS load_option_files(const EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* prefix,
                             std::uint32_t prefix_bytes, std::uint32_t soft_limit,
                             std::uint32_t hard_limit, std::uint32_t* block_address,
                             std::uint32_t* block_bytes);

// Sees the options (address and byte count, the caller's copies) before
// they are scanned, so that it could substitute the text; does nothing.
void extra_cmdline_hook(const void** options, std::uint32_t* options_bytes);
