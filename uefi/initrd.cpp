#include "uefi/initrd.h"

#include "uefi/console.h"
#include "uefi/firmware.h"
#include "uefi/memory.h"
#include "uefi/protocols.h"

// Device paths are read byte by byte by the firmware; 4-aligned all the
// same, as the firmware's own are.
alignas(4) const std::uint8_t initrd_provider_path[24] = {
    MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, 0x14, 0x00,
    // DROVI_EFI_INITRD_MEDIA_GUID 5568e427-68fc-4f3d-ac74-ca555231cc68
    0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
    0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68,
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 0x04, 0x00,
};

namespace {

// Nobody offering an initrd is no failure: there is none.
EFI_STATUS no_initrd_or(EFI_STATUS status, std::uint32_t* initrd_address,
                        std::uint32_t* initrd_size)
{
    if (status != EFI_NOT_FOUND) {
        return status;
    }
    *initrd_address = 0;
    *initrd_size = 0;
    return EFI_SUCCESS;
}

} // namespace

EFI_STATUS initrd_via_load_file2(const EFI_LOADED_IMAGE_PROTOCOL*, std::uint32_t* initrd_address,
                                 std::uint32_t* initrd_size, std::uint32_t,
                                 std::uint32_t hard_limit)
{
    if (initrd_address == nullptr || initrd_size == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    EFI_BOOT_SERVICES* boot = firmware_system_table->BootServices;

    auto* path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(
        const_cast<std::uint8_t*>(initrd_provider_path));
    EFI_HANDLE provider;
    EFI_STATUS status =
        boot->LocateDevicePath(guid_argument(EFI_LOAD_FILE2_PROTOCOL_GUID), &path, &provider);
    if (status != EFI_SUCCESS) {
        return no_initrd_or(status, initrd_address, initrd_size);
    }
    void* interface;
    status = boot->HandleProtocol(provider, guid_argument(EFI_LOAD_FILE2_PROTOCOL_GUID), &interface);
    if (status != EFI_SUCCESS) {
        return no_initrd_or(status, initrd_address, initrd_size);
    }
    auto* load_file = static_cast<EFI_LOAD_FILE2_PROTOCOL*>(interface);

    UINTN size = 0;
    if (load_file->LoadFile(load_file, path, 0, &size, nullptr) != EFI_BUFFER_TOO_SMALL) {
        return EFI_LOAD_ERROR;
    }
    UINTN claimed_size = size;
    std::uint32_t address;
    status = claim_pages_below(std::uint32_t(claimed_size), &address, hard_limit);
    if (status != EFI_SUCCESS) {
        return no_initrd_or(status, initrd_address, initrd_size);
    }

    status = load_file->LoadFile(load_file, path, 0, &size,
                                 reinterpret_cast<void*>(std::uintptr_t(address)));
    // A provider that claims to have written more than the block holds
    // would name memory that is not the initrd's.
    if (status != EFI_SUCCESS || size > claimed_size) {
        return_pages(std::uint32_t(claimed_size), address);
        return EFI_LOAD_ERROR;
    }
    *initrd_address = address;
    *initrd_size = std::uint32_t(size);
    stub_log_print(STUB_LEVEL_INFO "Loaded initrd from DROVI_EFI_INITRD_MEDIA_GUID device path\n");
    return EFI_SUCCESS;
}
