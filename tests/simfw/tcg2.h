// A TPM 2.0 for the simulated firmware: EFI_TCG2_PROTOCOL on a handle of its
// own, whose GetEventLog answers each format as the test sets it. The call
// counts as the service "GetEventLog", so a test can make it fail on its Nth
// call like any other service. With builders for the event records.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tests/simfw/simfw.h"
#include "uefi/tcg2.h"

namespace simfw {

struct tcg2_device {
    struct answer {
        EFI_STATUS status = EFI_UNSUPPORTED;
        EFI_PHYSICAL_ADDRESS first = 0;
        EFI_PHYSICAL_ADDRESS last = 0;
    };
    answer crypto_agile;  // format 2
    answer tcg_1_2;       // format 1
    std::vector<EFI_TCG2_EVENT_LOG_FORMAT> formats_asked;
    EFI_HANDLE handle = nullptr;
};

// Installs a TPM on a new handle of fw; one at a time (a later call
// replaces the earlier one).
tcg2_device& install_tcg2(firmware& fw);

using bytes = std::vector<std::uint8_t>;
struct digest {
    std::uint16_t algorithm;
    bytes value;
};

// A TCG_PCR_EVENT: PCRIndex, EventType, a 20-byte digest, EventSize, data.
bytes pcr_event(std::uint32_t pcr, std::uint32_t type, const bytes& digest20, const bytes& data);
// A crypto-agile log's first event (TCG_EfiSpecIDEvent) listing {algorithmId, digestSize}.
bytes spec_id_event(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& algorithms);
// A TCG_PCR_EVENT2 with its digests and data.
bytes pcr_event2(std::uint32_t pcr, std::uint32_t type, const std::vector<digest>& digests,
                 const bytes& data);

}  // namespace simfw
