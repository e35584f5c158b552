// A random source for the simulated firmware: EFI_RNG_PROTOCOL on a handle
// of its own. GetRNG counts as the service "GetRNG" (GetInfo as "GetInfo"),
// so a test can make it fail on its Nth call like any other service; beyond
// that, each algorithm can be told how to answer.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/simfw/simfw.h"
#include "uefi/rng.h"

namespace simfw {

struct rng_source {
    // How each kind of request answers when no failure is injected: the
    // firmware's default (no algorithm), EFI_RNG_ALGORITHM_RAW, any other.
    EFI_STATUS default_answer = EFI_SUCCESS;
    EFI_STATUS raw_answer = EFI_SUCCESS;
    EFI_STATUS other_answer = EFI_UNSUPPORTED;

    enum class algorithm { firmware_default, raw, other };
    struct call {
        algorithm asked;
        UINTN length;
        std::uint8_t* buffer;
        std::vector<std::uint8_t> given;  // what was written, empty on failure
    };
    std::vector<call> calls;
    EFI_HANDLE handle = nullptr;
    std::uint32_t counter = 0;  // the bytes given are a running pattern
};

// Installs a source on a new handle of fw; one at a time (a later call
// replaces the earlier one).
rng_source& install_rng_source(firmware& fw);

}  // namespace simfw
