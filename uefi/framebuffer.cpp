#include "uefi/framebuffer.h"

#include "lib/string/string.h"
#include "uefi/firmware.h"
#include "uefi/gop.h"
#include "uefi/graphics.h"
#include "uefi/protocols.h"

namespace {

using std::uint16_t;
using std::uint32_t;
using std::uint8_t;

// A firmware that has not set a mode up has nothing to describe.
bool current_mode_usable(const EFI_GRAPHICS_OUTPUT_PROTOCOL* output)
{
    const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = output->Mode;
    return mode != nullptr && mode->Info != nullptr && pixel_format_usable(mode->Info->PixelFormat);
}

// The output on the console's own device wins; without one, the first that
// has a usable current mode.
EFI_GRAPHICS_OUTPUT_PROTOCOL* choose_output(EFI_HANDLE* handles, uint32_t count,
                                            const EFI_GUID* protocol)
{
    EFI_BOOT_SERVICES* boot = firmware_system_table->BootServices;
    EFI_GRAPHICS_OUTPUT_PROTOCOL* first = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        void* interface;
        if (boot->HandleProtocol(handles[i], const_cast<EFI_GUID*>(protocol), &interface) !=
            EFI_SUCCESS) {
            continue;
        }
        auto* output = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(interface);
        if (!current_mode_usable(output)) {
            continue;
        }
        void* marker;
        if (boot->HandleProtocol(handles[i], guid_argument(EFI_CONSOLE_OUT_DEVICE_GUID), &marker) ==
            EFI_SUCCESS) {
            return output;
        }
        if (first == nullptr) {
            first = output;
        }
    }
    return first;
}

struct channel_layout {
    uint8_t red_bits, red_shift, green_bits, green_shift;
    uint8_t blue_bits, blue_shift, pad_bits, pad_shift;
};

void set_channels(framebuffer_info_table* table, const channel_layout& c)
{
    table->red_bits = c.red_bits;
    table->red_shift = c.red_shift;
    table->green_bits = c.green_bits;
    table->green_shift = c.green_shift;
    table->blue_bits = c.blue_bits;
    table->blue_shift = c.blue_shift;
    table->pad_bits = c.pad_bits;
    table->pad_shift = c.pad_shift;
}

void describe_mode(framebuffer_info_table* table, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode)
{
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info = *mode->Info;
    table->display_kind = framebuffer_display_kind;
    table->pixels_across = uint16_t(info.HorizontalResolution);
    table->pixels_down = uint16_t(info.VerticalResolution);
    uint32_t base_high = uint32_t(mode->FrameBufferBase >> 32);
    table->frame_base_low = uint32_t(mode->FrameBufferBase);
    table->frame_base_high = base_high;
    table->page_marker = 1;

    std::int32_t format = info.PixelFormat;
    if (format == PixelBitMask) {
        const EFI_PIXEL_BITMASK& masks = info.PixelInformation;
        channel_layout c;
        mask_to_shift_width(masks.RedMask, &c.red_shift, &c.red_bits);
        mask_to_shift_width(masks.GreenMask, &c.green_shift, &c.green_bits);
        mask_to_shift_width(masks.BlueMask, &c.blue_shift, &c.blue_bits);
        mask_to_shift_width(masks.ReservedMask, &c.pad_shift, &c.pad_bits);
        set_channels(table, c);
        // The sum of the widths, not the span of the masks: that is what the
        // kernel takes for its bits per pixel.
        uint16_t depth = uint16_t(c.red_bits + c.green_bits + c.blue_bits + c.pad_bits);
        table->depth_bits = depth;
        table->line_stride_bytes = uint16_t((info.PixelsPerScanLine * uint32_t(depth)) >> 3);
    } else {
        if (format == PixelRedGreenBlueReserved8BitPerColor) {
            set_channels(table, {8, 0, 8, 8, 8, 16, 8, 24});
        } else {
            set_channels(table, {8, 16, 8, 8, 8, 0, 8, 24});
        }
        table->depth_bits = 32;
        table->line_stride_bytes = uint16_t(info.PixelsPerScanLine * 4);
    }
    table->frame_bytes = uint32_t(table->line_stride_bytes) * uint32_t(table->pixels_down);
    table->feature_bits =
        framebuffer_feature_always | (base_high != 0 ? framebuffer_feature_base_above_4g : 0);
}

} // namespace

framebuffer_info_table* create_framebuffer_info_table()
{
    EFI_BOOT_SERVICES* boot = firmware_system_table->BootServices;
    void* block;
    if (boot->AllocatePool(EfiRuntimeServicesData, sizeof(framebuffer_info_table), &block) !=
        EFI_SUCCESS) {
        return nullptr;
    }
    memset(block, 0, sizeof(framebuffer_info_table));
    if (boot->InstallConfigurationTable(guid_argument(framebuffer_info_table_guid), block) !=
        EFI_SUCCESS) {
        boot->FreePool(block);
        return nullptr;
    }
    return static_cast<framebuffer_info_table*>(block);
}

EFI_STATUS prepare_framebuffer(framebuffer_info_table* table, const EFI_GUID* protocol,
                               UINTN handle_bytes)
{
    EFI_BOOT_SERVICES* boot = firmware_system_table->BootServices;
    void* list;
    EFI_STATUS status = boot->AllocatePool(EfiLoaderData, handle_bytes, &list);
    if (status != EFI_SUCCESS) {
        return status;
    }
    UINTN listed_bytes = handle_bytes;
    status = boot->LocateHandle(ByProtocol, const_cast<EFI_GUID*>(protocol), nullptr,
                                &listed_bytes, static_cast<EFI_HANDLE*>(list));
    if (status != EFI_SUCCESS) {
        boot->FreePool(list);
        return status;
    }
    // Never more handles than the buffer holds, whatever size comes back.
    if (listed_bytes > handle_bytes) {
        listed_bytes = handle_bytes;
    }

    EFI_GRAPHICS_OUTPUT_PROTOCOL* output = choose_output(
        static_cast<EFI_HANDLE*>(list), uint32_t(listed_bytes / sizeof(EFI_HANDLE)), protocol);
    if (output == nullptr) {
        boot->FreePool(list);
        return EFI_NOT_FOUND;
    }
    apply_video_request(output);
    // Afresh: a switch, made or failed, may have moved Mode and Info.
    describe_mode(table, output->Mode);
    boot->FreePool(list);
    return EFI_SUCCESS;
}

void release_framebuffer_info_table(framebuffer_info_table* table)
{
    if (table == nullptr) {
        return;
    }
    EFI_BOOT_SERVICES* boot = firmware_system_table->BootServices;
    boot->InstallConfigurationTable(guid_argument(framebuffer_info_table_guid), nullptr);
    boot->FreePool(table);
}
