#include "uefi/framebuffer.h"

#include "lib/string/string.h"
#include "uefi/firmware.h"
#include "uefi/protocols.h"

framebuffer_info_table* create_framebuffer_info_table()
{
    EFI_BOOT_SERVICES* boot = firmware_system_table->BootServices;
    void* block;
    if (boot->AllocatePool(EfiRuntimeServicesData, sizeof(framebuffer_info_table), &block) !=
        EFI_SUCCESS) {
        return nullptr;
    }
    memset(block, 0, sizeof(framebuffer_info_table));
    if (boot->InstallConfigurationTable(guid_argument(framebuffer_info_table_guid), block) !=
        EFI_SUCCESS) {
        boot->FreePool(block);
        return nullptr;
    }
    return static_cast<framebuffer_info_table*>(block);
}

// No graphics output is driven yet: the road goes on as on a firmware whose
// outputs have no usable mode, and the caller releases the record.
EFI_STATUS prepare_framebuffer(framebuffer_info_table*, const EFI_GUID*, UINTN)
{
    return EFI_NOT_FOUND;
}

void release_framebuffer_info_table(framebuffer_info_table* table)
{
    if (table == nullptr) {
        return;
    }
    EFI_BOOT_SERVICES* boot = firmware_system_table->BootServices;
    boot->InstallConfigurationTable(guid_argument(framebuffer_info_table_guid), nullptr);
    boot->FreePool(table);
}
