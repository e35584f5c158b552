#include "uefi/pci.h"

#include "uefi/console.h"
#include "uefi/firmware.h"
#include "uefi/pci_io.h"
#include "uefi/protocols.h"

namespace {

EFI_PCI_IO_PROTOCOL* pci_io_of(EFI_BOOT_SERVICES* boot, EFI_HANDLE handle)
{
    void* interface = nullptr;
    if (boot->HandleProtocol(handle, guid_argument(EFI_PCI_IO_PROTOCOL_GUID), &interface) !=
        EFI_SUCCESS) {
        return nullptr;
    }
    return static_cast<EFI_PCI_IO_PROTOCOL*>(interface);
}

EFI_STATUS read_config16(EFI_PCI_IO_PROTOCOL* pci, UINT32 offset, UINT16* value)
{
    return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, value);
}

// Every device off bus 0 loses its drivers, except a VGA display that may
// be the console.
void disconnect_devices(EFI_BOOT_SERVICES* boot, EFI_HANDLE* handles, UINTN count)
{
    for (UINTN i = 0; i < count; ++i) {
        EFI_PCI_IO_PROTOCOL* pci = pci_io_of(boot, handles[i]);
        // A firmware that hands out a NULL interface would have the stub
        // call through it.
        if (pci == nullptr) {
            continue;
        }
        UINTN segment, bus, device, function;
        if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS ||
            bus == 0) {
            continue;
        }
        UINT16 class_code;
        if (read_config16(pci, pci_class_offset, &class_code) != EFI_SUCCESS ||
            class_code == pci_class_vga_display) {
            continue;
        }
        boot->DisconnectController(handles[i], nullptr, nullptr);
    }
}

// Bridges forward their devices' DMA while Bus Master Enable is set.
void stop_bridges(EFI_BOOT_SERVICES* boot, EFI_HANDLE* handles, UINTN count)
{
    for (UINTN i = 0; i < count; ++i) {
        EFI_PCI_IO_PROTOCOL* pci = pci_io_of(boot, handles[i]);
        if (pci == nullptr) {
            continue;
        }
        UINT16 class_code;
        if (read_config16(pci, pci_class_offset, &class_code) != EFI_SUCCESS ||
            class_code != pci_class_pci_bridge) {
            continue;
        }
        UINT16 command;
        if (read_config16(pci, pci_command_offset, &command) != EFI_SUCCESS ||
            (command & pci_command_bus_master) == 0) {
            continue;
        }
        command = UINT16(command & ~pci_command_bus_master);
        if (pci->Pci.Write(pci, EfiPciIoWidthUint16, pci_command_offset, 1, &command) !=
            EFI_SUCCESS) {
            stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to disable PCI busmastering\n");
        }
    }
}

} // namespace

void quiesce_pci_dma()
{
    EFI_BOOT_SERVICES* boot = firmware_system_table->BootServices;
    UINTN size = 0;
    EFI_STATUS status = boot->LocateHandle(ByProtocol, guid_argument(EFI_PCI_IO_PROTOCOL_GUID),
                                           nullptr, &size, nullptr);
    if (status == EFI_SUCCESS || status == EFI_NOT_FOUND) {
        return;
    }
    if (status != EFI_BUFFER_TOO_SMALL) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
        return;
    }

    void* buffer;
    if (boot->AllocatePool(EfiLoaderData, size, &buffer) != EFI_SUCCESS) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
        return;
    }
    auto* handles = static_cast<EFI_HANDLE*>(buffer);
    const UINTN allocated = size;
    status = boot->LocateHandle(ByProtocol, guid_argument(EFI_PCI_IO_PROTOCOL_GUID), nullptr,
                                &size, handles);
    if (status != EFI_SUCCESS) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
        boot->FreePool(buffer);
        return;
    }

    // The list is not fetched again after the disconnections: the PCI I/O
    // handles themselves outlive their drivers.
    // Never past the buffer, whatever size the firmware claims to have
    // written.
    UINTN count = (size < allocated ? size : allocated) / sizeof(EFI_HANDLE);
    disconnect_devices(boot, handles, count);
    stop_bridges(boot, handles, count);
    boot->FreePool(buffer);
}
