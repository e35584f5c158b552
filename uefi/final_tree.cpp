#include "uefi/final_tree.h"

#include "lib/fdt/fdt.h"
#include "lib/string/string.h"
#include "uefi/console.h"
#include "uefi/exit.h"
#include "uefi/firmware.h"
#include "uefi/memory.h"
#include "uefi/protocols.h"

namespace {

using std::uint32_t;
using std::uint64_t;
using std::uint8_t;

void store_be64(uint8_t* at, uint64_t value)
{
    for (int i = 0; i < 8; ++i) {
        at[i] = uint8_t(value >> (56 - 8 * i));
    }
}

void* address_pointer(uint32_t address)
{
    return reinterpret_cast<void*>(std::uintptr_t(address));
}

// Copies the source into the block, or creates an empty tree there with
// 64-bit cells on its root. False after a failure, its message printed.
bool open_tree(void* tree, const void* source, uint32_t source_size)
{
    if (source == nullptr) {
        if (fdt::fdt_create_empty_tree(tree, NEW_TREE_ALLOC_SIZE) != 0) {
            return false;
        }
        static constexpr uint8_t two_cells[4] = {0, 0, 0, 2};
        int root = fdt::fdt_path_offset(tree, "/");
        fdt::fdt_setprop(tree, root, "#address-cells", two_cells, 4);
        fdt::fdt_setprop(tree, root, "#size-cells", two_cells, 4);
        return true;
    }
    if (fdt::fdt_check_header(source) != 0) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Device Tree header not valid!\n");
        return false;
    }
    if (source_size != 0 && source_size < fdt::fdt_totalsize(source)) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Truncated device tree! foo!\n");
        return false;
    }
    return fdt::fdt_open_into(source, tree, NEW_TREE_ALLOC_SIZE) == 0;
}

// Empties the reservation block and writes "/chosen". False on failure.
bool write_chosen(void* tree, uint64_t initrd_address, uint64_t initrd_size,
                  const char* command_line)
{
    for (int n = fdt::fdt_num_mem_rsv(tree) - 1; n >= 0; --n) {
        fdt::fdt_del_mem_rsv(tree, n);
    }

    int chosen = fdt::fdt_subnode_offset(tree, 0, "chosen");
    if (chosen < 0) {
        chosen = fdt::fdt_add_subnode(tree, 0, "chosen");
        if (chosen < 0) {
            return false;
        }
    }

    if (command_line != nullptr && command_line[0] != '\0') {
        if (fdt::fdt_setprop(tree, chosen, "bootargs", command_line,
                             int(strlen(command_line) + 1)) != 0) {
            return false;
        }
    }
    if (initrd_size != 0) {
        uint8_t start[8];
        uint8_t end[8];
        store_be64(start, initrd_address);
        store_be64(end, initrd_address + initrd_size);
        if (fdt::fdt_setprop(tree, chosen, "drovi,initrd-start", start, 8) != 0 ||
            fdt::fdt_setprop(tree, chosen, "drovi,initrd-end", end, 8) != 0) {
            return false;
        }
    }

    // The properties above moved what follows "chosen"; find it afresh.
    chosen = fdt::fdt_subnode_offset(tree, 0, "chosen");
    uint8_t system_table[8];
    store_be64(system_table, uint64_t(reinterpret_cast<std::uintptr_t>(firmware_system_table)));
    // Rewritten in place at the exit, so they get their final lengths now.
    uint8_t placeholder[8];
    memset(placeholder, 0xff, sizeof placeholder);
    return fdt::fdt_setprop(tree, chosen, "drovi,uefi-system-table", system_table, 8) == 0 &&
           fdt::fdt_setprop(tree, chosen, "drovi,uefi-mmap-start", placeholder, 8) == 0 &&
           fdt::fdt_setprop(tree, chosen, "drovi,uefi-mmap-size", placeholder, 4) == 0 &&
           fdt::fdt_setprop(tree, chosen, "drovi,uefi-mmap-desc-size", placeholder, 4) == 0 &&
           fdt::fdt_setprop(tree, chosen, "drovi,uefi-mmap-desc-ver", placeholder, 4) == 0;
}

} // namespace

const void* firmware_tree_lookup(std::uint32_t* size)
{
    const void* tree = vendor_table_by_guid(EFI_DTB_TABLE_GUID);
    if (tree == nullptr) {
        return nullptr;
    }
    if (fdt::fdt_check_header(tree) != 0) {
        stub_log_print(STUB_LEVEL_ERROR
                       "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
        return nullptr;
    }
    *size = fdt::fdt_totalsize(tree);
    return tree;
}

EFI_STATUS prepare_tree_and_exit(EFI_HANDLE image, std::uint32_t* tree_address,
                                 std::uint64_t initrd_address, std::uint64_t initrd_size,
                                 const char* command_line, const void* source,
                                 std::uint32_t source_size)
{
    void* virtual_map;
    void* exit_map;
    UINTN map_bytes;
    UINTN descriptor_size;
    UINT32 descriptor_version;
    UINTN exit_key;
    UINTN buffer_bytes;
    UINTN capacity;
    memory_map_request request = {&virtual_map, &map_bytes,  &descriptor_size,
                                  &descriptor_version, &exit_key, &buffer_bytes};
    EFI_STATUS status = capture_virtual_map_buffer(&request, &virtual_map, &capacity, &exit_map);
    if (status != EFI_SUCCESS) {
        return status;
    }
    EFI_BOOT_SERVICES* boot = firmware_system_table->BootServices;

    if (claim_pages_below(NEW_TREE_ALLOC_SIZE, tree_address, 0xffffffff) != EFI_SUCCESS) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Unable to allocate memory for new device tree.\n");
        boot->FreePool(virtual_map);
        return EFI_LOAD_ERROR;
    }
    void* tree = address_pointer(*tree_address);

    if (!open_tree(tree, source, source_size) ||
        !write_chosen(tree, initrd_address, initrd_size, command_line)) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Unable to construct new device tree.\n");
        return_pages(NEW_TREE_ALLOC_SIZE, *tree_address);
        boot->FreePool(virtual_map);
        return EFI_LOAD_ERROR;
    }
    fdt::fdt_pack(tree);

    status = exit_and_install_virtual_map(image, &request, virtual_map, capacity, tree);
    if (status != EFI_SUCCESS) {
        if (exit_boot_services_called != 0) {
            return EFI_LOAD_ERROR;
        }
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Exit boot services failed.\n");
        return_pages(NEW_TREE_ALLOC_SIZE, *tree_address);
        boot->FreePool(virtual_map);
        return EFI_LOAD_ERROR;
    }
    return EFI_SUCCESS;
}
