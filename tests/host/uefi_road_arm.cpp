// The processor check with its state table, and the kernel reserve.
#include <string>
#include <vector>

#include "tests/host/uefi_road_fixture.h"
#include "uefi/arm.h"
#include "uefi/protocols.h"

namespace {

// Tests the steps that prepare for the kernel on 32-bit Arm: checking the processor, recording its
// state in a configuration table, and reserving memory for the kernel. The processor tests put
// register values into cpu_standin, run the check and compare the console lines, the table and the
// pool; one goes on past ExitBootServices to record the exit state. The reserve tests give the
// firmware a chosen memory map and check where the kernel and its reserve land and which pages go
// back. Both groups also make firmware calls fail and expect nothing to stay allocated.
class ProcessorCheck : public RoadTest {};

struct processor_case {
    const char* name;
    std::uint32_t cpsr, sctlr, hsctlr, id_mmfr0;
    // The mode line is expected whatever the result, since it is printed before the processor can
    // be refused.
    const char* report;
    EFI_STATUS result;
};

// The low five bits of CPSR give the mode: 0x1da & 0x1f = 0x1a is HYP, 0x1d3 gives 0x13. Bit 0 of
// SCTLR, or of HSCTLR in HYP, tells whether the MMU is on. The two registers disagree in
// hyp_mmu_off and sys_mode, so reading the wrong one shows. The lowest four bits of ID_MMFR0 must
// be at least 5 as a signed field, so 0xf counts as -1 and is refused.
const processor_case processor_cases[] = {
    {"svc_mmu_on", 0x600001d3, 0x00c5187d, 0, 0x10201105,
     "EFI stub: Entering in SVC mode with MMU enabled", EFI_SUCCESS},
    {"hyp_mmu_off", 0x600001da, 0x00c5187d, 0x30c50830, 0x10201105,
     "EFI stub: Entering in HYP mode with MMU disabled", EFI_SUCCESS},
    {"hyp_mmu_on", 0x600001da, 0x00c50078, 0x30c5083d, 0x10201106,
     "EFI stub: Entering in HYP mode with MMU enabled", EFI_SUCCESS},
    // Any mode but HYP counts as SVC and reads SCTLR.
    {"sys_mode", 0x600001df, 0x00c50078, 0x1, 0x10201107,
     "EFI stub: Entering in SVC mode with MMU disabled", EFI_SUCCESS},
    {"vmsa_level_4", 0x600001d3, 0x00c5187d, 0, 0x10201104,
     "EFI stub: Entering in SVC mode with MMU enabled", EFI_UNSUPPORTED},
    {"vmsa_field_negative", 0x600001d3, 0x00c5187d, 0, 0x1020110f,
     "EFI stub: Entering in SVC mode with MMU enabled", EFI_UNSUPPORTED},
    {"vmsa_level_0", 0x600001d3, 0x00c5187d, 0, 0x10201100,
     "EFI stub: Entering in SVC mode with MMU enabled", EFI_UNSUPPORTED},
};

TEST_F(ProcessorCheck, ModesAndTranslationLevels)
{
    for (const processor_case& c : processor_cases) {
        SCOPED_TRACE(c.name);
        use_firmware(road_config());
        // Returns the registers that no row sets to their defaults before the row's own values go
        // in.
        reset_cpu_standin();
        cpu_standin.cpsr = c.cpsr;
        cpu_standin.sctlr = c.sctlr;
        cpu_standin.hsctlr = c.hsctlr;
        cpu_standin.id_mmfr0 = c.id_mmfr0;

        EXPECT_EQ(check_cpu_and_record_state(), c.result);
        std::vector<std::string> expected = {c.report};
        if (c.result != EFI_SUCCESS) {
            expected.push_back("EFI stub: ERROR: This LPAE kernel is not supported by your CPU");
        }
        EXPECT_EQ(lines(), expected);

        auto* table = static_cast<processor_state_table*>(fw->table(processor_state_table_guid));
        if (c.result == EFI_SUCCESS) {
            ASSERT_NE(table, nullptr);
            // The table is reachable in two ways, through the firmware's configuration tables and
            // through the global pointer. Both must lead to the same memory.
            EXPECT_EQ(table, processor_state_table_pointer);
            EXPECT_EQ(table->entry_cpsr, c.cpsr);
            bool hyp = (c.cpsr & 0x1f) == 0x1a;
            EXPECT_EQ(table->entry_sctlr, hyp ? c.hsctlr : c.sctlr);
            ASSERT_EQ(fw->outstanding().pool.size(), 1u);
            // 16 bytes are four 32-bit words: CPSR and SCTLR at entry, and the same two at exit.
            EXPECT_EQ(fw->outstanding().pool.begin()->second,
                      (simfw::ledger::pool_entry{16, EfiLoaderData}));
        } else {
            // Removed again and freed: nothing of the check remains.
            EXPECT_EQ(table, nullptr);
            EXPECT_TRUE(fw->outstanding().empty()) << fw->outstanding();
        }
    }
}

TEST_F(ProcessorCheck, TableAllocationFails)
{
    fw->fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(check_cpu_and_record_state(), EFI_OUT_OF_RESOURCES);
    // The mode line comes first, so the state is reported even when there is no memory to record
    // it in.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "EFI stub: Entering in SVC mode with MMU enabled",
                           "EFI stub: ERROR: allocate_pool() failed"}));
    EXPECT_TRUE(fw->outstanding().empty());
    EXPECT_EQ(fw->calls("InstallConfigurationTable"), 0u);
}

TEST_F(ProcessorCheck, TableInstallationFails)
{
    fw->fail("InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(check_cpu_and_record_state(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(lines().back(), "EFI stub: ERROR: install_configuration_table() failed");
    // The table is allocated before it is installed, so a failed installation has to free it
    // again.
    EXPECT_TRUE(fw->outstanding().empty()) << fw->outstanding();
    EXPECT_EQ(fw->table(processor_state_table_guid), nullptr);
}

TEST_F(ProcessorCheck, ExitWordsTakenAfterTheExit)
{
    cpu_standin.cpsr = 0x600001da;
    cpu_standin.hsctlr = 0x30c5083d;
    cpu_standin.exit_cpsr = 0x600001da;
    // Differs from the entry value 0x30c5083d, so an exit word merely copied from the entry one
    // would be noticed.
    cpu_standin.exit_sctlr = 0x30c50838;
    ASSERT_EQ(check_cpu_and_record_state(), EFI_SUCCESS);
    // The key must be fetched after the check, whose pool allocation may change the memory map;
    // ExitBootServices refuses a stale key.
    UINTN key = fw->map_key();
    ASSERT_EQ(fw->boot().ExitBootServices(fw->image_handle(), key), EFI_SUCCESS);
    // Boot services are gone after the exit, so from here on the length of the log must not
    // change.
    unsigned calls = fw->call_log().size();
    record_exit_cpu_state();
    EXPECT_EQ(fw->call_log().size(), calls) << "no firmware call after the exit";
    const auto* table = processor_state_table_pointer;
    // Recording the exit state must leave the entry words as they were.
    EXPECT_EQ(table->entry_cpsr, 0x600001dau);
    EXPECT_EQ(table->entry_sctlr, 0x30c5083du);
    EXPECT_EQ(table->exit_cpsr, 0x600001dau);
    EXPECT_EQ(table->exit_sctlr, 0x30c50838u);
}

class KernelReserve : public RoadTest {};

struct reserve_case {
    const char* name;
    // 40 MiB leaves room for the 0x2200 pages (34 MiB) that are claimed: the 32 MiB reserve and 2
    // MiB of slack to align it.
    std::uint64_t free_start;  // the first free region, 40 MiB long
    std::uint32_t kernel, reserve;
    bool message;
};

// The reserve starts 0x3000 into a 2 MiB window and the kernel 0x8000 into the same one. A block
// at 0x80003000 can still use the window at 0x80000000. One at 0x80004000 begins past that point,
// so it moves to the next window and gets 0x80200000 + 0x3000 = 0x80203000. The message is
// expected only when the base had to move up in this way.
const reserve_case reserve_cases[] = {
    {"block_on_a_window", 0x80000000, 0x80008000, 0x80003000, false},
    {"block_at_0x3000", 0x80003000, 0x80008000, 0x80003000, false},
    {"block_at_0x4000", 0x80004000, 0x80208000, 0x80203000, true},
    {"block_at_window_end", 0x801ff000, 0x80208000, 0x80203000, true},
};

TEST_F(KernelReserve, PlacementInTheWindowAndWhatIsReturned)
{
    for (const reserve_case& c : reserve_cases) {
        SCOPED_TRACE(c.name);
        // Lets debug lines through; the last console line compared below is one of them.
        verbosity_limit = 10;
        simfw::config setup;
        // A region too small for the claim comes first in the map: the
        // first fit is the one that takes it.
        setup.memory = {{0x40000000, 0x2000}, {c.free_start, 0x2800}};
        use_firmware(setup);
        std::uint32_t kernel = 0;
        std::uint32_t reserve = 0;
        std::uint32_t size = 0;
        ASSERT_EQ(reserve_kernel_region(&kernel, &reserve, &size), EFI_SUCCESS);
        EXPECT_EQ(kernel, c.kernel);
        EXPECT_EQ(reserve, c.reserve);
        EXPECT_EQ(size, 0x2000000u);
        // Without its 0x8000 offset the kernel's address must lie on a 2 MiB boundary.
        EXPECT_EQ((kernel - 0x8000) % 0x200000, 0u);

        // Only the reserve stays allocated; the map buffer is gone.
        simfw::ledger held = fw->outstanding();
        ASSERT_EQ(held.pages.size(), 1u) << held;
        EXPECT_EQ(held.pages.begin()->first, c.reserve);
        EXPECT_EQ(held.pages.begin()->second, (simfw::ledger::pages_entry{0x2000, EfiLoaderData}));
        EXPECT_TRUE(held.pool.empty());

        std::vector<std::string> got = lines();
        ASSERT_FALSE(got.empty());
        char debug[120];
        std::snprintf(debug, sizeof debug,
                      "EFI stub: DEBUG: image addr == 0x%x, reserve_addr == 0x%x", c.kernel,
                      c.reserve);
        EXPECT_EQ(got.back(), debug);
        if (c.message) {
            char moved[120];
            std::snprintf(moved, sizeof moved,
                          "EFI stub: Free memory starts at 0x%llx, setting kernel_base to 0x%x",
                          static_cast<unsigned long long>(c.free_start), c.kernel - 0x8000);
            // The message about the moved base comes before the debug line, and nothing else may
            // be printed.
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[0], moved);
        } else {
            EXPECT_EQ(got.size(), 1u);
        }
    }
}

TEST_F(KernelReserve, PagesReturnedAroundTheReserve)
{
    // 3 pages below and 509 above for a block on a window; none below and
    // 512 above at 0x3000; 511 below and 1 above at 0x4000.
    struct release_case {
        // Worked through for 0x80004000: the claim ends at 0x80004000 + 0x2200000 = 0x82204000.
        // The reserve runs from 0x80203000 to 0x82203000, which leaves 0x1ff pages (511) below and
        // one above. A side with no pages gets no FreePages call, as the second row shows.
        std::uint64_t start;
        std::vector<std::pair<std::uint64_t, UINTN>> releases;
    } cases[] = {
        {0x80000000, {{0x80000000, 3}, {0x82003000, 509}}},
        {0x80003000, {{0x82003000, 512}}},
        {0x80004000, {{0x80004000, 511}, {0x82203000, 1}}},
    };
    for (const auto& c : cases) {
        simfw::config setup;
        setup.memory = {{c.start, 0x2800}};
        use_firmware(setup);
        // FreePages is a plain function pointer, so its replacement cannot capture anything and
        // has to reach the list and the saved service through statics. These outlive a row, hence
        // the clear() below.
        static std::vector<std::pair<std::uint64_t, UINTN>> releases;
        static decltype(EFI_BOOT_SERVICES::FreePages) free_pages;
        releases.clear();
        // Saved from this row's firmware before the replacement goes in, so that the lambda
        // forwards to the real service and not to itself.
        free_pages = fw->boot().FreePages;
        fw->boot().FreePages = [](EFI_PHYSICAL_ADDRESS at, UINTN pages) -> EFI_STATUS {
            releases.push_back({at, pages});
            return free_pages(at, pages);
        };
        std::uint32_t kernel, reserve, size;
        ASSERT_EQ(reserve_kernel_region(&kernel, &reserve, &size), EFI_SUCCESS);
        EXPECT_EQ(releases, c.releases) << std::hex << c.start;
    }
}

TEST_F(KernelReserve, NoRoomAndNoMap)
{
    simfw::config setup;
    // One page short of the 0x2200 claimed, though more than the reserve alone needs.
    setup.memory = {{0x40000000, 0x21ff}};
    use_firmware(setup);
    // Three different nonzero values, so that a write to any of the outputs on failure would show.
    std::uint32_t kernel = 1, reserve = 2, size = 3;
    EXPECT_EQ(reserve_kernel_region(&kernel, &reserve, &size), EFI_NOT_FOUND);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel."}));
    EXPECT_EQ(kernel, 1u);
    EXPECT_EQ(reserve, 2u);
    EXPECT_EQ(size, 3u);
    EXPECT_TRUE(fw->outstanding().empty());

    use_firmware(road_config());
    // The map is read before anything is claimed, so its error is returned as it is and no pages
    // are left behind.
    fw->fail("GetMemoryMap", 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(reserve_kernel_region(&kernel, &reserve, &size), EFI_DEVICE_ERROR);
    EXPECT_TRUE(fw->outstanding().empty());
}

}  // namespace
