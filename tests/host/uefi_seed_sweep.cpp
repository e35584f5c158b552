// Every firmware call of a road on which the random source, the TPM and PCI
// devices (with quiescing asked for) all take part failing in turn. The
// seed, the TPM log and the quiescing only report: a failure in their own
// protocols never stops the boot. Whatever the outcome, the seed table and
// the log copy are held exactly while they are installed, and nothing else
// of theirs (the PCI handle list, a refused table) stays allocated.
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/uefi_road_fixture.h"
#include "tests/simfw/pci_io.h"
#include "tests/simfw/rng.h"
#include "tests/simfw/tcg2.h"
#include "uefi/protocols.h"

namespace {

using strings = std::vector<std::string>;

class LateSweep : public RoadTest, public ::testing::WithParamInterface<EFI_STATUS> {
protected:
    void typical()
    {
        simfw::install_rng_source(*fw);
        simfw::tcg2_device& tpm = simfw::install_tcg2(*fw);
        simfw::bytes log = simfw::spec_id_event({{0x0004, 20}});
        simfw::bytes event = simfw::pcr_event2(1, 8, {{0x0004, simfw::bytes(20, 7)}}, {1, 2});
        std::size_t last = log.size();
        log.insert(log.end(), event.begin(), event.end());
        auto* at = static_cast<std::uint8_t*>(fw->guarded_copy(log.data(), log.size()));
        tpm.crypto_agile = {EFI_SUCCESS, std::uintptr_t(at), std::uintptr_t(at + last)};

        simfw::install_pci_bus(*fw);
        simfw::pci_device bridge;
        bridge.name = "bridge";
        bridge.class_code = 0x0604;
        simfw::add_pci_device(*fw, bridge);
        simfw::pci_device nic;
        nic.name = "nic";
        nic.bus = 1;
        simfw::add_pci_device(*fw, nic);
        fw->set_load_options(u"console=ttyAMA0 efi=disable_early_pci_dma");
    }

    // The installed tables among those that stay for the kernel, each of
    // which must be held.
    std::size_t installed_tables(const simfw::ledger& held, std::ostream& why) const
    {
        std::size_t count = 0;
        for (const EFI_GUID& guid : {processor_state_table_guid, memreserve_config_guid,
                                     boot_seed_config_guid, measured_boot_log_guid}) {
            if (void* table = fw->table(guid)) {
                ++count;
                if (held.pool.count(std::uintptr_t(table)) != 1) {
                    why << simfw::guid_text(guid) << " installed but not held; ";
                }
            }
        }
        return count;
    }
};

TEST_P(LateSweep, EveryCallFailingInTurn)
{
    const EFI_STATUS status = GetParam();
    typical();
    road_result baseline = run();
    ASSERT_TRUE(baseline.handed_over) << std::hex << baseline.status;
    ASSERT_NE(fw->table(boot_seed_config_guid), nullptr);
    ASSERT_NE(fw->table(measured_boot_log_guid), nullptr);
    const std::map<std::string, unsigned> counts = fw->call_counts();
    for (const char* service : {"GetRNG", "GetEventLog", "GetLocation", "Pci.Read", "Pci.Write",
                                "DisconnectController"}) {
        ASSERT_EQ(counts.count(service), 1u) << service;
    }
    const strings own = {"GetRNG", "GetEventLog", "GetLocation", "Pci.Read", "Pci.Write",
                         "DisconnectController", "LocateProtocol"};

    for (const auto& [service, count] : counts) {
        for (unsigned nth = 1; nth <= count; ++nth) {
            fresh_road();
            typical();
            fw->fail(service, nth, status);
            road_result r = run();

            std::ostringstream why;
            const bool must_boot = std::find(own.begin(), own.end(), service) != own.end();
            if (must_boot && !r.handed_over) {
                why << "returned " << std::hex << r.status << std::dec << "; ";
            }
            const strings& log = fw->call_log();
            const bool exit_called =
                std::find(log.begin(), log.end(), "ExitBootServices") != log.end();
            simfw::ledger held = fw->pool_held();
            std::size_t tables = installed_tables(held, why);
            if (r.handed_over) {
                // The command line, the exit map and the virtual map besides.
                if (held.pool.size() != 3 + tables) {
                    why << "pool held: " << held << "; ";
                }
                if (fw->pages_held() != 0x2000 + 512) {
                    why << "pages held: " << held << "; ";
                }
            } else if (!exit_called) {
                if (held.pool.size() != tables || fw->pages_held() != 0) {
                    why << "held beyond the installed tables: " << held << "; ";
                }
            }
            for (const std::string& violation : fw->violations()) {
                why << "firmware rule broken: " << violation << "; ";
            }
            EXPECT_TRUE(why.str().empty()) << service << " call " << nth << " of " << count
                                           << " failing: " << why.str();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Statuses, LateSweep,
                         ::testing::Values(EFI_DEVICE_ERROR, EFI_UNSUPPORTED,
                                           EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER),
                         [](const ::testing::TestParamInfo<EFI_STATUS>& info) {
                             switch (info.param) {
                             case EFI_DEVICE_ERROR: return std::string("device_error");
                             case EFI_UNSUPPORTED: return std::string("unsupported");
                             case EFI_OUT_OF_RESOURCES: return std::string("out_of_resources");
                             default: return std::string("invalid_parameter");
                             }
                         });

}  // namespace
