// The graphics component of the stub: what a "video=efifb:" option asks
// for, and how it is applied to the chosen graphics output.
#pragma once

#include <cstdint>

#include "uefi/efi.h"
#include "uefi/gop.h"

enum : std::uint32_t {
    video_no_request = 0,
    video_mode_number = 1,
    video_resolution = 2,
    video_largest_mode = 3,
    video_mode_list = 4,
};

// Fields that a kind does not name keep what an earlier item wrote; no kind
// reads a field that it does not write itself.
struct video_request_record {
    std::uint32_t request_kind;
    std::uint32_t wanted_mode_or_width;
    std::uint32_t wanted_height;
    std::int32_t wanted_format;  // -1 any, else a PixelFormat
    std::uint8_t wanted_depth;   // 0 any
};

// Zero at load; written only by parse_video_option, read once by
// apply_video_request.
extern video_request_record video_request;

// Records what a "video=efifb:" option asks for; given the text after
// "efifb:", a comma list whose last well-formed item decides.
void parse_video_option(const char* text);

// Modes whose pixels the kernel can address directly: at most PixelBitMask,
// compared signed.
bool pixel_format_usable(std::int32_t format);

// The depth that the mode choice and the list compare: 32 for the fixed
// formats, the span of all four masks for PixelBitMask.
std::uint8_t mask_pixel_depth(std::int32_t format, EFI_PIXEL_BITMASK masks);

// One channel's lowest bit and its span up to the highest bit (gaps
// counted); 0 and 0 for an empty mask.
void mask_to_shift_width(std::uint32_t mask, std::uint8_t* shift, std::uint8_t* width);

// Waits for a key stroke on the console input (read into key) or for the
// time to pass (EFI_TIMEOUT). EFI_UNSUPPORTED without a console input.
EFI_STATUS await_key_or_timer(std::uint32_t microseconds, EFI_INPUT_KEY* key);

// Chooses the mode that video_request names on output, lists the modes when
// asked, and switches to the choice with at most one SetMode. Failures are
// reported and leave the firmware's current mode.
void apply_video_request(EFI_GRAPHICS_OUTPUT_PROTOCOL* output);
