// The TPM event log handed to the kernel.
#pragma once

#include <cstdint>

// measured_boot_log_copy, published under measured_boot_log_guid in
// EfiLoaderData pool of recorded_bytes + 12 bytes: u32 recorded_bytes, u32
// copied_final_events_bytes (crypto-agile: the bytes of events the
// final-events table held at the copy; TCG 1.2: 0), a byte log_kind (the
// format, 1 or 2), the log from its first event, three zero bytes.
constexpr std::uint32_t log_copy_final_events_offset = 4;
constexpr std::uint32_t log_copy_kind_offset = 8;
constexpr std::uint32_t log_copy_log_offset = 9;
constexpr std::uint32_t log_copy_extra_bytes = 12;

// Copies the firmware's TPM event log into measured_boot_log_copy when the
// firmware offers EFI_TCG2_PROTOCOL; the boot goes on whatever happens.
void save_tpm_event_log();

// The length of one crypto-agile event, or 0 when it cannot be determined:
// first must be a valid Spec ID event listing each of the event's digest
// algorithms, as many as the event carries.
std::uint32_t crypto_agile_event_size(const std::uint8_t* event, const std::uint8_t* first);
