// Leaving boot services with the memory map that the kernel reads, and the
// runtime services' virtual map.
#pragma once

#include <cstdint>

#include "uefi/efi.h"
#include "uefi/memory.h"

// First virtual address of the packed runtime regions; nothing on the road
// changes it.
extern std::uint64_t runtime_map_base;

// Set from the firmware's properties table: runtime regions keep their
// physical addresses in the virtual map.
extern std::uint8_t identity_runtime_map_flag;

// Set at the first ExitBootServices call, successful or not: from then on
// the firmware may have shut its boot services down in part, so no failure
// path calls them again (no message, no release).
extern std::uint8_t exit_boot_services_called;

// What the exit callback works on. The capacity (the first capture's buffer
// size) bounds what it copies into the virtual map.
struct exit_callback_context {
    void* virtual_map_buffer;
    UINTN* virtual_entry_counter;
    void* final_tree;
    UINTN virtual_map_capacity;
};

using exit_callback = EFI_STATUS (*)(const memory_map_request* request, void* context);

// Quiesces PCI when asked, reads the final map, lets the callback work on it
// and calls ExitBootServices, once more after a fresh read of the map into
// the same buffer when the first call answers EFI_INVALID_PARAMETER.
EFI_STATUS final_map_and_exit(EFI_HANDLE image, const memory_map_request* request, void* context,
                              exit_callback callback);

// The exit callback: assigns the runtime virtual addresses and rewrites the
// four memory-map properties of "/chosen" in place. Allocates nothing.
EFI_STATUS patch_chosen_memory_map(const memory_map_request* request, void* context);

// Gives every runtime descriptor of the map its virtual address and copies
// those that go into the virtual map to output, counting them.
void assign_runtime_virtual_addresses(void* map, UINTN map_bytes, UINTN descriptor_size,
                                      void* output, UINTN* count);

// The steps of the final tree's road around the tree itself.
//
// The first capture goes to *virtual_map (its buffer later receives the
// virtual map; *capacity keeps its size) and the exit notice is printed;
// the request is then aimed at *exit_map for every later capture. On failure
// the message is printed and nothing is held.
EFI_STATUS capture_virtual_map_buffer(memory_map_request* request, void** virtual_map,
                                      UINTN* capacity, void** exit_map);
// Leaves boot services through final_map_and_exit with the tree's
// properties patched, then installs the virtual map unless the runtime
// regions stay physical. EFI_SUCCESS once boot services are gone, whatever
// became of the virtual map.
EFI_STATUS exit_and_install_virtual_map(EFI_HANDLE image, const memory_map_request* request,
                                        void* virtual_map, UINTN capacity, void* final_tree);
