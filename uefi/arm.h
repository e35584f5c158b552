// The ARM steps of the boot road: the processor check with its published
// state table, and the memory reserved for the kernel.
#pragma once

#include <cstdint>

#include "uefi/efi.h"

// Published for the kernel under processor_state_table_guid; the exit words
// hold nothing defined until record_exit_cpu_state writes them.
struct processor_state_table {
    std::uint32_t entry_cpsr;
    std::uint32_t entry_sctlr;  // HSCTLR when entered in HYP mode, else SCTLR
    std::uint32_t exit_cpsr;
    std::uint32_t exit_sctlr;
};
static_assert(sizeof(processor_state_table) == 16);

extern processor_state_table* processor_state_table_pointer;

// The kernel reserve inside its 2 MiB-aligned window: the kernel address is
// base + kernel offset, the page table (when the decompressor builds one)
// the 16 KiB below it.
constexpr std::uint32_t kernel_claim_bytes = 0x2200000;
constexpr std::uint32_t kernel_window = 0x200000;
constexpr std::uint32_t kernel_reserve_offset = 0x3000;
constexpr std::uint32_t kernel_reserve_bytes = 0x2000000;

// Reports the mode and MMU state, publishes the state table and refuses a
// processor without the long-descriptor translation extension
// (EFI_UNSUPPORTED, the table removed again). Prints its own messages.
EFI_STATUS check_cpu_and_record_state();

// Claims 34 MiB at the first free fit, keeps 32 MiB from a 2 MiB-aligned
// base + 0x3000 and gives the rest back; sets all three on success.
EFI_STATUS reserve_kernel_region(std::uint32_t* kernel_address, std::uint32_t* reserve_address,
                                 std::uint32_t* reserve_size);

// Completes the state table after ExitBootServices; calls no firmware.
void record_exit_cpu_state();
