// EFI_TCG2_PROTOCOL and the TCG2 final-events table, as the TCG EFI
// Protocol Specification defines them.
#pragma once

#include <cstddef>

#include "uefi/efi.h"

using EFI_TCG2_EVENT_LOG_FORMAT = UINT32;
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1;
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2;

// The members the stub does not call keep their places as plain slots.
struct EFI_TCG2_PROTOCOL {
    void* GetCapability;
    EFI_STATUS(EFIAPI* GetEventLog)(EFI_TCG2_PROTOCOL* This,
                                    EFI_TCG2_EVENT_LOG_FORMAT EventLogFormat,
                                    EFI_PHYSICAL_ADDRESS* EventLogLocation,
                                    EFI_PHYSICAL_ADDRESS* EventLogLastEntry,
                                    BOOLEAN* EventLogTruncated);
    void* HashLogExtendEvent;
    void* SubmitCommand;
    void* GetActivePcrBanks;
    void* SetActivePcrBanks;
    void* GetResultOfSetActivePcrBanks;
};

static_assert(offsetof(EFI_TCG2_PROTOCOL, GetEventLog) == sizeof(void*));

// The events the firmware logged after the log was handed out: u64
// Version, u64 NumberOfEvents, then the events in crypto-agile form.
constexpr EFI_GUID EFI_TCG2_FINAL_EVENTS_TABLE_GUID = {
    0x1e2ed096, 0x30e2, 0x4254, {0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}};
constexpr UINT32 final_events_count_offset = 8;
constexpr UINT32 final_events_offset = 16;

// Event records, little-endian at any alignment. TCG_PCR_EVENT (TCG 1.2,
// and the first event of a crypto-agile log): PCRIndex, EventType, a SHA-1
// digest, EventSize, the data.
constexpr UINT32 pcr_event_type_offset = 4;
constexpr UINT32 pcr_event_digest_offset = 8;
constexpr UINT32 pcr_event_digest_bytes = 20;
constexpr UINT32 pcr_event_size_offset = 28;
constexpr UINT32 pcr_event_data_offset = 32;
// TCG_PCR_EVENT2: PCRIndex, EventType, the digest count, then the digests,
// each an algorithm identifier and its digest, then EventSize and the data.
constexpr UINT32 pcr_event2_count_offset = 8;
constexpr UINT32 pcr_event2_digests_offset = 12;
// The data of the log's first event (TCG_EfiSpecIDEvent): its signature,
// then after the platform class and four one-byte fields
// numberOfAlgorithms and {algorithmId, digestSize}
// pairs.
constexpr UINT32 spec_id_signature_offset = 32;
constexpr UINT32 spec_id_algorithm_count_offset = 56;
constexpr UINT32 spec_id_algorithms_offset = 60;
constexpr UINT32 ev_no_action = 3;
