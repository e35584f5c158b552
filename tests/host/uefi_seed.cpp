// The random seed table: 32 fresh bytes from EFI_RNG_PROTOCOL, an earlier
// stage's seed carried over, and what is zeroed, released and left
// installed on every failure.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/host/uefi_road_fixture.h"
#include "tests/simfw/rng.h"
#include "uefi/protocols.h"
#include "uefi/random_seed.h"

namespace {

using strings = std::vector<std::string>;
using algorithm = simfw::rng_source::algorithm;

// These texts are compared whole with the entries of lines(), so any change to the stub's wording
// or prefix has to be repeated here.
const std::string obtain_warning = "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL";
const std::string allocate_warning = "EFI stub: WARNING: Failed to allocate memory for RNG seed.";
const std::string retain_warning = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

// Bytes are combined one at a time, so neither alignment nor host byte order matters. The top byte
// is widened before its shift because 0x80 or more shifted by 24 does not fit a signed int. Bytes
// 20 02 00 00 (hex) give 0x220, which is 544.
std::uint32_t le32(const std::uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

class Seed : public RoadTest {
protected:
    // An earlier stage's table in firmware pool: its length word, then
    // bytes (as many as the word says, at most 600 of them).
    std::uint8_t* older_table(std::uint32_t length)
    {
        // Without the clamp, a length of 0xffffffff would wrap 4 + length to 3 bytes. With it the
        // block is 604 bytes, while the tested lengths up to 513 still get every byte they claim.
        std::uint32_t bytes = 4 + std::min<std::uint32_t>(length, 600);
        void* pool = nullptr;
        EXPECT_EQ(fw->boot().AllocatePool(EfiACPIReclaimMemory, bytes, &pool), EFI_SUCCESS);
        auto* table = static_cast<std::uint8_t*>(pool);
        // The word is stored unclamped, so the all-ones table claims far more than its block
        // holds.
        std::memcpy(table, &length, 4);
        for (std::uint32_t i = 4; i < bytes; ++i) {
            // A running pattern makes shifted or cleared bytes show up in a comparison: a 16-byte
            // seed holds 0x84 to 0x93.
            table[i] = std::uint8_t(0x80 + i);
        }
        // The copy includes the length word and outlives the block, which the code under test may
        // clear and free.
        older_copy.assign(table, table + bytes);
        fw->add_table(boot_seed_config_guid, table);
        return table;
    }

    // Snapshots each pool block as FreePool is called on it, so that a test
    // can see that seed bytes were cleared before the release.
    void watch_releases()
    {
        // The hook is given the service name but not the pointer being freed, so it copies every
        // block still held. A block's entry is overwritten at each later release while it is held,
        // and therefore ends as its contents just before its own release.
        fw->before_call = [this](const std::string& service) {
            if (service != "FreePool") {
                return;
            }
            simfw::ledger held = fw->outstanding();
            for (const auto& [at, entry] : held.pool) {
                const auto* p = reinterpret_cast<const std::uint8_t*>(at);
                snapshots[at] = std::vector<std::uint8_t>(p, p + entry.bytes);
            }
        };
    }

    // Null when nothing is installed under the GUID, which the failure tests rely on.
    const std::uint8_t* new_table() const
    {
        return static_cast<const std::uint8_t*>(fw->table(boot_seed_config_guid));
    }

    // Set only by older_table(), so in a case without an older table it still holds the previous
    // case's bytes and must not be read.
    std::vector<std::uint8_t> older_copy;
    // Keyed by block address. Looping tests clear it for each case, since a later firmware may
    // hand out the same address again.
    std::map<std::uintptr_t, std::vector<std::uint8_t>> snapshots;
};

// The older_length field is the length word written to the older table; carried is how many of its
// bytes must follow the 32 fresh ones.
struct carry_case {
    const char* name;
    bool older;
    std::uint32_t older_length;
    std::uint32_t carried;
};

TEST_F(Seed, FreshSeedAndCarriedOverSeed)
{
    // The cases sit on both sides of the limit: 512 bytes are carried whole, while 513 are dropped
    // altogether rather than cut to 512.
    const carry_case cases[] = {
        {"no_older_table", false, 0, 0},
        {"older_16", true, 16, 16},
        {"older_512", true, 512, 512},
        {"older_513", true, 513, 0},
        {"older_0", true, 0, 0},
        {"older_all_ones", true, 0xffffffff, 0},
    };
    for (const carry_case& c : cases) {
        SCOPED_TRACE(c.name);
        use_firmware(road_config());
        snapshots.clear();
        simfw::rng_source& rng = simfw::install_rng_source(*fw);
        std::uint8_t* older = c.older ? older_table(c.older_length) : nullptr;
        // Taken once the older table exists, so its block belongs to the baseline and its release
        // has to be accounted for below.
        simfw::ledger before = fw->outstanding();
        watch_releases();

        ASSERT_EQ(install_boot_seed(), EFI_SUCCESS);
        EXPECT_TRUE(lines().empty());

        // One raw request for 32 bytes straight into the table.
        const std::uint8_t* table = new_table();
        ASSERT_NE(table, nullptr);
        ASSERT_NE(table, older);
        ASSERT_EQ(rng.calls.size(), 1u);
        EXPECT_EQ(rng.calls[0].asked, algorithm::raw);
        EXPECT_EQ(rng.calls[0].length, 32u);
        EXPECT_EQ(rng.calls[0].buffer, table + 4);

        // For older_16 the length word is 32 + 16 = 48 and the block 52 bytes; for older_512 they
        // are 544 and 548.
        const std::uint32_t total = 32 + c.carried;
        EXPECT_EQ(le32(table), total);
        EXPECT_EQ(std::vector<std::uint8_t>(table + 4, table + 36), rng.calls[0].given);
        EXPECT_EQ(fw->outstanding().pool.at(std::uintptr_t(table)),
                  (simfw::ledger::pool_entry{4 + total, EfiACPIReclaimMemory}));
        simfw::ledger after = fw->outstanding();
        // The expected differences are taken out of both ledgers: the new table here, and the
        // older one below if it was carried. The final comparison then catches any other block
        // leaked or freed.
        after.pool.erase(std::uintptr_t(table));

        if (c.carried != 0) {
            EXPECT_EQ(std::vector<std::uint8_t>(table + 36, table + 36 + c.carried),
                      std::vector<std::uint8_t>(older_copy.begin() + 4, older_copy.end()));
            // The older seed cleared, its length word kept, then released.
            const std::vector<std::uint8_t>& last = snapshots.at(std::uintptr_t(older));
            EXPECT_EQ(std::vector<std::uint8_t>(last.begin(), last.begin() + 4),
                      std::vector<std::uint8_t>(older_copy.begin(), older_copy.begin() + 4));
            // Comparing whole vectors also checks the size: the released block held exactly the
            // carried bytes after its length word.
            EXPECT_EQ(std::vector<std::uint8_t>(last.begin() + 4, last.end()),
                      std::vector<std::uint8_t>(c.carried, 0));
            EXPECT_EQ(fw->calls("FreePool"), 1u);
            before.pool.erase(std::uintptr_t(older));
        } else {
            // Not carried: no longer listed, but neither cleared nor freed.
            EXPECT_EQ(fw->calls("FreePool"), 0u);
            if (older != nullptr) {
                EXPECT_EQ(std::vector<std::uint8_t>(older, older + older_copy.size()), older_copy);
            }
        }
        EXPECT_EQ(after, before);
    }
}

// Only an unsupported raw algorithm leads to a second request. The raw_refused case further down
// answers EFI_DEVICE_ERROR and ends after one call.
TEST_F(Seed, RawRefusedAsUnsupportedFallsBackToTheDefault)
{
    simfw::rng_source& rng = simfw::install_rng_source(*fw);
    rng.raw_answer = EFI_UNSUPPORTED;
    ASSERT_EQ(install_boot_seed(), EFI_SUCCESS);
    ASSERT_EQ(rng.calls.size(), 2u);
    EXPECT_EQ(rng.calls[0].asked, algorithm::raw);
    EXPECT_EQ(rng.calls[1].asked, algorithm::firmware_default);
    EXPECT_EQ(rng.calls[1].length, 32u);
    const std::uint8_t* table = new_table();
    ASSERT_NE(table, nullptr);
    // The retry fills the same place in the same table, so no second block is needed.
    EXPECT_EQ(rng.calls[1].buffer, table + 4);
    EXPECT_EQ(le32(table), 32u);
    EXPECT_EQ(std::vector<std::uint8_t>(table + 4, table + 36), rng.calls[1].given);
    EXPECT_TRUE(lines().empty());
}

// A case fails in one of two ways: an injected failure of the nth call to a service, or the
// source's own raw_answer. With a null service, nth and status are unused. The two combine in
// default_refused_too, where raw is unsupported and the second GetRNG call then fails, and that
// second status is the one returned.
struct failure_case {
    const char* name;
    const char* service;  // failing once
    unsigned nth;
    EFI_STATUS status;
    EFI_STATUS raw_answer;  // the source's own answer to the raw request
    bool older;
    EFI_STATUS result;
    unsigned rng_calls;
    bool table_released;  // a new table was allocated, cleared and freed
    strings messages;
};

TEST_F(Seed, FailuresLeaveTheConfigurationTableAsItWas)
{
    const failure_case cases[] = {
        {"raw_refused", nullptr, 0, 0, EFI_DEVICE_ERROR, false, EFI_DEVICE_ERROR, 1, true,
         {obtain_warning}},
        {"raw_refused_older_kept", nullptr, 0, 0, EFI_DEVICE_ERROR, true, EFI_DEVICE_ERROR, 1,
         true, {obtain_warning, retain_warning}},
        {"default_refused_too", "GetRNG", 2, EFI_NOT_READY, EFI_UNSUPPORTED, true, EFI_NOT_READY,
         2, true, {obtain_warning, retain_warning}},
        {"first_call_fails", "GetRNG", 1, EFI_TIMEOUT, EFI_SUCCESS, false, EFI_TIMEOUT, 1, true,
         {obtain_warning}},
        {"pool", "AllocatePool", 1, EFI_OUT_OF_RESOURCES, EFI_SUCCESS, false,
         EFI_OUT_OF_RESOURCES, 0, false, {allocate_warning}},
        {"pool_older_kept", "AllocatePool", 1, EFI_OUT_OF_RESOURCES, EFI_SUCCESS, true,
         EFI_OUT_OF_RESOURCES, 0, false, {allocate_warning, retain_warning}},
        {"install", "InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES, EFI_SUCCESS, false,
         EFI_OUT_OF_RESOURCES, 1, true, {obtain_warning}},
        {"install_older_kept", "InstallConfigurationTable", 1, EFI_INVALID_PARAMETER,
         EFI_SUCCESS, true, EFI_INVALID_PARAMETER, 1, true, {obtain_warning, retain_warning}},
        {"no_source", "LocateProtocol", 1, EFI_NOT_FOUND, EFI_SUCCESS, true, EFI_NOT_FOUND, 0,
         false, {}},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        use_firmware(road_config());
        snapshots.clear();
        simfw::rng_source& rng = simfw::install_rng_source(*fw);
        rng.raw_answer = c.raw_answer;
        std::uint8_t* older = c.older ? older_table(16) : nullptr;
        simfw::ledger before = fw->outstanding();
        watch_releases();
        if (c.service != nullptr) {
            // Calls are counted from this point, not from the firmware's start. In
            // pool_older_kept, older_table() has already called AllocatePool once, yet nth = 1
            // strikes the stub's own allocation.
            fw->fail(c.service, c.nth, c.status);
        }

        EXPECT_EQ(install_boot_seed(), c.result);
        EXPECT_EQ(lines(), c.messages);
        // The source records a request even when its failure is injected, so first_call_fails
        // still counts one.
        EXPECT_EQ(rng.calls.size(), c.rng_calls);
        // Without an older table both sides are null, meaning that nothing was left installed.
        EXPECT_EQ(new_table(), older);
        EXPECT_EQ(fw->outstanding(), before);
        if (older != nullptr) {
            EXPECT_EQ(std::vector<std::uint8_t>(older, older + older_copy.size()), older_copy);
        }
        EXPECT_EQ(fw->calls("FreePool"), c.table_released ? 1u : 0u);
        if (c.table_released) {
            // The only block released is the new one, cleared whole first.
            ASSERT_GE(rng.calls.size(), 1u);
            // A failed install returns no pointer to its table, so the address is recovered from
            // the recorded request, whose buffer starts 4 bytes into the block.
            auto at = std::uintptr_t(rng.calls[0].buffer - 4);
            ASSERT_EQ(snapshots.count(at), 1u);
            // The sizes are 4 + 32 = 36 bytes, or 52 with the 16 older bytes. The length word is
            // zeroed as well, unlike that of a carried-over older table.
            EXPECT_EQ(snapshots.at(at), std::vector<std::uint8_t>(c.older ? 52 : 36, 0));
        }
    }
}

// No random source is installed here, so the lookup fails by itself rather than by an injected
// status as in the no_source case.
TEST_F(Seed, NoSourceIsSilent)
{
    std::uint8_t* older = older_table(16);
    simfw::ledger before = fw->outstanding();
    EXPECT_EQ(install_boot_seed(), EFI_NOT_FOUND);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(new_table(), older);
    EXPECT_EQ(fw->outstanding(), before);
    EXPECT_EQ(fw->calls("AllocatePool"), 1u) << "only the test's own";
    EXPECT_EQ(fw->calls("InstallConfigurationTable"), 0u);
}

TEST_F(Seed, QuietHidesEveryWarning)
{
    verbosity_limit = 4;
    simfw::rng_source& rng = simfw::install_rng_source(*fw);
    rng.raw_answer = EFI_DEVICE_ERROR;
    older_table(16);
    EXPECT_EQ(install_boot_seed(), EFI_DEVICE_ERROR);
    // The older table is still installed after the first failure, so this second run passes the
    // allocation warning and the retaining warning too.
    fw->fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(install_boot_seed(), EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(fw->console_text().empty());
}

TEST_F(Seed, RetainingWarningEndsWithoutLineFeed)
{
    simfw::rng_source& rng = simfw::install_rng_source(*fw);
    rng.raw_answer = EFI_DEVICE_ERROR;
    older_table(16);
    install_boot_seed();
    std::u16string text = fw->console_text();
    const std::u16string tail = u"Retaining bootloader-supplied seed only";
    // If the text were shorter than the tail, the unsigned subtraction below would wrap and substr
    // would throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(Seed, ReadBytes)
{
    std::uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<std::uint8_t> untouched(buffer, buffer + 8);
    // Called before any source is installed: the lookup fails and the buffer must keep its
    // contents.
    EXPECT_EQ(rng_read_bytes(8, buffer), EFI_NOT_FOUND);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 8), untouched);

    simfw::rng_source& rng = simfw::install_rng_source(*fw);
    ASSERT_EQ(rng_read_bytes(8, buffer), EFI_SUCCESS);
    ASSERT_EQ(rng.calls.size(), 1u);
    // Unlike the boot seed, this path asks for the default algorithm at once, with no raw request
    // first.
    EXPECT_EQ(rng.calls[0].asked, algorithm::firmware_default);
    EXPECT_EQ(rng.calls[0].length, 8u);
    EXPECT_EQ(rng.calls[0].buffer, buffer);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 8), rng.calls[0].given);

    fw->fail("GetRNG", 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(rng_read_bytes(8, buffer), EFI_DEVICE_ERROR);
    fw->fail("LocateProtocol", 1, EFI_INVALID_PARAMETER);
    EXPECT_EQ(rng_read_bytes(8, buffer), EFI_INVALID_PARAMETER);
    // The two calls are the successful one and the injected GetRNG failure; the failed
    // LocateProtocol never reached the source.
    EXPECT_EQ(rng.calls.size(), 2u);
    EXPECT_TRUE(fw->outstanding().empty());
}

// The whole road: the seed is published for the kernel, and a failing
// source does not stop the boot.
TEST_F(Seed, OnTheRoad)
{
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "given");
        use_firmware(road_config());
        reset_road_globals();
        simfw::rng_source& rng = simfw::install_rng_source(*fw);
        if (refused) {
            rng.raw_answer = EFI_DEVICE_ERROR;
        }
        fw->set_load_options(u"console=ttyAMA0");
        road_result r = run();
        // Required in both rounds: a refused seed must still end in the handover.
        ASSERT_TRUE(r.handed_over) << std::hex << r.status;
        const std::uint8_t* table = new_table();
        if (refused) {
            EXPECT_EQ(table, nullptr);
            strings got = lines();
            // Searched for rather than compared whole, so lines printed by other stages of the
            // road do not matter.
            EXPECT_NE(std::find(got.begin(), got.end(), obtain_warning), got.end());
        } else {
            ASSERT_NE(table, nullptr);
            EXPECT_EQ(le32(table), 32u);
            EXPECT_EQ(fw->outstanding().pool.at(std::uintptr_t(table)).type,
                      EfiACPIReclaimMemory);
        }
    }
}

}  // namespace
