// Console output and levelled logging against the simulated console, which
// records the UTF-16 of every OutputString call.
#include <string>
#include <vector>

#include "tests/host/uefi_fixture.h"
#include "uefi/console.h"

namespace {

// Feeds text to console_write_utf8 and stub_log_print and compares the UTF-16 that the simulated
// console recorded, along with the return values. The table tests clear the console before each
// row, because recorded calls add up and a row is judged by what it alone printed. LevelsAndPrefix
// also sets the global verbosity_limit before each print, since that decides whether a message is
// shown.
class Console : public StubTest {};

struct utf8_case {
    const char* what;
    std::string text;
    std::u16string units;
};

// Bytes that form no valid sequence come out one by one, each as the unit of the same value: ED A0
// 80 gives 00ED 00A0 0080. F4 90 80 80 would decode to 0x110000, one past the last code point.
// U+1D800 has 0xD800 in its low 16 bits, so a surrogate test on those bits alone would wrongly
// refuse it.
const std::vector<utf8_case> utf8_cases = {
    {"a line feed becomes CR LF", "a\nb", u"a\r\nb"},
    {"a CR LF pair gets a second CR", "\r\n", u"\r\r\n"},
    {"two bytes", "\xc3\xa9", u"\u00e9"},
    {"three bytes", "\xe2\x82\xac", u"\u20ac"},
    {"four bytes become a surrogate pair", "\xf0\x9f\x98\x80", u"\U0001F600"},
    {"the highest code point", "\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
    {"a plane-1 code point that masks like a surrogate", "\xf0\x9d\xa0\x80", u"\U0001D800"},
    {"a lone lead byte", "\xc3", u"\u00c3"},
    {"a lead byte before ASCII", "\xc3" "A", u"\u00c3A"},
    {"a lead byte before a sequence", "\xc3\xc3\xa9", u"\u00c3\u00e9"},
    {"an overlong NUL", "\xc0\x80", u"\u00c0\u0080"},
    {"an overlong three-byte form", "\xe0\x80\xaf", u"\u00e0\u0080\u00af"},
    {"an encoded surrogate", "\xed\xa0\x80", u"\u00ed\u00a0\u0080"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", u"\u00f4\u0090\u0080\u0080"},
    {"0xff", "\xff", u"\u00ff"},
    {"five leading ones", "\xf8\x88\x80\x80\x80", u"\u00f8\u0088\u0080\u0080\u0080"},
    {"a stray continuation byte", "A\x80" "B", u"A\u0080B"},
    {"a sequence cut by the end", "\xe2\x82", u"\u00e2\u0082"},
};

TEST_F(Console, Utf8UnitByUnit)
{
    for (const utf8_case& c : utf8_cases) {
        SCOPED_TRACE(c.what);
        fw->clear_console();
        console_write_utf8(c.text.c_str());
        // A fatal check, because the next line indexes call 0.
        ASSERT_EQ(fw->console_calls().size(), 1u);
        EXPECT_EQ(fw->console_calls()[0], c.units);
    }
}

TEST_F(Console, EmptyTextMakesNoCall)
{
    console_write_utf8("");
    EXPECT_EQ(fw->calls("OutputString"), 0u);
}

struct split_case {
    const char* what;
    std::string text;
    std::vector<std::size_t> call_units;
};

const std::string ascii_125(125, 'x');

// The sizes fit a buffer that is sent once it holds 126 units or more. A line feed or a code point
// above U+FFFF adds two units at once, so 125 + 2 goes out as one call of 127, while 126 + 2
// becomes a call of 126 and one of 2.
const std::vector<split_case> split_cases = {
    {"125 bytes", std::string(125, 'a'), {125}},
    {"126 bytes", std::string(126, 'a'), {126}},
    {"127 bytes", std::string(127, 'a'), {126, 1}},
    {"300 bytes", std::string(300, 'a'), {126, 126, 48}},
    {"125 bytes and a line feed", ascii_125 + "\n", {127}},
    {"125 bytes and a code point above U+FFFF", ascii_125 + "\xf0\x9f\x98\x80", {127}},
    {"126 bytes and a line feed", ascii_125 + "a\n", {126, 2}},
};

TEST_F(Console, SplitsIntoCallsOfAtMost127Units)
{
    for (const split_case& c : split_cases) {
        SCOPED_TRACE(c.what);
        fw->clear_console();
        console_write_utf8(c.text.c_str());
        std::vector<std::size_t> sizes;
        for (const auto& call : fw->console_calls()) {
            sizes.push_back(call.size());
        }
        EXPECT_EQ(sizes, c.call_units);
    }
    // No pair is split between calls.
    fw->clear_console();
    console_write_utf8((std::string(126, 'a') + "\xf0\x9f\x98\x80").c_str());
    ASSERT_EQ(fw->console_calls().size(), 2u);
    EXPECT_EQ(fw->console_calls()[1], u"\U0001F600");
}

struct level_case {
    const char* what;
    std::int32_t limit;
    const char* message;
    // Counts the message bytes but not the level marker, the prefix or the added CR: "progress"
    // and its line feed give 9. A suppressed message gives 0.
    std::int32_t result;
    std::u16string shown;
};

// A levelled message is shown when its level is below the limit: 6 < 7 prints, 7 < 7 does not.
// Unmarked text prints without the prefix and vanishes at -1. After SOH, an 8 or 9 marks nothing,
// so both bytes are printed and counted, giving 3 for SOH 8 x.
const std::vector<level_case> level_cases = {
    {"level 7 at the default", 7, "\001" "7DEBUG: x\n", 0, u""},
    {"level 6 at the default", 7, "\001" "6progress\n", 9, u"EFI stub: progress\r\n"},
    {"level 0 at the default", 7, "\001" "0zero", 4, u"EFI stub: zero"},
    {"level 4 at 4", 4, "\001" "4WARNING: w\n", 0, u""},
    {"level 3 at 4", 4, "\001" "3ERROR: e\n", 9, u"EFI stub: ERROR: e\r\n"},
    {"level 7 at 10", 10, "\001" "7DEBUG: d\n", 9, u"EFI stub: DEBUG: d\r\n"},
    {"unmarked at 7", 7, "plain\n", 6, u"plain\r\n"},
    {"unmarked at 4", 4, "plain\n", 6, u"plain\r\n"},
    {"unmarked at 10", 10, "plain\n", 6, u"plain\r\n"},
    {"unmarked at a negative limit", -1, "plain\n", 0, u""},
    {"a levelled text at 0", 0, "\001" "0zero", 0, u""},
    {"a continuation", 4, "\001" "cmore\n", 5, u"more\r\n"},
    {"SOH 8 is no marker", 7, "\001" "8x", 3, u"\u0001" "8x"},
    {"SOH 9 is no marker", 7, "\001" "9x", 3, u"\u0001" "9x"},
    {"SOH NUL is no marker", 7, "\001", 1, u"\u0001"},
};

TEST_F(Console, LevelsAndPrefix)
{
    for (const level_case& c : level_cases) {
        SCOPED_TRACE(c.what);
        fw->clear_console();
        verbosity_limit = c.limit;
        EXPECT_EQ(stub_log_print(c.message), c.result);
        EXPECT_EQ(fw->console_text(), c.shown);
    }
}

TEST_F(Console, ArgumentsOfASuppressedMessageAreNotRead)
{
    // A %s whose pointer would fault if it were read.
    EXPECT_EQ(stub_log_print(STUB_LEVEL_DEBUG "DEBUG: %s\n", reinterpret_cast<char*>(16)), 0);
    EXPECT_EQ(fw->calls("OutputString"), 0u);
}

TEST_F(Console, FormatsItsArguments)
{
    // 7 bytes of "ERROR: ", 1 for x, 4 for " is ", 2 for -3 and the line feed make 15.
    EXPECT_EQ(stub_log_print(STUB_LEVEL_ERROR "ERROR: %s is %d\n", "x", -3), 15);
    EXPECT_EQ(fw->console_text(), u"EFI stub: ERROR: x is -3\r\n");
}

TEST_F(Console, TruncationAt255Bytes)
{
    std::string whole(255, 'w');
    EXPECT_EQ(stub_log_print("%s", whole.c_str()), 255);
    EXPECT_EQ(fw->console_text(), units(whole));

    fw->clear_console();
    std::string over(256, 'o');
    // One byte too many turns the result into -1, yet the 255 bytes that fit are still shown ahead
    // of the notice.
    EXPECT_EQ(stub_log_print("%s", over.c_str()), -1);
    EXPECT_EQ(fw->console_text(), units(std::string(255, 'o') + "[Message truncated]\r\n"));

    // The prefix counts neither in the 255 bytes nor in the result.
    fw->clear_console();
    EXPECT_EQ(stub_log_print(STUB_LEVEL_INFO "%s", whole.c_str()), 255);
    EXPECT_EQ(fw->console_text(), u"EFI stub: " + units(whole));
}

TEST_F(Console, ACutInsideASequenceShowsItsBytes)
{
    std::string text(254, 'a');
    text += "\xc3\xa9";  // bytes 254 and 255: only the lead byte is kept
    EXPECT_EQ(stub_log_print("%s", text.c_str()), -1);
    // With its second byte gone, C3 is shown as U+00C3, like the lone lead byte in utf8_cases.
    EXPECT_EQ(fw->console_text(), units(std::string(254, 'a')) + u"\u00c3" +
                                      units("[Message truncated]\r\n"));
}

TEST_F(Console, OutputStatusIsIgnored)
{
    fw->fail("OutputString", 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(stub_log_print("x\n"), 2);
    EXPECT_EQ(console_output_utf16(u"y"), EFI_SUCCESS);
}

}  // namespace
