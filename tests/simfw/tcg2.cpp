/*
 * Answers GetEventLog calls from values a test sets, and builds the bytes of event log records.
 * install_tcg2 publishes a protocol whose function finds its state in the single the_device, so a
 * test changes later answers through the reference it got back. The record builders don't touch
 * that device: they return byte vectors, and placing these in memory and pointing first and last
 * at them is left to the caller.
 */
#include "tests/simfw/tcg2.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "uefi/protocols.h"

namespace simfw {

namespace {

struct installed {
    tcg2_device device;
    EFI_TCG2_PROTOCOL protocol;
};
// Keeps device and protocol together on the heap, so their addresses stay fixed until the next
// install_tcg2 frees them; references from an earlier install dangle after that.
std::unique_ptr<installed> the_device;

EFI_STATUS EFIAPI get_event_log(EFI_TCG2_PROTOCOL* self, EFI_TCG2_EVENT_LOG_FORMAT format,
                                EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last_entry,
                                BOOLEAN* truncated)
{
    if (!the_device || self != &the_device->protocol) {
        std::fprintf(stderr, "simfw: GetEventLog on no TPM\n");
        std::abort();
    }
    tcg2_device& d = the_device->device;
    // Recorded before the injected failure and the argument checks, so formats_asked also lists
    // calls that fail.
    d.formats_asked.push_back(format);
    if (std::optional<EFI_STATUS> answer = current().enter("GetEventLog")) {
        return *answer;
    }
    if (location == nullptr || last_entry == nullptr || truncated == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    const tcg2_device::answer* a = format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2     ? &d.crypto_agile
                                   : format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 ? &d.tcg_1_2
                                                                                 : nullptr;
    if (a == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    if (a->status != EFI_SUCCESS) {
        return a->status;
    }
    *location = a->first;
    *last_entry = a->last;
    *truncated = 0;
    return EFI_SUCCESS;
}

void put32(bytes& out, std::uint32_t value)
{
    // Least significant byte first: 0x00010203 gives 03 02 01 00.
    for (int i = 0; i < 4; ++i) {
        out.push_back(std::uint8_t(value >> (8 * i)));
    }
}

void put16(bytes& out, std::uint16_t value)
{
    out.push_back(std::uint8_t(value));
    out.push_back(std::uint8_t(value >> 8));
}

}  // namespace

tcg2_device& install_tcg2(firmware& fw)
{
    firmware::register_service("GetEventLog");
    the_device = std::make_unique<installed>();
    the_device->protocol.GetEventLog = get_event_log;
    the_device->device.handle =
        fw.install_protocol(nullptr, EFI_TCG2_PROTOCOL_GUID, &the_device->protocol);
    return the_device->device;
}

bytes pcr_event(std::uint32_t pcr, std::uint32_t type, const bytes& digest20, const bytes& data)
{
    bytes out;
    put32(out, pcr);
    put32(out, type);
    bytes digest = digest20;
    // Pads a short digest with zeros and cuts a long one, so the data starts at offset 32 (4 + 4 +
    // 20 + 4).
    digest.resize(20);
    out.insert(out.end(), digest.begin(), digest.end());
    put32(out, std::uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

bytes spec_id_event(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& algorithms)
{
    // Fifteen characters and the terminating zero fill the 16 bytes exactly.
    static const char signature[16] = "Spec ID Event03";
    bytes data(signature, signature + 16);
    put32(data, 0);                                      // platform class
    data.insert(data.end(), {0, 2, 0, 2});               // version 2.0, errata 0, UINTN size
    put32(data, std::uint32_t(algorithms.size()));
    for (const auto& [id, size] : algorithms) {
        put16(data, id);
        put16(data, size);
    }
    data.push_back(0);  // no vendor information
    return pcr_event(0, 3, {}, data);
}

bytes pcr_event2(std::uint32_t pcr, std::uint32_t type, const std::vector<digest>& digests,
                 const bytes& data)
{
    bytes out;
    put32(out, pcr);
    put32(out, type);
    put32(out, std::uint32_t(digests.size()));
    // No digest length is written; a parser has to know it from the algorithm, as listed by
    // spec_id_event.
    for (const digest& d : digests) {
        put16(out, d.algorithm);
        out.insert(out.end(), d.value.begin(), d.value.end());
    }
    put32(out, std::uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace simfw
