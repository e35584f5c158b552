// The XZ decoder on the image's own work-area allocator and behind the
// image's wrapper: its three blocks lie one after the other in the 64 KiB
// area and stay within the decoder's published budget, it writes nothing in
// the area past them, an area too small for them is refused cleanly, and a
// stream made as the image's payload is made unpacks with its size word
// behind it.
#include "lib/xz/xz.h"
#include "lib/xz/xz_private.h"
#include "tests/host/xz_support.h"
#include "unpack/expand_xz.h"
#include "unpack/work_area.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace xz_test;

namespace {

// The work area above the image's stack, as the KLSZ entry publishes it.
constexpr std::size_t work_area_size = 0x10000;
// What the decoder's three blocks may take of it in all (the decoder state,
// the ARM filter state and the LZMA2 state): the image's published figure.
constexpr std::size_t decoder_budget = 29720;

alignas(8) std::uint8_t area[work_area_size];
std::vector<std::string> messages;

void record_message(const char* message)
{
    messages.emplace_back(message);
}

void reset_area(std::size_t size)
{
    work_area_start = reinterpret_cast<std::uintptr_t>(area);
    work_area_end = work_area_start + size;
    work_area_next = 0;
    work_area_live_count = 0;
}

std::uintptr_t address(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

// The bytes from the area's start to the end of the decoder's last block,
// as the allocator placed them.
std::size_t decoder_footprint()
{
    reset_area(sizeof area);
    xz_dec* decoder = xz_dec_init(XZ_SINGLE, 0);
    if (decoder == nullptr) {
        ADD_FAILURE() << "xz_dec_init refused the whole work area";
        return sizeof area;
    }
    const std::size_t used = work_area_next - work_area_start;
    xz_dec_end(decoder);
    return used;
}

TEST(XzWorkArea, BlocksLieInOrderWithinTheBudget)
{
    reset_area(sizeof area);
    xz_dec* decoder = xz_dec_init(XZ_SINGLE, 0);
    ASSERT_NE(decoder, nullptr);
    const std::uintptr_t start = address(area);
    const std::uintptr_t used_end = work_area_next;
    EXPECT_EQ(address(decoder), start);
    // Each block holds at least the structure placed in it, so none
    // overlaps the next.
    EXPECT_GE(address(decoder->bcj), start + sizeof(xz_dec));
    EXPECT_GE(address(decoder->lzma2), address(decoder->bcj) + sizeof(xz::bcj_state));
    EXPECT_GE(used_end, address(decoder->lzma2) + sizeof(xz::lzma2_state));
    EXPECT_LE(used_end - start, decoder_budget) << "the decoder outgrew its published budget";
    EXPECT_LT(used_end - start, work_area_size);
    EXPECT_EQ(work_area_live_count, 3);
    xz_dec_end(decoder);
    EXPECT_EQ(work_area_live_count, 0);
    EXPECT_EQ(work_area_next, work_area_start);
}

TEST(XzWorkArea, AnAreaOfTheBudgetHoldsTheDecoderAndASmallerOneIsRefused)
{
    // No block may end exactly at the area's end: the budget needs one more.
    reset_area(decoder_budget + 1);
    xz_dec* decoder = xz_dec_init(XZ_SINGLE, 0);
    ASSERT_NE(decoder, nullptr) << "the decoder does not fit its published budget";
    xz_dec_end(decoder);

    const std::size_t used = decoder_footprint();
    reset_area(used + 1);
    decoder = xz_dec_init(XZ_SINGLE, 0);
    ASSERT_NE(decoder, nullptr);
    xz_dec_end(decoder);

    // Short of the last block, short of the last byte: refused, and the
    // blocks it got are back.
    reset_area(used);
    EXPECT_EQ(xz_dec_init(XZ_SINGLE, 0), nullptr);
    EXPECT_EQ(work_area_live_count, 0) << "the blocks it got must be back";
    reset_area(used / 2);
    EXPECT_EQ(xz_dec_init(XZ_SINGLE, 0), nullptr);
    EXPECT_EQ(work_area_live_count, 0);
}

TEST(XzWorkArea, PayloadUnpacksThroughTheWrapper)
{
    // Made with the image's compression settings, the size word behind it.
    const bytes payload = read_file(fixture_path("payload.xz"));
    const bytes kernel = read_file(fixture_path("data-arm-1048576.bin"));
    ASSERT_EQ(get_le32(payload.data() + payload.size() - 4), kernel.size());
    // The block header of the image's payload: ARM filter, then LZMA2 with
    // a 32 MiB dictionary, no sizes.
    const bytes block_header(payload.begin() + 12, payload.begin() + 20);
    EXPECT_EQ(block_header, (bytes{0x02, 0x01, 0x07, 0x00, 0x21, 0x01, 0x1A, 0x00}));
    guarded_buffer input(payload.size());
    std::copy(payload.begin(), payload.end(), input.data);
    guarded_buffer output(kernel.size());

    // The whole area poisoned: what the decoder writes beyond its blocks
    // shows there.
    const std::size_t used = decoder_footprint();
    std::fill(std::begin(area), std::end(area), std::uint8_t{0xA5});
    reset_area(sizeof area);
    messages.clear();
    EXPECT_EQ(expand_xz_stream(input.data, static_cast<std::uint32_t>(input.size), output.data,
                               static_cast<std::uint32_t>(output.size), record_message),
              0);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(bytes(output.data, output.data + output.size) == kernel);
    EXPECT_EQ(work_area_live_count, 0);
    EXPECT_EQ(work_area_next, work_area_start);
    const auto written =
        std::find_if(area + used, std::end(area), [](std::uint8_t b) { return b != 0xA5; });
    EXPECT_EQ(written, std::end(area))
        << "written at work area offset 0x" << std::hex << (written - area) << ", blocks end at 0x"
        << used;

    // An area of the published budget is enough for the payload as well.
    reset_area(decoder_budget + 1);
    messages.clear();
    EXPECT_EQ(expand_xz_stream(input.data, static_cast<std::uint32_t>(input.size), output.data,
                               static_cast<std::uint32_t>(output.size), record_message),
              0);
    EXPECT_TRUE(messages.empty());
}

TEST(XzWorkArea, AStreamLongerThanItsRoomIsRefusedWithoutWritingPastIt)
{
    // The output ends right at an inaccessible page: one byte written past
    // the room the wrapper was given would fault.
    const bytes payload = read_file(fixture_path("payload.xz"));
    const bytes kernel = read_file(fixture_path("data-arm-1048576.bin"));
    guarded_buffer output(kernel.size() - 1);
    reset_area(sizeof area);
    messages.clear();
    EXPECT_EQ(expand_xz_stream(payload.data(), static_cast<std::uint32_t>(payload.size()),
                               output.data, static_cast<std::uint32_t>(output.size),
                               record_message),
              -1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "XZ-compressed data is corrupt");
    EXPECT_EQ(work_area_live_count, 0);
}

TEST(XzWorkArea, RefusedPayloadsReachTheCallback)
{
    const bytes payload = read_file(fixture_path("payload.xz"));
    struct refusal {
        const char* name;
        bytes input;
        const char* message;
    };
    bytes not_xz = payload;
    not_xz[0] = 0xFE;
    bytes damaged = payload;
    damaged[payload.size() / 2] ^= 0x01;
    bytes sha256 = read_file(fixture_path("check-sha256.xz"));
    const refusal refusals[] = {
        {"not xz", not_xz, "Input is not in the XZ format (wrong magic bytes)"},
        {"damaged", damaged, "XZ-compressed data is corrupt"},
        {"truncated", bytes(payload.begin(), payload.end() - 100), "XZ-compressed data is corrupt"},
        {"unsupported check", sha256,
         "Input was encoded with settings that are not supported by this XZ decoder"},
    };
    bytes output(16 << 20);
    for (const refusal& r : refusals) {
        reset_area(sizeof area);
        messages.clear();
        EXPECT_EQ(expand_xz_stream(r.input.data(), static_cast<std::uint32_t>(r.input.size()),
                                   output.data(), static_cast<std::uint32_t>(output.size()),
                                   record_message),
                  -1)
            << r.name;
        ASSERT_EQ(messages.size(), 1u) << r.name;
        EXPECT_EQ(messages[0], r.message) << r.name;
        EXPECT_EQ(work_area_live_count, 0) << r.name;
    }

    // A work area that cannot hold the decoder.
    reset_area(decoder_footprint());
    messages.clear();
    EXPECT_EQ(expand_xz_stream(payload.data(), static_cast<std::uint32_t>(payload.size()),
                               output.data(), static_cast<std::uint32_t>(output.size()),
                               record_message),
              -1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "XZ decompressor ran out of memory");
}

}  // namespace
