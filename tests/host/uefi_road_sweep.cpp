// Every firmware call of a whole boot road failing in turn. Each run ends
// in one of two ways: the hand-over, with everything the kernel is handed in
// place and nothing else held; or a failure status returned to the
// firmware, with only the configuration tables that stay installed held
// (unless ExitBootServices was already called: then no boot service but
// GetMemoryMap and ExitBootServices may follow). Which calls may fail
// without stopping the boot is fixed by the road's steps.
#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/fdt/fdt.h"
#include "tests/host/uefi_road_fixture.h"
#include "tests/simfw/load_file2.h"
#include "uefi/arm.h"
#include "uefi/protocols.h"

namespace {

using strings = std::vector<std::string>;

// PCI quiescing asked for, so that its probe is on the road too.
constexpr char command_line[] = "console=ttyAMA0 efi=disable_early_pci_dma";

// Whether the road still reaches the kernel when the nth call of service
// fails with status, on the typical road of this file.
bool boots_despite(const std::string& service, unsigned nth, EFI_STATUS status)
{
    // Steps that only report (TPM log, initrd, seed, graphics probe, the
    // virtual map, the Secure Boot state, which with no "dtb=" word decides
    // nothing), releases whose result is ignored, console output.
    static const strings reporting = {"LocateProtocol", "LocateDevicePath", "LoadFile",
                                      "SetVirtualAddressMap", "FreePages", "FreePool",
                                      "OutputString", "LocateHandle", "GetVariable"};
    if (std::find(reporting.begin(), reporting.end(), service) != reporting.end()) {
        return true;
    }
    if (service == "HandleProtocol" || service == "InstallConfigurationTable") {
        return nth >= 2;  // the loaded image, the processor table are first
    }
    if (service == "AllocatePages") {
        return nth == 2;  // the initrd, between the reserve and the tree
    }
    if (service == "AllocatePool") {
        // The memreserve record, after the processor table, the command
        // line, the option parser's copy and the reserve's map.
        return nth == 5;
    }
    if (service == "ExitBootServices") {
        return nth == 1 && status == EFI_INVALID_PARAMETER;  // the retry takes it
    }
    return false;
}

class Sweep : public RoadTest, public ::testing::WithParamInterface<EFI_STATUS> {
protected:
    void typical()
    {
        // A firmware tree without initrd properties of its own, so that the
        // handed-over tree names exactly the initrd the stub loaded.
        bytes_ = fixture_file("no-chosen.dtb");
        fw->add_table(EFI_DTB_TABLE_GUID, fw->guarded_copy(bytes_.data(), bytes_.size()));
        std::vector<std::uint8_t> initrd(70000);
        for (std::size_t i = 0; i < initrd.size(); ++i) {
            initrd[i] = std::uint8_t(i * 13);
        }
        simfw::install_initrd_provider(*fw, initrd);
        std::string text = command_line;
        fw->set_load_options(std::u16string(text.begin(), text.end()));
    }

    void check_handed_over(const road_result& r, std::ostream& why)
    {
        if (!fw->exited()) {
            why << "handed over without the exit; ";
        }
        const void* tree = reinterpret_cast<const void*>(std::uintptr_t(r.tree_address));
        if (fdt::fdt_check_header(tree) != 0 || r.tree_size != fdt::fdt_totalsize(tree)) {
            why << "no valid tree handed over; ";
            return;
        }
        if ((r.kernel_address - 0x8000) % 0x200000 != 0) {
            why << "kernel address not base + 0x8000; ";
        }
        auto map = chosen_property(tree, "drovi,uefi-mmap-start");
        if (!map || *map == std::vector<std::uint8_t>(8, 0xff)) {
            why << "memory map not in the tree; ";
            return;
        }
        const auto* state =
            static_cast<const processor_state_table*>(fw->table(processor_state_table_guid));
        if (state == nullptr || state->exit_cpsr != cpu_standin.exit_cpsr) {
            why << "processor table missing or without its exit words; ";
        }

        // Kept: the reserve, the tree's block and the initrd; the command
        // line, the exit map, the virtual map and the published tables.
        simfw::ledger held = fw->pool_held();
        std::uint64_t pages = fw->pages_held();
        std::uint64_t initrd_pages = 0;
        if (auto start = chosen_property(tree, "drovi,initrd-start")) {
            std::uint64_t end = be_value(*chosen_property(tree, "drovi,initrd-end"));
            initrd_pages = (end - be_value(*start) + 4095) / 4096;
        }
        if (pages != 0x2000 + 512 + initrd_pages) {
            why << "pages held: " << held << "; ";
        }
        std::size_t expected_pool = 4 + (fw->table(memreserve_config_guid) != nullptr);
        if (held.pool.size() != expected_pool ||
            held.pool.count(std::uintptr_t(be_value(*map))) != 1) {
            why << "pool held: " << held << "; ";
        }
    }

    void check_returned(const road_result& r, const std::string& service, std::ostream& why)
    {
        if (r.status == EFI_SUCCESS) {
            why << "returned EFI_SUCCESS; ";
        }
        const strings& log = fw->call_log();
        auto exit = std::find(log.begin(), log.end(), "ExitBootServices");
        if (exit != log.end()) {
            // Only the exit's own services after its first call.
            for (auto it = exit; it != log.end(); ++it) {
                if (*it != "ExitBootServices" && *it != "GetMemoryMap") {
                    why << *it << " after ExitBootServices; ";
                }
            }
            return;
        }
        simfw::ledger held = fw->pool_held();
        if (fw->pages_held() != 0) {
            why << "pages held: " << held << "; ";
        }
        std::size_t tables = 0;
        for (const EFI_GUID& guid : {processor_state_table_guid, memreserve_config_guid}) {
            if (void* table = fw->table(guid)) {
                tables += held.pool.count(std::uintptr_t(table));
            }
        }
        if (held.pool.size() != tables) {
            why << "pool held beyond the installed tables: " << held << "; ";
        }
        if (fw->table(framebuffer_info_table_guid) != nullptr) {
            why << "frame-buffer table left installed; ";
        }
        strings got = lines();
        bool error_shown = std::any_of(got.begin(), got.end(), [](const std::string& line) {
            return line.find("ERROR: ") != std::string::npos;
        });
        if (!error_shown && service != "OutputString") {
            why << "no error message; ";
        }
    }

    std::vector<std::uint8_t> bytes_;
};

TEST_P(Sweep, EveryCallFailingInTurn)
{
    const EFI_STATUS status = GetParam();
    typical();
    road_result baseline = run();
    ASSERT_TRUE(baseline.handed_over) << std::hex << baseline.status;
    const std::map<std::string, unsigned> counts = fw->call_counts();

    // A whole road: the initrd, the PCI probe, the exit and the virtual map
    // are on it.
    for (const char* service : {"LoadFile", "LocateHandle", "ExitBootServices", "SetVirtualAddressMap"}) {
        ASSERT_EQ(counts.count(service), 1u) << service;
    }

    for (const auto& [service, count] : counts) {
        for (unsigned nth = 1; nth <= count; ++nth) {
            fresh_road();
            typical();
            fw->fail(service, nth, status);
            road_result r = run();

            std::ostringstream why;
            bool should_boot = boots_despite(service, nth, status);
            if (r.handed_over != should_boot) {
                why << (r.handed_over ? "handed over" : "returned") << " (status " << std::hex
                    << r.status << std::dec << "); ";
            }
            if (r.handed_over) {
                check_handed_over(r, why);
            } else {
                check_returned(r, service, why);
            }
            for (const std::string& violation : fw->violations()) {
                why << "firmware rule broken: " << violation << "; ";
            }
            EXPECT_TRUE(why.str().empty()) << service << " call " << nth << " of " << count
                                           << " failing: " << why.str();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Statuses, Sweep,
                         ::testing::Values(EFI_DEVICE_ERROR, EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES,
                                           EFI_INVALID_PARAMETER),
                         [](const ::testing::TestParamInfo<EFI_STATUS>& info) {
                             switch (info.param) {
                             case EFI_DEVICE_ERROR: return std::string("device_error");
                             case EFI_NOT_FOUND: return std::string("not_found");
                             case EFI_OUT_OF_RESOURCES: return std::string("out_of_resources");
                             default: return std::string("invalid_parameter");
                             }
                         });

}  // namespace
