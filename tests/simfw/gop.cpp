/*
 * Simulates graphics outputs whose modes are supplied by the test. install_graphics_output builds
 * an output, points its protocol at the services here and at the output's own mode record, and
 * adds it to the shared list. A service receives only the protocol pointer, and query_mode and
 * set_mode use output_of to get from it back to the output. Both installation and set_mode go
 * through enter_mode, which keeps the mode number, mode information and frame buffer fields in
 * step.
 */
#include "tests/simfw/gop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tests/simfw/simfw_state.h"
#include "uefi/protocols.h"

namespace simfw {

namespace {

// The outputs of one firmware at a time. Each has its own allocation because its protocol and mode
// record point into the object itself, which therefore must not move when the list grows.
struct outputs {
    const firmware* owner = nullptr;
    std::vector<std::unique_ptr<graphics_output>> list;
};
outputs installed;

// The console-out marker's interface is never read; any address will do.
char console_out_marker;

graphics_output& output_of(EFI_GRAPHICS_OUTPUT_PROTOCOL* self)
{
    for (auto& output : installed.list) {
        if (&output->protocol == self) {
            return *output;
        }
    }
    // There is no output to record the fault on and no reference to return, so the test run ends
    // here.
    std::fprintf(stderr, "simfw: graphics output call on no installed output\n");
    std::abort();
}

EFI_STATUS EFIAPI query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 number, UINTN* size,
                             EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info)
{
    graphics_output& output = output_of(self);
    // Noted before the checks, so refused and out-of-range numbers appear too.
    output.queried.push_back(number);
    SIMFW_ENTER("GraphicsQueryMode");
    if (size == nullptr || info == nullptr || number >= output.modes.size()) {
        return EFI_INVALID_PARAMETER;
    }
    // The mode exists but cannot be described; set_mode does not look at this flag and still
    // enters it.
    if (!output.modes[number].queryable) {
        return EFI_DEVICE_ERROR;
    }
    // The caller's to free, as UEFI has it.
    const gop_mode& mode = output.modes[number];
    void* buffer = s.allocate_pool(EfiBootServicesData, mode.info_size);
    // info_size may differ from the structure's size. If larger, the extra bytes read as zero; if
    // smaller, the copy below is cut short to fit the allocation.
    std::memset(buffer, 0, mode.info_size);
    std::memcpy(buffer, &mode.info,
                mode.info_size < sizeof mode.info ? mode.info_size : sizeof mode.info);
    *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(buffer);
    *size = mode.info_size;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 number)
{
    graphics_output& output = output_of(self);
    output.set.push_back(number);
    firmware& fw = current();
    if (std::optional<EFI_STATUS> answer = fw.enter("GraphicsSetMode")) {
        // A failing call may still change the mode: the output first moves to the chosen one, then
        // the error is returned.
        if (output.failed_set_lands_on) {
            output.enter_mode(*output.failed_set_lands_on);
        }
        return *answer;
    }
    // The current mode stays as it was.
    if (number >= output.modes.size()) {
        return EFI_UNSUPPORTED;
    }
    output.enter_mode(number);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI blt(EFI_GRAPHICS_OUTPUT_PROTOCOL*, EFI_GRAPHICS_OUTPUT_BLT_PIXEL*,
                      EFI_GRAPHICS_OUTPUT_BLT_OPERATION, UINTN, UINTN, UINTN, UINTN, UINTN, UINTN,
                      UINTN)
{
    SIMFW_ENTER("GraphicsBlt");
    return EFI_UNSUPPORTED;
}

}  // namespace

gop_mode graphics_mode(UINT32 width, UINT32 height, std::int32_t format, EFI_PIXEL_BITMASK masks,
                       UINT32 stride)
{
    gop_mode m;
    m.info = {};
    m.info.Version = 0;
    m.info.HorizontalResolution = width;
    m.info.VerticalResolution = height;
    // The format arrives as an integer, so a caller can pass a value the enumeration does not
    // name.
    m.info.PixelFormat = EFI_GRAPHICS_PIXEL_FORMAT(format);
    m.info.PixelInformation = masks;
    // Zero means no padding: width 800 gives 800 pixels per scan line, while a stride of 832
    // leaves 32 unused at the end of each.
    m.info.PixelsPerScanLine = stride != 0 ? stride : width;
    return m;
}

// A number beyond the list is still stored in mode.Mode, while the information and frame buffer
// fields keep their previous values.
void graphics_output::enter_mode(UINT32 number)
{
    mode.Mode = number;
    if (number < modes.size()) {
        current_info = modes[number].info;
        mode.FrameBufferBase = modes[number].frame_base;
        // Four bytes per pixel over the stride, not the width: 1024 by 768 gives 3145728. The cast
        // comes first so that the product is computed in UINTN rather than in 32 bits.
        mode.FrameBufferSize =
            UINTN(current_info.PixelsPerScanLine) * current_info.VerticalResolution * 4;
    }
}

graphics_output& install_graphics_output(firmware& fw, std::vector<gop_mode> modes,
                                         UINT32 current, bool console_out)
{
    firmware::register_service("GraphicsQueryMode");
    firmware::register_service("GraphicsSetMode");
    firmware::register_service("GraphicsBlt");
    // A later firmware may sit where an earlier one was: the earlier
    // outputs are gone when their protocol is not on their handle.
    if (installed.owner != &fw ||
        (!installed.list.empty() &&
         fw.protocol(installed.list.front()->handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID) !=
             &installed.list.front()->protocol)) {
        // Ends the life of the earlier outputs, and with it any reference returned for them.
        // Otherwise a new output joins those already installed on the same firmware.
        installed.list.clear();
        installed.owner = &fw;
    }
    auto output = std::make_unique<graphics_output>();
    output->modes = std::move(modes);
    output->protocol.QueryMode = query_mode;
    output->protocol.SetMode = set_mode;
    output->protocol.Blt = blt;
    output->protocol.Mode = &output->mode;
    // Taken once, so later changes to modes do not alter the advertised count.
    output->mode.MaxMode = UINT32(output->modes.size());
    output->mode.Info = &output->current_info;
    output->mode.SizeOfInfo = sizeof output->current_info;
    // Has to follow the move of modes above, since enter_mode finds the information and frame
    // buffer there.
    output->enter_mode(current);
    output->handle = fw.install_protocol(nullptr, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                         &output->protocol);
    if (console_out) {
        fw.install_protocol(output->handle, EFI_CONSOLE_OUT_DEVICE_GUID, &console_out_marker);
    }
    installed.list.push_back(std::move(output));
    return *installed.list.back();
}

}  // namespace simfw
