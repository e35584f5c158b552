#include "uefi/memory.h"

#include "lib/string/string.h"
#include "uefi/console.h"
#include "uefi/firmware.h"

namespace {

using std::uint32_t;
using std::uint64_t;

constexpr uint32_t first_map_descriptors = 32;
constexpr uint32_t first_map_descriptor_size = 40;
constexpr uint32_t spare_descriptors = 8;
constexpr uint64_t four_gib = uint64_t(1) << 32;

EFI_BOOT_SERVICES* boot_services()
{
    return firmware_system_table->BootServices;
}

// The smallest page count that covers bytes; no 32-bit wrap near 4 GiB.
UINTN pages_for(uint32_t bytes)
{
    return (bytes >> 12) + ((bytes & 0xfff) != 0 ? 1 : 0);
}

void* address_pointer(uint32_t address)
{
    return reinterpret_cast<void*>(std::uintptr_t(address));
}

} // namespace

EFI_STATUS capture_memory_map(const memory_map_request* request)
{
    EFI_BOOT_SERVICES* boot = boot_services();
    *request->descriptor_size = first_map_descriptor_size;
    *request->map_bytes = first_map_descriptors * first_map_descriptor_size;
    *request->buffer_bytes = *request->map_bytes;

    for (;;) {
        void* buffer;
        EFI_STATUS status = boot->AllocatePool(EfiLoaderData, *request->map_bytes, &buffer);
        if (status != EFI_SUCCESS) {
            return status;
        }
        *request->descriptor_size = 0;
        UINTN key = 0;
        UINT32 version = 0;
        status = boot->GetMemoryMap(request->map_bytes, static_cast<EFI_MEMORY_DESCRIPTOR*>(buffer),
                                    &key, request->descriptor_size, &version);
        if (status == EFI_SUCCESS) {
            // A size of 0 would also divide by zero here.
            if (*request->descriptor_size < smallest_descriptor_size) {
                boot->FreePool(buffer);
                return EFI_UNSUPPORTED;
            }
            UINTN spare = (*request->buffer_bytes - *request->map_bytes) / *request->descriptor_size;
            if (spare >= spare_descriptors) {
                if (request->exit_key != nullptr) {
                    *request->exit_key = key;
                }
                if (request->descriptor_version != nullptr) {
                    *request->descriptor_version = version;
                }
                *request->map_buffer = buffer;
                return EFI_SUCCESS;
            }
        } else if (status != EFI_BUFFER_TOO_SMALL) {
            boot->FreePool(buffer);
            return status;
        }
        // map_bytes holds what the firmware needs (or used): ask for that
        // and 8 descriptors more.
        boot->FreePool(buffer);
        *request->map_bytes += spare_descriptors * *request->descriptor_size;
        *request->buffer_bytes = *request->map_bytes;
    }
}

EFI_STATUS claim_pages_below(std::uint32_t bytes, std::uint32_t* address, std::uint32_t limit)
{
    // The last byte of the last page that ends at or below the limit.
    uint64_t top = (uint64_t(limit) + 1) & ~uint64_t(0xfff);
    if (top == 0) {
        return EFI_OUT_OF_RESOURCES;
    }
    EFI_PHYSICAL_ADDRESS block = top - 1;
    EFI_STATUS status =
        boot_services()->AllocatePages(AllocateMaxAddress, EfiLoaderData, pages_for(bytes), &block);
    if (status == EFI_SUCCESS) {
        *address = uint32_t(block);
    }
    return status;
}

void return_pages(std::uint32_t bytes, std::uint32_t address)
{
    if (bytes == 0) {
        return;
    }
    boot_services()->FreePages(address, pages_for(bytes));
}

EFI_STATUS first_fit_pages_above(std::uint32_t bytes, std::uint32_t alignment,
                                 std::uint32_t* address, std::uint32_t minimum)
{
    void* map;
    UINTN map_bytes;
    UINTN descriptor_size;
    UINTN buffer_bytes;
    memory_map_request request = {&map, &map_bytes, &descriptor_size, nullptr, nullptr,
                                  &buffer_bytes};
    EFI_STATUS status = capture_memory_map(&request);
    if (status != EFI_SUCCESS) {
        return status;
    }

    UINTN pages = pages_for(bytes);
    uint64_t length = uint64_t(pages) * EFI_PAGE_SIZE;
    uint64_t align = alignment >= EFI_PAGE_SIZE ? alignment : EFI_PAGE_SIZE;
    UINTN count = map_bytes / descriptor_size;

    status = EFI_NOT_FOUND;
    for (UINTN i = 0; i < count; ++i) {
        const EFI_MEMORY_DESCRIPTOR* descriptor = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(
            static_cast<const char*>(map) + i * descriptor_size);
        if (descriptor->Type != EfiConventionalMemory || descriptor->NumberOfPages < pages) {
            continue;
        }
        uint64_t lowest = descriptor->PhysicalStart > minimum ? descriptor->PhysicalStart : minimum;
        uint64_t start = ((lowest - 1) | (align - 1)) + 1;
        // The stub keeps 32-bit addresses: a block that does not lie wholly
        // below 4 GiB could not be named.
        if (start < lowest || start >= four_gib || length > four_gib - start) {
            continue;
        }
        uint64_t end = descriptor->PhysicalStart + descriptor->NumberOfPages * EFI_PAGE_SIZE;
        if (start + length > end) {
            continue;
        }
        EFI_PHYSICAL_ADDRESS block = start;
        if (boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, pages, &block) ==
            EFI_SUCCESS) {
            *address = uint32_t(start);
            status = EFI_SUCCESS;
            break;
        }
    }

    boot_services()->FreePool(map);
    return status;
}

EFI_STATUS move_image_to_new_pages(std::uint32_t* image_address, std::uint32_t image_bytes,
                                   std::uint32_t block_bytes, std::uint32_t preferred,
                                   std::uint32_t alignment, std::uint32_t minimum)
{
    if (image_address == nullptr || image_bytes == 0 || block_bytes == 0 ||
        image_bytes > block_bytes) {
        return EFI_INVALID_PARAMETER;
    }
    uint32_t new_address;
    EFI_PHYSICAL_ADDRESS block = preferred;
    EFI_STATUS status = boot_services()->AllocatePages(AllocateAddress, EfiLoaderData,
                                                       pages_for(block_bytes), &block);
    if (status == EFI_SUCCESS) {
        new_address = preferred;
    } else {
        status = first_fit_pages_above(block_bytes, alignment, &new_address, minimum);
        if (status != EFI_SUCCESS) {
            stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to allocate usable memory for kernel.\n");
            return status;
        }
    }
    memcpy(address_pointer(new_address), address_pointer(*image_address), image_bytes);
    *image_address = new_address;
    return EFI_SUCCESS;
}

void* vendor_table_by_guid(EFI_GUID guid)
{
    // Read afresh each time: a table installed since the last call counts.
    UINTN entries = firmware_system_table->NumberOfTableEntries;
    const EFI_CONFIGURATION_TABLE* tables = firmware_system_table->ConfigurationTable;
    for (UINTN i = 0; i < entries; ++i) {
        if (memcmp(&tables[i].VendorGuid, &guid, sizeof guid) == 0) {
            return tables[i].VendorTable;
        }
    }
    return nullptr;
}
