// The frame-buffer description published for the kernel.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "uefi/efi.h"

// The 64-byte record the kernel reads: little-endian, byte-packed (the two
// words at 0x36 and 0x3a are not 4-aligned), every reserved byte zero.
struct __attribute__((packed)) framebuffer_info_table {
    std::uint8_t reserved_00[15];
    std::uint8_t display_kind;        // framebuffer_display_kind
    std::uint8_t reserved_10[2];
    std::uint16_t pixels_across;
    std::uint16_t pixels_down;
    std::uint16_t depth_bits;
    std::uint32_t frame_base_low;
    std::uint32_t frame_bytes;        // line_stride_bytes * pixels_down
    std::uint8_t reserved_20[4];
    std::uint16_t line_stride_bytes;
    std::uint8_t red_bits;
    std::uint8_t red_shift;
    std::uint8_t green_bits;
    std::uint8_t green_shift;
    std::uint8_t blue_bits;
    std::uint8_t blue_shift;
    std::uint8_t pad_bits;
    std::uint8_t pad_shift;
    std::uint8_t reserved_2e[4];
    std::uint16_t page_marker;        // 1
    std::uint8_t reserved_34[2];
    std::uint32_t feature_bits;       // framebuffer_feature_*
    std::uint32_t frame_base_high;
    std::uint8_t reserved_3e[2];
};
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(framebuffer_info_table) == 64);
static_assert(offsetof(framebuffer_info_table, display_kind) == 0x0f);
static_assert(offsetof(framebuffer_info_table, pixels_across) == 0x12);
static_assert(offsetof(framebuffer_info_table, frame_base_low) == 0x18);
static_assert(offsetof(framebuffer_info_table, line_stride_bytes) == 0x24);
static_assert(offsetof(framebuffer_info_table, pad_shift) == 0x2d);
static_assert(offsetof(framebuffer_info_table, page_marker) == 0x32);
static_assert(offsetof(framebuffer_info_table, feature_bits) == 0x36);
static_assert(offsetof(framebuffer_info_table, frame_base_high) == 0x3a);

constexpr std::uint8_t framebuffer_display_kind = 0x70;
constexpr std::uint32_t framebuffer_feature_always = 0x1;
constexpr std::uint32_t framebuffer_feature_base_above_4g = 0x2;

// Allocates the zeroed record (EfiRuntimeServicesData pool) and installs it
// at once; nullptr when either fails (nothing is then held). Prints nothing.
framebuffer_info_table* create_framebuffer_info_table();

// Chooses a graphics output among the handle_bytes of handles that carry
// protocol (the console-out device first, else the first usable one),
// applies the "video" request and fills the record from the mode that is
// then current. EFI_NOT_FOUND, silently, when no output has a usable
// current mode; a request that cannot be met is reported and still ends in
// EFI_SUCCESS.
EFI_STATUS prepare_framebuffer(framebuffer_info_table* table, const EFI_GUID* protocol,
                               UINTN handle_bytes);

// Removes the table and frees the record; nullptr does nothing.
void release_framebuffer_info_table(framebuffer_info_table* table);
