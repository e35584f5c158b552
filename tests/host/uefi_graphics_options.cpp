// The "video=efifb:" items and the channel-mask arithmetic.
#include <cstring>
#include <ostream>
#include <string>

#include "tests/host/uefi_fixture.h"
#include "uefi/graphics.h"
#include "uefi/options.h"

// Found by argument lookup: the record's type is global.
bool operator==(const video_request_record& a, const video_request_record& b)
{
    return a.request_kind == b.request_kind && a.wanted_mode_or_width == b.wanted_mode_or_width &&
           a.wanted_height == b.wanted_height && a.wanted_format == b.wanted_format &&
           a.wanted_depth == b.wanted_depth;
}

std::ostream& operator<<(std::ostream& os, const video_request_record& r)
{
    return os << "{kind " << r.request_kind << ", " << r.wanted_mode_or_width << ", "
              << r.wanted_height << ", format " << r.wanted_format << ", depth "
              << unsigned(r.wanted_depth) << "}";
}

namespace {

// Not a state the parser can leave: shows which fields an item wrote.
constexpr video_request_record marked = {9, 0xaaaa, 0xbbbb, 77, 0xcc};

struct item_case {
    const char* text;
    video_request_record after;
};

constexpr video_request_record mode_number(std::uint32_t n)
{
    return {1, n, 0xbbbb, 77, 0xcc};
}

constexpr video_request_record resolution(std::uint32_t w, std::uint32_t h, std::int32_t format,
                                          std::uint8_t depth)
{
    return {2, w, h, format, depth};
}

constexpr video_request_record kind_only(std::uint32_t kind)
{
    return {kind, 0xaaaa, 0xbbbb, 77, 0xcc};
}

const item_case item_cases[] = {
    // Nothing that fits.
    {"", marked},
    {",,,", marked},
    {"foo", marked},
    {"AUTO", marked},
    {"auto ", marked},
    {" auto", marked},
    {"autox", marked},
    {"lis", marked},
    {"listing", marked},
    // Words, the last fitting item deciding.
    {"auto", kind_only(3)},
    {"list", kind_only(4)},
    {"auto,list", kind_only(4)},
    {"list,auto", kind_only(3)},
    {"foo,auto", kind_only(3)},
    {",auto", kind_only(3)},
    {"auto,", kind_only(3)},
    {"auto,bar", kind_only(3)},
    // Mode numbers: base 0, nothing left over.
    {"mode=", mode_number(0)},
    {"mode=,", mode_number(0)},
    {"mode=5", mode_number(5)},
    {"mode=0x10", mode_number(16)},
    {"mode=0X1f", mode_number(31)},
    {"mode=010", mode_number(8)},
    {"mode=0", mode_number(0)},
    {"mode=4294967298", mode_number(2)},
    {"mode=08", marked},
    {"mode=0x", marked},
    {"mode=abc", marked},
    {"mode=3x", marked},
    {"mode= 3", marked},
    {"mode=-1", marked},
    {"Mode=3", marked},
    {"mode3", marked},
    // Resolutions.
    {"1024x768", resolution(1024, 768, -1, 0)},
    {"1024x768-rgb", resolution(1024, 768, 0, 0)},
    {"1024x768-bgr", resolution(1024, 768, 1, 0)},
    {"1024x768-24", resolution(1024, 768, -1, 24)},
    {"1024x768-280", resolution(1024, 768, -1, 24)},
    {"1024x768-0", resolution(1024, 768, -1, 0)},
    {"0x10", resolution(0, 10, -1, 0)},
    {"4294967297x2", resolution(1, 2, -1, 0)},
    {"1024X768", marked},
    {"1024x", marked},
    {"1024xx768", marked},
    {"x768", marked},
    {"1024x-768", marked},
    {"1024x768-", marked},
    {"1024x768-RGB", marked},
    {"1024x768-rgbx", marked},
    {"1024x768-rgb24", marked},
    {"1024x768-rgb-24", marked},
    {"1024x768-+24", marked},
    {"1024x768 ", marked},
    {"1024x768x", marked},
    {"0x10x20", marked},
    {"1024x0x10", marked},
    // Later items win whole for the fields they use, and leave the rest.
    {"1024x768,mode=2", {1, 2, 768, -1, 0}},
    {"mode=2,1024x768-bgr", resolution(1024, 768, 1, 0)},
    {"800x600-16,auto", {3, 800, 600, -1, 16}},
    {"800x600-bgr,1024X768", resolution(800, 600, 1, 0)},
    {"mode=1,mode=08", mode_number(1)},
};

class VideoItems : public StubTest {
protected:
    void SetUp() override
    {
        StubTest::SetUp();
        video_request = {};
    }
    void TearDown() override
    {
        video_request = {};
        StubTest::TearDown();
    }
};

TEST_F(VideoItems, EachFormAndWhatItWrites)
{
    for (const item_case& c : item_cases) {
        video_request = marked;
        parse_video_option(c.text);
        EXPECT_EQ(video_request, c.after) << '"' << c.text << '"';
    }
}

// The options parser hands over every "video" value that starts with
// "efifb:", in command-line order, as one list.
TEST_F(VideoItems, FromTheCommandLine)
{
    struct {
        const char* line;
        video_request_record after;
    } cases[] = {
        {"quiet", {}},
        {"video=efifb:", {}},
        {"video=efifb:1024x768 video=efifb:mode=2", {1, 2, 768, -1, 0}},
        {"video=efifb:list video=EFIFB:auto video=vesafb:auto", {4, 0, 0, 0, 0}},
        {"video=efifb:auto,junk video efifb:list", {3, 0, 0, 0, 0}},
        {"video=\"efifb:800x600-bgr\"", {2, 800, 600, 1, 0}},
    };
    for (const auto& c : cases) {
        video_request = {};
        ASSERT_EQ(interpret_command_line(c.line), EFI_SUCCESS) << c.line;
        EXPECT_EQ(video_request, c.after) << c.line;
    }
    EXPECT_TRUE(fw->outstanding().empty());
    EXPECT_TRUE(fw->console_calls().empty());
}

TEST(ChannelMasks, ShiftAndWidth)
{
    struct {
        std::uint32_t mask;
        std::uint8_t shift, width;
    } cases[] = {
        {0, 0, 0},           {0xff, 0, 8},         {0xff00, 8, 8},     {0xff0000, 16, 8},
        {0xff000000, 24, 8}, {0x80000000, 31, 1},  {0x1, 0, 1},        {0xffffffff, 0, 32},
        {0xf0, 4, 4},        {0x0101, 0, 9},       {0x7c00, 10, 5},    {0x80000001, 0, 32},
    };
    for (const auto& c : cases) {
        std::uint8_t shift = 0xee;
        std::uint8_t width = 0xee;
        mask_to_shift_width(c.mask, &shift, &width);
        EXPECT_EQ(shift, c.shift) << std::hex << c.mask;
        EXPECT_EQ(width, c.width) << std::hex << c.mask;
    }
}

TEST(ChannelMasks, PixelDepth)
{
    struct {
        std::int32_t format;
        EFI_PIXEL_BITMASK masks;
        std::uint8_t depth;
    } cases[] = {
        // Only the bit-mask format reads its masks.
        {0, {0, 0, 0, 0}, 32},
        {1, {0xff, 0, 0, 0}, 32},
        {3, {0, 0, 0, 0}, 32},
        {-7, {0, 0, 0, 0}, 32},
        {2, {0, 0, 0, 0}, 0},
        {2, {0xff0000, 0xff00, 0xff, 0}, 24},
        {2, {0xff0000, 0xff00, 0xff, 0xff000000}, 32},
        {2, {0xf800, 0x07e0, 0x001f, 0}, 16},
        {2, {0x7c00, 0x03e0, 0x001f, 0x8000}, 16},
        // The span, gaps counted: not the sum of the widths.
        {2, {0xff0000, 0xff00, 0xf, 0}, 24},
        {2, {0xf000, 0, 0xf, 0}, 16},
        {2, {0x80000000, 0, 0, 1}, 32},
        {2, {0, 0, 0, 0x100}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mask_pixel_depth(c.format, c.masks), c.depth)
            << c.format << " " << std::hex << c.masks.RedMask << " " << c.masks.GreenMask << " "
            << c.masks.BlueMask << " " << c.masks.ReservedMask;
    }
}

TEST(ChannelMasks, UsableFormatsReadSigned)
{
    for (std::int32_t format : {0, 1, 2, -1, INT32_MIN}) {
        EXPECT_TRUE(pixel_format_usable(format)) << format;
    }
    for (std::int32_t format : {3, 4, 100, INT32_MAX}) {
        EXPECT_FALSE(pixel_format_usable(format)) << format;
    }
}

}  // namespace
