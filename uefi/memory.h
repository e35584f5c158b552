// The stub's page and memory-map services over the firmware's boot
// services. Every allocation here is EfiLoaderData; addresses are 32-bit.
#pragma once

#include <cstdint>

#include "uefi/efi.h"

// Where capture_memory_map puts its results: each member points at a
// variable of the caller's. descriptor_version and exit_key may be nullptr.
struct memory_map_request {
    void** map_buffer;           // the pool buffer that holds the map
    UINTN* map_bytes;            // bytes of descriptors in the map
    UINTN* descriptor_size;      // the stride through the map
    UINT32* descriptor_version;
    UINTN* exit_key;             // the key for ExitBootServices
    UINTN* buffer_bytes;         // the buffer's size, 8 descriptors or more above map_bytes
};

// The smallest descriptor size a map is read with: a smaller stride would
// put a descriptor's fields past it, and a stride of 0 never steps on.
constexpr UINTN smallest_descriptor_size = sizeof(EFI_MEMORY_DESCRIPTOR);

// Reads the memory map into a new pool buffer (the caller's, to FreePool)
// with at least 8 spare descriptor slots; EFI_UNSUPPORTED for a descriptor
// size below smallest_descriptor_size. On failure nothing stays allocated
// and neither the key nor the version is written.
EFI_STATUS capture_memory_map(const memory_map_request* request);

// Allocates pages for bytes anywhere below limit: the block's last byte lies
// at or below the last byte of the last whole page under the limit. Sets
// *address only on success.
EFI_STATUS claim_pages_below(std::uint32_t bytes, std::uint32_t* address, std::uint32_t limit);

// Frees the pages that cover bytes at address; 0 bytes does nothing.
void return_pages(std::uint32_t bytes, std::uint32_t address);

// Allocates pages for bytes at the first place, in the firmware's map order,
// in free memory at or above minimum and on the alignment (a power of two;
// below 4096 counts as 4096). Sets *address only on success; EFI_NOT_FOUND
// when no free region takes the block.
EFI_STATUS first_fit_pages_above(std::uint32_t bytes, std::uint32_t alignment,
                                 std::uint32_t* address, std::uint32_t minimum);

// Copies an image of image_bytes into a new block of block_bytes, at the
// preferred address when it is free, else at the first fit above minimum,
// and stores the new address. The old image is not released.
EFI_STATUS move_image_to_new_pages(std::uint32_t* image_address, std::uint32_t image_bytes,
                                   std::uint32_t block_bytes, std::uint32_t preferred,
                                   std::uint32_t alignment, std::uint32_t minimum);

// The table of the first configuration-table entry with this GUID, or
// nullptr.
void* vendor_table_by_guid(EFI_GUID guid);
