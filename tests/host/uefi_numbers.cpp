// The numeric option readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/uefi_fixture.h"
#include "uefi/numbers.h"

namespace {

struct read_case {
    const char* text;
    int base;
    unsigned long long value;
    std::size_t end;  // offset of the first byte not used
};

const std::vector<read_case> strtoull_cases = {
    {"0x1f", 0, 31, 4},
    {"0xg", 0, 0, 1},
    {"0X1F", 0, 31, 4},
    {"017", 0, 15, 3},
    {"08", 0, 0, 1},
    {" 5", 0, 0, 0},
    {"+5", 0, 0, 0},
    {"-5", 0, 0, 0},
    {"", 0, 0, 0},
    {"123abc", 0, 123, 3},
    {"0x", 16, 0, 2},
    {"0xz", 16, 0, 2},
    {"ff", 16, 255, 2},
    {"0x10", 16, 16, 4},
    {"FfG", 16, 255, 2},
    {"777", 8, 511, 3},
    {"78", 8, 7, 1},
    {"99", 10, 99, 2},
    {"ABC", 10, 0, 0},
    {"z", 36, 0, 0},  // only hexadecimal letters are digits
    {"18446744073709551615", 10, 18446744073709551615ull, 20},
    {"18446744073709551616", 10, 0, 20},  // wraps without a test
    {"0x10000000000000001", 0, 1, 19},
};

TEST(Numbers, Strtoull)
{
    for (const read_case& c : strtoull_cases) {
        char* end = nullptr;
        EXPECT_EQ(strtoull(c.text, &end, c.base), c.value) << c.text << " base " << c.base;
        EXPECT_EQ(end, c.text + c.end) << c.text << " base " << c.base;
        EXPECT_EQ(strtoull(c.text, nullptr, c.base), c.value);
    }
}

TEST(Numbers, ParseSignedNumber)
{
    struct {
        const char* text;
        std::int32_t value;
        std::size_t end;
    } cases[] = {{"-12", -12, 3}, {"12", 12, 2}, {"-0x10", -16, 5}, {"-", 0, 1},
                 {"4294967295", -1, 10}, {"-2147483648", INT32_MIN, 11}};
    for (const auto& c : cases) {
        char* end = nullptr;
        EXPECT_EQ(parse_signed_number(c.text, &end, 0), c.value) << c.text;
        EXPECT_EQ(end, c.text + c.end) << c.text;
    }
}

TEST(Numbers, TakeListInteger)
{
    struct {
        const char* text;
        std::int32_t value;
        int result;
        std::size_t cursor;
    } cases[] = {
        {"7,8", 7, 2, 2},  {"7-9", 7, 3, 1}, {"7", 7, 1, 1},   {",7", 0, 0, 0},
        {"-", 0, 0, 1},    {"-3,", -3, 2, 3}, {"0x1f;", 31, 1, 4}, {"", 99, 0, 0},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        char* cursor = text.data();
        std::int32_t value = 99;
        EXPECT_EQ(take_list_integer(&cursor, &value), c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(cursor, text.data() + c.cursor) << c.text;
    }
    EXPECT_EQ(take_list_integer(nullptr, nullptr), 0);
    char* none = nullptr;
    EXPECT_EQ(take_list_integer(&none, nullptr), 0);
    std::string text = "5,";
    char* cursor = text.data();
    EXPECT_EQ(take_list_integer(&cursor, nullptr), 2);
}

TEST(Numbers, CollectIntegerList)
{
    struct {
        const char* text;
        std::int32_t slots;
        std::vector<std::int32_t> expected;  // element 0 first
        std::size_t stop;
    } cases[] = {
        {"1-3,5", 10, {4, 1, 2, 3, 5}, 5},
        {"1-10", 3, {9, 1, 2}, 2},
        {"5-", 10, {0}, 2},
        {"1,2,,3", 10, {2, 1, 2}, 4},
        {"1-3,5", 0, {4}, 5},
        {"3-1,7", 10, {0, 3}, 2},
        {"-2--1", 10, {2, -2, -1}, 5},
        {"", 10, {0}, 0},
        {"9", 1, {0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::int32_t> array(std::max<std::int32_t>(c.slots, 1) + 4, -99);
        char* stop = collect_integer_list(c.text, c.slots, array.data());
        EXPECT_EQ(stop, c.text + c.stop);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(array[i], c.expected[i]) << "element " << i;
        }
        // Nothing is stored past the slots.
        for (std::size_t i = std::max<std::int32_t>(c.slots, 1); i < array.size(); ++i) {
            EXPECT_EQ(array[i], -99) << "element " << i;
        }
    }
}

TEST(Numbers, CollectIntegerListHugeRangeStaysInside)
{
    // A range whose member count overflows 32 bits neither writes outside
    // the array nor loops; element 0 saturates.
    std::int32_t array[4] = {0, 0, 0, -99};
    collect_integer_list("-2147483648-2147483647,1", 3, array);
    EXPECT_EQ(array[1], INT32_MIN);
    EXPECT_EQ(array[2], INT32_MIN + 1);
    EXPECT_EQ(array[3], -99);
    EXPECT_GT(array[0], 2);
    std::int32_t count = 0;
    collect_integer_list("-2147483648-2147483647,1-2147483647", 0, &count);
    EXPECT_EQ(count, INT32_MAX);
}

TEST(Numbers, ParseSizeWithSuffix)
{
    struct {
        const char* text;
        std::uint64_t value;
        std::size_t end;
    } cases[] = {
        {"4K", 4096, 2},           {"4k", 4096, 2},
        {"1G", 1073741824, 2},     {"0x10M", 16ull << 20, 5},
        {"0x1E", 30, 4},           {"10x", 10, 2},
        {"2T", 2ull << 40, 2},     {"1p", 1ull << 50, 2},
        {"1e", 1ull << 60, 2},     {"17E", 1ull << 60, 3},
        {"", 0, 0},                {"8", 8, 1},
    };
    for (const auto& c : cases) {
        char* end = nullptr;
        EXPECT_EQ(parse_size_with_suffix(c.text, &end), c.value) << c.text;
        EXPECT_EQ(end, c.text + c.end) << c.text;
        EXPECT_EQ(parse_size_with_suffix(c.text, nullptr), c.value) << c.text;
    }
}

TEST(Numbers, SpareOptionFlagClear)
{
    reset_option_flags();
    EXPECT_EQ(spare_option_flag_clear(), 1);
    spare_efi_flag = 1;
    EXPECT_EQ(spare_option_flag_clear(), 0);
    reset_option_flags();
}

}  // namespace
