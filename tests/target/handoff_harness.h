/* Shared by the hand-off harness's assembly and C++, and mirrored by
 * tests/qemu/uefi_handoff_test.py, which writes the parameter block. */
#ifndef TESTS_TARGET_HANDOFF_HARNESS_H
#define TESTS_TARGET_HANDOFF_HARNESS_H

/* Where the test loads the parameter block (-device loader). */
#define HANDOFF_PARAMS_ADDRESS 0x40180000
#define HANDOFF_PARAMS_MAGIC 0x46464f48 /* "HOFF" */

/* The four ways into uefi_stub_handoff. */
#define WAY_HYP_MMU_ON 1
#define WAY_HYP_MMU_OFF 2
#define WAY_SVC_MMU_OFF 3
#define WAY_SVC_MMU_ON 4

#ifndef __ASSEMBLER__
#include <cstdint>

struct handoff_params {
    std::uint32_t magic;
    std::uint32_t way;
    std::uint32_t handoff_entry;  // running address of uefi_stub_handoff
    std::uint32_t kernel_address;
    std::uint32_t tree_address;
    std::uint32_t tree_size;
};

extern "C" {
void handoff_harness_main();
std::uint32_t harness_read_cpsr();
std::uint32_t harness_read_sctlr();
std::uint32_t harness_read_hsctlr();
// Turn translation and caches on over the given table: the short-descriptor
// table of 4096 sections for PL1, the long-descriptor first level of four
// 1 GiB blocks for HYP (which then also gets HSCTLR.TE set, as firmware
// might leave it).
void harness_enable_svc_mmu(const std::uint32_t* table);
void harness_enable_hyp_mmu(const std::uint64_t* table);
// Asynchronous aborts unmasked, as firmware may leave them.
void harness_unmask_aborts();
[[noreturn]] void harness_enter_handoff(std::uint32_t kernel, std::uint32_t tree,
                                        std::uint32_t size, std::uint32_t entry);
}
#endif
#endif
