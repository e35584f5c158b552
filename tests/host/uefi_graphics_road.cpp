// The graphics step on the whole boot road: the record that reaches the
// kernel, and its removal when a later step sends the road back to the
// firmware.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/host/uefi_road_fixture.h"
#include "tests/simfw/gop.h"
#include "uefi/graphics.h"
#include "uefi/protocols.h"

namespace {

class GraphicsRoad : public RoadTest {
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        video_request = {};
    }

    void TearDown() override
    {
        video_request = {};
        RoadTest::TearDown();
    }

    simfw::graphics_output& typical(const std::string& options)
    {
        tree_ = fixture_file("firmware-tree.dtb");
        fw->add_table(EFI_DTB_TABLE_GUID, fw->guarded_copy(tree_.data(), tree_.size()));
        fw->set_load_options(std::u16string(options.begin(), options.end()));
        return simfw::install_graphics_output(
            *fw,
            {simfw::graphics_mode(640, 480, PixelBlueGreenRedReserved8BitPerColor),
             simfw::graphics_mode(1280, 1024, PixelRedGreenBlueReserved8BitPerColor)},
            0, true);
    }

    std::vector<std::uint8_t> tree_;
};

TEST_F(GraphicsRoad, TheRecordReachesTheKernel)
{
    simfw::graphics_output& out = typical("console=ttyAMA0 video=efifb:auto");
    road_result r = run();
    ASSERT_TRUE(r.handed_over) << std::hex << r.status;
    EXPECT_EQ(out.set, std::vector<UINT32>{1});
    const auto* record = static_cast<const std::uint8_t*>(fw->table(framebuffer_info_table_guid));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record[0x0f], 0x70);
    EXPECT_EQ(record[0x12] | record[0x13] << 8, 1280);
    EXPECT_EQ(record[0x14] | record[0x15] << 8, 1024);
    // Kept for the kernel, in memory the kernel keeps.
    EXPECT_EQ(fw->outstanding().pool.at(std::uintptr_t(record)),
              (simfw::ledger::pool_entry{64, EfiRuntimeServicesData}));
    // Only the record of the graphics step stays: no handle list, no mode
    // information.
    for (const auto& [at, entry] : fw->outstanding().pool) {
        EXPECT_NE(entry.type, EfiBootServicesData) << std::hex << at;
    }
}

// The record is published before the step fills it; a later failure of the
// road takes it away again.
TEST_F(GraphicsRoad, LaterFailuresRemoveTheRecord)
{
    struct {
        const char* service;
        unsigned nth;  // the kernel reserve, then the final tree's block
        const char* message;
    } cases[] = {
        {"AllocatePages", 1, "EFI stub: ERROR: Failed to relocate kernel"},
        {"AllocatePages", 2, "EFI stub: ERROR: Failed to update FDT and exit boot services"},
    };
    for (const auto& c : cases) {
        use_firmware(road_config());
        reset_road_globals();
        reset_option_flags();
        video_request = {};
        typical("video=efifb:1280x1024");
        fw->fail(c.service, c.nth, EFI_OUT_OF_RESOURCES);
        road_result r = run();
        ASSERT_FALSE(r.handed_over) << c.nth;
        EXPECT_FALSE(fw->exited()) << c.nth;
        std::vector<std::string> got = lines();
        EXPECT_NE(std::find(got.begin(), got.end(), c.message), got.end()) << c.nth;
        EXPECT_EQ(fw->table(framebuffer_info_table_guid), nullptr) << c.nth;
        for (const auto& [at, entry] : fw->outstanding().pool) {
            EXPECT_FALSE(entry.bytes == 64 && entry.type == EfiRuntimeServicesData)
                << c.nth << " left the record allocated";
        }
    }
}

// Every firmware call of the graphics step failing in turn, on the road:
// the step only ever reports, so every road reaches the kernel, with the
// record filled or with none, and nothing of the step left behind.
TEST_F(GraphicsRoad, NoFailureOfTheStepStopsTheBoot)
{
    for (const char* request : {"video=efifb:list", "video=efifb:mode=1"}) {
        auto set_up = [&] {
            fresh_road();
            video_request = {};
            typical(request);
            fw->press_key({0, u' '}, 500);
        };
        set_up();
        ASSERT_TRUE(run().handed_over) << request;
        // The step's calls: from the graphics probe up to the kernel
        // reserve, whose first call is the pool buffer for the memory map.
        const std::vector<std::string> log = fw->call_log();
        auto begin = std::find(log.begin(), log.end(), "LocateHandle");
        auto end = std::find(begin, log.end(), "GetMemoryMap");
        ASSERT_NE(end, log.end());
        while (end != begin && *(end - 1) == "AllocatePool") {
            --end;
        }
        std::map<std::string, unsigned> seen;
        for (auto it = log.begin(); it != begin; ++it) {
            ++seen[*it];
        }
        std::vector<std::pair<std::string, unsigned>> step_calls;
        for (auto it = begin; it != end; ++it) {
            step_calls.emplace_back(*it, ++seen[*it]);
        }
        ASSERT_GE(step_calls.size(), 10u) << request;
        const char* reached = std::strstr(request, "list") ? "ReadKeyStroke" : "GraphicsSetMode";
        ASSERT_TRUE(std::any_of(step_calls.begin(), step_calls.end(),
                                [&](const auto& call) { return call.first == reached; }))
            << request;

        for (const auto& [service, nth] : step_calls) {
            if (service == "OutputString") {
                continue;
            }
            set_up();
            fw->fail(service, nth, EFI_DEVICE_ERROR);
            road_result r = run();
            const std::string what = std::string(request) + ": " + service + " call " +
                                     std::to_string(nth);
            ASSERT_TRUE(r.handed_over) << what;
            const auto* record =
                static_cast<const std::uint8_t*>(fw->table(framebuffer_info_table_guid));
            if (record != nullptr) {
                EXPECT_EQ(record[0x0f], 0x70) << what;
            }
            for (const auto& [at, entry] : fw->outstanding().pool) {
                bool refused = fw->refused_releases().pool.count(at) != 0;
                EXPECT_TRUE(refused || entry.type != EfiBootServicesData) << what;
                EXPECT_TRUE(refused || entry.type != EfiRuntimeServicesData ||
                            std::uintptr_t(record) == at)
                    << what << ": a record that is not installed";
            }
            EXPECT_EQ(fw->open_events(), service == "CloseEvent" ? 1u : 0u) << what;
            for (const std::string& violation : fw->violations()) {
                ADD_FAILURE() << what << ": " << violation;
            }
        }
    }
}

}  // namespace
