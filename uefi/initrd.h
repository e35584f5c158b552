// The initial RAM disk, taken from whoever offers EFI_LOAD_FILE2_PROTOCOL
// on the initrd media device path.
#pragma once

#include <cstdint>

#include "uefi/efi.h"

// The vendor media node with the initrd GUID, then the end node.
extern const std::uint8_t initrd_provider_path[24];

// Loads the initrd into pages below hard_limit. EFI_SUCCESS with address
// and size 0 when nobody offers one; on failure both are left alone and
// nothing is held. The image and the soft limit are not used.
EFI_STATUS initrd_via_load_file2(const EFI_LOADED_IMAGE_PROTOCOL* image,
                                 std::uint32_t* initrd_address, std::uint32_t* initrd_size,
                                 std::uint32_t soft_limit, std::uint32_t hard_limit);
