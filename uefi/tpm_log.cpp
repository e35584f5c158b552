#include "uefi/tpm_log.h"

#include "lib/string/string.h"
#include "uefi/console.h"
#include "uefi/firmware.h"
#include "uefi/memory.h"
#include "uefi/protocols.h"
#include "uefi/tcg2.h"

namespace {

// The first address past the 32-bit address space.
constexpr std::uint64_t address_space_end = std::uint64_t(1) << 32;

// The log lies wherever the firmware put it: every field is read byte by
// byte.
std::uint16_t load16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

std::uint32_t load32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

bool spec_id_event(const std::uint8_t* first)
{
    static constexpr char signature[16] = "Spec ID Event03";
    if (load32(first) != 0 || load32(first + pcr_event_type_offset) != ev_no_action) {
        return false;
    }
    for (std::uint32_t i = 0; i < pcr_event_digest_bytes; ++i) {
        if (first[pcr_event_digest_offset + i] != 0) {
            return false;
        }
    }
    return memcmp(first + spec_id_signature_offset, signature, sizeof signature) == 0;
}

const std::uint8_t* address_of(EFI_PHYSICAL_ADDRESS address)
{
    return reinterpret_cast<const std::uint8_t*>(std::uintptr_t(std::uint32_t(address)));
}

// A log the stub can copy: it has a first event, both addresses lie where
// the stub reaches (it keeps only their low halves), and the last event
// does not lie before the first.
bool usable_log(EFI_PHYSICAL_ADDRESS first, EFI_PHYSICAL_ADDRESS last)
{
    return first != 0 && (first >> 32) == 0 && (last >> 32) == 0 && (last == 0 || last >= first);
}

} // namespace

std::uint32_t crypto_agile_event_size(const std::uint8_t* event, const std::uint8_t* first)
{
    if (!spec_id_event(first)) {
        return 0;
    }
    const std::uint32_t algorithms = load32(first + spec_id_algorithm_count_offset);
    const std::uint32_t digests = load32(event + pcr_event2_count_offset);
    if (algorithms == 0 || algorithms != digests) {
        return 0;
    }
    const std::uint8_t* list = first + spec_id_algorithms_offset;
    std::uint64_t offset = pcr_event2_digests_offset;
    for (std::uint32_t d = 0; d < digests; ++d) {
        const std::uint16_t id = load16(event + offset);
        std::uint32_t entry = 0;
        while (entry < algorithms && load16(list + 4 * entry) != id) {
            ++entry;
        }
        if (entry == algorithms) {
            return 0;
        }
        offset += 2 + load16(list + 4 * entry + 2);
    }
    const std::uint32_t event_size = load32(event + offset);
    if (load32(event + pcr_event_type_offset) == 0 && event_size == 0) {
        return 0;
    }
    // A size beyond 32 bits is no size the stub can copy.
    const std::uint64_t size = offset + 4 + event_size;
    return size > 0xffffffffu ? 0 : std::uint32_t(size);
}

void save_tpm_event_log()
{
    EFI_BOOT_SERVICES* boot = firmware_system_table->BootServices;
    void* interface;
    if (boot->LocateProtocol(guid_argument(EFI_TCG2_PROTOCOL_GUID), nullptr, &interface) !=
        EFI_SUCCESS) {
        return;
    }
    auto* tcg2 = static_cast<EFI_TCG2_PROTOCOL*>(interface);

    // The crypto-agile log if the firmware keeps one, else the TCG 1.2 one.
    EFI_TCG2_EVENT_LOG_FORMAT kind = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
    EFI_PHYSICAL_ADDRESS first_address = 0;
    EFI_PHYSICAL_ADDRESS last_address = 0;
    BOOLEAN truncated;
    EFI_STATUS status = tcg2->GetEventLog(tcg2, kind, &first_address, &last_address, &truncated);
    if (status != EFI_SUCCESS || !usable_log(first_address, last_address)) {
        kind = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
        first_address = 0;
        last_address = 0;
        status = tcg2->GetEventLog(tcg2, kind, &first_address, &last_address, &truncated);
        if (status != EFI_SUCCESS || !usable_log(first_address, last_address)) {
            return;
        }
    }
    const std::uint8_t* first = address_of(first_address);
    const std::uint8_t* last = address_of(last_address);

    std::uint64_t length = 0;
    if (last_address != 0) {
        length = std::uint32_t(last_address) - std::uint32_t(first_address);
        if (kind == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2) {
            length += std::uint64_t(pcr_event_data_offset) + load32(last + pcr_event_size_offset);
        } else {
            // Ends where the last event begins when its size is unknown.
            length += crypto_agile_event_size(last, first);
        }
    }

    // A length that does not fit the pool request together with the header
    // is no log the stub could hold either.
    void* pool = nullptr;
    if (length > 0xffffffffu - log_copy_extra_bytes ||
        boot->AllocatePool(EfiLoaderData, UINTN(length + log_copy_extra_bytes), &pool) !=
            EFI_SUCCESS) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Unable to allocate memory for event log\n");
        return;
    }
    const std::uint32_t recorded_bytes = std::uint32_t(length);

    std::uint32_t final_events_bytes = 0;
    if (kind == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) {
        const auto* final_events = static_cast<const std::uint8_t*>(
            vendor_table_by_guid(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
        if (final_events != nullptr &&
            (load32(final_events + final_events_count_offset) != 0 ||
             load32(final_events + final_events_count_offset + 4) != 0)) {
            const auto count = std::int32_t(load32(final_events + final_events_count_offset));
            const std::uint64_t events_start =
                std::uint64_t(std::uintptr_t(final_events)) + final_events_offset;
            for (std::int32_t i = 0; i < count; ++i) {
                // After an event that ends at 4 GiB no event can start.
                if (events_start + final_events_bytes >= address_space_end) {
                    break;
                }
                std::uint32_t size = crypto_agile_event_size(
                    final_events + final_events_offset + final_events_bytes, first);
                // Every later round would find the same event again. An
                // event reaching past 4 GiB is none the stub can read, and
                // its total would wrap: the count ends before it too.
                if (size == 0 ||
                    events_start + final_events_bytes + size > address_space_end) {
                    break;
                }
                final_events_bytes += size;
            }
        }
    }

    auto* copy = static_cast<std::uint8_t*>(pool);
    memset(copy, 0, recorded_bytes + log_copy_extra_bytes);
    // Pool memory: the two words are aligned.
    reinterpret_cast<std::uint32_t*>(copy)[0] = recorded_bytes;
    reinterpret_cast<std::uint32_t*>(copy)[1] = final_events_bytes;
    copy[log_copy_kind_offset] = std::uint8_t(kind);
    memcpy(copy + log_copy_log_offset, first, recorded_bytes);

    if (boot->InstallConfigurationTable(guid_argument(measured_boot_log_guid), copy) !=
        EFI_SUCCESS) {
        boot->FreePool(copy);
    }
}
