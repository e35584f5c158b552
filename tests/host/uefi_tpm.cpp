// The TPM event log copy: the crypto-agile log or the TCG 1.2 one, its
// length from the first and last events, the final-events total, the
// record installed for the kernel, and what a failure leaves.
#include <cstring>
#include <string>
#include <vector>

#include "tests/host/uefi_road_fixture.h"
#include "tests/simfw/tcg2.h"
#include "uefi/protocols.h"
#include "uefi/tpm_log.h"

namespace {

using simfw::bytes;
using strings = std::vector<std::string>;
using algorithm_list = std::vector<std::pair<std::uint16_t, std::uint16_t>>;

// Algorithm identifiers with their digest sizes in bytes, in the order in which event2 writes its
// digests. The size function learns digest sizes from the first event of the log, so both must
// agree.
const algorithm_list sha1_sha256 = {{0x0004, 20}, {0x000b, 32}};

// Builds a crypto-agile event whose digests and data are all filled with tag, so that events
// differ in content. Without data it takes 72 bytes: 12 for PCR, type and digest count, 2 + 20 and
// 2 + 32 for the digests, 4 for the data size. The default four data bytes make 76, a number that
// many expectations below use.
bytes event2(std::uint8_t tag, std::size_t data_bytes = 4, std::uint32_t type = 0x80000008)
{
    return simfw::pcr_event2(tag, type, {{0x0004, bytes(20, tag)}, {0x000b, bytes(32, tag)}},
                             bytes(data_bytes, tag));
}

// Events laid end to end, with where each begins.
struct log_image {
    bytes data;
    std::vector<std::size_t> starts;
};

log_image lay_out(const std::vector<bytes>& events)
{
    log_image log;
    for (const bytes& e : events) {
        // The size before the append is the offset of this event; offer turns such an offset into
        // the address of the last event.
        log.starts.push_back(log.data.size());
        log.data.insert(log.data.end(), e.begin(), e.end());
    }
    return log;
}

std::uint32_t le32(const std::uint8_t* p)
{
    // The top byte is widened before its shift, because 0x80 or more shifted by 24 would not fit a
    // signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

// The size of event at an odd address, first also at an odd address.
std::uint32_t size_unaligned(const bytes& event, const bytes& first)
{
    // One filler byte in front pushes the event off the vector's aligned start, so that a
    // multi-byte field read through an aligned access would show up.
    bytes a(1, 0xee), b(1, 0xee);
    a.insert(a.end(), event.begin(), event.end());
    b.insert(b.end(), first.begin(), first.end());
    return crypto_agile_event_size(a.data() + 1, b.data() + 1);
}

// An event, the first event of its log that gives the digest sizes, and the expected size, where 0
// means that the size cannot be determined.
struct size_case {
    const char* name;
    bytes event;
    bytes first;
    std::uint32_t size;
};

TEST(TpmEventSize, CryptoAgileEvents)
{
    const bytes spec = simfw::spec_id_event(sha1_sha256);
    // Returns the valid first event with a single byte changed. The offsets used below are 0 for
    // the PCR, 4 for the type, 8 to 27 for the digest, 28 for the data size, and 32 for the start
    // of the 16-byte signature, whose last byte is a NUL.
    auto spec_with = [&](std::size_t offset, std::uint8_t value) {
        bytes b = spec;
        b[offset] = value;
        return b;
    };
    // Type 0 together with size 0 is no event, but type 0 with data is one. The digest count must
    // equal the number of listed algorithms. When an algorithm is listed twice, its first size
    // holds: 12 + 22 + 22 + 34 + 4 + 4 = 98, which the later entry of 48 bytes would change.
    const size_case cases[] = {
        {"two_digests_four_bytes", event2(1), spec, 76},
        {"no_data", event2(1, 0), spec, 72},
        {"type_0_and_size_0", event2(1, 0, 0), spec, 0},
        {"type_0_with_data", event2(1, 4, 0), spec, 76},
        {"unlisted_algorithm",
         simfw::pcr_event2(1, 8, {{0x0004, bytes(20)}, {0x000c, bytes(48)}}, bytes(4)), spec, 0},
        {"fewer_digests", simfw::pcr_event2(1, 8, {{0x0004, bytes(20)}}, bytes(4)), spec, 0},
        {"more_digests",
         simfw::pcr_event2(1, 8, {{0x0004, bytes(20)}, {0x000b, bytes(32)}, {0x0004, bytes(20)}},
                           bytes(4)),
         spec, 0},
        {"first_entry_of_an_algorithm_wins",
         simfw::pcr_event2(1, 8, {{0x0004, bytes(20)}, {0x0004, bytes(20)}, {0x000b, bytes(32)}},
                           bytes(4)),
         simfw::spec_id_event({{0x0004, 20}, {0x0004, 48}, {0x000b, 32}}), 98},
        {"first_pcr_1", event2(1), spec_with(0, 1), 0},
        {"first_type_4", event2(1), spec_with(4, 4), 0},
        {"first_digest_not_zero", event2(1), spec_with(27, 1), 0},
        {"first_signature_differs", event2(1), spec_with(32 + 14, '2'), 0},
        {"first_signature_without_nul", event2(1), spec_with(32 + 15, ' '), 0},
        {"no_algorithms", simfw::pcr_event2(1, 8, {}, bytes(4)), simfw::spec_id_event({}), 0},
        {"size_beyond_32_bits",
         [] {
             bytes e = event2(1, 0);
             // With no data the event ends in its size field, so this claims 0xffffffff bytes.
             // Added to the 72 bytes before them, the sum no longer fits 32 bits and the expected
             // answer is 0.
             std::memset(e.data() + e.size() - 4, 0xff, 4);
             return e;
         }(),
         spec, 0},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(crypto_agile_event_size(c.event.data(), c.first.data()), c.size);
        EXPECT_EQ(size_unaligned(c.event, c.first), c.size);
    }
}

class Tpm : public RoadTest {
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        // Both formats can be scripted through this device. A test that loops over cases calls
        // use_firmware for each and must install the device again, or the new firmware would have
        // none.
        tpm = &simfw::install_tcg2(*fw);
    }

    // The log in firmware memory that ends at an inaccessible page.
    const std::uint8_t* place(const bytes& data)
    {
        return static_cast<const std::uint8_t*>(fw->guarded_copy(data.data(), data.size()));
    }

    static EFI_PHYSICAL_ADDRESS address(const std::uint8_t* p) { return std::uintptr_t(p); }

    // Offers log in format 2 (crypto-agile) or 1 with its last event the one
    // at last_index.
    const std::uint8_t* offer(simfw::tcg2_device::answer& answer, const log_image& log,
                              std::size_t last_index)
    {
        const std::uint8_t* at = place(log.data);
        // The answer holds the status and the addresses of the first and last events. The last
        // address is where that event begins, not where the log ends, so the code under test has
        // to work out the size of the last event itself.
        answer = {EFI_SUCCESS, address(at), address(at + log.starts[last_index])};
        return at;
    }

    // A final-events table of these events with the given count.
    void final_events(const std::vector<bytes>& events, std::uint64_t count)
    {
        // The header is a 64-bit version, here 1, and a 64-bit little-endian event count at offset
        // 8. The count is independent of the events that follow, so a test can claim more or fewer
        // than are there.
        bytes table(16, 0);
        table[0] = 1;
        for (int i = 0; i < 8; ++i) {
            table[8 + i] = std::uint8_t(count >> (8 * i));
        }
        for (const bytes& e : events) {
            table.insert(table.end(), e.begin(), e.end());
        }
        // The table ends at the inaccessible page too, so a read past its last event faults
        // instead of finding stray bytes.
        fw->add_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID,
                      const_cast<std::uint8_t*>(place(table)));
    }

    // Null as long as no table is installed under this identifier.
    const std::uint8_t* copy() const
    {
        return static_cast<const std::uint8_t*>(fw->table(measured_boot_log_guid));
    }

    // The copy's three fields, checking its buffer: recorded + 12 bytes of
    // EfiLoaderData pool, the log from its first event, three zero bytes.
    void expect_copy(const std::uint8_t* log, std::uint32_t recorded, std::uint32_t final_bytes,
                     std::uint8_t kind)
    {
        // The layout is the recorded length at 0, the final-events total at 4, the log format at 8
        // and the log from 9 on. An ASSERT in this helper leaves only the helper, not the calling
        // test.
        const std::uint8_t* c = copy();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(le32(c), recorded);
        EXPECT_EQ(le32(c + 4), final_bytes);
        EXPECT_EQ(c[8], kind);
        // The lookup throws unless the installed pointer is the start of a live pool block, so a
        // table that points into the middle of a block fails as well.
        EXPECT_EQ(fw->outstanding().pool.at(std::uintptr_t(c)),
                  (simfw::ledger::pool_entry{recorded + 12, EfiLoaderData}));
        EXPECT_EQ(0, std::memcmp(c + 9, log, le32(c)));
        // The 9 bytes of fields and these 3 make up the 12 that the request adds to the log. They
        // must be cleared, since they reach the kernel with the rest.
        EXPECT_EQ(bytes(c + 9 + le32(c), c + 12 + le32(c)), bytes(3, 0));
        EXPECT_TRUE(lines().empty());
    }

    // Checks that no table is installed, that no allocation is left behind, and that exactly these
    // messages were printed.
    void expect_nothing(const strings& messages = {})
    {
        EXPECT_EQ(copy(), nullptr);
        EXPECT_TRUE(fw->outstanding().empty());
        EXPECT_EQ(lines(), messages);
    }

    simfw::tcg2_device* tpm = nullptr;
};

TEST_F(Tpm, NoProtocol)
{
    // This firmware replaces the one from SetUp and has no TPM device, so the lookup fails and no
    // further firmware call may follow.
    use_firmware(road_config());
    save_tpm_event_log();
    EXPECT_EQ(fw->call_log(), strings{"LocateProtocol"});
    expect_nothing();
}

TEST_F(Tpm, CryptoAgileLog)
{
    log_image log = lay_out({simfw::spec_id_event(sha1_sha256), event2(1), event2(2, 9)});
    const std::uint8_t* at = offer(tpm->crypto_agile, log, 2);
    save_tpm_event_log();
    // The recorded length must include the last event: its nine data bytes make it 81 bytes, added
    // to the distance between the first and last addresses.
    expect_copy(at, std::uint32_t(log.data.size()), 0, 2);
    // Format 1 is not asked for once format 2 has given a log.
    EXPECT_EQ(tpm->formats_asked, (std::vector<EFI_TCG2_EVENT_LOG_FORMAT>{2}));
}

struct last_event_case {
    const char* name;
    bytes last;
};

// A last event whose size cannot be determined: the copy ends where it
// begins.
TEST_F(Tpm, LastEventOfUnknownSize)
{
    // Each of these gets size 0 from crypto_agile_event_size: an empty event, an algorithm that
    // the first event does not list, and one digest where two are listed.
    const last_event_case cases[] = {
        {"type_0_and_size_0", event2(2, 0, 0)},
        {"unlisted_algorithm",
         simfw::pcr_event2(2, 8, {{0x0004, bytes(20)}, {0x0012, bytes(32)}}, bytes(4))},
        {"fewer_digests", simfw::pcr_event2(2, 8, {{0x000b, bytes(32)}}, bytes(4))},
    };
    for (const last_event_case& c : cases) {
        SCOPED_TRACE(c.name);
        use_firmware(road_config());
        tpm = &simfw::install_tcg2(*fw);
        log_image log = lay_out({simfw::spec_id_event(sha1_sha256), event2(1), c.last});
        const std::uint8_t* at = offer(tpm->crypto_agile, log, 2);
        save_tpm_event_log();
        // With size 0 for the last event, the length is just last minus first, so the two events
        // before it are kept whole.
        expect_copy(at, std::uint32_t(log.starts[2]), 0, 2);
    }
}

TEST_F(Tpm, NoSpecIdEvent)
{
    bytes first = simfw::spec_id_event(sha1_sha256);
    // Without a valid first event no digest size is known. The last event is then left out, and
    // the two final events, well formed in themselves, add nothing to the total.
    first[0] = 1;  // PCRIndex 1
    log_image log = lay_out({first, event2(1), event2(2)});
    const std::uint8_t* at = offer(tpm->crypto_agile, log, 2);
    final_events({event2(3), event2(4)}, 2);
    save_tpm_event_log();
    expect_copy(at, std::uint32_t(log.starts[2]), 0, 2);
}

TEST_F(Tpm, Tcg12Log)
{
    // Either refusal of format 2 must lead to a request for format 1.
    const EFI_STATUS refusals[] = {EFI_UNSUPPORTED, EFI_INVALID_PARAMETER};
    for (EFI_STATUS refusal : refusals) {
        SCOPED_TRACE(refusal);
        use_firmware(road_config());
        tpm = &simfw::install_tcg2(*fw);
        tpm->crypto_agile.status = refusal;
        // A TCG 1.2 event has a fixed 32-byte header: PCR, type, a 20-byte digest and the data
        // size. These two take 37 and 49 bytes, so the recorded length is 86 and needs no digest
        // table.
        log_image log = lay_out({simfw::pcr_event(0, 8, bytes(20, 1), bytes(5, 1)),
                                 simfw::pcr_event(4, 13, bytes(20, 2), bytes(17, 2))});
        const std::uint8_t* at = offer(tpm->tcg_1_2, log, 1);
        // A final-events table that a TCG 1.2 copy does not count.
        final_events({event2(3)}, 1);
        save_tpm_event_log();
        expect_copy(at, std::uint32_t(log.data.size()), 0, 1);
        EXPECT_EQ(std::uint32_t(log.data.size()), log.starts[1] + 32 + 17);
        EXPECT_EQ(tpm->formats_asked, (std::vector<EFI_TCG2_EVENT_LOG_FORMAT>{2, 1}));
    }
}

TEST_F(Tpm, CryptoAgileLogWithoutFirstEventFallsBack)
{
    // Success with a first address of 0 still means that there is no log, so format 1 is asked
    // next.
    tpm->crypto_agile = {EFI_SUCCESS, 0, 0};
    log_image log = lay_out({simfw::pcr_event(0, 8, bytes(20, 1), bytes(5, 1))});
    const std::uint8_t* at = offer(tpm->tcg_1_2, log, 0);
    save_tpm_event_log();
    expect_copy(at, std::uint32_t(log.data.size()), 0, 1);
}

TEST_F(Tpm, EmptyCryptoAgileLog)
{
    log_image log = lay_out({simfw::spec_id_event(sha1_sha256)});
    const std::uint8_t* at = place(log.data);
    // A first address with a last address of 0 is a log without events. It is still published, as
    // the 12 bytes alone, and does not fall back to format 1.
    tpm->crypto_agile = {EFI_SUCCESS, address(at), 0};
    save_tpm_event_log();
    expect_copy(at, 0, 0, 2);
    EXPECT_EQ(bytes(copy(), copy() + 12), (bytes{0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}));
}

// The answers to the two formats. Fields left out of an initializer are zero, so a refusal needs
// only its status.
struct no_log_case {
    const char* name;
    simfw::tcg2_device::answer crypto_agile;
    simfw::tcg2_device::answer tcg_1_2;
};

TEST_F(Tpm, NoLogGiven)
{
    // The second case gives a last address but no first one: the first address alone decides
    // whether there is a log.
    const no_log_case cases[] = {
        {"both_refused", {EFI_UNSUPPORTED}, {EFI_UNSUPPORTED}},
        {"both_without_first_event", {EFI_SUCCESS, 0, 0}, {EFI_SUCCESS, 0, 0x40000000}},
        {"refused_then_no_first_event", {EFI_DEVICE_ERROR}, {EFI_SUCCESS, 0, 0}},
    };
    for (const no_log_case& c : cases) {
        SCOPED_TRACE(c.name);
        use_firmware(road_config());
        tpm = &simfw::install_tcg2(*fw);
        tpm->crypto_agile = c.crypto_agile;
        tpm->tcg_1_2 = c.tcg_1_2;
        save_tpm_event_log();
        EXPECT_EQ(tpm->formats_asked, (std::vector<EFI_TCG2_EVENT_LOG_FORMAT>{2, 1}));
        // Nothing may be allocated before a log is found, so there is nothing to free on this
        // path.
        EXPECT_EQ(fw->calls("AllocatePool"), 0u);
        expect_nothing();
    }
}

// The count is what the table claims and the total is the number of bytes expected in the copy;
// table says whether one is installed at all.
struct final_case {
    const char* name;
    bool table;
    std::vector<bytes> events;
    std::uint64_t count;
    std::uint32_t total;
};

TEST_F(Tpm, FinalEventsTotal)
{
    // Counting stops at the first event of unknown size, because the next one cannot be located:
    // 76 of three events. Only the low 32 bits of the count are used, and as a signed number:
    // 0x100000001 counts one event, 0x100000000 none, and 0xffffffff is -1 and counts none.
    const final_case cases[] = {
        {"two_events", true, {event2(3), event2(4, 10)}, 2, 76 + 82},
        {"second_of_three_unknown", true, {event2(3), event2(4, 0, 0), event2(5)}, 3, 76},
        {"first_unknown", true, {event2(3, 0, 0), event2(4)}, 2, 0},
        {"count_0", true, {event2(3)}, 0, 0},
        {"no_table", false, {}, 0, 0},
        {"count_of_low_half", true, {event2(3), event2(4)}, 0x100000001ull, 76},
        {"upper_half_only", true, {event2(3)}, 0x100000000ull, 0},
        {"negative_count", true, {event2(3)}, 0xffffffffull, 0},
    };
    for (const final_case& c : cases) {
        SCOPED_TRACE(c.name);
        use_firmware(road_config());
        tpm = &simfw::install_tcg2(*fw);
        log_image log = lay_out({simfw::spec_id_event(sha1_sha256), event2(1)});
        const std::uint8_t* at = offer(tpm->crypto_agile, log, 1);
        if (c.table) {
            final_events(c.events, c.count);
        }
        save_tpm_event_log();
        expect_copy(at, std::uint32_t(log.data.size()), c.total, 2);
    }
}

// Events whose claimed size reaches to the top of the address space. One
// that reaches past 4 GiB is none the stub can read and its total would
// wrap, and the next event would be read at a wrapped address: the total
// counts the events before it. One that ends exactly at 4 GiB counts, and
// nothing after it is read. The event that the wrapped address past 4 GiB
// finds is valid, so that only the bound stops the count.
TEST_F(Tpm, FinalEventsToTheTopOfTheAddressSpace)
{
    const struct {
        const char* name;
        bool ends_at_4_gib;
    } cases[] = {
        {"past_4_gib", false},
        {"at_4_gib", true},
    };
    const std::uint64_t top = std::uint64_t(1) << 32;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_firmware(road_config());
        tpm = &simfw::install_tcg2(*fw);
        log_image log = lay_out({simfw::spec_id_event(sha1_sha256), event2(1)});
        const std::uint8_t* at = offer(tpm->crypto_agile, log, 1);

        // Placed in front of the table and not part of it. It is the event that a 32-bit address
        // finds when it runs past 4 GiB and starts again from 0.
        const bytes wrapped = event2(6);
        const bytes first = event2(3), second = event2(4, 10), huge = event2(5, 0);
        bytes area = wrapped;
        bytes header(16, 0);
        header[0] = 1;
        // One more than the three events present, so that a count that goes on after the huge
        // event must read a fourth.
        header[8] = 4;
        for (const bytes& part : {header, first, second, huge}) {
            area.insert(area.end(), part.begin(), part.end());
        }
        auto* placed = const_cast<std::uint8_t*>(place(area));
        std::uint8_t* huge_at = placed + area.size() - huge.size();
        // Past 4 GiB: to where the wrapped event begins, 2^32 bytes on.
        const std::uint64_t end = c.ends_at_4_gib ? top : top + address(placed);
        const std::uint64_t reach = end - address(huge_at);
        const std::uint64_t data_bytes = reach - huge.size();
        for (int i = 0; i < 4; ++i) {
            // The size field is the last four bytes of an event without data. It is written after
            // placing, because its value depends on the address.
            huge_at[huge.size() - 4 + i] = std::uint8_t(data_bytes >> (8 * i));
        }
        // The size function accepts both events, so the limit at 4 GiB has to be kept by the code
        // that adds the sizes up.
        ASSERT_EQ(crypto_agile_event_size(huge_at, log.data.data()), reach);

        fw->add_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, placed + wrapped.size());
        save_tpm_event_log();
        const std::uint64_t counted = first.size() + second.size() + (c.ends_at_4_gib ? reach : 0);
        expect_copy(at, std::uint32_t(log.data.size()), std::uint32_t(counted), 2);
    }
}

TEST_F(Tpm, AllocationFails)
{
    log_image log = lay_out({simfw::spec_id_event(sha1_sha256), event2(1)});
    offer(tpm->crypto_agile, log, 1);
    // The failed request must print its message, and no table may be installed without a buffer.
    fw->fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    save_tpm_event_log();
    expect_nothing({"EFI stub: ERROR: Unable to allocate memory for event log"});
    EXPECT_EQ(fw->calls("InstallConfigurationTable"), 0u);
}

TEST_F(Tpm, InstallationFails)
{
    log_image log = lay_out({simfw::spec_id_event(sha1_sha256), event2(1)});
    offer(tpm->crypto_agile, log, 1);
    fw->fail("InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES);
    save_tpm_event_log();
    // The copy was allocated before the installation failed, so it has to be given back. This
    // failure prints nothing.
    EXPECT_EQ(fw->calls("FreePool"), 1u);
    expect_nothing();
}

// Logs the stub cannot copy safely: addresses it cannot reach with 32 bits,
// a last event before the first, a length that overflows the request.
TEST_F(Tpm, LogsOutOfReach)
{
    log_image log = lay_out({simfw::spec_id_event(sha1_sha256), event2(1)});
    const std::uint8_t* at = place(log.data);
    const EFI_PHYSICAL_ADDRESS first = address(at), last = address(at + log.starts[1]);
    // Setting bit 32 leaves the low half pointing at the real log, so cutting the address to 32
    // bits would find a log that looks valid. Each case has to be refused as a whole.
    const no_log_case cases[] = {
        {"first_above_4_gib", {EFI_SUCCESS, first | 1ull << 32, last}, {EFI_UNSUPPORTED}},
        {"last_above_4_gib", {EFI_SUCCESS, first, last | 1ull << 32}, {EFI_UNSUPPORTED}},
        {"last_before_first", {EFI_SUCCESS, last, first}, {EFI_UNSUPPORTED}},
    };
    for (const no_log_case& c : cases) {
        SCOPED_TRACE(c.name);
        use_firmware(road_config());
        at = place(log.data);
        tpm = &simfw::install_tcg2(*fw);
        // The cases were built from the first placement, but each new firmware places the log
        // elsewhere. A downward move wraps in 64 bits and the additions below undo that.
        const EFI_PHYSICAL_ADDRESS shift = address(at) - first;
        tpm->crypto_agile = c.crypto_agile;
        tpm->crypto_agile.first += shift;
        tpm->crypto_agile.last += shift;
        tpm->tcg_1_2 = c.tcg_1_2;
        save_tpm_event_log();
        // An unusable format 2 log counts as none, so format 1 is still asked for.
        EXPECT_EQ(tpm->formats_asked, (std::vector<EFI_TCG2_EVENT_LOG_FORMAT>{2, 1}));
        expect_nothing();
    }

    // A TCG 1.2 last event claiming nearly 4 GiB of data.
    use_firmware(road_config());
    tpm = &simfw::install_tcg2(*fw);
    bytes huge = simfw::pcr_event(0, 8, bytes(20, 1), {});
    // Offset 28 is the data size. 32 + 0xffffffff already passes 32 bits, so a wrapped sum would
    // ask for a small buffer and copy far more into it. The expected result is the allocation
    // message without any pool request.
    std::memset(huge.data() + 28, 0xff, 4);
    log_image legacy = lay_out({simfw::pcr_event(0, 8, bytes(20, 1), bytes(5, 1)), huge});
    tpm->crypto_agile.status = EFI_UNSUPPORTED;
    offer(tpm->tcg_1_2, legacy, 1);
    save_tpm_event_log();
    EXPECT_EQ(fw->calls("AllocatePool"), 0u);
    expect_nothing({"EFI stub: ERROR: Unable to allocate memory for event log"});
}

// The whole road: the copy is published and stays for the kernel.
TEST_F(Tpm, OnTheRoad)
{
    log_image log = lay_out({simfw::spec_id_event(sha1_sha256), event2(1), event2(2)});
    const std::uint8_t* at = offer(tpm->crypto_agile, log, 2);
    fw->set_load_options(u"console=ttyAMA0");
    road_result r = run();
    ASSERT_TRUE(r.handed_over) << std::hex << r.status;
    const std::uint8_t* c = copy();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(le32(c), log.data.size());
    EXPECT_EQ(0, std::memcmp(c + 9, at, log.data.size()));
    // The block must still be allocated after the hand-over, because the installed table points at
    // it.
    EXPECT_EQ(fw->outstanding().pool.count(std::uintptr_t(c)), 1u);
}

}  // namespace
