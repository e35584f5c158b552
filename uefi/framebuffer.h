// The frame-buffer description published for the kernel.
#pragma once

#include <cstdint>

#include "uefi/efi.h"

// The 64-byte record the kernel reads (byte layout fixed by the kernel's
// side; its fields are filled by prepare_framebuffer).
struct framebuffer_info_table {
    std::uint8_t bytes[64];
};
static_assert(sizeof(framebuffer_info_table) == 64);

// Allocates the zeroed record and installs it at once; nullptr when either
// fails (nothing is then held). Prints nothing.
framebuffer_info_table* create_framebuffer_info_table();

// Chooses a graphics output among the handle_bytes of handles that carry
// the protocol, applies the "video" request and fills the record.
EFI_STATUS prepare_framebuffer(framebuffer_info_table* table, const EFI_GUID* protocol,
                               UINTN handle_bytes);

// Removes the table and frees the record; nullptr does nothing.
void release_framebuffer_info_table(framebuffer_info_table* table);
