// Graphics outputs for the simulated firmware: EFI_GRAPHICS_OUTPUT_PROTOCOL
// instances with the modes a test lays out, each on its own handle, the
// console-out device marker on the handles a test names. QueryMode and
// SetMode count as the services "GraphicsQueryMode" and "GraphicsSetMode"
// (the text console has services of the same UEFI names), so a test can make
// them fail on their Nth call like any other service.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/simfw/simfw.h"
#include "uefi/gop.h"

namespace simfw {

struct gop_mode {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
    EFI_PHYSICAL_ADDRESS frame_base = 0x50000000;
    bool queryable = true;  // QueryMode refuses the mode (EFI_DEVICE_ERROR)
    // The SizeOfInfo QueryMode reports, and the size of the buffer it
    // returns, which holds that much of info (zero past the structure).
    UINTN info_size = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
};

// A mode of the given size and format; the scan line as wide as the mode
// unless stride says otherwise.
gop_mode graphics_mode(UINT32 width, UINT32 height, std::int32_t format,
                       EFI_PIXEL_BITMASK masks = {}, UINT32 stride = 0);

struct graphics_output {
    std::vector<gop_mode> modes;
    // What QueryMode and SetMode were asked for, in order.
    std::vector<UINT32> queried;
    std::vector<UINT32> set;
    // A failed SetMode that still leaves the device in this mode.
    std::optional<UINT32> failed_set_lands_on;

    EFI_HANDLE handle = nullptr;
    EFI_GRAPHICS_OUTPUT_PROTOCOL protocol{};
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION current_info{};

    // Makes number the current mode, as SetMode does (Info and the frame
    // buffer follow it).
    void enter_mode(UINT32 number);
};

// Installs a graphics output with these modes, number current the current
// one (MaxMode is the number of modes; a test may change mode.MaxMode), on a
// new handle of fw; with console_out the handle also carries
// EFI_CONSOLE_OUT_DEVICE_GUID. Outputs of an earlier firmware are dropped.
graphics_output& install_graphics_output(firmware& fw, std::vector<gop_mode> modes,
                                         UINT32 current, bool console_out = false);

}  // namespace simfw
