/*
 * Answers random number requests with a repeatable byte sequence. Both services first check that
 * they were called on the installed source, then let an injected failure answer. get_rng also
 * sorts the request by its algorithm and records it before that, and the source's answer for that
 * kind decides whether bytes are produced. The one static source lives until the next installation
 * replaces it, which ends the references to it.
 */
#include "tests/simfw/rng.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "uefi/protocols.h"

namespace simfw {

namespace {

struct installed {
    rng_source source;
    EFI_RNG_PROTOCOL protocol;
};
std::unique_ptr<installed> the_source;

rng_source& source_of(EFI_RNG_PROTOCOL* self)
{
    if (!the_source || self != &the_source->protocol) {
        std::fprintf(stderr, "simfw: EFI_RNG_PROTOCOL call on no source\n");
        std::abort();
    }
    return the_source->source;
}

EFI_STATUS EFIAPI get_info(EFI_RNG_PROTOCOL* self, UINTN* list_size, EFI_RNG_ALGORITHM* list)
{
    source_of(self);
    if (std::optional<EFI_STATUS> answer = current().enter("GetInfo")) {
        return *answer;
    }
    if (list_size == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    // The size is checked before the pointer, so a caller can pass size 0 with a null list and
    // learn the size of one entry.
    if (*list_size < sizeof(EFI_RNG_ALGORITHM)) {
        *list_size = sizeof(EFI_RNG_ALGORITHM);
        return EFI_BUFFER_TOO_SMALL;
    }
    if (list == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    *list = EFI_RNG_ALGORITHM_RAW;
    *list_size = sizeof(EFI_RNG_ALGORITHM);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI get_rng(EFI_RNG_PROTOCOL* self, EFI_RNG_ALGORITHM* algorithm, UINTN length,
                          UINT8* buffer)
{
    rng_source& r = source_of(self);
    rng_source::algorithm asked = algorithm == nullptr ? rng_source::algorithm::firmware_default
                                  : same_guid(*algorithm, EFI_RNG_ALGORITHM_RAW)
                                      ? rng_source::algorithm::raw
                                      : rng_source::algorithm::other;
    // Recorded before any refusal; given stays empty unless the request gets as far as the fill
    // below.
    r.calls.push_back({asked, length, buffer, {}});
    if (std::optional<EFI_STATUS> answer = current().enter("GetRNG")) {
        return *answer;
    }
    EFI_STATUS status = asked == rng_source::algorithm::firmware_default ? r.default_answer
                        : asked == rng_source::algorithm::raw            ? r.raw_answer
                                                                         : r.other_answer;
    if (status != EFI_SUCCESS) {
        return status;
    }
    if (buffer == nullptr || length == 0) {
        return EFI_INVALID_PARAMETER;
    }
    // The counter carries over between calls, so a second request continues the sequence instead
    // of restarting it. From counter 0 the first step gives 12345, which is 0 after the shift, so
    // the bytes begin 0x00, 0xdc.
    for (UINTN i = 0; i < length; ++i) {
        r.counter = r.counter * 1103515245u + 12345u;
        buffer[i] = std::uint8_t(r.counter >> 16);
    }
    r.calls.back().given.assign(buffer, buffer + length);
    return EFI_SUCCESS;
}

}  // namespace

rng_source& install_rng_source(firmware& fw)
{
    firmware::register_service("GetInfo");
    firmware::register_service("GetRNG");
    the_source = std::make_unique<installed>();
    the_source->protocol.GetInfo = get_info;
    the_source->protocol.GetRNG = get_rng;
    the_source->source.handle =
        fw.install_protocol(nullptr, EFI_RNG_PROTOCOL_GUID, &the_source->protocol);
    return the_source->source;
}

}  // namespace simfw
