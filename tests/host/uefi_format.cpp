// The bounded formatter: the edge cases of its contract, small buffers, and
// a differential test against the C library's snprintf where the two agree
// by definition.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "uefi/format.h"

namespace {

// The text and the result are kept apart because they can differ: the result counts what the whole
// output needs, while the text holds what was stored.
struct formatted {
    std::string text;  // the stored bytes before the terminator
    std::uint32_t length;
};

// Far more than the expected texts in edge_cases need, so in those cases nothing is cut and the
// result stays below the size.
constexpr std::size_t big = 512;

// Formats into a large buffer; the stored text is what lies before the
// terminator the formatter placed (a %c of 0 keeps its NUL in the text).
template <class... Args>
formatted format(const char* spec, Args... args)
{
    char buffer[big];
    // The fill byte is not zero, so the check for the terminator fails if the formatter places
    // none.
    std::memset(buffer, 0x7e, sizeof buffer);
    std::uint32_t length = format_string(buffer, sizeof buffer, spec, args...);
    // A result of 512 or more means the output was cut, and the terminator then sits in the last
    // byte: a result of 600 would give 511 here.
    std::size_t stored = length < big ? length : big - 1;
    EXPECT_EQ(buffer[stored], '\0') << spec;
    // Built with an explicit length, so a NUL inside the text survives the copy.
    return {std::string(buffer, stored), length};
}

// Spells expected UTF-8 by number. In a string literal a hexadecimal escape swallows the
// hexadecimal digits after it, so "\xa9" followed directly by "B" would be read as one escape. A 0
// in the list is stored like the other values, which lets small_cases include the terminator.
std::string bytes(std::initializer_list<unsigned> values)
{
    std::string s;
    for (unsigned v : values) {
        s += char(v);
    }
    return s;
}

// One formatter call and its expected outcome. The call is wrapped in a function without
// parameters because the argument types differ from case to case, while the table needs a single
// type.
struct edge_case {
    const char* what;
    std::function<formatted()> run;
    std::string expected;
    std::uint32_t length;  // the result; UINT32_MAX: the expected text's length
};

// Six UTF-16 units that become eleven bytes: 1 for A, 2 for U+00E9, 3 for U+20AC, 4 for the
// surrogate pair and 1 for B.
const std::u16string pair_and_more = u"A\u00e9\u20ac\U0001F600B";
// A high surrogate without its low half. It becomes the three-byte replacement character and the A
// after it is kept, four bytes in all. The units are written as numbers because a universal
// character name cannot name a surrogate.
const char16_t high_then_a[] = {0xd83d, u'A', 0};
const char16_t low_then_a[] = {0xde00, u'A', 0};
const char16_t e_acute[] = {0xe9, 0};
// A proper pair is one character of four bytes, so a precision of 3 must yield nothing, not half a
// character or a replacement.
const char16_t smile[] = {0xd83d, 0xde00, 0};

// Some results follow from rules that meet. For "%#.3o" of 8 the precision already pads 10 to 010,
// so "#" adds no further zero. For "%05.*d" a precision of -1 counts as none and the zero flag
// stays in force (00007), while a precision of 2 switches it off and leaves spaces (three, then
// 07). A conversion the formatter does not know ends the output: "abc%k after" gives "abc" and 3,
// with the text behind it dropped.
const std::vector<edge_case> edge_cases = {
    {"%5d", [] { return format("%5d", -42); }, "  -42", UINT32_MAX},
    {"%-5d", [] { return format("%-5d", -42); }, "-42  ", UINT32_MAX},
    {"%05d", [] { return format("%05d", -42); }, "-0042", UINT32_MAX},
    {"%+d", [] { return format("%+d", 5); }, "+5", UINT32_MAX},
    {"% d", [] { return format("% d", 5); }, " 5", UINT32_MAX},
    {"%+ d", [] { return format("%+ d", 5); }, "+5", UINT32_MAX},
    {"%.0d of 0", [] { return format("%.0d", 0); }, "", UINT32_MAX},
    {"%5.0d of 0", [] { return format("%5.0d", 0); }, "     ", UINT32_MAX},
    {"%u of -1", [] { return format("%u", -1); }, "4294967295", UINT32_MAX},
    {"%#x", [] { return format("%#x", 0xabc); }, "0xabc", UINT32_MAX},
    {"%#X", [] { return format("%#X", 0xabc); }, "0XABC", UINT32_MAX},
    {"%#x of 0", [] { return format("%#x", 0); }, "0x0", UINT32_MAX},
    {"%#.0x of 0", [] { return format("%#.0x", 0); }, "", UINT32_MAX},
    {"%#o of 8", [] { return format("%#o", 8); }, "010", UINT32_MAX},
    {"%#o of 0", [] { return format("%#o", 0); }, "0", UINT32_MAX},
    {"%#.0o of 0", [] { return format("%#.0o", 0); }, "0", UINT32_MAX},
    {"%#.3o of 8", [] { return format("%#.3o", 8); }, "010", UINT32_MAX},
    {"%#010x", [] { return format("%#010x", 0xab); }, "0x000000ab", UINT32_MAX},
    {"%p", [] { return format("%p", reinterpret_cast<void*>(0x1234)); }, "00001234", UINT32_MAX},
    {"%p of 0", [] { return format("%p", nullptr); }, "00000000", UINT32_MAX},
    {"%12p", [] { return format("%12p", reinterpret_cast<void*>(0x1234)); }, "    00001234",
     UINT32_MAX},
    {"%-12p", [] { return format("%-12p", reinterpret_cast<void*>(0x1234)); }, "00001234    ",
     UINT32_MAX},
    {"%012p", [] { return format("%012p", reinterpret_cast<void*>(0x1234)); }, "000000001234",
     UINT32_MAX},
    {"%#p", [] { return format("%#p", reinterpret_cast<void*>(0x1234)); }, "0x00001234",
     UINT32_MAX},
    {"%.4p", [] { return format("%.4p", reinterpret_cast<void*>(0x1234)); }, "1234", UINT32_MAX},
    {"%.10p", [] { return format("%.10p", reinterpret_cast<void*>(0x1234)); }, "0000001234",
     UINT32_MAX},
    {"%+p", [] { return format("%+p", reinterpret_cast<void*>(0x1234)); }, "00001234",
     UINT32_MAX},
    {"%lld of the most negative", [] { return format("%lld", LLONG_MIN); },
     "-9223372036854775808", UINT32_MAX},
    {"%llu of the largest", [] { return format("%llu", ULLONG_MAX); }, "18446744073709551615",
     UINT32_MAX},
    {"%llo of the largest", [] { return format("%llo", ULLONG_MAX); },
     "1777777777777777777777", UINT32_MAX},
    {"a 64-bit value between 32-bit ones", [] { return format("%d %lld %d", 1, 2LL, 3); },
     "1 2 3", UINT32_MAX},
    {"h and hh", [] { return format("%hd %hu %hhd %hhu", 0x8000, 0x8000, 0x1ff, 0x1ff); },
     "-32768 32768 -1 255", UINT32_MAX},
    {"%5c", [] { return format("%5c", 'B'); }, "    B", UINT32_MAX},
    {"%05c", [] { return format("%05c", 'D'); }, "    D", UINT32_MAX},
    {"%-5c", [] { return format("%-5c", 'C'); }, "C    ", UINT32_MAX},
    {"%.2s", [] { return format("%.2s", "abc"); }, "ab", UINT32_MAX},
    {"%05s", [] { return format("%05s", "abc"); }, "  abc", UINT32_MAX},
    {"%s of NULL", [] { return format("%s", static_cast<char*>(nullptr)); }, "(null)",
     UINT32_MAX},
    {"%8s of NULL", [] { return format("%8s", static_cast<char*>(nullptr)); }, "  (null)",
     UINT32_MAX},
    {"%.5s of NULL", [] { return format("%.5s", static_cast<char*>(nullptr)); }, "", UINT32_MAX},
    {"%.3s of NULL", [] { return format("%.3s", static_cast<char*>(nullptr)); }, "", UINT32_MAX},
    {"%.6s of NULL", [] { return format("%.6s", static_cast<char*>(nullptr)); }, "(null)",
     UINT32_MAX},
    {"%ls of NULL", [] { return format("%ls", static_cast<char16_t*>(nullptr)); }, "(null)",
     UINT32_MAX},
    {"width 5 by the star", [] { return format("%*d", 5, 1); }, "    1", UINT32_MAX},
    {"width -5 by the star", [] { return format("%*d", -5, 3); }, "3    ", UINT32_MAX},
    {"precision 5 by the star", [] { return format("%.*d", 5, 1); }, "00001", UINT32_MAX},
    {"precision -1 by the star", [] { return format("%.*d", -1, 2); }, "2", UINT32_MAX},
    {"%05.*d, precision -1", [] { return format("%05.*d", -1, 7); }, "00007", UINT32_MAX},
    {"%05.*d, precision 2", [] { return format("%05.*d", 2, 7); }, "   07", UINT32_MAX},
    {"a lone % at the end", [] { return format("abc%"); }, "abc", 3},
    {"an unknown conversion", [] { return format("abc%k after"); }, "abc", 3},
    {"a qualifier that is none", [] { return format("abc%zu def", 1); }, "abc", 3},
    {"%e", [] { return format("%e", 1.0); }, "", 0},
    {"%5%", [] { return format("%5%"); }, "", 0},
    {"%% is the only literal percent", [] { return format("100%% %d", 1); }, "100% 1",
     UINT32_MAX},
    {"%lc of U+0041", [] { return format("%lc", 0x41); }, "A", UINT32_MAX},
    {"%lc of U+00E9", [] { return format("%lc", 0xe9); }, bytes({0xc3, 0xa9}), UINT32_MAX},
    {"%lc of U+20AC", [] { return format("%lc", 0x20ac); }, bytes({0xe2, 0x82, 0xac}),
     UINT32_MAX},
    {"%lc of a lone surrogate", [] { return format("%lc", 0xd800); }, bytes({0xef, 0xbf, 0xbd}),
     UINT32_MAX},
    {"%lc of 0", [] { return format("%lc", 0); }, "", UINT32_MAX},
    {"%c of 0", [] { return format("%c", 0); }, std::string(1, '\0'), 1},
    {"%ls with a pair", [] { return format("%ls", pair_and_more.c_str()); },
     bytes({0x41, 0xc3, 0xa9, 0xe2, 0x82, 0xac, 0xf0, 0x9f, 0x98, 0x80, 0x42}), UINT32_MAX},
    {"%ls of a high surrogate alone", [] { return format("%ls", high_then_a); },
     bytes({0xef, 0xbf, 0xbd, 0x41}), UINT32_MAX},
    {"%ls of a low surrogate alone", [] { return format("%ls", low_then_a); },
     bytes({0xef, 0xbf, 0xbd, 0x41}), UINT32_MAX},
    {"%.1ls never cuts a sequence", [] { return format("%.1ls", e_acute); }, "", UINT32_MAX},
    {"%.2ls", [] { return format("%.2ls", e_acute); }, bytes({0xc3, 0xa9}), UINT32_MAX},
    {"%.3ls of a pair", [] { return format("%.3ls", smile); }, "", UINT32_MAX},
    {"%.3ls of a lone high surrogate", [] { return format("%.3ls", high_then_a); }, "",
     UINT32_MAX},
    {"%.4ls of a lone high surrogate", [] { return format("%.4ls", high_then_a); },
     bytes({0xef, 0xbf, 0xbd, 0x41}), UINT32_MAX},
    {"%.*ls", [] { return format("%.*ls", 5, u"abcdefg"); }, "abcde", UINT32_MAX},
    {"width of a UTF-16 string counts bytes", [] { return format("%4ls|%-4ls", e_acute, e_acute); },
     "  " + bytes({0xc3, 0xa9}) + "|" + bytes({0xc3, 0xa9}) + "  ", UINT32_MAX},
};

// Adds nothing to the parameter support: the formatter is called directly, so these tests need no
// simulated firmware.
class EdgeCase : public ::testing::TestWithParam<edge_case> {};

TEST_P(EdgeCase, ProducesItsText)
{
    const edge_case& c = GetParam();
    formatted result = c.run();
    // Compared as std::string, so the NUL that "%c of 0" stores counts as a character.
    EXPECT_EQ(result.text, c.expected);
    // With the marker UINT32_MAX the length follows from the text: "  -42" must return 5. The
    // cases that stop early state theirs, as "abc%" does with 3.
    EXPECT_EQ(result.length, c.length == UINT32_MAX ? c.expected.size() : c.length);
}

INSTANTIATE_TEST_SUITE_P(Formatter, EdgeCase, ::testing::ValuesIn(edge_cases),
                         [](const ::testing::TestParamInfo<edge_case>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique. The descriptions are full of percent signs and spaces,
                             // so the index serves instead.
                             return "case" + std::to_string(info.index);
                         });

// Small buffers: what is stored, and that nothing is stored at or past the
// size (the bytes behind it keep their guard value).
struct small_case {
    const char* what;
    // The size the formatter is told. The real buffer is larger, so that a write past this size
    // lands in guard bytes.
    std::uint32_t size;
    std::function<std::uint32_t(char*, std::uint32_t)> run;
    // Cases with a NUL inside are built with an explicit length, as in std::string("he\0", 3),
    // because the plain constructor would stop at the NUL.
    std::string stored;  // the bytes up to and including the terminator
    std::uint32_t length;
};

// Four bytes of UTF-8: 1, 2 and 1. In a buffer of 3 the A leaves one byte beside the terminator,
// too few for U+00E9, and the B that would fit there is not stored either. In a buffer of 4 the
// first two characters and the terminator fill it exactly.
const char16_t a_e_b[] = {u'A', 0xe9, u'B', 0};

// The result does not depend on the size: "%100d" into 4 bytes stores three spaces and the
// terminator, yet returns 100. Only UTF-16 input is cut at character borders; a byte string may
// lose the tail of a sequence, as the case with e2 82 shows.
const std::vector<small_case> small_cases = {
    {"hello into 0 bytes", 0, [](char* b, std::uint32_t n) { return format_string(b, n, "hello"); },
     "", 5},
    {"hello into 1 byte", 1, [](char* b, std::uint32_t n) { return format_string(b, n, "hello"); },
     std::string(1, '\0'), 5},
    {"hello into 3 bytes", 3,
     [](char* b, std::uint32_t n) { return format_string(b, n, "hello"); },
     std::string("he\0", 3), 5},
    {"a 2-byte sequence that would reach the last byte", 3,
     [](char* b, std::uint32_t n) { return format_string(b, n, "%ls", a_e_b); },
     std::string("A\0", 2), 4},
    {"a 2-byte sequence that fits", 4,
     [](char* b, std::uint32_t n) { return format_string(b, n, "%ls", a_e_b); },
     bytes({0x41, 0xc3, 0xa9, 0}), 4},
    {"byte strings are cut anywhere", 4,
     [](char* b, std::uint32_t n) { return format_string(b, n, "%s", "\x41\xe2\x82\xac\x42"); },
     bytes({0x41, 0xe2, 0x82, 0}), 5},
    {"a prefix cut", 3, [](char* b, std::uint32_t n) { return format_string(b, n, "%#x", 0xab); },
     std::string("0x\0", 3), 4},
    {"padding past the end is counted", 4,
     [](char* b, std::uint32_t n) { return format_string(b, n, "%100d", 7); },
     std::string("   \0", 4), 100},
};

TEST(FormatterSmallBuffer, StoresOnlyBelowTheSize)
{
    for (const small_case& c : small_cases) {
        SCOPED_TRACE(c.what);
        char buffer[64];
        // The guard value occurs in none of the expected outputs, so a byte that still holds it
        // was not written.
        std::memset(buffer, 0x5a, sizeof buffer);
        std::uint32_t length = c.run(buffer, c.size);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(std::string(buffer, c.stored.size()), c.stored);
        // Starts at the size, not behind the terminator: bytes between the two are left unchecked.
        // With size 0 the loop covers the whole buffer, which is the entire check on storage in
        // that case.
        for (std::size_t i = c.size; i < sizeof buffer; ++i) {
            ASSERT_EQ(buffer[i], 0x5a) << "byte " << i << " written";
        }
    }
}

TEST(FormatterSmallBuffer, SizeZeroTouchesNoBuffer)
{
    // A null buffer is allowed as long as the size is 0, and the length is still computed: "abc
    // 12" is 6 characters.
    EXPECT_EQ(format_string(nullptr, 0, "%s %d", "abc", 12), 6u);
}

// The differential test: random integer conversions with every flag, width,
// precision and qualifier, and byte strings with width and precision,
// compared with snprintf. Left out are the forms where the two differ by
// definition: "#" with a hexadecimal 0 (the formatter writes 0x0), "#" with
// the decimal conversions, and "p".
struct generated {
    std::string format;
    // The arguments for each "*" in the order they stand in the format, so the width comes before
    // the precision. With a single star, element 0 may be either of them.
    int stars[2];
    int star_count;
    // Selects the C++ type of the argument: int, long long or const char*. It must fit the format,
    // since a variadic callee reads the argument by what the format says.
    enum { int32, int64, text } kind;
    long long value;
    std::string string;
};

// Builds one specification from left to right: flags, width, precision, qualifier, conversion.
// Each choice draws from the shared generator, so adding or removing a draw changes all cases
// after it.
generated generate(std::mt19937& random)
{
    // Gives 0 to n - 1; n must be positive.
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    static const char conversions[] = "diuoxXcs";
    char conversion = conversions[pick(8)];
    bool integer = conversion != 'c' && conversion != 's';

    // The braces zero star_count, which is used as an index into stars below.
    generated g{};
    g.format = "%";
    // Only "-" is drawn for c and s, since C defines no result for "#" with them.
    std::string flags = integer ? "-+ 0#" : "-";
    // Draws up to three flags. Repeats are possible and permitted, and a "#" that is skipped still
    // uses up its turn.
    for (int i = pick(4); i > 0; --i) {
        char flag = flags[pick(int(flags.size()))];
        if (flag == '#' && conversion != 'o' && conversion != 'x' && conversion != 'X') {
            continue;
        }
        g.format += flag;
    }
    switch (pick(3)) {
    case 0: break;
    case 1: g.format += std::to_string(pick(30)); break;
    default:
        g.format += '*';
        // Ranges from -30 to 30. A negative star width means left-justified in the absolute width,
        // so -7 acts like "%-7d".
        g.stars[g.star_count++] = pick(61) - 30;
        break;
    }
    // C defines no result for a precision with c, so none is generated.
    if (conversion != 'c') {
        switch (pick(4)) {
        case 0: break;
        // A point without digits means precision 0, which prints nothing for the value 0.
        case 1: g.format += "."; break;
        case 2: g.format += "." + std::to_string(pick(25)); break;
        default:
            g.format += ".*";
            // Ranges from -5 to 25; a negative star precision has to act as if none were given.
            g.stars[g.star_count++] = pick(31) - 5;
            break;
        }
    }
    if (conversion == 's') {
        g.kind = generated::text;
        for (int i = pick(20); i > 0; --i) {
            // Bytes run from 1 to 255. A 0 would end the string early for both formatters, as it
            // is passed through c_str().
            g.string += char(1 + pick(255));
        }
    } else if (conversion == 'c') {
        g.kind = generated::int32;
        g.value = 1 + pick(255);
    } else {
        static const char* const qualifiers[] = {"", "h", "hh", "l", "ll"};
        const char* qualifier = qualifiers[pick(5)];
        g.format += qualifier;
        // Arguments for "h" and "hh" reach a variadic function as int, so they need no kinds of
        // their own.
        g.kind = std::string(qualifier) == "ll" ? generated::int64 : generated::int32;
        // The generator yields 32 bits at a time, so two draws are joined.
        std::uint64_t bits = (std::uint64_t(random()) << 32) | random();
        // Zero and the extremes would hardly ever turn up by chance and get a quarter of the draws
        // each. The random shift in the last branch spreads the magnitudes: a shift of 60 leaves a
        // value below 16, a shift of 0 uses all 64 bits.
        switch (pick(4)) {
        case 0: g.value = 0; break;
        case 1: g.value = pick(2) ? LLONG_MIN : LLONG_MAX; break;
        case 2: g.value = pick(200) - 100; break;
        default: g.value = (long long)(bits >> pick(64)); break;
        }
        if (g.kind == generated::int32) {
            // Keeps the low 32 bits, so LLONG_MIN turns into 0 and LLONG_MAX into -1.
            g.value = int(std::uint32_t(g.value));
        }
        if (g.format.find('#') != std::string::npos && conversion != 'o') {
            // What the conversion will really print once the qualifier has cut the value. A value
            // of 256 with "hh" prints as 0, though the argument itself is not 0.
            std::uint64_t low = g.kind == generated::int64 ? std::uint64_t(g.value)
                                : std::string(qualifier) == "hh" ? std::uint8_t(g.value)
                                : std::string(qualifier) == "h"  ? std::uint16_t(g.value)
                                                                 : std::uint32_t(g.value);
            if (low == 0) {
                // Replaces a hexadecimal zero under "#" by 1, which keeps the excluded form out.
                // Octal needs no such step, because both sides print a plain 0 there.
                g.value = 1;
            }
        }
    }
    g.format += conversion;
    return g;
}

// Runs both formatters on the same arguments. The assertions return from this function only, so
// the test loop must ask for a fatal failure itself.
template <class... Args>
void compare(const generated& g, std::uint32_t size, Args... args)
{
    char ours[256];
    char theirs[256];
    // Both buffers start with the same fill, so comparing them whole also covers the terminator
    // and the bytes that neither side may touch.
    std::memset(ours, 0x33, sizeof ours);
    std::memset(theirs, 0x33, sizeof theirs);
    std::uint32_t our_length = format_string(ours, size, g.format.c_str(), args...);
    int their_length = std::snprintf(theirs, size, g.format.c_str(), args...);
    // The lengths must agree even when the output is cut, since both return the uncut length.
    ASSERT_EQ(our_length, std::uint32_t(their_length)) << g.format << " size " << size;
    ASSERT_EQ(std::memcmp(ours, theirs, sizeof ours), 0)
        << g.format << " size " << size << ": \"" << std::string(ours, our_length < size ? our_length : 0)
        << "\" against \"" << std::string(theirs, std::size_t(their_length) < size ? their_length : 0)
        << "\"";
}

// The number of variadic arguments is fixed at compile time but star_count is known only at run
// time, hence one call for each possible count.
template <class Value>
void compare_with_stars(const generated& g, std::uint32_t size, Value value)
{
    if (g.star_count == 0) {
        compare(g, size, value);
    } else if (g.star_count == 1) {
        compare(g, size, g.stars[0], value);
    } else {
        compare(g, size, g.stars[0], g.stars[1], value);
    }
}

TEST(FormatterAgainstSnprintf, GeneratedFormats)
{
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing case
    // comes back on the next run.
    std::mt19937 random(20240607);
    for (int i = 0; i < 50000; ++i) {
        generated g = generate(random);
        // The full output, then a buffer cut somewhere in it.
        for (std::uint32_t size : {std::uint32_t(200), std::uint32_t(random() % 40)}) {
            switch (g.kind) {
            case generated::int32: compare_with_stars(g, size, int(g.value)); break;
            case generated::int64: compare_with_stars(g, size, g.value); break;
            case generated::text: compare_with_stars(g, size, g.string.c_str()); break;
            }
            // Stops at the first mismatch; otherwise one defect could be reported for thousands of
            // formats.
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

// The decimal conversion's arithmetic over the limits of each group.
TEST(FormatterDecimal, MatchesSnprintfAcrossMagnitudes)
{
    // Besides the limits of four-digit groups these are the borders at 16, 32 and 48 bits, where a
    // conversion that works on parts of the number has to carry.
    std::vector<unsigned long long> values = {0, 9, 10, 9999, 10000, 65535, 65536, 99999999,
                                              100000000, 4294967295ull, 4294967296ull,
                                              281474976710655ull, 281474976710656ull,
                                              9999999999999999999ull, 10000000000000000000ull,
                                              ULLONG_MAX};
    for (int shift = 0; shift < 64; ++shift) {
        values.push_back(1ull << shift);
        // Each power of two is paired with the value just below it; shift 0 gives 1 and 0.
        values.push_back((1ull << shift) - 1);
        // The last p is 10^18, which adds 10^19 - 1 and 10^19. Those still fit in 64 bits, whereas
        // 10^20 would wrap.
        for (unsigned long long p = 1; p <= 1000000000000000000ull && p * 10 > p; p *= 10) {
            values.push_back(p * 10 - 1);
            values.push_back(p * 10);
        }
    }
    for (unsigned long long v : values) {
        // The largest value has 20 digits, so 32 bytes hold each result with its terminator.
        char expected[32];
        std::snprintf(expected, sizeof expected, "%llu", v);
        EXPECT_EQ(format("%llu", v).text, expected);
    }
}

}  // namespace
