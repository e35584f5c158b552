#include "uefi/pci.h"

#include "uefi/console.h"
#include "uefi/firmware.h"
#include "uefi/protocols.h"

// Only the probe so far: without PCI I/O handles there is nothing to
// quiesce; the two passes over the handles come with PCI support.
void quiesce_pci_dma()
{
    UINTN size = 0;
    EFI_STATUS status = firmware_system_table->BootServices->LocateHandle(
        ByProtocol, guid_argument(EFI_PCI_IO_PROTOCOL_GUID), nullptr, &size, nullptr);
    if (status == EFI_SUCCESS || status == EFI_NOT_FOUND || status == EFI_BUFFER_TOO_SMALL) {
        return;
    }
    stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
}
