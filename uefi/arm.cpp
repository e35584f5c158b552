#include "uefi/arm.h"

#include "image/layout.h"
#include "uefi/console.h"
#include "uefi/cpu.h"
#include "uefi/firmware.h"
#include "uefi/memory.h"
#include "uefi/protocols.h"

processor_state_table* processor_state_table_pointer;

namespace {

using std::uint32_t;

bool in_hyp_mode(uint32_t cpsr)
{
    return (cpsr & MODE_MASK) == MODE_HYP;
}

uint32_t control_register(uint32_t cpsr)
{
    return in_hyp_mode(cpsr) ? cpu_read_hsctlr() : cpu_read_sctlr();
}

// ID_MMFR0 bits 3:0, the VMSA support level, as a signed field: 5 and above
// have the long-descriptor format.
bool has_long_descriptors()
{
    std::int32_t vmsa = std::int32_t(cpu_read_id_mmfr0() << 28) >> 28;
    return vmsa >= 5;
}

} // namespace

EFI_STATUS check_cpu_and_record_state()
{
    EFI_BOOT_SERVICES* boot = firmware_system_table->BootServices;
    uint32_t cpsr = cpu_read_cpsr();
    uint32_t control = control_register(cpsr);
    stub_log_print(STUB_LEVEL_INFO "Entering in %s mode with MMU %sabled\n",
                   in_hyp_mode(cpsr) ? "HYP" : "SVC", (control & 1) != 0 ? "en" : "dis");

    void* block;
    EFI_STATUS status = boot->AllocatePool(EfiLoaderData, sizeof(processor_state_table), &block);
    if (status != EFI_SUCCESS) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: allocate_pool() failed\n");
        return status;
    }
    processor_state_table_pointer = static_cast<processor_state_table*>(block);
    processor_state_table_pointer->entry_cpsr = cpsr;
    processor_state_table_pointer->entry_sctlr = control;

    status = boot->InstallConfigurationTable(guid_argument(processor_state_table_guid), block);
    if (status != EFI_SUCCESS) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: install_configuration_table() failed\n");
        boot->FreePool(block);
        processor_state_table_pointer = nullptr;
        return status;
    }

    if (has_long_descriptors()) {
        return EFI_SUCCESS;
    }
    stub_log_print(STUB_LEVEL_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n");
    boot->InstallConfigurationTable(guid_argument(processor_state_table_guid), nullptr);
    boot->FreePool(block);
    processor_state_table_pointer = nullptr;
    return EFI_UNSUPPORTED;
}

void record_exit_cpu_state()
{
    uint32_t cpsr = cpu_read_cpsr();
    processor_state_table_pointer->exit_cpsr = cpsr;
    processor_state_table_pointer->exit_sctlr = control_register(cpsr);
}

EFI_STATUS reserve_kernel_region(std::uint32_t* kernel_address, std::uint32_t* reserve_address,
                                 std::uint32_t* reserve_size)
{
    uint32_t claimed;
    EFI_STATUS status = first_fit_pages_above(kernel_claim_bytes, EFI_PAGE_SIZE, &claimed, 0);
    if (status != EFI_SUCCESS) {
        stub_log_print(STUB_LEVEL_ERROR
                       "ERROR: Unable to allocate memory for uncompressed kernel.\n");
        return status;
    }

    // A base up to 0x3000 below the block still leaves the reserve inside
    // it; further below, the next window is taken.
    uint32_t offset = claimed & (kernel_window - 1);
    uint32_t base = claimed - offset;
    if (offset > kernel_reserve_offset) {
        base += kernel_window;
        stub_log_print(STUB_LEVEL_INFO
                       "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n",
                       static_cast<unsigned long>(claimed), static_cast<unsigned long>(base));
    }

    uint32_t reserve = base + kernel_reserve_offset;
    uint32_t reserve_end = reserve + kernel_reserve_bytes;
    if (reserve > claimed) {
        return_pages(reserve - claimed, claimed);
    }
    return_pages(claimed + kernel_claim_bytes - reserve_end, reserve_end);

    *kernel_address = base + KERNEL_OFFSET;
    *reserve_address = reserve;
    *reserve_size = kernel_reserve_bytes;
    stub_log_print(STUB_LEVEL_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n",
                   static_cast<unsigned long>(*kernel_address), static_cast<unsigned long>(reserve));
    return EFI_SUCCESS;
}
