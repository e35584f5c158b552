#include "uefi/exit.h"

#include "lib/fdt/fdt.h"
#include "uefi/console.h"
#include "uefi/firmware.h"
#include "uefi/options.h"
#include "uefi/pci.h"

std::uint64_t runtime_map_base = 0x20000000;
std::uint8_t exit_boot_services_called;

namespace {

using std::uint32_t;
using std::uint64_t;

constexpr uint64_t window_64k = 0x10000;
constexpr uint64_t window_2m = 0x200000;

EFI_MEMORY_DESCRIPTOR* descriptor_at(void* map, UINTN offset)
{
    return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(static_cast<char*>(map) + offset);
}

bool is_runtime(const EFI_MEMORY_DESCRIPTOR* descriptor)
{
    return (descriptor->Attribute & EFI_MEMORY_RUNTIME) != 0;
}

uint64_t align_up(uint64_t value, uint64_t alignment)
{
    return (value + alignment - 1) & ~(alignment - 1);
}

// How many bytes the virtual map takes for this map.
uint64_t virtual_map_bytes_needed(void* map, UINTN map_bytes, UINTN descriptor_size)
{
    if (keep_physical_runtime != 0) {
        return 0;
    }
    uint64_t bytes = 0;
    for (UINTN offset = 0; offset < map_bytes; offset += descriptor_size) {
        if (is_runtime(descriptor_at(map, offset))) {
            bytes += descriptor_size;
        }
    }
    return bytes;
}

void store_be32(std::uint8_t* at, uint32_t value)
{
    at[0] = std::uint8_t(value >> 24);
    at[1] = std::uint8_t(value >> 16);
    at[2] = std::uint8_t(value >> 8);
    at[3] = std::uint8_t(value);
}

} // namespace

void assign_runtime_virtual_addresses(void* map, UINTN map_bytes, UINTN descriptor_size,
                                      void* output, UINTN* count)
{
    *count = 0;
    uint64_t base = runtime_map_base;
    char* out = static_cast<char*>(output);

    for (UINTN offset = 0; offset < map_bytes; offset += descriptor_size) {
        EFI_MEMORY_DESCRIPTOR* descriptor = descriptor_at(map, offset);
        if (!is_runtime(descriptor)) {
            continue;
        }
        descriptor->VirtualStart = descriptor->PhysicalStart;
        if (keep_physical_runtime != 0) {
            continue;
        }
        if (identity_runtime_map_flag == 0) {
            // Regions keep their offset within 64 KiB; a 2 MiB-aligned
            // region of 2 MiB or more keeps its 2 MiB alignment, so that the
            // kernel can map it with sections.
            uint64_t in_window = descriptor->PhysicalStart % window_64k;
            uint64_t size = descriptor->NumberOfPages * EFI_PAGE_SIZE + in_window;
            bool large = descriptor->PhysicalStart % window_2m == 0 && size >= window_2m;
            base = align_up(base, large ? window_2m : window_64k);
            descriptor->VirtualStart = base + in_window;
            base += size;
        }
        char* copy = out + *count * descriptor_size;
        const char* from = reinterpret_cast<const char*>(descriptor);
        for (UINTN i = 0; i < descriptor_size; ++i) {
            copy[i] = from[i];
        }
        *count += 1;
    }
}

EFI_STATUS patch_chosen_memory_map(const memory_map_request* request, void* context)
{
    auto* exit = static_cast<exit_callback_context*>(context);
    void* map = *request->map_buffer;
    UINTN map_bytes = *request->map_bytes;
    UINTN descriptor_size = *request->descriptor_size;

    // The virtual map's buffer holds the first map and 8 spare slots; a
    // final map with more runtime descriptors than that would overrun it.
    if (virtual_map_bytes_needed(map, map_bytes, descriptor_size) > exit->virtual_map_capacity) {
        return EFI_BUFFER_TOO_SMALL;
    }
    assign_runtime_virtual_addresses(map, map_bytes, descriptor_size, exit->virtual_map_buffer,
                                     exit->virtual_entry_counter);

    int chosen = fdt::fdt_path_offset(exit->final_tree, "/chosen");
    if (chosen < 0) {
        return EFI_LOAD_ERROR;
    }
    std::uint8_t start[8];
    store_be32(start, uint32_t(uint64_t(reinterpret_cast<std::uintptr_t>(map)) >> 32));
    store_be32(start + 4, uint32_t(reinterpret_cast<std::uintptr_t>(map)));
    std::uint8_t cells[3][4];
    store_be32(cells[0], uint32_t(map_bytes));
    store_be32(cells[1], uint32_t(descriptor_size));
    store_be32(cells[2], *request->descriptor_version);

    void* tree = exit->final_tree;
    if (fdt::fdt_setprop_inplace(tree, chosen, "drovi,uefi-mmap-start", start, 8) != 0 ||
        fdt::fdt_setprop_inplace(tree, chosen, "drovi,uefi-mmap-size", cells[0], 4) != 0 ||
        fdt::fdt_setprop_inplace(tree, chosen, "drovi,uefi-mmap-desc-size", cells[1], 4) != 0 ||
        fdt::fdt_setprop_inplace(tree, chosen, "drovi,uefi-mmap-desc-ver", cells[2], 4) != 0) {
        return EFI_LOAD_ERROR;
    }
    return EFI_SUCCESS;
}

EFI_STATUS final_map_and_exit(EFI_HANDLE image, const memory_map_request* request, void* context,
                              exit_callback callback)
{
    EFI_BOOT_SERVICES* boot = firmware_system_table->BootServices;
    if (quiesce_pci_flag != 0) {
        quiesce_pci_dma();
    }

    EFI_STATUS status = capture_memory_map(request);
    if (status != EFI_SUCCESS) {
        return status;
    }
    status = callback(request, context);
    if (status != EFI_SUCCESS) {
        boot->FreePool(*request->map_buffer);
        return status;
    }

    exit_boot_services_called = 1;
    status = boot->ExitBootServices(image, *request->exit_key);
    if (status != EFI_INVALID_PARAMETER) {
        return status;
    }

    // The map changed since it was read. Only GetMemoryMap and
    // ExitBootServices may be called now: read it again into the same
    // buffer, which cannot grow any more.
    *request->map_bytes = *request->buffer_bytes;
    status = boot->GetMemoryMap(request->map_bytes,
                                static_cast<EFI_MEMORY_DESCRIPTOR*>(*request->map_buffer),
                                request->exit_key, request->descriptor_size,
                                request->descriptor_version);
    if (status != EFI_SUCCESS) {
        return status;
    }
    // Read without capture_memory_map, so its descriptor-size check is
    // made here; the buffer stays, as it cannot be freed any more.
    if (*request->descriptor_size < smallest_descriptor_size) {
        return EFI_UNSUPPORTED;
    }
    status = callback(request, context);
    if (status != EFI_SUCCESS) {
        return status;
    }
    return boot->ExitBootServices(image, *request->exit_key);
}

EFI_STATUS capture_virtual_map_buffer(memory_map_request* request, void** virtual_map,
                                      UINTN* capacity, void** exit_map)
{
    request->map_buffer = virtual_map;
    EFI_STATUS status = capture_memory_map(request);
    if (status != EFI_SUCCESS) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Unable to retrieve UEFI memory map.\n");
        return status;
    }
    *capacity = *request->buffer_bytes;
    stub_log_print(STUB_LEVEL_INFO "Exiting boot services...\n");
    request->map_buffer = exit_map;
    return EFI_SUCCESS;
}

EFI_STATUS exit_and_install_virtual_map(EFI_HANDLE image, const memory_map_request* request,
                                        void* virtual_map, UINTN capacity, void* final_tree)
{
    UINTN count = 0;
    exit_callback_context context = {virtual_map, &count, final_tree, capacity};
    EFI_STATUS status = final_map_and_exit(image, request, &context, patch_chosen_memory_map);
    if (status != EFI_SUCCESS) {
        return status;
    }

    // Boot services are gone; nothing is printed any more.
    if (keep_physical_runtime != 0) {
        return EFI_SUCCESS;
    }
    UINTN descriptor_size = *request->descriptor_size;
    status = firmware_system_table->RuntimeServices->SetVirtualAddressMap(
        UINTN(uint32_t(count * descriptor_size)), descriptor_size, *request->descriptor_version,
        static_cast<EFI_MEMORY_DESCRIPTOR*>(virtual_map));
    if (status != EFI_SUCCESS) {
        // The kernel's map must not claim a virtual map that is not in force.
        void* map = *request->map_buffer;
        for (UINTN offset = 0; offset < *request->map_bytes; offset += descriptor_size) {
            EFI_MEMORY_DESCRIPTOR* descriptor = descriptor_at(map, offset);
            if (is_runtime(descriptor)) {
                descriptor->VirtualStart = 0;
            }
        }
    }
    return EFI_SUCCESS;
}
