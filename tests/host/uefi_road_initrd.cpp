// The initrd from the EFI_LOAD_FILE2_PROTOCOL provider on the initrd media
// device path.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/host/uefi_road_fixture.h"
#include "tests/simfw/load_file2.h"
#include "uefi/initrd.h"

namespace {

// The limit lies 64 MiB into the 96 MiB of RAM that road_config puts at 0x40000000, so free memory
// exists on both sides of it and a block placed too high is noticed.
constexpr std::uint32_t limit = 0x44000000;

// The term i * 7 alone repeats every 256 bytes, so i >> 9 adds one more for each further 512
// bytes. Byte 0 is 0 and byte 512 is 3584 mod 256 + 1 = 1. Data shifted by a page of 4096 bytes is
// therefore off by 8 and fails the comparison.
std::vector<std::uint8_t> pattern(std::size_t size)
{
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = std::uint8_t(i * 7 + (i >> 9));
    }
    return data;
}

// The two outputs start with marker values that are neither zero nor a plausible result. That
// keeps three outcomes apart: loaded, no initrd (both zero) and failed (both markers still there).
class Initrd : public RoadTest {
protected:
    std::uint32_t address = 0xaaaa0000;
    std::uint32_t size = 0xbbbb;

    // Leaves the result in the members and returns only the status. The other bound stays at
    // 0xffffffff, so hard_limit alone decides how high the block may lie.
    EFI_STATUS load(std::uint32_t hard_limit = limit)
    {
        return initrd_via_load_file2(&fw->loaded_image(), &address, &size, 0xffffffff, hard_limit);
    }

    // A failed load must leave both outputs alone. The check means something only while the
    // members held the markers before the call, so a test that loads repeatedly has to set them
    // again.
    void expect_untouched()
    {
        EXPECT_EQ(address, 0xaaaa0000u);
        EXPECT_EQ(size, 0xbbbbu);
    }
};

TEST_F(Initrd, ThePathIsTheInitrdMediaPath)
{
    // The 24 bytes are the vendor media node (4-byte header and 16-byte GUID) and the 4-byte end
    // node, so the terminator is compared too.
    EXPECT_EQ(0, std::memcmp(initrd_provider_path, simfw::initrd_media_path, 24));
}

TEST_F(Initrd, Loaded)
{
    // 300001 bytes fill 73 pages (299008 bytes) and 993 bytes of one more, which gives the 74
    // pages expected below and a size that differs from any page multiple.
    std::vector<std::uint8_t> data = pattern(300001);
    simfw::initrd_provider& provider = simfw::install_initrd_provider(*fw, data);
    // This has to stop the test on failure, because the memcmp below reads through address, and a
    // marker there is no mapped memory.
    ASSERT_EQ(load(), EFI_SUCCESS);
    EXPECT_EQ(size, data.size()) << "the byte count, not rounded to pages";
    EXPECT_EQ(address % 4096, 0u);
    EXPECT_LE(address + 74 * 4096ull, limit) << "the block ends at or below the limit";
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<void*>(std::uintptr_t(address)), data.data(), size));
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "EFI stub: Loaded initrd from DROVI_EFI_INITRD_MEDIA_GUID device path"}));

    // A probe with BufferSize 0 and no buffer, then the transfer; both on
    // the rest of the path after the provider's part, the end node.
    ASSERT_EQ(provider.calls.size(), 2u);
    EXPECT_EQ(provider.calls[0].buffer_size, 0u);
    EXPECT_FALSE(provider.calls[0].buffer);
    EXPECT_TRUE(provider.calls[1].buffer);
    for (const auto& call : provider.calls) {
        EXPECT_FALSE(call.boot_policy);
        EXPECT_TRUE(call.path_at_end);
    }
    // Exactly one page block may remain, the initrd itself; anything else still held would be a
    // leftover of the load.
    simfw::ledger held = fw->outstanding();
    ASSERT_EQ(held.pages.size(), 1u);
    EXPECT_EQ(held.pages.begin()->first, address);
    EXPECT_EQ(held.pages.begin()->second, (simfw::ledger::pages_entry{74, EfiLoaderData}));
}

TEST_F(Initrd, NoProviderIsNoInitrd)
{
    // A missing provider is a normal boot, not an error, so the status is success and the zeros
    // overwrite the markers.
    ASSERT_EQ(load(), EFI_SUCCESS);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(lines().empty());
    EXPECT_TRUE(fw->outstanding().empty());
}

TEST_F(Initrd, MissingOutputs)
{
    simfw::install_initrd_provider(*fw, pattern(100));
    EXPECT_EQ(initrd_via_load_file2(&fw->loaded_image(), nullptr, &size, 0, limit),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(initrd_via_load_file2(&fw->loaded_image(), &address, nullptr, 0, limit),
              EFI_INVALID_PARAMETER);
    // The empty log shows that the pointers are checked before the first firmware call, so there
    // is nothing to undo.
    EXPECT_TRUE(fw->call_log().empty());
}

// A row fails either a boot service or the probe. With service null, injected is unused and
// probe_answer alone differs from the normal EFI_BUFFER_TOO_SMALL.
struct failure_case {
    const char* name;
    const char* service;  // fails on its first call, or none
    EFI_STATUS injected;
    EFI_STATUS probe_answer;
    EFI_STATUS result;
    bool no_initrd;  // success with 0 and 0
};

// EFI_NOT_FOUND from a boot service counts as no initrd, even when it comes from AllocatePages,
// while other service errors are passed on unchanged. A probe answer other than
// EFI_BUFFER_TOO_SMALL becomes EFI_LOAD_ERROR, and that includes success, since a probe without a
// buffer cannot have delivered data.
TEST_F(Initrd, Failures)
{
    const failure_case cases[] = {
        {"locate_not_found", "LocateDevicePath", EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL, EFI_SUCCESS,
         true},
        {"locate_other", "LocateDevicePath", EFI_DEVICE_ERROR, EFI_BUFFER_TOO_SMALL,
         EFI_DEVICE_ERROR, false},
        {"handle_not_found", "HandleProtocol", EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL, EFI_SUCCESS,
         true},
        {"handle_other", "HandleProtocol", EFI_UNSUPPORTED, EFI_BUFFER_TOO_SMALL, EFI_UNSUPPORTED,
         false},
        {"probe_success", nullptr, 0, EFI_SUCCESS, EFI_LOAD_ERROR, false},
        {"probe_error", nullptr, 0, EFI_DEVICE_ERROR, EFI_LOAD_ERROR, false},
        {"claim_not_found", "AllocatePages", EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL, EFI_SUCCESS,
         true},
        {"claim_out_of_resources", "AllocatePages", EFI_OUT_OF_RESOURCES, EFI_BUFFER_TOO_SMALL,
         EFI_OUT_OF_RESOURCES, false},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs its own firmware, so that no provider or injected failure carries over,
        // and fresh markers, because a row without an initrd writes zeros. The provider is
        // installed after the switch, as it belongs to the current firmware.
        use_firmware(road_config());
        address = 0xaaaa0000;
        size = 0xbbbb;
        simfw::initrd_provider& provider = simfw::install_initrd_provider(*fw, pattern(5000));
        provider.probe_answer = c.probe_answer;
        if (c.service != nullptr) {
            fw->fail(c.service, 1, c.injected);
        }
        EXPECT_EQ(load(), c.result);
        if (c.no_initrd) {
            EXPECT_EQ(address, 0u);
            EXPECT_EQ(size, 0u);
        } else {
            expect_untouched();
        }
        EXPECT_TRUE(lines().empty()) << "the caller prints the error";
        EXPECT_TRUE(fw->outstanding().empty()) << fw->outstanding();
    }
}

TEST_F(Initrd, TransferFailsAndThePagesGoBack)
{
    simfw::install_initrd_provider(*fw, pattern(5000));
    // LoadFile call 1 is the probe and call 2 the transfer, so the failure comes when the pages
    // are already claimed and have to be given back.
    fw->fail("LoadFile", 2, EFI_DEVICE_ERROR);
    EXPECT_EQ(load(), EFI_LOAD_ERROR);
    expect_untouched();
    EXPECT_TRUE(fw->outstanding().empty()) << fw->outstanding();
    EXPECT_EQ(fw->calls("FreePages"), 1u);
}

TEST_F(Initrd, ProviderReportingMoreThanTheBlockIsRefused)
{
    simfw::initrd_provider& provider = simfw::install_initrd_provider(*fw, pattern(5000));
    // 5000 bytes need 2 pages, a block of 8192 bytes, and 12288 is more than that. Accepting it
    // would give the kernel a size that reaches past the claimed pages.
    provider.reported_size = 3 * 4096;
    EXPECT_EQ(load(), EFI_LOAD_ERROR);
    expect_untouched();
    EXPECT_TRUE(fw->outstanding().empty()) << fw->outstanding();
}

TEST_F(Initrd, LargerThanTheMemoryBelowTheLimit)
{
    // The regions of road_config below 0x40000000 are not conventional memory, so they cannot take
    // the 2 MiB, and the free RAM above the limit must not be used instead.
    simfw::install_initrd_provider(*fw, pattern(0x200000));
    // Only 1 MiB of free memory lies below this limit.
    EXPECT_EQ(load(0x40100000), EFI_OUT_OF_RESOURCES);
    expect_untouched();
}

// The whole road with the RAM high in the address space: the initrd's
// limit, the kernel's 4 MiB window + 512 MiB, lies at or past 4 GiB and is
// held at the top of the 32-bit space instead of wrapping to a low address.
TEST_F(Initrd, LimitNearTheTopOfTheAddressSpace)
{
    // In 32 bits, 0xe0000000 + 0x20000000 wraps to 0 and 0xe0400000 + 0x20000000 wraps to
    // 0x00400000. Both lie below all of the RAM, so a wrapped limit would leave no room for the
    // initrd.
    struct high_case {
        std::uint64_t ram;
        std::uint32_t kernel;
    } cases[] = {
        {0xe0000000, 0xe0008000},  // window + 512 MiB is exactly 4 GiB
        {0xe0400000, 0xe0408000},  // 4 MiB past it
    };
    for (const high_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kernel at 0x" << std::hex << c.kernel);
        simfw::config setup = road_config();
        // Index 4 is the conventional memory entry of road_config, so the order of that list
        // matters here. Its 0x6000 pages are 96 MiB, and even the higher case ends at 0xe6400000,
        // below 4 GiB.
        setup.memory[4] = {c.ram, 0x6000, EfiConventionalMemory, EFI_MEMORY_WB, true};
        use_firmware(setup);
        // use_firmware replaces only the firmware; the stub's globals still hold what the previous
        // case's run left in them.
        reset_road_globals();
        std::vector<std::uint8_t> data = pattern(123457);
        simfw::install_initrd_provider(*fw, data);
        fw->set_load_options(u"x");
        road_result r = run();
        ASSERT_TRUE(r.handed_over) << std::hex << r.status;
        EXPECT_EQ(r.kernel_address, c.kernel);
        // A hand-over alone does not show that the initrd was loaded, so the console and the tree
        // are both checked.
        for (const std::string& line : lines()) {
            EXPECT_EQ(line.find("Failed to load initrd"), std::string::npos) << line;
        }
        const void* tree = reinterpret_cast<const void*>(std::uintptr_t(r.tree_address));
        std::optional<std::vector<std::uint8_t>> start = chosen_property(tree, "drovi,initrd-start");
        std::optional<std::vector<std::uint8_t>> end = chosen_property(tree, "drovi,initrd-end");
        // A missing property is recorded without ending the test, so the other case still runs;
        // the continue keeps the empty optionals from being dereferenced.
        EXPECT_TRUE(start && end) << "no initrd in the tree";
        if (!start || !end) {
            continue;
        }
        std::uint64_t from = be_value(*start);
        // The end address is exclusive, so the difference is the exact byte count, 123457, without
        // rounding to pages.
        ASSERT_EQ(be_value(*end) - from, data.size());
        EXPECT_GE(from, c.ram);
        EXPECT_EQ(0, std::memcmp(reinterpret_cast<const void*>(std::uintptr_t(from)), data.data(),
                                 data.size()));
    }
}

}  // namespace
