// What the boot road's host tests share: a simulated firmware with backed
// RAM (the stub writes its tree and the initrd there), a stand-in for the
// processor registers, and a hand-off that records its registers and jumps
// back to the test instead of starting a kernel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/host/uefi_fixture.h"
#include "tests/simfw/simfw.h"

// The processor the stub reads (uefi/cpu.h), set by the tests.
struct cpu_standin_values {
    std::uint32_t cpsr;
    std::uint32_t sctlr;
    std::uint32_t hsctlr;
    std::uint32_t id_mmfr0;
    // The state after ExitBootServices, which record_exit_cpu_state reads.
    std::uint32_t exit_cpsr;
    std::uint32_t exit_sctlr;
    unsigned hsctlr_reads;  // HSCTLR read outside HYP mode would fault
};
extern cpu_standin_values cpu_standin;
void reset_cpu_standin();  // SVC, MMU on, LPAE

// What the entry did: returned a status, or handed over to the decompressor.
struct road_result {
    bool handed_over = false;
    EFI_STATUS status = EFI_SUCCESS;
    std::uint32_t kernel_address = 0;
    std::uint32_t tree_address = 0;
    std::uint32_t tree_size = 0;
};
road_result run_entry(EFI_HANDLE image, EFI_SYSTEM_TABLE* table);

// The stub's own globals back at their defaults.
void reset_road_globals();

// A firmware for the whole road: runtime regions (code, data, MMIO), boot
// services memory and 96 MiB of backed RAM at 0x40000000.
simfw::config road_config();

// Fixture files made at build time (device trees from .dts).
std::vector<std::uint8_t> fixture_file(const std::string& name);

// Console text as UTF-8 lines, without CR.
std::vector<std::string> console_lines(const simfw::firmware& fw);

// A property of "/chosen" in a tree, or nothing.
std::optional<std::vector<std::uint8_t>> chosen_property(const void* tree, const char* name);
std::uint64_t be_value(const std::vector<std::uint8_t>& bytes);

// The memory map that a tree's "/chosen" names for the kernel, one
// descriptor per stride of "drovi,uefi-mmap-desc-size".
std::vector<EFI_MEMORY_DESCRIPTOR> kernel_memory_map(const void* tree);

class RoadTest : public StubTest {
protected:
    void SetUp() override
    {
        StubTest::SetUp();
        reset_road_globals();
        reset_cpu_standin();
        use_firmware(road_config());
    }

    void TearDown() override
    {
        StubTest::TearDown();
        reset_road_globals();
    }

    road_result run() { return run_entry(fw->image_handle(), fw->system_table()); }
    std::vector<std::string> lines() const { return console_lines(*fw); }

    // A new firmware and every global of the stub as at a first boot, for
    // tests that run the road more than once.
    void fresh_road()
    {
        use_firmware(road_config());
        reset_road_globals();
        reset_option_flags();
        reset_cpu_standin();
    }
};
