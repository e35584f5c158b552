/*
 * Plays a boot loader that hands over an initrd: one static provider holds the data, the protocol
 * structure and a copy of the device path, and the firmware's handle points into it. load_file
 * checks that it was called on that provider, records the call, lets an injected failure answer
 * first, and only then follows the exchange of size probe and transfer. A test steers the answers
 * and reads the recorded calls through the reference that the installation returns.
 */
#include "tests/simfw/load_file2.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "uefi/protocols.h"

namespace simfw {

const std::uint8_t initrd_media_path[24] = {
    0x04, 0x03, 0x14, 0x00,  // media device path, vendor, 20 bytes
    0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
    0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68,
    0x7f, 0xff, 0x04, 0x00,  // end of the entire path
};

namespace {

struct installed {
    initrd_provider provider;
    EFI_LOAD_FILE2_PROTOCOL protocol;
    std::uint8_t path[24];
};
std::unique_ptr<installed> the_provider;

EFI_STATUS EFIAPI load_file(EFI_LOAD_FILE2_PROTOCOL* self, EFI_DEVICE_PATH_PROTOCOL* path,
                            BOOLEAN boot_policy, UINTN* buffer_size, void* buffer)
{
    if (!the_provider || self != &the_provider->protocol) {
        std::fprintf(stderr, "simfw: LoadFile on no provider\n");
        std::abort();
    }
    initrd_provider& p = the_provider->provider;
    const auto* node = reinterpret_cast<const std::uint8_t*>(path);
    // Recorded before anything can refuse the call, so failed calls appear in calls too; a null
    // buffer_size is recorded as 0.
    p.calls.push_back({buffer_size != nullptr ? *buffer_size : 0, buffer != nullptr,
                       boot_policy != 0,
                       node != nullptr && node[0] == 0x7f && node[1] == 0xff});
    if (std::optional<EFI_STATUS> answer = current().enter("LoadFile")) {
        return *answer;
    }
    if (buffer_size == nullptr || boot_policy != 0) {
        return EFI_INVALID_PARAMETER;
    }
    // Either a null buffer or a size of 0 makes the call a probe.
    if (buffer == nullptr || *buffer_size == 0) {
        if (p.probe_answer == EFI_BUFFER_TOO_SMALL) {
            *buffer_size = p.data.size();
        }
        return p.probe_answer;
    }
    // With 100 bytes of data, a buffer of 60 is answered with the size 100 and nothing is copied.
    if (*buffer_size < p.data.size()) {
        *buffer_size = p.data.size();
        return EFI_BUFFER_TOO_SMALL;
    }
    // The whole data is copied even when reported_size changes the size the caller is told.
    std::memcpy(buffer, p.data.data(), p.data.size());
    *buffer_size = p.reported_size.value_or(p.data.size());
    return EFI_SUCCESS;
}

}  // namespace

initrd_provider& install_initrd_provider(firmware& fw, std::vector<std::uint8_t> data)
{
    firmware::register_service("LoadFile");
    the_provider = std::make_unique<installed>();
    the_provider->provider.data = std::move(data);
    the_provider->protocol.LoadFile = load_file;
    std::memcpy(the_provider->path, initrd_media_path, sizeof initrd_media_path);
    EFI_HANDLE handle = fw.install_protocol(nullptr, EFI_DEVICE_PATH_PROTOCOL_GUID,
                                            the_provider->path);
    fw.install_protocol(handle, EFI_LOAD_FILE2_PROTOCOL_GUID, &the_provider->protocol);
    the_provider->provider.handle = handle;
    return the_provider->provider;
}

}  // namespace simfw
