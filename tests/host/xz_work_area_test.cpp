// The XZ decoder on the image's own work-area allocator and behind the
// image's wrapper: its three blocks lie one after the other in the 64 KiB
// area, an area too small for them is refused cleanly, and a stream made
// as the image's payload is made unpacks with its size word behind it.
#include "lib/xz/xz.h"
#include "lib/xz/xz_private.h"
#include "tests/host/xz_support.h"
#include "unpack/expand_xz.h"
#include "unpack/work_area.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace xz_test;

namespace {

alignas(8) std::uint8_t area[0x10000];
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

constexpr std::size_t total = sizeof(xz_dec) + sizeof(xz::bcj_state) + sizeof(xz::lzma2_state);

TEST(XzWorkArea, BlocksLieInOrderFromTheAreaStart)
{
    static_assert(sizeof(xz_dec) % 4 == 0 && sizeof(xz::bcj_state) % 4 == 0);
    reset_area(sizeof area);
    xz_dec* decoder = xz_dec_init(XZ_SINGLE, 0);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(address(decoder), address(area));
    EXPECT_EQ(address(decoder->bcj), address(area) + sizeof(xz_dec));
    EXPECT_EQ(address(decoder->lzma2), address(area) + sizeof(xz_dec) + sizeof(xz::bcj_state));
    EXPECT_EQ(work_area_next, address(area) + total);
    EXPECT_EQ(work_area_live_count, 3);
    xz_dec_end(decoder);
    EXPECT_EQ(work_area_live_count, 0);
    EXPECT_EQ(work_area_next, work_area_start);
}

TEST(XzWorkArea, SmallestAreaThatHoldsTheBlocks)
{
    // No block may end exactly at the area's end.
    reset_area(total + 1);
    xz_dec* decoder = xz_dec_init(XZ_SINGLE, 0);
    ASSERT_NE(decoder, nullptr);
    xz_dec_end(decoder);

    reset_area(total);
    EXPECT_EQ(xz_dec_init(XZ_SINGLE, 0), nullptr);
    EXPECT_EQ(work_area_live_count, 0) << "the blocks it got must be back";

    reset_area(sizeof(xz_dec) + sizeof(xz::bcj_state));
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

    reset_area(sizeof area);
    messages.clear();
    EXPECT_EQ(expand_xz_stream(input.data, static_cast<std::uint32_t>(input.size), output.data,
                               static_cast<std::uint32_t>(output.size), record_message),
              0);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(bytes(output.data, output.data + output.size) == kernel);
    EXPECT_EQ(work_area_live_count, 0);
    EXPECT_EQ(work_area_next, work_area_start);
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
    reset_area(total);
    messages.clear();
    EXPECT_EQ(expand_xz_stream(payload.data(), static_cast<std::uint32_t>(payload.size()),
                               output.data(), static_cast<std::uint32_t>(output.size()),
                               record_message),
              -1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "XZ decompressor ran out of memory");
}

}  // namespace
