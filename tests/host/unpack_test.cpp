// The work-area allocator and the XZ wrapper's result mapping. The wrapper
// runs here against a scripted decoder, so that every result the decoder
// can give reaches the mapping.
#include "lib/xz/xz.h"
#include "unpack/expand_xz.h"
#include "unpack/kernel_span.h"
#include "unpack/work_area.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct scripted_decoder {
    xz_ret result = XZ_STREAM_END;
    bool refuse_init = false;
    int live_decoders = 0;
    int ended_before_callback = -1;  // live decoders when the callback ran
    int crc_inits = 0;
    xz_buf seen{};
};
// Shared by the decoder functions below and the tests, since the decoder interface has no
// parameter through which to pass it. Each test that runs the wrapper resets it first.
scripted_decoder script;
std::vector<std::string> messages;

void record_message(const char* message)
{
    // Takes the number of live decoders at the moment of the message, which lets a test prove that
    // the release came first.
    script.ended_before_callback = script.live_decoders;
    messages.emplace_back(message);
}

// Larger than the 29,720 bytes that the three decoder blocks take. The alignment makes its start
// usable without rounding, so the offsets in the test are exact.
alignas(8) std::uint8_t area[0x10000];

void reset_area(std::uintptr_t start, std::uintptr_t end)
{
    work_area_start = start;
    work_area_end = end;
    // Zero makes the next request begin at the start, rounded up to four. The allocator's state is
    // global, so a test that skips this would continue from the previous one.
    work_area_next = 0;
    work_area_live_count = 0;
}

std::uintptr_t address(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

}  // namespace

extern "C" {
std::uint32_t xz_crc32_table[256];
void xz_crc32_init()
{
    ++script.crc_inits;
}
// Checks that the wrapper asks for single-call mode, in which no dictionary is allocated. The
// address of the script serves only as a non-null handle and is not read through.
xz_dec* xz_dec_init(xz_mode mode, std::uint32_t dict_max)
{
    EXPECT_EQ(mode, XZ_SINGLE);
    EXPECT_EQ(dict_max, 0u);
    if (script.refuse_init) {
        return nullptr;
    }
    ++script.live_decoders;
    return reinterpret_cast<xz_dec*>(&script);
}
xz_ret xz_dec_run(xz_dec*, xz_buf* buffer)
{
    // Copies the buffer as the wrapper filled it. The positions are not moved and no output is
    // written, so the wrapper's status can come only from the result.
    script.seen = *buffer;
    return script.result;
}
void xz_dec_end(xz_dec*)
{
    --script.live_decoders;
}
}

TEST(WorkArea, BlocksFollowEachOtherFromAFourAlignedStart)
{
    const auto start = address(area);
    reset_area(start, start + sizeof area);
    // The sizes are multiples of four, so the blocks touch: 1208 + 56 = 1264, and 1264 + 28456 =
    // 29720.
    void* decoder = work_area_alloc(1208);
    void* bcj = work_area_alloc(56);
    void* lzma2 = work_area_alloc(28456);
    EXPECT_EQ(address(decoder), start);
    EXPECT_EQ(address(bcj), start + 1208);
    EXPECT_EQ(address(lzma2), start + 1264);
    EXPECT_EQ(work_area_next, start + 29720);
    EXPECT_EQ(work_area_live_count, 3);
    // Blocks are not given back one by one. A release only lowers the live count, in whatever
    // order, and the position returns to the start when the count reaches zero.
    work_area_free(bcj);
    work_area_free(decoder);
    EXPECT_EQ(work_area_next, start + 29720) << "a release that leaves blocks out changes nothing";
    EXPECT_EQ(work_area_live_count, 1);
    work_area_free(lzma2);
    EXPECT_EQ(work_area_next, start) << "the last release frees the whole area";
    EXPECT_EQ(work_area_live_count, 0);
}

TEST(WorkArea, RequestsAreAlignedUpward)
{
    // The start is rounded up, and so is each later position. From 0x1001 the first block lies at
    // 0x1004, its 5 bytes end at 0x1009, and the next one begins at 0x100c. The addresses are made
    // up, which works because the allocator only computes with them.
    const std::uintptr_t cases[][3] = {
        // start, first request, where the second block lies
        {0x1001, 5, 0x1004 + 8},
        {0x1002, 0, 0x1004},
        {0x1003, 1, 0x1008},
        {0x1004, 3, 0x1008},
    };
    for (const auto& c : cases) {
        reset_area(c[0], c[0] + 0x1000);
        EXPECT_EQ(address(work_area_alloc(static_cast<std::int32_t>(c[1]))), (c[0] + 3) & ~3u);
        EXPECT_EQ(address(work_area_alloc(1)), c[2]) << std::hex << c[0];
    }
}

TEST(WorkArea, ZeroBytesIsALiveBlockAtTheCurrentPosition)
{
    reset_area(0x2000, 0x3000);
    EXPECT_EQ(address(work_area_alloc(10)), 0x2000u);
    // The first block ends at 0x200a, which rounds up to 0x200c. The empty block counts as live
    // and therefore needs its own release.
    EXPECT_EQ(address(work_area_alloc(0)), 0x200cu);
    EXPECT_EQ(work_area_live_count, 2);
}

TEST(WorkArea, NegativeRequestChangesNothing)
{
    reset_area(0x2000, 0x3000);
    work_area_alloc(8);
    // A negative size is refused before the position moves, unlike a request that is too large,
    // which moves it.
    EXPECT_EQ(work_area_alloc(-1), nullptr);
    EXPECT_EQ(work_area_next, 0x2008u);
    EXPECT_EQ(work_area_live_count, 1);
}

TEST(WorkArea, ABlockEndingAtTheEndIsRefusedAndSoIsEverythingAfter)
{
    reset_area(0x2000, 0x3000);
    // A block must end below the end address: 0x2fff is accepted and 0x3000 is not. After the
    // refusal the position stays at the end, so even an empty request fails, and none of these
    // counts as live.
    EXPECT_EQ(address(work_area_alloc(0xfff)), 0x2000u) << "one byte short of the end fits";
    reset_area(0x2000, 0x3000);
    EXPECT_EQ(work_area_alloc(0x1000), nullptr);
    EXPECT_EQ(work_area_next, 0x3000u) << "a refused request still moves the pointer";
    EXPECT_EQ(work_area_alloc(0), nullptr);
    EXPECT_EQ(work_area_alloc(1), nullptr);
    EXPECT_EQ(work_area_live_count, 0);
}

TEST(WorkArea, EndZeroBoundsNothing)
{
    // An end of zero switches the upper bound off, so the largest signed request succeeds. The
    // memory is not touched.
    reset_area(0x10000, 0);
    EXPECT_EQ(address(work_area_alloc(0x7fffffff)), 0x10000u);
    EXPECT_EQ(work_area_live_count, 1);
}

TEST(WorkArea, ABlockThatWouldWrapPastTheTopIsRefused)
{
    // 0xfffff000 + 0x2000 passes 4 GiB. This is refused although an end of zero sets no bound,
    // because the wrapped end would lie below the start.
    reset_area(0xfffff000, 0);
    EXPECT_EQ(work_area_alloc(0x2000), nullptr);
    EXPECT_EQ(work_area_live_count, 0);
}

TEST(WorkArea, TooSmallForTheDecoderBlocks)
{
    // 29,720 bytes from a 4-aligned start: the last block would end exactly
    // at the end, so it is refused.
    reset_area(0x4000, 0x4000 + 29720);
    EXPECT_NE(work_area_alloc(1208), nullptr);
    EXPECT_NE(work_area_alloc(56), nullptr);
    EXPECT_EQ(work_area_alloc(28456), nullptr);
}

TEST(ExpandXz, MapsEveryDecoderResultToItsMessage)
{
    const char* corrupt = "XZ-compressed data is corrupt";
    const char* bug = "Bug in the XZ decompressor";
    // Success is XZ_STREAM_END alone; XZ_OK counts as a bug because a single call has to finish
    // the stream. A full or truncated buffer reads as corrupt data, and values outside the
    // enumeration, such as 9 and -1, take the default message.
    const struct {
        int result;
        const char* message;  // nullptr: success
    } cases[] = {
        {XZ_OK, bug},
        {XZ_STREAM_END, nullptr},
        {XZ_UNSUPPORTED_CHECK, bug},
        {XZ_MEM_ERROR, "XZ decompressor ran out of memory"},
        {XZ_MEMLIMIT_ERROR, bug},
        {XZ_FORMAT_ERROR, "Input is not in the XZ format (wrong magic bytes)"},
        {XZ_OPTIONS_ERROR,
         "Input was encoded with settings that are not supported by this XZ decoder"},
        {XZ_DATA_ERROR, corrupt},
        {XZ_BUF_ERROR, corrupt},
        {9, bug},
        {-1, bug},
    };
    for (const auto& c : cases) {
        script = {};
        script.result = static_cast<xz_ret>(c.result);
        messages.clear();
        std::uint8_t input[8] = {};
        std::uint8_t output[8];
        const std::int32_t status = expand_xz_stream(input, sizeof input, output, sizeof output, record_message);
        // The decoder must be released on each path, whether it succeeded or failed.
        EXPECT_EQ(script.live_decoders, 0) << "decoder not released, result " << c.result;
        EXPECT_EQ(script.crc_inits, 1);
        if (c.message == nullptr) {
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(messages.empty());
        } else {
            EXPECT_EQ(status, -1) << c.result;
            ASSERT_EQ(messages.size(), 1u) << c.result;
            EXPECT_EQ(messages[0], c.message);
            // The wrapper has to call xz_dec_end before it reports, so the callback must have seen
            // no live decoder.
            EXPECT_EQ(script.ended_before_callback, 0) << "callback ran before the release";
        }
    }
}

TEST(ExpandXz, HandsTheWholeInputAndTheBoundedOutputInOneCall)
{
    script = {};
    // The two sizes differ, 37 and 4, so that swapped arguments would show.
    std::uint8_t input[37] = {};
    std::uint8_t output[4];
    EXPECT_EQ(expand_xz_stream(input, sizeof input, output, sizeof output, record_message), 0);
    EXPECT_EQ(script.seen.in, input);
    EXPECT_EQ(script.seen.in_pos, 0u);
    EXPECT_EQ(script.seen.in_size, sizeof input);
    EXPECT_EQ(script.seen.out, output);
    EXPECT_EQ(script.seen.out_pos, 0u);
    EXPECT_EQ(script.seen.out_size, sizeof output);
}

TEST(ExpandXz, DecoderWithoutMemory)
{
    script = {};
    script.refuse_init = true;
    messages.clear();
    std::uint8_t input[4] = {};
    std::uint8_t output[4];
    // With no decoder created, the message is the same as for XZ_MEM_ERROR, and it is given once.
    EXPECT_EQ(expand_xz_stream(input, sizeof input, output, sizeof output, record_message), -1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "XZ decompressor ran out of memory");
}

TEST(KernelSpan, EndsBelow4GibWithoutWrapping)
{
    // The sum of address and size must fit 32 bits: 0x40008000 + 0xbfff7fff is 0xffffffff and
    // fits, while one byte more gives 2^32. An address of 0xffffc000 leaves room for 0x3fff bytes
    // in the same way.
    const struct {
        std::uint32_t kernel;
        std::uint32_t size;
        bool fits;
    } cases[] = {
        {0x40008000, 0x014942cc, true},
        {0x40008000, 0xbfff7fff, true},   // last byte at 0xffffffff
        {0x40008000, 0xbfff8000, false},  // the end would read as 0
        {0x40008000, 0xc0000000, false},  // the end would read as 0x8000
        {0x40008000, 0xffffffff, false},
        {0x00008000, 0xffff7fff, true},
        {0x00000000, 0xffffffff, true},
        {0xffffc000, 0x00000000, true},
        {0xffffc000, 0x00003fff, true},
        {0xffffc000, 0x00004000, false},
        {0xffffffff, 0x00000001, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kernel_ends_below_4g(c.kernel, c.size), c.fits)
            << std::hex << "kernel " << c.kernel << " size " << c.size;
    }
}
