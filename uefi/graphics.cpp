#include "uefi/graphics.h"

#include <bit>

#include "lib/string/string.h"
#include "uefi/char_class.h"
#include "uefi/console.h"
#include "uefi/firmware.h"
#include "uefi/numbers.h"

video_request_record video_request;

namespace {

using std::uint32_t;
using std::uint8_t;

constexpr uint32_t list_wait_microseconds = 10000000;
constexpr UINT64 timer_units_per_microsecond = 10;

bool is_decimal_digit(char c)
{
    return (char_class_table[static_cast<unsigned char>(c)] & char_class_digit) != 0;
}

// Each reader is handed one item (up to, not including, its ',' or NUL) and
// writes video_request only when the whole item fits its form. Numbers stop
// at the ',' by themselves: it is no digit of any base.

bool read_mode_number(const char* item, const char* end)
{
    if (strncmp(item, "mode=", 5) != 0) {
        return false;
    }
    char* after;
    unsigned long long number = strtoull(item + 5, &after, 0);
    if (after != end) {
        return false;
    }
    video_request.request_kind = video_mode_number;
    video_request.wanted_mode_or_width = uint32_t(number);
    return true;
}

bool read_resolution(const char* item, const char* end)
{
    if (!is_decimal_digit(item[0])) {
        return false;
    }
    char* p;
    unsigned long long width = strtoull(item, &p, 10);
    if (p[0] != 'x' || !is_decimal_digit(p[1])) {
        return false;
    }
    unsigned long long height = strtoull(p + 1, &p, 10);

    std::int32_t format = -1;
    unsigned long long depth = 0;
    if (p != end) {
        if (p[0] != '-') {
            return false;
        }
        const char* suffix = p + 1;
        if (strncmp(suffix, "rgb", 3) == 0) {
            format = PixelRedGreenBlueReserved8BitPerColor;
            p += 4;
        } else if (strncmp(suffix, "bgr", 3) == 0) {
            format = PixelBlueGreenRedReserved8BitPerColor;
            p += 4;
        } else if (is_decimal_digit(suffix[0])) {
            depth = strtoull(suffix, &p, 10);
        } else {
            return false;
        }
        if (p != end) {
            return false;
        }
    }
    video_request.request_kind = video_resolution;
    video_request.wanted_mode_or_width = uint32_t(width);
    video_request.wanted_height = uint32_t(height);
    video_request.wanted_format = format;
    video_request.wanted_depth = uint8_t(depth);
    return true;
}

bool read_word(const char* item, const char* end, const char* word, uint32_t kind)
{
    uint32_t length = strlen(word);
    if (uint32_t(end - item) != length || strncmp(item, word, length) != 0) {
        return false;
    }
    video_request.request_kind = kind;
    return true;
}

const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode_of(const EFI_GRAPHICS_OUTPUT_PROTOCOL* output)
{
    return output->Mode;
}

// QueryMode's answer for one mode, copied out; the firmware's buffer goes
// back at once. A buffer shorter than the structure holds no whole mode:
// the query counts as failed.
bool query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* output, uint32_t number,
                EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info)
{
    UINTN size;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* buffer;
    if (output->QueryMode(output, number, &size, &buffer) != EFI_SUCCESS) {
        return false;
    }
    bool whole = size >= sizeof *buffer;
    if (whole) {
        *info = *buffer;
    }
    firmware_system_table->BootServices->FreePool(buffer);
    return whole;
}

std::int32_t format_of(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info)
{
    return info.PixelFormat;
}

std::uint8_t depth_of(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info)
{
    return mask_pixel_depth(format_of(info), info.PixelInformation);
}

uint32_t choose_mode_number(EFI_GRAPHICS_OUTPUT_PROTOCOL* output, uint32_t current)
{
    uint32_t wanted = video_request.wanted_mode_or_width;
    if (wanted == current) {
        return wanted;
    }
    if (wanted >= mode_of(output)->MaxMode) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Requested mode is invalid\n");
        return current;
    }
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
    if (!query_mode(output, wanted, &info)) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Couldn't get mode information\n");
        return current;
    }
    if (!pixel_format_usable(format_of(info))) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Invalid PixelFormat\n");
        return current;
    }
    return wanted;
}

bool matches_resolution(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info)
{
    return info.HorizontalResolution == video_request.wanted_mode_or_width &&
           info.VerticalResolution == video_request.wanted_height &&
           (video_request.wanted_format < 0 || video_request.wanted_format == format_of(info)) &&
           (video_request.wanted_depth == 0 || video_request.wanted_depth == depth_of(info));
}

uint32_t choose_resolution(EFI_GRAPHICS_OUTPUT_PROTOCOL* output, uint32_t current)
{
    if (matches_resolution(*mode_of(output)->Info)) {
        return current;
    }
    uint32_t count = mode_of(output)->MaxMode;
    for (uint32_t number = 0; number < count; ++number) {
        EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
        if (number == current || !query_mode(output, number, &info) ||
            !pixel_format_usable(format_of(info))) {
            continue;
        }
        if (matches_resolution(info)) {
            return number;
        }
    }
    stub_log_print(STUB_LEVEL_ERROR "ERROR: Couldn't find requested mode\n");
    return current;
}

uint32_t choose_largest_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* output, uint32_t current)
{
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& now = *mode_of(output)->Info;
    uint32_t best = current;
    uint32_t best_area = now.HorizontalResolution * now.VerticalResolution;
    uint8_t best_depth = depth_of(now);

    uint32_t count = mode_of(output)->MaxMode;
    for (uint32_t number = 0; number < count; ++number) {
        EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
        if (number == current || !query_mode(output, number, &info) ||
            !pixel_format_usable(format_of(info))) {
            continue;
        }
        uint32_t area = info.HorizontalResolution * info.VerticalResolution;
        uint8_t depth = depth_of(info);
        // Strictly better only: a tie keeps the current mode, then the
        // lower number.
        if (area > best_area || (area == best_area && depth > best_depth)) {
            best = number;
            best_area = area;
            best_depth = depth;
        }
    }
    return best;
}

const char* format_text(std::int32_t format)
{
    switch (format) {
    case PixelRedGreenBlueReserved8BitPerColor: return "rgb";
    case PixelBlueGreenRedReserved8BitPerColor: return "bgr";
    case PixelBitMask: return "";
    case PixelBltOnly: return "blt";
    default: return "xxx";
    }
}

void list_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL* output, uint32_t current)
{
    uint32_t count = mode_of(output)->MaxMode;
    stub_log_print("Available graphics modes are 0-%u\n", count - 1);
    console_write_utf8("  * = current mode\n  - = unusable mode\n");
    for (uint32_t number = 0; number < count; ++number) {
        EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
        if (!query_mode(output, number, &info)) {
            continue;
        }
        std::int32_t format = format_of(info);
        // Only a bit-mask mode shows its depth; ".0" prints no digits for 0.
        unsigned depth = format == PixelBitMask ? depth_of(info) : 0;
        stub_log_print("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", number,
                       number == current ? '*' : ' ', pixel_format_usable(format) ? ' ' : '-',
                       info.HorizontalResolution, info.VerticalResolution, format_text(format),
                       depth);
    }

    console_write_utf8("\nPress any key to continue (or wait 10 seconds)\n");
    EFI_INPUT_KEY key;
    EFI_STATUS status = await_key_or_timer(list_wait_microseconds, &key);
    if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
        firmware_system_table->BootServices->Stall(list_wait_microseconds);
    }
}

} // namespace

void parse_video_option(const char* text)
{
    const char* item = text;
    for (;;) {
        const char* end = item;
        while (*end != ',' && *end != 0) {
            ++end;
        }
        // The first form that fits takes the item; one that fits none is
        // passed over.
        read_mode_number(item, end) || read_resolution(item, end) ||
            read_word(item, end, "auto", video_largest_mode) ||
            read_word(item, end, "list", video_mode_list);
        if (*end == 0) {
            return;
        }
        item = end + 1;
    }
}

bool pixel_format_usable(std::int32_t format)
{
    return format <= PixelBitMask;
}

std::uint8_t mask_pixel_depth(std::int32_t format, EFI_PIXEL_BITMASK masks)
{
    if (format != PixelBitMask) {
        return 32;
    }
    uint32_t all = masks.RedMask | masks.GreenMask | masks.BlueMask | masks.ReservedMask;
    if (all == 0) {
        return 0;
    }
    return uint8_t((32 - std::countl_zero(all)) - std::countr_zero(all));
}

void mask_to_shift_width(std::uint32_t mask, std::uint8_t* shift, std::uint8_t* width)
{
    if (mask == 0) {
        *shift = 0;
        *width = 0;
        return;
    }
    int lowest = std::countr_zero(mask);
    *shift = uint8_t(lowest);
    *width = uint8_t((32 - std::countl_zero(mask)) - lowest);
}

EFI_STATUS await_key_or_timer(std::uint32_t microseconds, EFI_INPUT_KEY* key)
{
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* input = firmware_system_table->ConIn;
    if (input == nullptr) {
        return EFI_UNSUPPORTED;
    }
    EFI_BOOT_SERVICES* boot = firmware_system_table->BootServices;
    EFI_EVENT timer;
    EFI_STATUS status = boot->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
    if (status != EFI_SUCCESS) {
        return status;
    }
    status = boot->SetTimer(timer, TimerRelative, UINT64(microseconds) * timer_units_per_microsecond);
    if (status == EFI_SUCCESS) {
        EFI_EVENT events[2];
        events[0] = input->WaitForKey;
        events[1] = timer;
        UINTN index;
        status = boot->WaitForEvent(2, events, &index);
        if (status == EFI_SUCCESS) {
            status = index == 0 ? input->ReadKeyStroke(input, key) : EFI_TIMEOUT;
        }
    }
    boot->CloseEvent(timer);
    return status;
}

void apply_video_request(EFI_GRAPHICS_OUTPUT_PROTOCOL* output)
{
    uint32_t current = mode_of(output)->Mode;
    uint32_t target = current;
    switch (video_request.request_kind) {
    case video_mode_number: target = choose_mode_number(output, current); break;
    case video_resolution: target = choose_resolution(output, current); break;
    case video_largest_mode: target = choose_largest_mode(output, current); break;
    case video_mode_list: list_modes(output, current); break;
    default: return;
    }

    if (target != mode_of(output)->Mode &&
        output->SetMode(output, target) != EFI_SUCCESS) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to set requested mode\n");
    }
}
