// Load options into a command line, argument splitting and the boot
// options, against the simulated firmware (its load options lie right
// before an inaccessible page, so a read past them faults).
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/host/uefi_fixture.h"
#include "uefi/char_class.h"
#include "uefi/options.h"

namespace {

// Follows a command line through its three stages: the firmware's UTF-16 load options become a
// NUL-terminated UTF-8 line in pool memory, the line is cut in place into names and values, and
// the names set global flags. Tables of cases exercise each stage separately. LoadOptions hands
// the options to the simulated firmware, converts them, checks the one pool entry and frees it, so
// that the next case starts with an empty pool. The flags outlive a single call, so a loop over
// several command lines must reset them before each one.
class LoadOptions : public StubTest {
protected:
    struct converted {
        // The text stops at the first NUL while the size is what the converter reported,
        // terminator included. Comparing both catches a line that reads correctly but has a wrong
        // length.
        std::string text;
        std::int32_t size;
    };

    // Converts what the firmware holds, checks the buffer's size and frees it.
    converted convert()
    {
        // No conversion reports a negative size, so a -7 that survives shows that the size was
        // never written.
        std::int32_t size = -7;
        char* line = get_load_options_utf8(&fw->loaded_image(), &size);
        EXPECT_NE(line, nullptr);
        if (line == nullptr) {
            return {"", size};
        }
        EXPECT_EQ(fw->outstanding().pool.size(), 1u);
        // The pool entry must be exactly as long as the reported size. This has to be checked
        // before FreePool, which takes the entry out of the ledger.
        EXPECT_EQ(fw->outstanding().pool.begin()->second.bytes, std::uint32_t(size));
        EXPECT_EQ(fw->outstanding().pool.begin()->second.type, EfiLoaderData);
        // Copies the text into a std::string first, because line is gone after FreePool.
        converted result = {line, size};
        fw->boot().FreePool(line);
        return result;
    }

    converted convert(const std::u16string& options)
    {
        fw->set_load_options(options);
        return convert();
    }

    std::u16string truncation_message(int length)
    {
        // The length is in bytes without the terminator, so it is one less than the size the
        // converter reports for the same line.
        return u"EFI stub: " +
               units("ERROR: Command line is too long: truncated to " + std::to_string(length) +
                     " bytes\r\n");
    }
};

TEST_F(LoadOptions, AbsentOrShorterThanAUnit)
{
    // Each row holds less than one whole two-byte unit or has no data pointer. The result is still
    // an allocated line, just the terminator, hence size 1 and not a null return. The second row
    // shows that a null pointer outweighs a size of 40.
    struct {
        const char* what;
        const void* data;
        std::uint32_t bytes;
    } cases[] = {{"absent", nullptr, 0}, {"absent with a size", nullptr, 40},
                 {"no bytes", u"quiet", 0}, {"one byte", u"quiet", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fw->set_load_options(c.data, c.bytes);
        converted result = convert();
        EXPECT_EQ(result.text, "");
        EXPECT_EQ(result.size, 1);
    }
    EXPECT_TRUE(fw->console_calls().empty());
}

TEST_F(LoadOptions, AnOddLastByteIsNotRead)
{
    // Three bytes: "A", then half a unit that ends at the guard page.
    const char data[] = {'A', 0, 'B'};
    fw->set_load_options(data, 3);
    // Three bytes make one whole unit. A count rounded up to two would fault on the guard page
    // rather than merely give a wrong text.
    EXPECT_EQ(convert().text, "A");
}

TEST_F(LoadOptions, TextEndsAtNulOrLineFeed)
{
    EXPECT_EQ(convert(u"quiet\nnokaslr").text, "quiet");
    // The explicit length of 7 keeps the embedded NUL and what follows it in the string; built
    // from the literal alone, it would end at "a b" and the case would prove nothing.
    EXPECT_EQ(convert(std::u16string(u"a b\0c d", 7)).text, "a b");
    EXPECT_EQ(convert(u"\nquiet").text, "");
}

TEST_F(LoadOptions, ConvertsToUtf8)
{
    // Sizes are UTF-8 bytes plus the terminator: U+00E9 and U+20AC take 2 + 3 + 1 = 6, and "x"
    // with a surrogate pair takes 1 + 4 + 1 = 6. A lone surrogate becomes the three-byte U+FFFD,
    // except a high one in the last unit, which is dropped. Some literals are split in two because
    // a hex escape would otherwise swallow the letter after it.
    struct {
        const char* what;
        std::u16string options;
        std::string text;
        std::int32_t size;
    } cases[] = {
        {"two and three bytes", u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac", 6},
        {"a pair counts four", u"x\U0001F600", "x\xf0\x9f\x98\x80", 6},
        {"a lone low surrogate", std::u16string{0xdc00, u'a'}, "\xef\xbf\xbd" "a", 5},
        {"a high surrogate before a letter", std::u16string{0xd800, u'a'}, "\xef\xbf\xbd" "a", 5},
        {"a high surrogate as the last unit", std::u16string{u'a', 0xd800}, "a", 2},
        {"U+00A0 stays", u"a\u00a0b", "a\xc2\xa0" "b", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        converted result = convert(c.options);
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.size, c.size);
    }
}

TEST_F(LoadOptions, KeepsUpTo1023Bytes)
{
    // The longest line that is kept whole: 1023 bytes and the terminator fill 1024, and no message
    // is printed.
    std::u16string options(1023, u'a');
    converted result = convert(options);
    EXPECT_EQ(result.text, std::string(1023, 'a'));
    EXPECT_EQ(result.size, 1024);
    EXPECT_TRUE(fw->console_calls().empty());
}

TEST_F(LoadOptions, CutsAt1024BytesAtTheLastBlankOutsideQuotes)
{
    // A line of 1024 bytes or more is cut at the last blank outside quotes, and the blank goes
    // too. With a tab at 500 and a vertical tab at 500 + 1 + 300 = 801, 801 bytes stay. In the
    // last row 600 + 1 + 421 = 1022 bytes precede a three-byte character, which would end at 1025,
    // so the cut falls back to 600. Without a usable blank nothing is kept.
    struct {
        const char* what;
        std::u16string options;
        std::size_t kept;
    } cases[] = {
        {"a blank at 1000", std::u16string(1000, u'a') + u' ' + std::u16string(100, u'b'), 1000},
        {"blanks of every kind", std::u16string(500, u'a') + u'\t' + std::u16string(300, u'b') +
                                     u'\v' + std::u16string(300, u'c'),
         801},
        {"the blank that reaches 1024", std::u16string(1023, u'a') + u' ' + u"tail", 1023},
        {"blanks only inside quotes",
         u"\"" + std::u16string(500, u'a') + u' ' + std::u16string(600, u'b') + u"\"", 0},
        {"a quoted blank after the last plain one",
         std::u16string(10, u'a') + u" \"" + std::u16string(500, u'b') + u' ' +
             std::u16string(600, u'c'),
         10},
        {"U+00A0 is no cut point",
         std::u16string(10, u'a') + u' ' + std::u16string(500, u'b') + u'\u00a0' +
             std::u16string(600, u'c'),
         10},
        {"no blank at all", std::u16string(2000, u'a'), 0},
        {"a multi-byte character crossing 1024",
         std::u16string(600, u'a') + u' ' + std::u16string(421, u'b') + u'\u20ac', 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All the rows share one firmware, and the comparison below is with the whole console
        // text, so the message of the row before must go first.
        fw->clear_console();
        converted result = convert(c.options);
        EXPECT_EQ(result.text.size(), c.kept);
        EXPECT_EQ(result.size, std::int32_t(c.kept + 1));
        // Taking kept as a count of UTF-16 units works because everything before each cut is
        // ASCII, one byte per unit.
        std::u16string prefix = c.options.substr(0, c.kept);
        EXPECT_EQ(units(result.text), prefix);
        EXPECT_EQ(fw->console_text(), truncation_message(int(c.kept)));
    }
}

TEST_F(LoadOptions, AllocationFailureLeavesSizeAlone)
{
    fw->set_load_options(u"quiet");
    fw->fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    // On failure the caller's size must stay untouched, and nothing is printed or left allocated.
    std::int32_t size = -7;
    EXPECT_EQ(get_load_options_utf8(&fw->loaded_image(), &size), nullptr);
    EXPECT_EQ(size, -7);
    EXPECT_TRUE(fw->outstanding().empty());
    EXPECT_TRUE(fw->console_calls().empty());
}

// Splitting.

struct split_case {
    const char* what;
    std::string text;
    // A null value means that no "=" split the argument, while "" means that one did with nothing
    // after it: "x" against "efi=".
    std::vector<std::pair<std::string, const char*>> arguments;  // name, value or nullptr
};

// Blanks separate arguments unless a quote is open, and the first "=" that is not the argument's
// first character splits name from value. One opening quote is dropped from the argument or its
// value, and at most one closing quote: "ab"" in quotes loses its first and last quote and keeps
// the middle one. The splitter looks at bytes, so the 0xA0 that ends a UTF-8 U+00A0 separates and
// leaves 0xC2 on the name, whereas the converter does not treat that character as a cut point.
const std::vector<split_case> split_cases = {
    {"plain words", "a b=c", {{"a", nullptr}, {"b", "c"}}},
    {"every blank separates", " \t a\v\f\rb  \n c ",
     {{"a", nullptr}, {"b", nullptr}, {"c", nullptr}}},
    {"0xA0 separates", "a\xc2\xa0" "b", {{"a\xc2", nullptr}, {"b", nullptr}}},
    {"a quoted argument with a blank", "\"a b\" c", {{"a b", nullptr}, {"c", nullptr}}},
    {"a quoted value with a blank", "name=\"x y\" z", {{"name", "x y"}, {"z", nullptr}}},
    {"a quote inside a name stays", "na\"me x", {{"na\"me x", nullptr}}},
    {"quotes in the middle keep a blank", "a\"b c\"d e", {{"a\"b c\"d", nullptr}, {"e", nullptr}}},
    {"an unmatched quote runs to the end", "a \"b c", {{"a", nullptr}, {"b c", nullptr}}},
    {"an = first belongs to the name", "=abc", {{"=abc", nullptr}}},
    {"an = first leaves a later one free", "=a=b", {{"=a", "b"}}},
    // The place of an "=" counts from the argument, past its opening quote.
    {"a quoted = first belongs to the name", "\"=a\"", {{"=a", nullptr}}},
    {"a quoted = first leaves a later one free", "\"=a=b\"", {{"=a", "b"}}},
    {"only the first = splits", "a=b=c", {{"a", "b=c"}}},
    {"an empty value", "efi= x", {{"efi", ""}, {"x", nullptr}}},
    {"an empty quoted value", "a=\"\"", {{"a", ""}}},
    {"a lone quote", "\"", {{"", nullptr}}},
    {"a quoted = splits", "\"a=b\"", {{"a", "b"}}},
    {"at most one closing quote goes", "\"ab\"\"", {{"ab\"", nullptr}}},
};

TEST(ArgumentSplitting, Cases)
{
    for (const split_case& c : split_cases) {
        SCOPED_TRACE(c.what);
        // The splitter writes into the text it is given, so each case works on its own mutable
        // copy with a terminator added.
        std::vector<char> text(c.text.begin(), c.text.end());
        text.push_back('\0');
        // Only the leading blanks are skipped here. After that the pointer returned by each cut
        // must already lie past the blanks that follow, or trailing blanks would yield an extra
        // argument.
        char* cursor = past_blanks(text.data());
        std::vector<std::pair<std::string, const char*>> got;
        std::vector<std::string> values;
        // got keeps c_str() pointers into these strings. If the vector grew it would move the
        // strings, and pointers to short ones stored inside the objects would dangle. No case has
        // more than three arguments, so 16 is enough.
        values.reserve(16);
        while (*cursor != '\0') {
            char* name;
            char* value;
            char* next = cut_argument_in_place(cursor, &name, &value);
            // Each cut must move forward, or the loop would never end, and may go no further than
            // the terminator, even after an unmatched quote.
            ASSERT_GT(next, cursor);
            ASSERT_LE(next, text.data() + c.text.size());
            cursor = next;
            if (value != nullptr) {
                values.emplace_back(value);
            }
            got.push_back({name, value != nullptr ? values.back().c_str() : nullptr});
        }
        ASSERT_EQ(got.size(), c.arguments.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, c.arguments[i].first) << "argument " << i;
            if (c.arguments[i].second == nullptr) {
                EXPECT_EQ(got[i].second, nullptr) << "argument " << i;
            } else {
                ASSERT_NE(got[i].second, nullptr) << "argument " << i;
                EXPECT_STREQ(got[i].second, c.arguments[i].second) << "argument " << i;
            }
        }
    }
}

TEST(ArgumentSplitting, PastBlanksStopsAtTheEnd)
{
    // 0xA0 is negative where char is signed, so it also shows that the class lookup treats the
    // byte as unsigned. The terminator is no blank, which is what stops the scan at text + 3.
    char text[] = " \t\xa0";
    EXPECT_EQ(past_blanks(text), text + 3);
    char word[] = "x";
    EXPECT_EQ(past_blanks(word), word);
}

TEST(OptionList, WholeItemsOnly)
{
    // A word counts only when commas or the ends of the list bound it on both sides.
    // "no_disable_early_pci_dma" therefore does not contain "disable_early_pci_dma", and in
    // "novamap2,novamap" the failed first match must not end the search. Empty items are passed
    // over.
    struct {
        const char* list;
        const char* word;
        bool found;
    } cases[] = {
        {"", "debug", false},
        {"debug", "debug", true},
        {"a,debug", "debug", true},
        {"debug,a", "debug", true},
        {"debugx", "debug", false},
        {"xdebug", "debug", false},
        {"deb", "debug", false},
        {"no_disable_early_pci_dma", "disable_early_pci_dma", false},
        {"novamap2,novamap", "novamap", true},
        {",,debug", "debug", true},
        {"a,,", "debug", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(option_list_contains(c.list, c.word), c.found) << c.list << " / " << c.word;
    }
}

TEST(CharClasses, TheTwoTestsTheSystemMakes)
{
    // Covers the whole byte range. From 128 up, char(b) is negative where char is signed, so a
    // lookup without a cast to unsigned would index before the table.
    for (unsigned b = 0; b < 256; ++b) {
        bool blank = (b >= 0x09 && b <= 0x0d) || b == 0x20 || b == 0xa0;
        bool digit_or_hex = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') ||
                            (b >= 'A' && b <= 'F');
        EXPECT_EQ(is_blank(char(b)), blank) << b;
        EXPECT_EQ(is_digit_or_hex_letter(char(b)), digit_or_hex) << b;
    }
    // A few rows of the Latin-1 classes.
    EXPECT_EQ(char_class_table[0x7f], 0x08);
    // These rows compare whole entries, so a wrong bit that neither of the two tests looks at
    // still shows.
    EXPECT_EQ(char_class_table[0x20], 0xa0);
    EXPECT_EQ(char_class_table[0x5f], 0x10);
    EXPECT_EQ(char_class_table[0x90], 0x00);
    EXPECT_EQ(char_class_table[0xd7], 0x10);
    EXPECT_EQ(char_class_table[0xde], 0x01);
    EXPECT_EQ(char_class_table[0xdf], 0x02);
    EXPECT_EQ(char_class_table[0xf7], 0x10);
}

// The boot options.

struct flags {
    // The initial values are those the globals hold after a reset, so flags{} stands for "nothing
    // changed". skip_kaslr already starts at 1, which is why the "nokaslr" row expects plain
    // flags{}.
    std::int32_t verbosity = 7;
    std::uint8_t skip_kaslr = 1;
    std::uint8_t skip_initrd = 0;
    std::uint8_t keep_physical = 0;
    std::uint8_t quiesce_pci = 0;
    std::uint8_t unchunked = 0;
    std::uint8_t spare = 0;
    // Compares every member, so a row also fails when an option moves a flag it should leave
    // alone.
    bool operator==(const flags&) const = default;
};

std::ostream& operator<<(std::ostream& os, const flags& f)
{
    // The casts to int matter: a std::uint8_t would be streamed as a character, mostly an
    // unprintable one.
    return os << "{verbosity " << f.verbosity << ", kaslr " << int(f.skip_kaslr) << ", initrd "
              << int(f.skip_initrd) << ", physical " << int(f.keep_physical) << ", pci "
              << int(f.quiesce_pci) << ", unchunked " << int(f.unchunked) << ", spare "
              << int(f.spare) << "}";
}

flags current_flags()
{
    // The order must match the members of flags. Most of them share one type, so two swapped
    // globals would still compile.
    return {verbosity_limit, skip_randomised_base, skip_initrd, keep_physical_runtime,
            quiesce_pci_flag, unchunked_read_flag, spare_efi_flag};
}

flags with(std::function<void(flags&)> change)
{
    // Starts from the defaults, so a row names only the flags that differ from them.
    flags f;
    change(f);
    return f;
}

struct option_case {
    const char* command_line;
    flags expected;
};

// Arguments act from left to right, so "quiet efi=debug" ends at 10 and "efi=debug quiet" at 4.
// Each "efi=" first clears keep_physical, unchunked and spare, so a later "efi=debug" undoes
// "novamap" but leaves quiesce_pci set. Within one list the "no_" form wins in either order. A
// bare "efi" changes nothing. A plain "--" ends the options, but "--=1" has a value and does not.
const std::vector<option_case> option_cases = {
    {"", flags{}},
    {"quiet", with([](flags& f) { f.verbosity = 4; })},
    {"Quiet", flags{}},
    {"quiet=anything", with([](flags& f) { f.verbosity = 4; })},
    {"noinitrd", with([](flags& f) { f.skip_initrd = 1; })},
    {"noinitrd=0", with([](flags& f) { f.skip_initrd = 1; })},
    {"nokaslr", flags{}},
    {"efi", flags{}},
    {"efi=", flags{}},
    {"efi=debug", with([](flags& f) { f.verbosity = 10; })},
    {"quiet efi=debug", with([](flags& f) { f.verbosity = 10; })},
    {"efi=debug quiet", with([](flags& f) { f.verbosity = 4; })},
    {"efi=novamap,nochunk", with([](flags& f) { f.keep_physical = 1; f.unchunked = 1; })},
    {"efi=novamap efi=debug", with([](flags& f) { f.verbosity = 10; })},
    {"efi=novamapx", flags{}},
    {"efi=disable_early_pci_dma", with([](flags& f) { f.quiesce_pci = 1; })},
    {"efi=disable_early_pci_dma,no_disable_early_pci_dma", flags{}},
    {"efi=no_disable_early_pci_dma,disable_early_pci_dma", flags{}},
    {"efi=disable_early_pci_dma efi=debug",
     with([](flags& f) { f.quiesce_pci = 1; f.verbosity = 10; })},
    {"efi=disable_early_pci_dma efi=no_disable_early_pci_dma", flags{}},
    {"efi=disable_early_pci_dma efi", with([](flags& f) { f.quiesce_pci = 1; })},
    {"-- quiet", flags{}},
    {"--=1 quiet", with([](flags& f) { f.verbosity = 4; })},
    {"noinitrd -- quiet", with([](flags& f) { f.skip_initrd = 1; })},
    {"\"quiet\"", with([](flags& f) { f.verbosity = 4; })},
    {"efi=\"novamap,debug\"", with([](flags& f) { f.keep_physical = 1; f.verbosity = 10; })},
    {"dtb=x.dtb root=/dev/vda", flags{}},
};

// NoCommandLine and AllocationFailureChangesNothing compare with flags{} without a reset of their
// own, so a test here relies on the globals holding their defaults when it starts.
class BootOptions : public StubTest {};

TEST_F(BootOptions, SetTheFlagsInOrder)
{
    for (const option_case& c : option_cases) {
        SCOPED_TRACE(c.command_line);
        reset_option_flags();
        std::string line = c.command_line;
        ASSERT_EQ(interpret_command_line(line.c_str()), EFI_SUCCESS);
        EXPECT_EQ(current_flags(), c.expected);
        // The arguments are cut on a pool copy, so the caller's line must come back unchanged.
        EXPECT_EQ(line, c.command_line);
        EXPECT_TRUE(fw->outstanding().empty());
    }
}

TEST_F(BootOptions, EmptyEfiValueClearsOnlyItsThreeFlags)
{
    // Starts with each flag away from its default, because clearing a flag that is already 0 would
    // not show.
    verbosity_limit = 10;
    quiesce_pci_flag = 1;
    keep_physical_runtime = 1;
    unchunked_read_flag = 1;
    spare_efi_flag = 1;
    ASSERT_EQ(interpret_command_line("efi="), EFI_SUCCESS);
    EXPECT_EQ(verbosity_limit, 10);
    EXPECT_EQ(quiesce_pci_flag, 1);
    EXPECT_EQ(keep_physical_runtime, 0);
    EXPECT_EQ(unchunked_read_flag, 0);
    EXPECT_EQ(spare_efi_flag, 0);
}

TEST_F(BootOptions, NoCommandLine)
{
    // A null line counts as success and is noticed before the copy is allocated.
    EXPECT_EQ(interpret_command_line(nullptr), EFI_SUCCESS);
    EXPECT_EQ(current_flags(), flags{});
    EXPECT_EQ(fw->calls("AllocatePool"), 0u);
}

TEST_F(BootOptions, WorksOnACopyOfAtMost1023Bytes)
{
    std::string line = std::string(1020, 'a') + " quiet";
    ASSERT_EQ(interpret_command_line(line.c_str()), EFI_SUCCESS);
    // "qu" fits in the 1023 bytes copied, "quiet" does not.
    EXPECT_EQ(verbosity_limit, 7);
    // 1017 + 1 + 5 = 1023 bytes, the longest line that still fits whole, so "quiet" takes effect
    // this time.
    std::string shorter = std::string(1017, 'a') + " quiet";
    ASSERT_EQ(interpret_command_line(shorter.c_str()), EFI_SUCCESS);
    EXPECT_EQ(verbosity_limit, 4);
    // The counts cover both calls: one copy allocated and one freed for each.
    EXPECT_EQ(fw->calls("AllocatePool"), 2u);
    EXPECT_EQ(fw->calls("FreePool"), 2u);
}

TEST_F(BootOptions, AllocationFailureChangesNothing)
{
    fw->fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    // The copy is made before the first option is read, so a failure leaves each flag as it was
    // and prints nothing.
    EXPECT_EQ(interpret_command_line("quiet noinitrd"), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(current_flags(), flags{});
    EXPECT_TRUE(fw->outstanding().empty());
    EXPECT_TRUE(fw->console_calls().empty());
}

TEST_F(BootOptions, TheVideoValueMustStartWithEfifb)
{
    // Whatever the "video" values ask for (tests/host/uefi_graphics_options.cpp),
    // they must not disturb the other options.
    ASSERT_EQ(interpret_command_line("video video=EFIFB:x video=efifb: video=efifb:mode=1 quiet"),
              EFI_SUCCESS);
    // "quiet" stands last, so reaching 4 shows that none of the four "video" arguments ended the
    // parse.
    EXPECT_EQ(verbosity_limit, 4);
}

}  // namespace
