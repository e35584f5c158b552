// The graphics step against simulated graphics outputs: the choice of the
// output, the mode choice for each request, the mode list with its key
// wait, the mode switch, the 64-byte record, and what stays allocated.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/host/uefi_fixture.h"
#include "tests/simfw/gop.h"
#include "uefi/framebuffer.h"
#include "uefi/graphics.h"
#include "uefi/protocols.h"

namespace {

using simfw::gop_mode;
using simfw::graphics_mode;
using simfw::graphics_output;
using strings = std::vector<std::string>;
using record = std::array<std::uint8_t, 64>;

// Held as signed 32-bit numbers so that the cases can mix them with raw values that have no name
// here, such as 9, 17, -2 and -3.
constexpr std::int32_t rgb = PixelRedGreenBlueReserved8BitPerColor;
constexpr std::int32_t bgr = PixelBlueGreenRedReserved8BitPerColor;
constexpr std::int32_t bitmask = PixelBitMask;
constexpr std::int32_t blt = PixelBltOnly;

// The widths are 5, 6 and 5 bits at shifts 11, 5 and 0, sixteen bits together.
constexpr EFI_PIXEL_BITMASK rgb565 = {0xf800, 0x07e0, 0x001f, 0};
// The reserved mask covers the top byte, so the masks reach across all 32 bits and the mode
// answers to a depth of 32.
constexpr EFI_PIXEL_BITMASK xrgb = {0xff0000, 0xff00, 0xff, 0xff000000};
// Bits 4 to 7 belong to no channel, which separates two notions of depth. The mode choice goes by
// the span of the masks, 24 bits, while the record adds up the widths, 8 + 8 + 4 = 20.
constexpr EFI_PIXEL_BITMASK rgb_with_gap = {0xff0000, 0xff00, 0x000f, 0};

// Takes the mode by value, as the next two helpers do, so shared constants such as svga stay as
// they are.
gop_mode unqueryable(gop_mode m)
{
    m.queryable = false;
    return m;
}

// QueryMode reports this SizeOfInfo and returns a buffer of that size.
gop_mode info_of_size(gop_mode m, UINTN size)
{
    m.info_size = size;
    return m;
}

gop_mode at_base(gop_mode m, EFI_PHYSICAL_ADDRESS base)
{
    m.frame_base = base;
    return m;
}

// Writes the low byte first: 800 is 0x320 and is stored as 0x20, 0x03. The tests can therefore
// tell modes apart by the high byte at 0x13.
void put16(record& r, std::size_t at, std::uint16_t v)
{
    r[at] = std::uint8_t(v);
    r[at + 1] = std::uint8_t(v >> 8);
}

// Works byte by byte because offsets such as 0x36 and 0x3a are not multiples of four, and so that
// the expected layout does not hang on the host's byte order.
void put32(record& r, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        r[at + i] = std::uint8_t(v >> (8 * i));
    }
}

// The record the kernel should read, written byte by byte at the offsets
// it reads them from.
struct expected_fields {
    // The stride is in bytes, not pixels: 1024 pixels of 32 bits make 4096.
    std::uint16_t across, down, depth, stride;
    std::uint64_t base;
    // Width and shift alternate, so {5, 11, 6, 5, 5, 0, 0, 0} describes rgb565.
    std::uint8_t channels[8];  // red bits, shift, green, blue, pad
};

record expected_record(const expected_fields& f)
{
    // Starts from zeros, so the comparison also demands that bytes not set below are zero in the
    // stub's record.
    record r{};
    r[0x0f] = 0x70;
    put16(r, 0x12, f.across);
    put16(r, 0x14, f.down);
    put16(r, 0x16, f.depth);
    put32(r, 0x18, std::uint32_t(f.base));
    // Multiplies the values after their cut to 16 bits. For a stride of 80000 and 66000 rows these
    // are 14464 and 464, giving 6711296. The cast keeps the product in unsigned 32-bit arithmetic.
    put32(r, 0x1c, std::uint32_t(f.stride) * f.down);
    put16(r, 0x24, f.stride);
    for (int i = 0; i < 8; ++i) {
        r[0x26 + i] = f.channels[i];
    }
    put16(r, 0x32, 1);
    // The base is split in two, and this field tells whether the upper half counts. For
    // 0x1234567890 it is 3 and the upper half is 0x12; for 0xfff00000 it is 1 and the upper half
    // is 0.
    put32(r, 0x36, (f.base >> 32) != 0 ? 3 : 1);
    put32(r, 0x3a, std::uint32_t(f.base >> 32));
    return r;
}

// Adds the global video_request to what the base fixture resets, since a request parsed in one
// test would otherwise still be in force in the next.
class Graphics : public StubTest {
protected:
    void SetUp() override
    {
        StubTest::SetUp();
        video_request = {};
    }

    void TearDown() override
    {
        video_request = {};
        // Comes last because the base reports the broken rules and then drops the firmware.
        StubTest::TearDown();
    }

    // Adds one more output to the current firmware. The order of the calls matters, as several
    // tests expect the first usable one to win. The returned reference gives access to the
    // recorded QueryMode and SetMode numbers and lets a test damage the protocol before the step
    // runs. After use_firmware the outputs have to be installed anew.
    graphics_output& output(std::vector<gop_mode> modes, UINT32 current, bool console = false)
    {
        return simfw::install_graphics_output(*fw, std::move(modes), current, console);
    }

    // The graphics step as the entry runs it: the size probe, the record,
    // the description, and the release when it fails.
    EFI_STATUS describe(const char* request = nullptr)
    {
        // A null request leaves video_request untouched, so a test may parse one beforehand.
        if (request != nullptr) {
            parse_video_option(request);
        }
        UINTN bytes = 0;
        // Asks with size 0 and no buffer. EFI_BUFFER_TOO_SMALL is the good answer here: it means
        // that handles exist, and bytes then holds the room they need, for example two handles'
        // worth for two outputs.
        EFI_STATUS probe = fw->boot().LocateHandle(
            ByProtocol, guid_argument(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID), nullptr, &bytes, nullptr);
        if (probe != EFI_BUFFER_TOO_SMALL) {
            return probe;
        }
        // Drops earlier console text so that lines() shows only what the step itself prints.
        fw->clear_console();
        table_ = create_framebuffer_info_table();
        if (table_ == nullptr) {
            return EFI_OUT_OF_RESOURCES;
        }
        EFI_STATUS status = prepare_framebuffer(table_, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, bytes);
        if (status != EFI_SUCCESS) {
            // A failed preparation leaves the record to its caller, so it is released here, and
            // the pointer is cleared so that later checks do not take it for a live record.
            release_framebuffer_info_table(table_);
            table_ = nullptr;
        }
        return status;
    }

    // Copies the raw bytes out, so the tests check offsets and not the members of the stub's own
    // structure. It needs a record, so call it only after describe has succeeded.
    record published() const
    {
        record r{};
        std::memcpy(r.data(), table_, r.size());
        return r;
    }

    // Console text in lines, CR dropped.
    strings lines() const
    {
        strings result;
        std::string line;
        for (char16_t unit : fw->console_text()) {
            if (unit == u'\r') {
                continue;
            }
            if (unit == u'\n') {
                result.push_back(line);
                line.clear();
            } else {
                // Narrowing is enough because the messages compared are plain ASCII.
                line += char(unit);
            }
        }
        // Text without a final newline still counts as a line.
        if (!line.empty()) {
            result.push_back(line);
        }
        return result;
    }

    // After the step only the record stays, installed, when it succeeded;
    // nothing at all when it failed; no event stays open.
    void expect_only_the_record()
    {
        simfw::ledger held = fw->outstanding();
        EXPECT_TRUE(held.pages.empty()) << held;
        if (table_ != nullptr) {
            // Exactly one pool block may remain and it must be the record itself. A handle list or
            // mode information left behind would raise the count.
            EXPECT_EQ(held.pool.size(), 1u) << held;
            EXPECT_EQ(held.pool.count(std::uintptr_t(table_)), 1u) << held;
            EXPECT_EQ(fw->table(framebuffer_info_table_guid), table_);
        } else {
            EXPECT_TRUE(held.pool.empty()) << held;
            EXPECT_EQ(fw->table(framebuffer_info_table_guid), nullptr);
        }
        EXPECT_EQ(fw->open_events(), 0u);
    }

    framebuffer_info_table* table_ = nullptr;
};

// These three differ in the high byte of their width (2, 3 and 4), so the byte at 0x13 is enough
// to tell which was described. Their areas grow in the same order, which the "auto" cases rely on.
const gop_mode vga = graphics_mode(640, 480, bgr);
const gop_mode svga = graphics_mode(800, 600, bgr);
const gop_mode xga = graphics_mode(1024, 768, rgb);

// Which output describes the frame buffer.
TEST_F(Graphics, ConsoleOutputDeviceIsPreferred)
{
    // The plain output is installed first, so taking the first usable one would give the wrong
    // answer here.
    graphics_output& plain = output({vga}, 0);
    graphics_output& console = output({svga}, 0, true);
    ASSERT_EQ(describe(), EFI_SUCCESS);
    // The low byte of 800 is 0x20, while that of 640 is 0x80.
    EXPECT_EQ(published()[0x12], 800 & 0xff);
    // Without a request the current mode's information is enough, so neither output is asked for a
    // mode.
    EXPECT_TRUE(plain.queried.empty() && console.queried.empty());
    expect_only_the_record();
    EXPECT_TRUE(lines().empty());
}

TEST_F(Graphics, ConsoleDeviceWithoutAUsableModeIsPassedOver)
{
    output({svga}, 0);
    // Being the console device does not help an output whose current mode offers no frame buffer.
    // The choice then falls to the first usable output, which gives 3 at 0x13; the later xga would
    // give 4.
    output({graphics_mode(1024, 768, blt)}, 0, true);
    output({xga}, 0);
    ASSERT_EQ(describe(), EFI_SUCCESS);
    EXPECT_EQ(published()[0x13], 800 >> 8);
    expect_only_the_record();
}

TEST_F(Graphics, FirstUsableOutputWithoutAConsoleDevice)
{
    // The two outputs in front are unusable for different reasons, a blt-only format and a format
    // number past the known ones.
    output({graphics_mode(1024, 768, blt)}, 0);
    output({graphics_mode(1024, 768, 9)}, 0);
    output({svga}, 0);
    output({xga}, 0);
    ASSERT_EQ(describe(), EFI_SUCCESS);
    EXPECT_EQ(published()[0x13], 800 >> 8);
}

// A handle whose protocol cannot be had, and an output that has set up no
// mode at all, are passed over like unusable ones.
TEST_F(Graphics, OutputsThatCannotBeReadArePassedOver)
{
    output({vga}, 0, true);
    graphics_output& unset = output({svga}, 0, true);
    // The protocol is damaged after installation, so the handle is still found and the stub has to
    // notice the null pointer itself.
    unset.protocol.Mode = nullptr;
    graphics_output& no_info = output({svga}, 0, true);
    no_info.mode.Info = nullptr;
    output({xga}, 0);
    // Hits the first lookup, meant for the vga output. Had that one been read, it would have won
    // as a console device and left 2 at 0x13 instead of 4.
    fw->fail("HandleProtocol", 1, EFI_UNSUPPORTED);
    ASSERT_EQ(describe(), EFI_SUCCESS);
    EXPECT_EQ(published()[0x13], 1024 >> 8);
}

TEST_F(Graphics, NoUsableOutputIsNotFoundSilently)
{
    output({graphics_mode(1024, 768, blt)}, 0, true);
    output({graphics_mode(640, 480, PixelFormatMax)}, 0);
    // The request is valid, yet without a usable output it leads to no message, only to the
    // status.
    EXPECT_EQ(describe("auto"), EFI_NOT_FOUND);
    EXPECT_TRUE(lines().empty());
    expect_only_the_record();
}

// The handle list and its failures.
TEST_F(Graphics, HandleListFailures)
{
    struct {
        const char* service;
        // Counts from 1. The first AllocatePool is for the record and the first LocateHandle is
        // the probe in describe, so the second of each belongs to the handle list.
        unsigned nth;
    } cases[] = {{"AllocatePool", 2}, {"LocateHandle", 2}};
    for (const auto& c : cases) {
        use_firmware(simfw::firmware::standard());
        output({vga}, 0);
        fw->fail(c.service, c.nth, EFI_DEVICE_ERROR);
        EXPECT_EQ(describe(), EFI_DEVICE_ERROR) << c.service;
        // The error has to end the step before a handle is opened.
        EXPECT_EQ(fw->calls("HandleProtocol"), 0u) << c.service;
        EXPECT_TRUE(lines().empty()) << c.service;
        expect_only_the_record();
    }
}

TEST_F(Graphics, HandleListAllocatedAsLoaderDataOfTheProbedSize)
{
    output({vga}, 0);
    output({svga}, 0);
    std::vector<simfw::ledger::pool_entry> lists;
    // The list is gone once the step returns, so it is looked for from a hook that runs ahead of
    // each firmware call. By the first HandleProtocol it must exist.
    fw->before_call = [&](const std::string& service) {
        if (service == "HandleProtocol" && lists.empty()) {
            for (const auto& [at, entry] : fw->outstanding().pool) {
                if (entry.type == EfiLoaderData) {
                    lists.push_back(entry);
                }
            }
        }
    };
    ASSERT_EQ(describe(), EFI_SUCCESS);
    // One match also shows that the record, which is held at the same moment, is not loader data.
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].bytes, 2 * sizeof(EFI_HANDLE));
    expect_only_the_record();
}

// The mode choice, one request at a time.
struct choice_case {
    const char* name;
    std::vector<gop_mode> modes;
    UINT32 current;
    const char* request;
    // Exact and in order: a mode queried without need, or left out, fails the case.
    std::vector<UINT32> queried;
    std::vector<UINT32> set;
    strings shown;
};

// Defined ahead of choice_cases, whose entries are built from it during initialisation; within one
// file that runs in order of definition.
const std::string error = "EFI stub: ERROR: ";

// A request the current mode already meets causes no query and no switch. A resolution search
// stops at its first match: for "1024x768" modes 1 and 2 are queried, mode 3 never. "auto" has to
// see all modes but the current one, and replaces its best only by a larger area, or by more depth
// at equal area. So of two 800x600 modes with 32 bits the lower number stays, and the current mode
// wins a tie.
const std::vector<choice_case> choice_cases = {
    {"no request", {vga, svga}, 0, nullptr, {}, {}, {}},
    {"nothing that fits", {vga, svga}, 0, "foo,,", {}, {}, {}},
    // Mode numbers.
    {"the current mode", {vga, svga}, 1, "mode=1", {}, {}, {}},
    {"another mode", {vga, svga, xga}, 0, "mode=2", {2}, {2}, {}},
    {"the mode count", {vga, svga}, 0, "mode=2", {}, {}, {error + "Requested mode is invalid"}},
    {"far past the count", {vga, svga}, 0, "mode=0xffffffff", {}, {},
     {error + "Requested mode is invalid"}},
    {"a mode that cannot be queried", {vga, unqueryable(svga)}, 0, "mode=1", {1}, {},
     {error + "Couldn't get mode information"}},
    // Information shorter than the structure holds no whole mode; a longer
    // one (a later version of it) is read for the fields it starts with.
    {"information too short", {vga, info_of_size(svga, 16)}, 0, "mode=1", {1}, {},
     {error + "Couldn't get mode information"}},
    {"information one byte short", {vga, info_of_size(svga, 35)}, 0, "mode=1", {1}, {},
     {error + "Couldn't get mode information"}},
    {"information longer than the structure", {vga, info_of_size(svga, 48)}, 0, "mode=1", {1},
     {1}, {}},
    {"a blt-only mode", {vga, graphics_mode(800, 600, blt)}, 0, "mode=1", {1}, {},
     {error + "Invalid PixelFormat"}},
    {"a mode of an unknown format", {vga, graphics_mode(800, 600, 17)}, 0, "mode=1", {1}, {},
     {error + "Invalid PixelFormat"}},
    {"a bit-mask mode", {vga, graphics_mode(800, 600, bitmask, rgb565)}, 0, "mode=1", {1}, {1}, {}},
    // Resolutions.
    {"the current resolution", {vga, svga, xga}, 1, "800x600", {}, {}, {}},
    {"the current resolution and format", {vga, svga}, 1, "800x600-bgr", {}, {}, {}},
    {"the first mode that matches", {vga, svga, xga, graphics_mode(1024, 768, bgr)}, 0, "1024x768",
     {1, 2}, {2}, {}},
    {"a format asked for", {vga, svga, xga, graphics_mode(1024, 768, bgr)}, 0, "1024x768-bgr",
     {1, 2, 3}, {3}, {}},
    {"the current resolution in another depth",
     {graphics_mode(800, 600, bitmask, rgb565), vga, graphics_mode(800, 600, bitmask, xrgb)}, 0,
     "800x600-32", {1, 2}, {2}, {}},
    {"the depth of the masks' span", {vga, graphics_mode(800, 600, bitmask, rgb_with_gap)}, 0,
     "800x600-24", {1}, {1}, {}},
    {"the fixed formats are 32 deep", {vga, svga}, 0, "800x600-32", {1}, {1}, {}},
    {"passing over what cannot be queried or used",
     {vga, unqueryable(svga), graphics_mode(800, 600, blt), graphics_mode(800, 600, rgb)}, 0,
     "800x600", {1, 2, 3}, {3}, {}},
    {"no mode matches", {vga, svga}, 0, "800x600-rgb", {1}, {},
     {error + "Couldn't find requested mode"}},
    {"only unusable modes match", {vga, graphics_mode(800, 600, blt)}, 0, "800x600", {1}, {},
     {error + "Couldn't find requested mode"}},
    // The largest mode.
    {"a larger mode", {vga, xga, svga}, 0, "auto", {1, 2}, {1}, {}},
    {"equal area, the later one deeper",
     {vga, graphics_mode(800, 600, bitmask, rgb565), graphics_mode(800, 600, bitmask, xrgb)}, 0,
     "auto", {1, 2}, {2}, {}},
    {"equal area and depth, the lower number stays", {vga, svga, graphics_mode(800, 600, rgb)}, 0,
     "auto", {1, 2}, {1}, {}},
    {"the current mode wins a tie", {svga, graphics_mode(800, 600, rgb)}, 0, "auto", {1}, {}, {}},
    {"nothing larger", {vga, xga, svga}, 1, "auto", {0, 2}, {}, {}},
    {"a deeper current mode", {graphics_mode(800, 600, bitmask, rgb565), svga}, 1, "auto", {0}, {},
     {}},
    {"short information passed over", {vga, info_of_size(xga, 16), svga}, 0, "auto", {1, 2}, {2},
     {}},
    {"unusable and unqueryable modes passed over",
     {vga, graphics_mode(1920, 1080, blt), unqueryable(graphics_mode(1280, 1024, rgb)), svga}, 0,
     "auto", {1, 2, 3}, {3}, {}},
};

TEST_F(Graphics, ModeChoice)
{
    for (const choice_case& c : choice_cases) {
        use_firmware(simfw::firmware::standard());
        // Needed on each round, because a case with a null request parses nothing and would
        // inherit the previous one.
        video_request = {};
        graphics_output& out = output(c.modes, c.current);
        // A request that cannot be met is no failure of the step: the record then describes the
        // mode that was current.
        ASSERT_EQ(describe(c.request), EFI_SUCCESS) << c.name;
        EXPECT_EQ(out.queried, c.queried) << c.name;
        EXPECT_EQ(out.set, c.set) << c.name;
        EXPECT_EQ(lines(), c.shown) << c.name;
        UINT32 now = c.set.empty() ? c.current : c.set.back();
        EXPECT_EQ(out.mode.Mode, now) << c.name;
        // The record follows the mode that is current afterwards.
        record r = published();
        // Puts the two bytes together again; the shift binds tighter than the "|", so 0x20 and
        // 0x03 give 800.
        EXPECT_EQ(r[0x12] | r[0x13] << 8, c.modes[now].info.HorizontalResolution) << c.name;
        EXPECT_EQ(r[0x14] | r[0x15] << 8, c.modes[now].info.VerticalResolution) << c.name;
        expect_only_the_record();
    }
}

// A failed switch is reported; the record follows what the firmware then
// calls its current mode.
TEST_F(Graphics, SwitchFailing)
{
    graphics_output& out = output({vga, svga, at_base(xga, 0x60000000)}, 0);
    fw->fail("GraphicsSetMode", 1, EFI_DEVICE_ERROR);
    ASSERT_EQ(describe("mode=1"), EFI_SUCCESS);
    EXPECT_EQ(lines(), strings{error + "Failed to set requested mode"});
    // The switch was tried exactly once; after the failure no other mode is attempted.
    EXPECT_EQ(out.set, std::vector<UINT32>{1});
    EXPECT_EQ(published()[0x13], 640 >> 8);

    use_firmware(simfw::firmware::standard());
    video_request = {};
    graphics_output& odd = output({vga, svga, at_base(xga, 0x60000000)}, 0);
    // The failing call leaves mode 2 current, neither the old mode nor the one asked for, so a
    // record built from either of those would be wrong.
    odd.failed_set_lands_on = 2;
    fw->fail("GraphicsSetMode", 1, EFI_DEVICE_ERROR);
    ASSERT_EQ(describe("mode=1"), EFI_SUCCESS);
    EXPECT_EQ(lines(), strings{error + "Failed to set requested mode"});
    record r = published();
    EXPECT_EQ(r[0x13], 1024 >> 8);
    // The top byte of the low half of 0x60000000. Only mode 2 has this base, so the address too
    // must be read after the switch.
    EXPECT_EQ(r[0x1b], 0x60);
    expect_only_the_record();
}

// The record, per format.
struct record_case {
    const char* name;
    gop_mode mode;
    expected_fields fields;
};

// The stride comes from the scan line, not the visible width: 832 pixels of 4 bytes are 3328,
// though only 800 are shown. With masks it follows from the summed widths, so 800 pixels of 20
// bits give 2000 bytes.
const std::vector<record_case> record_cases = {
    {"red-green-blue", graphics_mode(1024, 768, rgb),
     {1024, 768, 32, 4096, 0x50000000, {8, 0, 8, 8, 8, 16, 8, 24}}},
    {"blue-green-red with a wider scan line", graphics_mode(800, 600, bgr, {}, 832),
     {800, 600, 32, 3328, 0x50000000, {8, 16, 8, 8, 8, 0, 8, 24}}},
    {"a negative format reads as usable, laid out blue-green-red", graphics_mode(640, 480, -3),
     {640, 480, 32, 2560, 0x50000000, {8, 16, 8, 8, 8, 0, 8, 24}}},
    {"bit masks of 16 bits", graphics_mode(640, 480, bitmask, rgb565),
     {640, 480, 16, 1280, 0x50000000, {5, 11, 6, 5, 5, 0, 0, 0}}},
    {"bit masks with a gap: the sum of the widths", graphics_mode(800, 600, bitmask, rgb_with_gap),
     {800, 600, 20, 2000, 0x50000000, {8, 16, 8, 8, 4, 0, 0, 0}}},
    {"bit masks all empty", graphics_mode(320, 200, bitmask),
     {320, 200, 0, 0, 0x50000000, {0, 0, 0, 0, 0, 0, 0, 0}}},
    {"a frame buffer above 4 GiB", at_base(graphics_mode(1024, 768, rgb), 0x1234567890ull),
     {1024, 768, 32, 4096, 0x1234567890ull, {8, 0, 8, 8, 8, 16, 8, 24}}},
    {"a frame buffer just below 4 GiB", at_base(graphics_mode(1024, 768, rgb), 0xfff00000ull),
     {1024, 768, 32, 4096, 0xfff00000ull, {8, 0, 8, 8, 8, 16, 8, 24}}},
    // Only the low 16 bits of the sizes are kept, and the frame size is
    // the product of the kept values.
    {"sizes past 16 bits", graphics_mode(70000, 66000, rgb, {}, 20000),
     {std::uint16_t(70000), std::uint16_t(66000), 32, std::uint16_t(80000), 0x50000000,
      {8, 0, 8, 8, 8, 16, 8, 24}}},
};

TEST_F(Graphics, RecordPerFormat)
{
    for (const record_case& c : record_cases) {
        use_firmware(simfw::firmware::standard());
        output({c.mode}, 0);
        ASSERT_EQ(describe(), EFI_SUCCESS) << c.name;
        // Compares all 64 bytes, including those that must stay zero.
        EXPECT_EQ(published(), expected_record(c.fields)) << c.name;
        expect_only_the_record();
    }
}

// The mode list.
TEST_F(Graphics, ModeListShowsEveryQueryableMode)
{
    // Mode 2 is current and mode 1 cannot be queried, so the list marks the one with a star and
    // skips the other while the numbers stay those of the firmware.
    graphics_output& out = output(
        {graphics_mode(640, 480, rgb), unqueryable(svga), graphics_mode(1024, 768, bgr),
         graphics_mode(800, 600, bitmask, rgb565), graphics_mode(800, 600, blt),
         graphics_mode(320, 200, bitmask), graphics_mode(320, 240, 9),
         graphics_mode(1280, 1024, -2)},
        2);
    // The key arrives after three simulated seconds, well inside the ten-second limit.
    fw->press_key({0, u' '}, 3000000);
    ASSERT_EQ(describe("auto,list"), EFI_SUCCESS);
    EXPECT_EQ(lines(), (strings{
                           "Available graphics modes are 0-7",
                           "  * = current mode",
                           "  - = unusable mode",
                           "Mode   0   : Resolution 640x480-rgb",
                           "Mode   2 * : Resolution 1024x768-bgr",
                           "Mode   3   : Resolution 800x600-16",
                           "Mode   4  -: Resolution 800x600-blt",
                           "Mode   5   : Resolution 320x200-",
                           "Mode   6  -: Resolution 320x240-xxx",
                           "Mode   7   : Resolution 1280x1024-xxx",
                           "",
                           "Press any key to continue (or wait 10 seconds)",
                       }));
    // The key ends the wait; listing never changes the mode.
    EXPECT_EQ(fw->now_microseconds(), 3000000u);
    // The waiting was done on events; the stall is only the fallback.
    EXPECT_EQ(fw->stalled_microseconds(), 0u);
    // The request also says "auto", and mode 7 is larger than the current one, so a switch would
    // show here.
    EXPECT_TRUE(out.set.empty());
    EXPECT_EQ(published()[0x13], 1024 >> 8);
    expect_only_the_record();
}

TEST_F(Graphics, ModeListOfThreeWithoutItsMiddle)
{
    output({vga, unqueryable(svga), graphics_mode(1024, 768, blt)}, 0);
    ASSERT_EQ(describe("list"), EFI_SUCCESS);
    // No line for mode 1; no key: the timer ends the wait after ten
    // seconds, without a message.
    EXPECT_EQ(lines(), (strings{
                           "Available graphics modes are 0-2",
                           "  * = current mode",
                           "  - = unusable mode",
                           "Mode   0 * : Resolution 640x480-bgr",
                           "Mode   2  -: Resolution 1024x768-blt",
                           "",
                           "Press any key to continue (or wait 10 seconds)",
                       }));
    // Ten seconds on the simulated clock, which is in microseconds.
    EXPECT_EQ(fw->now_microseconds(), 10000000u);
    EXPECT_EQ(fw->stalled_microseconds(), 0u);
}

// The header and the lines are text without a level: "quiet" keeps them.
TEST_F(Graphics, ModeListShownWhenQuiet)
{
    // Below the default of 7; the base fixture puts the default back afterwards.
    verbosity_limit = 4;
    output({vga}, 0);
    fw->press_key({0, u'x'});
    ASSERT_EQ(describe("list"), EFI_SUCCESS);
    strings got = lines();
    // Three header lines, one mode, an empty line and the prompt, which puts the first mode at
    // index 3.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], "Available graphics modes are 0-0");
    EXPECT_EQ(got[3], "Mode   0 * : Resolution 640x480-bgr");
}

// A key wait that fails is reported and replaced by a stall.
TEST_F(Graphics, KeyWaitFailing)
{
    const std::string message = error + "Unable to read key, continuing in 10 seconds";
    struct {
        const char* service;  // nullptr: no console input
        // ReadKeyStroke is reached only once a key has been signalled, so its failure needs one;
        // the others fail before a key matters.
        bool key;
    } cases[] = {{nullptr, false},         {"CreateEvent", false},   {"SetTimer", false},
                 {"WaitForEvent", false},  {"ReadKeyStroke", true}};
    for (const auto& c : cases) {
        use_firmware(simfw::firmware::standard());
        video_request = {};
        graphics_output& out = output({vga, svga}, 1);
        if (c.service == nullptr) {
            fw->system_table()->ConIn = nullptr;
        } else {
            fw->fail(c.service, 1, EFI_DEVICE_ERROR);
        }
        if (c.key) {
            fw->press_key({0, u'q'}, 2000000);
        }
        const char* what = c.service != nullptr ? c.service : "no ConIn";
        ASSERT_EQ(describe("list"), EFI_SUCCESS) << what;
        strings got = lines();
        ASSERT_FALSE(got.empty()) << what;
        // The message comes last, after the list and the prompt.
        EXPECT_EQ(got.back(), message) << what;
        EXPECT_EQ(fw->stalled_microseconds(), 10000000u) << what;
        // Time spent before the failure is not deducted from the stall: the key at 2 seconds and
        // the full stall make 12 seconds. The other cases fail at once and take 10.
        EXPECT_EQ(fw->now_microseconds(), (c.key ? 2000000u : 0u) + 10000000u) << what;
        EXPECT_TRUE(out.set.empty()) << what;
        expect_only_the_record();
    }
}

TEST_F(Graphics, KeyWaitDirect)
{
    // Marker values that none of the pressed keys use, so a key that was written can be told from
    // one left alone.
    EFI_INPUT_KEY key = {0x77, u'?'};
    // The key event is awaited first: a key that is ready wins over a timer
    // that has run out at the same moment.
    fw->press_key({0x17, u'k'});
    EXPECT_EQ(await_key_or_timer(0, &key), EFI_SUCCESS);
    EXPECT_EQ(key.ScanCode, 0x17);
    EXPECT_EQ(key.UnicodeChar, u'k');

    key = {0x77, u'?'};
    EXPECT_EQ(await_key_or_timer(2500, &key), EFI_TIMEOUT);
    EXPECT_EQ(fw->now_microseconds(), 2500u);
    // On a timeout the caller's key keeps its old content.
    EXPECT_EQ(key.UnicodeChar, u'?');

    fw->press_key({0, u'z'}, 2600);
    // The largest 32-bit count of microseconds, more than an hour. The clock stopping at 2600
    // shows that the key ended the wait.
    EXPECT_EQ(await_key_or_timer(4294967295u, &key), EFI_SUCCESS);
    EXPECT_EQ(fw->now_microseconds(), 2600u);
    EXPECT_EQ(key.UnicodeChar, u'z');
    EXPECT_EQ(fw->open_events(), 0u);
    // Three waits so far, each closing its one event whether it ended by key or by timer.
    EXPECT_EQ(fw->calls("CloseEvent"), 3u);

    // A timer past 32 bits of 100 ns units: the count is 64-bit.
    EXPECT_EQ(await_key_or_timer(500000000u, &key), EFI_TIMEOUT);
    // In units of 100 ns the wait is 5000000000, past the 4294967295 that 32 bits hold. A cut
    // count would end it early.
    EXPECT_EQ(fw->now_microseconds(), 2600u + 500000000u);
}

TEST_F(Graphics, KeyWaitFailuresReturnTheirStatus)
{
    struct {
        const char* service;
        // An event exists only after CreateEvent has succeeded; from then on each way out has to
        // close it.
        bool closes;
    } cases[] = {{"CreateEvent", false}, {"SetTimer", true}, {"WaitForEvent", true},
                 {"ReadKeyStroke", true}};
    for (const auto& c : cases) {
        use_firmware(simfw::firmware::standard());
        // The key is ready at once, so the wait gets as far as ReadKeyStroke.
        fw->press_key({0, u'a'});
        fw->fail(c.service, 1, EFI_NOT_READY);
        EFI_INPUT_KEY key;
        // The firmware's status must come back unchanged, not folded into a timeout.
        EXPECT_EQ(await_key_or_timer(1000, &key), EFI_NOT_READY) << c.service;
        EXPECT_EQ(fw->calls("CloseEvent"), c.closes ? 1u : 0u) << c.service;
        EXPECT_EQ(fw->open_events(), 0u) << c.service;
    }
    use_firmware(simfw::firmware::standard());
    fw->system_table()->ConIn = nullptr;
    EFI_INPUT_KEY key;
    EXPECT_EQ(await_key_or_timer(1000, &key), EFI_UNSUPPORTED);
    // The missing console input is noticed before an event is created, so there is none to close.
    EXPECT_EQ(fw->calls("CreateEvent"), 0u);
}

// Every firmware call of the step failing in turn, with a request that
// reaches every kind of call: the step ends with the record filled and
// installed, or with nothing held.
TEST_F(Graphics, EveryCallFailingInTurn)
{
    const std::vector<gop_mode> modes = {vga, unqueryable(svga), xga, graphics_mode(800, 600, blt)};
    // Builds the same state for each run. The counts from the undisturbed run are only valid if
    // the later runs make the same calls in the same order up to the failure.
    auto set_up = [&](const char* request) {
        use_firmware(simfw::firmware::standard());
        video_request = {};
        output({vga}, 0);
        output(modes, 0, true);
        fw->press_key({0, u'k'}, 1000);
        parse_video_option(request);
    };
    // "list" reaches the events and the key; the other three reach the mode queries and the switch
    // by their separate routes.
    for (const char* request : {"list", "auto", "1024x768-rgb", "mode=2"}) {
        set_up(request);
        ASSERT_EQ(describe(), EFI_SUCCESS) << request;
        // A copy, because set_up destroys the firmware that did the counting.
        const std::map<std::string, unsigned> counts = fw->call_counts();
        for (const auto& [service, count] : counts) {
            for (unsigned nth = 1; nth <= count; ++nth) {
                for (EFI_STATUS status : {EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES}) {
                    set_up(request);
                    fw->fail(service, nth, status);
                    const std::string what =
                        std::string(request) + ": " + service + " call " + std::to_string(nth);
                    EFI_STATUS got = describe();
                    if (table_ != nullptr) {
                        EXPECT_EQ(got, EFI_SUCCESS) << what;
                        EXPECT_EQ(published()[0x0f], 0x70) << what;
                    }
                    simfw::ledger held = fw->outstanding();
                    // A block whose release the firmware refused still counts as outstanding
                    // although the stub tried to free it, so such blocks are taken out before
                    // counting.
                    for (const auto& [at, entry] : fw->refused_releases().pool) {
                        held.pool.erase(at);
                    }
                    EXPECT_EQ(held.pool.size(), table_ != nullptr ? 1u : 0u) << what << held;
                    EXPECT_EQ(fw->table(framebuffer_info_table_guid) != nullptr,
                              table_ != nullptr)
                        << what;
                    // Unless the firmware refused to close it.
                    EXPECT_EQ(fw->open_events(), service == "CloseEvent" ? 1u : 0u) << what;
                    // Whatever fails, the stub tries at most one switch.
                    EXPECT_LE(fw->calls("GraphicsSetMode"), 1u) << what;
                    // Checked inside the loop because the next set_up replaces the firmware, while
                    // TearDown sees only the last one.
                    for (const std::string& violation : fw->violations()) {
                        ADD_FAILURE() << what << ": " << violation;
                    }
                }
            }
        }
    }
}

}  // namespace
