// The image's string and memory routines, built -m32 under host names,
// against the C library's and against tables of expected results: at every
// alignment of source and destination, with guard bytes around each
// destination, with data that ends at an unmapped page so that a read past
// a bound faults, and with alignment checking on so that an unaligned
// access faults.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "tests/host/string_names.h"
#include "lib/string/string.h"
#define DROVI_STRING_NAMES_OFF
#include "tests/host/string_names.h"

namespace {

using namespace std::string_view_literals;

constexpr std::size_t max_length = 70;
// Eight offsets give every pairing of word alignments, twice over.
constexpr std::size_t max_offset = 7;
constexpr std::size_t guard = 16;
// Room for the longest run at the highest offset, guards on both sides, and
// the overlapping moves, which use up to 15 bytes of offset.
using Arena = std::array<unsigned char, guard + 16 + max_length + guard>;

// No period that matches the word size, and every few bytes one of those
// that the sign and NUL rules are about.
Arena patterned(unsigned seed)
{
    constexpr unsigned char notable[] = {0x00, 0x80, 0xff, 0x7f, 0x01};
    Arena a{};
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = i % 5 == 0 ? notable[(i / 5 + seed) % 5]
                          : static_cast<unsigned char>(i * 37 + seed * 101 + 11);
    }
    return a;
}

::testing::AssertionResult same_bytes(const Arena& got, const Arena& want)
{
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            return ::testing::AssertionFailure()
                   << "first difference at arena byte " << i << " (the run starts at " << guard << " + offset)"
                   << ": got 0x" << std::hex << int{got[i]} << ", want 0x" << int{want[i]};
        }
    }
    return ::testing::AssertionSuccess();
}

int sign(int value)
{
    return (value > 0) - (value < 0);
}

// Pointer result as an offset from the start, -1 for none.
std::ptrdiff_t offset_of(const void* found, const void* start)
{
    return found == nullptr ? -1 : static_cast<const char*>(found) - static_cast<const char*>(start);
}

// With EFLAGS.AC set an x86 faults on an unaligned access (the host kernel sets
// CR0.AM), as the image's processors do with the MMU off. Only the image's
// routines run with it set: the C library's own do unaligned accesses.
template <auto routine, typename... Args>
auto strict(Args... args)
{
    asm volatile("pushfl\n\torl $0x40000, (%%esp)\n\tpopfl" ::: "memory", "cc");
    const auto result = routine(args...);
    asm volatile("pushfl\n\tandl $~0x40000, (%%esp)\n\tpopfl" ::: "memory", "cc");
    return result;
}

using CopyRoutine = void* (*)(void*, const void*, std::size_t);
struct CopyRoutineCase {
    const char* name;
    CopyRoutine ours;
};
constexpr CopyRoutineCase copy_routines[] = {
    {"memcpy", strict<drovi_memcpy, void*, const void*, std::size_t>},
    {"memmove", strict<drovi_memmove, void*, const void*, std::size_t>},
};

TEST(StringCopy, SeparateBuffersAtEveryAlignmentAndLength)
{
    const Arena source = patterned(1);
    for (const auto& routine : copy_routines) {
        for (std::size_t from = 0; from <= max_offset; ++from) {
            for (std::size_t to = 0; to <= max_offset; ++to) {
                for (std::size_t n = 0; n <= max_length; ++n) {
                    Arena dest = patterned(2);
                    Arena want = dest;
                    std::memcpy(want.data() + guard + to, source.data() + guard + from, n);
                    void* result = routine.ours(dest.data() + guard + to, source.data() + guard + from, n);
                    const auto where = ::testing::Message()
                                       << routine.name << " from offset " << from << " to offset " << to
                                       << ", " << n << " bytes";
                    ASSERT_EQ(result, dest.data() + guard + to) << where;
                    ASSERT_TRUE(same_bytes(dest, want)) << where;
                }
            }
        }
    }
}

// Every distance up to 15 bytes in both directions, so that word-aligned
// pairs overlap by less than a word as well as by many.
TEST(StringMemmove, OverlappingBothWaysAtEveryAlignmentAndLength)
{
    for (std::size_t from = 0; from < 16; ++from) {
        for (std::size_t to = 0; to < 16; ++to) {
            for (std::size_t n = 0; n <= max_length; ++n) {
                Arena buffer = patterned(3);
                Arena want = buffer;
                std::memmove(want.data() + guard + to, want.data() + guard + from, n);
                void* result = strict<drovi_memmove>(buffer.data() + guard + to, buffer.data() + guard + from, n);
                const auto where = ::testing::Message()
                                   << "from offset " << from << " to offset " << to << ", " << n << " bytes";
                ASSERT_EQ(result, buffer.data() + guard + to) << where;
                ASSERT_TRUE(same_bytes(buffer, want)) << where;
            }
        }
    }
}

// The fill byte is c converted to unsigned char.
struct ByteValue {
    int c;
    unsigned char byte;
};
constexpr ByteValue fill_values[] = {
    {0x00, 0x00}, {0x5a, 0x5a}, {0x80, 0x80}, {0xff, 0xff},   {-1, 0xff},
    {-128, 0x80}, {0x100, 0x00}, {0x1a5, 0xa5}, {0x7fffff01, 0x01},
};

TEST(StringMemset, EveryAlignmentLengthAndValue)
{
    for (const auto& value : fill_values) {
        for (std::size_t to = 0; to <= max_offset; ++to) {
            for (std::size_t n = 0; n <= max_length; ++n) {
                Arena dest = patterned(4);
                Arena want = dest;
                std::fill_n(want.begin() + guard + to, n, value.byte);
                void* result = strict<drovi_memset>(dest.data() + guard + to, value.c, n);
                const auto where = ::testing::Message()
                                   << "c " << value.c << " at offset " << to << ", " << n << " bytes";
                ASSERT_EQ(result, dest.data() + guard + to) << where;
                ASSERT_TRUE(same_bytes(dest, want)) << where;
            }
        }
    }
}

// The first differing pair decides, by unsigned value.
struct BytePair {
    unsigned char a;
    unsigned char b;
    int order;
};
constexpr BytePair differing_pairs[] = {
    {0x00, 0x01, -1}, {0x7f, 0x80, -1}, {0x80, 0x7f, 1}, {0xff, 0x00, 1}, {0x01, 0xfe, -1},
};

TEST(StringMemcmp, EveryAlignmentLengthAndPlaceOfDifference)
{
    constexpr std::size_t longest = 40;
    for (std::size_t offset_a = 0; offset_a <= max_offset; ++offset_a) {
        for (std::size_t offset_b = 0; offset_b <= max_offset; ++offset_b) {
            for (std::size_t n = 0; n <= longest; ++n) {
                Arena a = patterned(5);
                Arena b{};
                unsigned char* x = a.data() + guard + offset_a;
                unsigned char* y = b.data() + guard + offset_b;
                std::memcpy(y, x, n);
                // Beyond the count the two differ; that must not count.
                x[n] = 0x00;
                y[n] = 0xff;
                EXPECT_EQ(strict<drovi_memcmp>(x, y, n), 0) << "offsets " << offset_a << "/" << offset_b << ", " << n;
                for (std::size_t at = 0; at < n; ++at) {
                    for (const auto& pair : differing_pairs) {
                        const unsigned char keep_x = x[at];
                        const unsigned char keep_y = y[at];
                        x[at] = pair.a;
                        y[at] = pair.b;
                        const auto where = ::testing::Message()
                                           << "offsets " << offset_a << "/" << offset_b << ", " << n
                                           << " bytes, 0x" << std::hex << int{pair.a} << " against 0x"
                                           << int{pair.b} << std::dec << " at " << at;
                        ASSERT_EQ(strict<drovi_memcmp>(x, y, n), pair.order) << where;
                        ASSERT_EQ(sign(std::memcmp(x, y, n)), pair.order) << where;
                        x[at] = keep_x;
                        y[at] = keep_y;
                    }
                }
            }
        }
    }
}

constexpr ByteValue search_values[] = {
    {0x00, 0x00}, {0x41, 0x41}, {0x80, 0x80}, {0x180, 0x80}, {-128, 0x80}, {0xff, 0xff}, {-1, 0xff}, {0x100, 0x00},
};

TEST(StringMemchr, FirstMatchWithinCountAtEveryAlignment)
{
    for (const auto& value : search_values) {
        Arena clean = patterned(6);
        for (auto& byte : clean) {
            if (byte == value.byte) {
                byte ^= 0x5a;
            }
        }
        for (std::size_t offset = 0; offset <= max_offset; ++offset) {
            for (std::size_t n = 0; n <= max_length; ++n) {
                for (std::ptrdiff_t at = -1; at < static_cast<std::ptrdiff_t>(n); ++at) {
                    Arena buffer = clean;
                    unsigned char* start = buffer.data() + guard + offset;
                    // One just past the count, which must not be found, and
                    // one behind the first, which must not win.
                    start[n] = value.byte;
                    if (at >= 0) {
                        start[at] = value.byte;
                        start[std::min<std::size_t>(at + 2, n)] = value.byte;
                    }
                    const auto where = ::testing::Message()
                                       << "c " << value.c << " at offset " << offset << ", " << n
                                       << " bytes, placed at " << at;
                    ASSERT_EQ(offset_of(strict<drovi_memchr>(start, value.c, n), start), at) << where;
                    ASSERT_EQ(offset_of(std::memchr(start, value.c, n), start), at) << where;
                }
            }
        }
    }
}

TEST(StringLength, EveryAlignmentLengthAndLimit)
{
    constexpr std::size_t no_limit = std::numeric_limits<std::size_t>::max();
    for (std::size_t offset = 0; offset <= max_offset; ++offset) {
        for (std::size_t length = 0; length <= max_length; ++length) {
            Arena buffer = patterned(7);
            char* text = reinterpret_cast<char*>(buffer.data() + guard + offset);
            for (std::size_t i = 0; i < length; ++i) {
                if (text[i] == '\0') {
                    text[i] = static_cast<char>(0x80 | i);
                }
            }
            text[length] = '\0';
            const auto where = ::testing::Message() << "offset " << offset << ", length " << length;
            ASSERT_EQ(strict<drovi_strlen>(text), length) << where;
            const std::size_t limits[] = {0, length == 0 ? 0 : length - 1, length, length + 1, no_limit};
            for (const std::size_t limit : limits) {
                ASSERT_EQ(strict<drovi_strnlen>(text, limit), std::min(length, limit)) << where << ", limit " << limit;
            }
        }
    }
}

// strcmp, and strncmp with the count n: -1, 0 or 1 by unsigned byte order.
struct CompareCase {
    std::string_view a;
    std::string_view b;
    std::size_t n;
    int by_count;
    int whole;
};
constexpr std::size_t no_count = std::numeric_limits<std::size_t>::max();
constexpr CompareCase compare_cases[] = {
    {""sv, ""sv, 0, 0, 0},
    {""sv, ""sv, 5, 0, 0},
    {"abc"sv, "abc"sv, 3, 0, 0},
    {"abc"sv, "abc"sv, no_count, 0, 0},
    {"abc"sv, "abd"sv, 3, -1, -1},
    {"abd"sv, "abc"sv, 3, 1, 1},
    {"abc"sv, "abd"sv, 2, 0, -1},
    {"zz"sv, "a"sv, 0, 0, 1},
    {"ab"sv, "abc"sv, 3, -1, -1},
    {"abc"sv, "ab"sv, 3, 1, 1},
    {"abc"sv, "ab"sv, 2, 0, 1},
    {"\x01"sv, ""sv, 1, 1, 1},
    {""sv, "\xff"sv, 1, -1, -1},
    {"\x80"sv, "\x7f"sv, 1, 1, 1},
    {"\x7f"sv, "\x80"sv, 1, -1, -1},
    {"a\x80\xff"sv, "a\x80\xff"sv, 3, 0, 0},
    {"\x80" "a"sv, "\x80" "b"sv, 2, -1, -1},
    {"\xff"sv, "a"sv, 4, 1, 1},
    {"a"sv, "\xff"sv, 4, -1, -1},
    // A large difference still gives 1.
    {"zzzz\xff"sv, "zzzz\x01"sv, 5, 1, 1},
    // Comparison ends at a common NUL, whatever follows it.
    {"ab\0x"sv, "ab\0y"sv, 4, 0, 0},
    {"ab\0x"sv, "ab\0y"sv, no_count, 0, 0},
    {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789a"sv,
     "0123456789abcdef0123456789abcdef0123456789abcdef0123456789b"sv, 60, -1, -1},
    {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789a"sv,
     "0123456789abcdef0123456789abcdef0123456789abcdef0123456789b"sv, 58, 0, -1},
};

// Places a text, with its NUL, at the given offset of an arena.
char* place(Arena& arena, std::size_t offset, std::string_view text)
{
    char* start = reinterpret_cast<char*>(arena.data() + guard + offset);
    std::memcpy(start, text.data(), text.size());
    start[text.size()] = '\0';
    return start;
}

TEST(StringCompare, TableAtEveryAlignment)
{
    for (const auto& c : compare_cases) {
        for (std::size_t offset_a = 0; offset_a <= max_offset; ++offset_a) {
            for (std::size_t offset_b = 0; offset_b <= max_offset; ++offset_b) {
                Arena arena_a = patterned(8);
                Arena arena_b = patterned(9);
                const char* a = place(arena_a, offset_a, c.a);
                const char* b = place(arena_b, offset_b, c.b);
                const auto where = ::testing::Message() << "\"" << ::testing::PrintToString(std::string(c.a))
                                                        << "\" against " << ::testing::PrintToString(std::string(c.b))
                                                        << ", offsets " << offset_a << "/" << offset_b;
                ASSERT_EQ(strict<drovi_strcmp>(a, b), c.whole) << where;
                ASSERT_EQ(sign(std::strcmp(a, b)), c.whole) << where;
                ASSERT_EQ(strict<drovi_strncmp>(a, b, c.n), c.by_count) << where << ", n " << c.n;
                ASSERT_EQ(sign(std::strncmp(a, b, c.n)), c.by_count) << where << ", n " << c.n;
            }
        }
    }
}

// Texts end at their first NUL; found is the offset of the first match.
struct SearchCase {
    std::string_view haystack;
    std::string_view needle;
    std::ptrdiff_t found;
};
constexpr SearchCase search_cases[] = {
    {""sv, ""sv, 0},
    {"abc"sv, ""sv, 0},
    {""sv, "a"sv, -1},
    {"abc"sv, "abcd"sv, -1},
    {"ab"sv, "abc"sv, -1},
    {"abc"sv, "abc"sv, 0},
    {"abc"sv, "c"sv, 2},
    {"abc"sv, "d"sv, -1},
    {"abc"sv, "bd"sv, -1},
    {"abcabc"sv, "ca"sv, 2},
    {"abcabc"sv, "bc"sv, 1},
    {"aaab"sv, "aab"sv, 1},
    {"abababc"sv, "ababc"sv, 2},
    {"x\x80\xffy"sv, "\x80\xff"sv, 1},
    {"x\x80\xffy"sv, "\x80\xfe"sv, -1},
    {"ab\0cd"sv, "cd"sv, -1},
    {"abcd"sv, "cd\0x"sv, 2},
    {"root=/dev/vda console=ttyAMA0"sv, "console="sv, 14},
};

TEST(StringStrstr, TableAtEveryAlignment)
{
    for (const auto& c : search_cases) {
        for (std::size_t offset_h = 0; offset_h <= max_offset; ++offset_h) {
            for (std::size_t offset_n = 0; offset_n <= max_offset; ++offset_n) {
                Arena arena_h = patterned(10);
                Arena arena_n = patterned(11);
                const char* haystack = place(arena_h, offset_h, c.haystack);
                const char* needle = place(arena_n, offset_n, c.needle);
                const auto where = ::testing::Message()
                                   << ::testing::PrintToString(std::string(c.needle)) << " in "
                                   << ::testing::PrintToString(std::string(c.haystack)) << ", offsets " << offset_h
                                   << "/" << offset_n;
                ASSERT_EQ(offset_of(strict<drovi_strstr>(haystack, needle), haystack), c.found) << where;
                ASSERT_EQ(offset_of(std::strstr(haystack, needle), haystack), c.found) << where;
            }
        }
    }
}

// c is converted to char; 0 finds the terminating NUL.
struct LastCase {
    std::string_view text;
    int c;
    std::ptrdiff_t found;
};
constexpr LastCase last_cases[] = {
    {""sv, 0, 0},
    {""sv, 'a', -1},
    {"abc"sv, 0, 3},
    {"abc"sv, 'd', -1},
    {"abcabc"sv, 'b', 4},
    {"abc"sv, 'a', 0},
    {"abc"sv, 'a' + 0x100, 0},
    {"a\x80" "b\x80" "c"sv, 0x80, 3},
    {"a\x80" "b\x80" "c"sv, -128, 3},
    {"a\x80" "b\x80" "c"sv, 0x180, 3},
    {"\xff"sv, -1, 0},
    {"\xff"sv, 0xff, 0},
    {"ab\0b"sv, 'b', 1},
};

TEST(StringStrrchr, TableAtEveryAlignment)
{
    for (const auto& c : last_cases) {
        for (std::size_t offset = 0; offset <= max_offset; ++offset) {
            Arena arena = patterned(12);
            const char* text = place(arena, offset, c.text);
            const auto where = ::testing::Message()
                               << "c " << c.c << " in " << ::testing::PrintToString(std::string(c.text))
                               << ", offset " << offset;
            ASSERT_EQ(offset_of(strict<drovi_strrchr>(text, c.c), text), c.found) << where;
            ASSERT_EQ(offset_of(std::strrchr(text, c.c), text), c.found) << where;
        }
    }
}

// Two readable pages, each with an unmapped page after it: data placed to
// end at a page end faults if a routine reads or writes one byte beyond it.
class StringFenced : public ::testing::Test {
protected:
    void SetUp() override
    {
        page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* map = mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(map, MAP_FAILED);
        base = static_cast<unsigned char*>(map);
        ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
        ASSERT_EQ(mprotect(base + 3 * page, page, PROT_NONE), 0);
        // No NUL anywhere, and bytes of both signs.
        for (std::size_t i = 0; i < page; ++i) {
            base[i] = base[2 * page + i] = static_cast<unsigned char>(i % 2 == 0 ? 'x' : 0xc3);
        }
    }
    void TearDown() override
    {
        if (base != nullptr) {
            munmap(base, 4 * page);
        }
    }
    unsigned char* end_a() const { return base + page; }
    unsigned char* end_b() const { return base + 3 * page; }

    std::size_t page = 0;
    unsigned char* base = nullptr;
};

TEST_F(StringFenced, BoundedRoutinesReadNoFurtherThanTheirCount)
{
    for (std::size_t n = 0; n <= max_length; ++n) {
        const unsigned char* a = end_a() - n;
        const unsigned char* b = end_b() - n;
        const char* text_a = reinterpret_cast<const char*>(a);
        const char* text_b = reinterpret_cast<const char*>(b);
        EXPECT_EQ(strict<drovi_strnlen>(text_a, n), n);
        EXPECT_EQ(strict<drovi_memchr>(a, 0, n), nullptr);
        EXPECT_EQ(strict<drovi_memcmp>(a, b, n), 0);
        EXPECT_EQ(strict<drovi_strncmp>(text_a, text_b, n), 0);
    }
}

TEST_F(StringFenced, CopiesAndFillsStayWithinTheirCount)
{
    for (std::size_t n = 0; n <= max_length; ++n) {
        for (std::size_t back = 0; back <= max_offset; ++back) {
            // Both ends at the fence, and the destination a little below the
            // source in one page, so that memmove overlaps as well.
            unsigned char* dest = end_a() - n;
            const unsigned char* source = end_b() - n;
            EXPECT_EQ(strict<drovi_memcpy>(dest, source, n), dest);
            EXPECT_EQ(strict<drovi_memmove>(dest, source, n), dest);
            EXPECT_EQ(strict<drovi_memmove>(dest - back, dest, n), dest - back);
            EXPECT_EQ(strict<drovi_memmove>(dest, dest - back, n), dest);
            EXPECT_EQ(strict<drovi_memset>(dest, 0x5a, n), dest);
        }
    }
}

TEST_F(StringFenced, TextRoutinesStopAtTheTerminator)
{
    // "ab" with its NUL as the page's last byte, then a longer needle.
    char* text = reinterpret_cast<char*>(end_a() - 3);
    std::memcpy(text, "ab", 3);
    char* needle = reinterpret_cast<char*>(end_b() - 8);
    std::memcpy(needle, "abcdefg", 8);
    EXPECT_EQ(strict<drovi_strlen>(text), 2u);
    EXPECT_EQ(strict<drovi_strnlen>(text, no_count), 2u);
    EXPECT_EQ(strict<drovi_strcmp>(text, needle), -1);
    EXPECT_EQ(strict<drovi_strncmp>(text, needle, no_count), -1);
    EXPECT_EQ(strict<drovi_strstr>(text, needle), nullptr);
    EXPECT_EQ(strict<drovi_strstr>(text, "b"), text + 1);
    EXPECT_EQ(strict<drovi_strrchr>(text, 'a'), text);
    EXPECT_EQ(strict<drovi_strrchr>(text, 0), text + 2);
}

}  // namespace
