// The boot road of the UEFI application, in its fixed order.
#include "uefi/entry.h"

#include "lib/fdt/fdt.h"
#include "lib/string/string.h"
#include "uefi/arm.h"
#include "uefi/console.h"
#include "uefi/exit.h"
#include "uefi/files.h"
#include "uefi/final_tree.h"
#include "uefi/firmware.h"
#include "uefi/framebuffer.h"
#include "uefi/initrd.h"
#include "uefi/memory.h"
#include "uefi/options.h"
#include "uefi/protocols.h"
#include "uefi/random_seed.h"
#include "uefi/secure_boot.h"
#include "uefi/tpm_log.h"

std::uint8_t identity_runtime_map_flag;

namespace {

using std::uint32_t;

constexpr uint32_t initrd_window_mask = ~uint32_t(0x3fffff);
constexpr uint32_t initrd_reach = 0x20000000;
constexpr uint32_t no_limit = 0xffffffff;

// The initrd lies below the kernel's 4 MiB window + 512 MiB. For a kernel
// in the top 512 MiB that is 4 GiB or more: held at the top of the 32-bit
// space rather than wrapped to a low address that no initrd fits under.
uint32_t initrd_limit(uint32_t kernel_address)
{
    std::uint64_t limit = std::uint64_t(kernel_address & initrd_window_mask) + initrd_reach;
    return limit > no_limit ? no_limit : uint32_t(limit);
}

// Both properties tables are optional; without one the firmware promises
// nothing and offers every runtime service.
void read_properties_tables()
{
    const auto* properties =
        static_cast<const EFI_PROPERTIES_TABLE*>(vendor_table_by_guid(EFI_PROPERTIES_TABLE_GUID));
    identity_runtime_map_flag =
        properties != nullptr &&
        (properties->MemoryProtectionAttribute &
         EFI_PROPERTIES_RUNTIME_MEMORY_PROTECTION_NON_EXECUTABLE_PE_DATA) != 0;

    const auto* runtime = static_cast<const EFI_RT_PROPERTIES_TABLE*>(
        vendor_table_by_guid(EFI_RT_PROPERTIES_TABLE_GUID));
    if (runtime != nullptr &&
        (runtime->RuntimeServicesSupported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP) == 0) {
        keep_physical_runtime = 1;
    }
}

// The record is the kernel's; failing to publish it only costs the kernel
// its memory reservations.
void install_memreserve_table(EFI_BOOT_SERVICES* boot)
{
    void* record;
    if (boot->AllocatePool(EfiLoaderData, sizeof(memreserve_record), &record) != EFI_SUCCESS) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to allocate memreserve entry!\n");
        return;
    }
    memset(record, 0, sizeof(memreserve_record));
    if (boot->InstallConfigurationTable(guid_argument(memreserve_config_guid), record) !=
        EFI_SUCCESS) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to install memreserve config table!\n");
        boot->FreePool(record);
    }
}

// Only EFI_BUFFER_TOO_SMALL says that graphics outputs exist; the record is
// kept only when it could be filled.
framebuffer_info_table* describe_framebuffer(EFI_BOOT_SERVICES* boot)
{
    UINTN handle_bytes = 0;
    if (boot->LocateHandle(ByProtocol, guid_argument(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID), nullptr,
                           &handle_bytes, nullptr) != EFI_BUFFER_TOO_SMALL) {
        return nullptr;
    }
    framebuffer_info_table* table = create_framebuffer_info_table();
    if (table != nullptr &&
        prepare_framebuffer(table, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, handle_bytes) != EFI_SUCCESS) {
        release_framebuffer_info_table(table);
        table = nullptr;
    }
    return table;
}

} // namespace

extern "C" EFI_STATUS uefi_image_entry(EFI_HANDLE image, EFI_SYSTEM_TABLE* system_table)
{
    firmware_system_table = system_table;
    if (system_table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE) {
        return EFI_INVALID_PARAMETER;
    }
    EFI_BOOT_SERVICES* boot = system_table->BootServices;

    EFI_STATUS status = check_cpu_and_record_state();
    if (status != EFI_SUCCESS) {
        return status;
    }

    void* interface;
    status = boot->HandleProtocol(image, guid_argument(EFI_LOADED_IMAGE_PROTOCOL_GUID), &interface);
    if (status != EFI_SUCCESS) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to get loaded image protocol\n");
        return status;
    }
    const auto* loaded_image = static_cast<const EFI_LOADED_IMAGE_PROTOCOL*>(interface);

    std::int32_t command_line_size = 0;
    char* command_line = get_load_options_utf8(loaded_image, &command_line_size);
    if (command_line == nullptr) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
        return EFI_OUT_OF_RESOURCES;
    }
    status = interpret_command_line(command_line);
    if (status != EFI_SUCCESS) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to parse options\n");
        boot->FreePool(command_line);
        return status;
    }

    stub_log_print(STUB_LEVEL_INFO "Booting Drovi Kernel...\n");

    framebuffer_info_table* framebuffer = describe_framebuffer(boot);

    uint32_t kernel_address = 0;
    uint32_t reserve_address = 0;
    uint32_t reserve_size = 0;
    status = reserve_kernel_region(&kernel_address, &reserve_address, &reserve_size);
    if (status != EFI_SUCCESS) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to relocate kernel\n");
        release_framebuffer_info_table(framebuffer);
        boot->FreePool(command_line);
        return status;
    }

    save_tpm_event_log();

    uint32_t file_tree_address = 0;
    uint32_t file_tree_size = 0;
    if (classify_secure_boot() == secure_boot_disabled) {
        status = load_option_files(loaded_image, u"dtb=", 8, no_limit, no_limit,
                                   &file_tree_address, &file_tree_size);
        if (status != EFI_SUCCESS) {
            stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to load device tree!\n");
            return_pages(reserve_size, reserve_address);
            release_framebuffer_info_table(framebuffer);
            boot->FreePool(command_line);
            return status;
        }
    } else if (strstr(command_line, "dtb=") != nullptr) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Ignoring DTB from command line.\n");
    }

    uint32_t tree_address = file_tree_address;
    uint32_t tree_size = file_tree_size;
    if (tree_address != 0) {
        stub_log_print(STUB_LEVEL_INFO "Using DTB from command line\n");
    } else {
        const void* firmware_tree = firmware_tree_lookup(&tree_size);
        if (firmware_tree != nullptr) {
            tree_address = uint32_t(reinterpret_cast<std::uintptr_t>(firmware_tree));
            stub_log_print(STUB_LEVEL_INFO "Using DTB from configuration table\n");
        } else {
            stub_log_print(STUB_LEVEL_INFO "Generating empty DTB\n");
        }
    }

    uint32_t initrd_address = 0;
    uint32_t initrd_size = 0;
    if (skip_initrd == 0) {
        uint32_t limit = initrd_limit(kernel_address);
        if (initrd_via_load_file2(loaded_image, &initrd_address, &initrd_size, no_limit, limit) !=
            EFI_SUCCESS) {
            stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to load initrd!\n");
            initrd_address = 0;
            initrd_size = 0;
        }
    }

    install_boot_seed();
    read_properties_tables();
    install_memreserve_table(boot);

    status = prepare_tree_and_exit(image, &tree_address, initrd_address, initrd_size, command_line,
                                   reinterpret_cast<const void*>(std::uintptr_t(tree_address)),
                                   tree_size);
    if (status != EFI_SUCCESS) {
        // After an ExitBootServices call no boot service may be relied on.
        if (exit_boot_services_called != 0) {
            return status;
        }
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to update FDT and exit boot services\n");
        return_pages(initrd_size, initrd_address);
        return_pages(file_tree_size, file_tree_address);
        return_pages(reserve_size, reserve_address);
        release_framebuffer_info_table(framebuffer);
        boot->FreePool(command_line);
        return status;
    }

    record_exit_cpu_state();
    const void* final_tree = reinterpret_cast<const void*>(std::uintptr_t(tree_address));
    uefi_stub_handoff(kernel_address, tree_address, fdt::fdt_totalsize(final_tree));
}
