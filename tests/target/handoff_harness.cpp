// The hand-off harness's checks and set-up; see handoff_harness.S.
#include "tests/target/handoff_harness.h"
#include "tests/support/semihosting.h"

#include <cstdint>

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

alignas(0x4000) u32 svc_sections[4096];
alignas(0x1000) u64 hyp_blocks[4];

constexpr u32 mode_hyp = 0x1a;
constexpr u32 mode_svc = 0x13;



[[noreturn]] void fail(const char* why)
{
    semihost_write0("handoff-harness: FAIL ");
    semihost_write0(why);
    semihost_write0("\n");
    semihost_exit(1);
}

// RAM (the virt board's 0x40000000-0x7fffffff) as normal write-back
// memory, everything else as device memory, one to one.
void fill_svc_sections()
{
    for (u32 i = 0; i < 4096; ++i) {
        const bool ram = i >= 0x400 && i < 0x800;
        svc_sections[i] = (i << 20) | (ram ? 0x1c0e : 0xc16);
    }
}

void fill_hyp_blocks()
{
    for (u32 i = 0; i < 4; ++i) {
        const bool ram = i == 1;
        // Block, attribute index, AP[1] (RES1 in HYP), inner shareable for
        // memory, access flag.
        hyp_blocks[i] = (u64{i} << 30) | (ram ? 0x741 : 0x445);
    }
}

}  // namespace

extern "C" void handoff_harness_main()
{
    const auto* params = reinterpret_cast<const handoff_params*>(HANDOFF_PARAMS_ADDRESS);
    if (params->magic != HANDOFF_PARAMS_MAGIC) {
        fail("no parameter block");
    }
    const u32 mode = harness_read_cpsr() & 0x1f;
    const bool hyp_way = params->way == WAY_HYP_MMU_ON || params->way == WAY_HYP_MMU_OFF;
    if (mode != (hyp_way ? mode_hyp : mode_svc)) {
        fail("entered in the wrong mode for this way");
    }

    // Where the decompressor would build its page table: cleared, so that
    // a table found there afterwards was written by the image.
    auto* below = reinterpret_cast<volatile u32*>(params->kernel_address - 0x4000);
    for (u32 i = 0; i < 0x1000; ++i) {
        below[i] = 0;
    }

    if (params->way == WAY_HYP_MMU_ON) {
        fill_hyp_blocks();
        harness_enable_hyp_mmu(hyp_blocks);
    } else if (params->way == WAY_SVC_MMU_ON) {
        fill_svc_sections();
        harness_enable_svc_mmu(svc_sections);
    }
    // The drop to SVC must mask asynchronous aborts itself; the kernel's
    // SPSR_hyp shows whether it did.
    if (params->way == WAY_HYP_MMU_OFF) {
        harness_unmask_aborts();
    }

    semihost_write0("handoff-harness:");
    semihost_write_field("way", params->way);
    semihost_write_field("harness-cpsr", harness_read_cpsr());
    semihost_write_field("harness-control", hyp_way ? harness_read_hsctlr() : harness_read_sctlr());
    semihost_write_field("handoff", params->handoff_entry);
    semihost_write0("\n");

    harness_enter_handoff(params->kernel_address, params->tree_address, params->tree_size,
                          params->handoff_entry);
}
