// An initrd provider for the simulated firmware: EFI_LOAD_FILE2_PROTOCOL on
// the initrd media device path, as a boot loader or the firmware installs
// it. Its LoadFile counts as the service "LoadFile", so that a test can
// make it fail on its Nth call like any other service.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/simfw/simfw.h"

namespace simfw {

struct initrd_provider {
    std::vector<std::uint8_t> data;
    // What the size probe (BufferSize 0, no buffer) answers; with
    // EFI_BUFFER_TOO_SMALL it reports the data's size.
    EFI_STATUS probe_answer = EFI_BUFFER_TOO_SMALL;
    // The size a transfer reports; the data's size when not set.
    std::optional<UINTN> reported_size;

    struct call {
        UINTN buffer_size;  // as passed in
        bool buffer;        // a buffer was given
        bool boot_policy;
        bool path_at_end;   // the path given is the end node
    };
    std::vector<call> calls;
    EFI_HANDLE handle = nullptr;
};

// The 24 bytes of the initrd media device path: vendor media node with the
// initrd GUID, then the end node.
extern const std::uint8_t initrd_media_path[24];

// Installs a provider of data on a new handle of fw; one provider at a time
// (a later call replaces the earlier one).
initrd_provider& install_initrd_provider(firmware& fw, std::vector<std::uint8_t> data);

}  // namespace simfw
