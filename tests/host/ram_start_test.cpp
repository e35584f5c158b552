// The RAM start from the boot device tree: which ranges count, when the
// estimate stands, and how the lowest start is rounded.
#include "boot/ram_start.h"
#include "lib/fdt/fdt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> fixture(const std::string& name)
{
    std::ifstream file(std::string(DROVI_FDT_FIXTURE_DIR) + "/" + name + ".dtb", std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

// The tree in an allocation of exactly its size, `misalign` bytes past an
// 8-aligned start, so that AddressSanitizer reports any read past its end.
struct Placed {
    std::vector<unsigned char> storage;
    std::size_t misalign = 0;
    const unsigned char* tree() const { return storage.data() + misalign; }
};

Placed place(const std::vector<unsigned char>& tree, std::size_t misalign = 0)
{
    Placed placed;
    placed.misalign = misalign;
    placed.storage.assign(misalign, 0);
    placed.storage.insert(placed.storage.end(), tree.begin(), tree.end());
    return placed;
}

struct Case {
    const char* tree;
    std::uint32_t estimate;
    std::uint32_t expected;
    const char* why;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.tree << " " << std::hex << c.estimate << ": " << c.why;
}

const Case cases[] = {
    // [0x40000000, 0x48000000)
    {"ram-one-cell", 0x44000000, 0x44000000, "inside the range"},
    {"ram-one-cell", 0x40000000, 0x40000000, "at the range's start"},
    {"ram-one-cell", 0x47ffffff, 0x47ffffff, "at the range's last byte"},
    {"ram-one-cell", 0x48000000, 0x40000000, "at the range's end, which is outside it"},
    {"ram-one-cell", 0x38000000, 0x40000000, "below all ranges"},
    {"ram-one-cell", 0x00000000, 0x40000000, "at 0, below all ranges"},
    {"ram-one-cell", 0xf8000000, 0x40000000, "above all ranges"},
    {"ram-unaligned-start", 0x00000000, 0x40200000, "lowest start 1 MiB past 2 MiB: rounded up"},
    {"ram-unaligned-start", 0x40100000, 0x40100000, "estimate at the unaligned start"},
    // two cells: [0x80000000, 0xc0000000) and one at 4 GiB
    {"ram-two-cells", 0x80000000, 0x80000000, "two cells, inside"},
    {"ram-two-cells", 0xbfffffff, 0xbfffffff, "two cells, last byte"},
    {"ram-two-cells", 0xc0000000, 0x80000000, "two cells, at the end"},
    {"ram-two-cells", 0x00000000, 0x80000000, "the range at 4 GiB is no lowest start of 0"},
    {"ram-above-4g", 0x40000000, 0x40000000, "only ranges above 4 GiB"},
    {"ram-4g-size", 0xf8000000, 0xf8000000, "a 4 GiB range holds the top of the space"},
    {"ram-4g-size", 0xffffffff, 0xffffffff, "a 4 GiB range holds the last address"},
    {"ram-4g-size", 0x38000000, 0x40000000, "below a 4 GiB range"},
    // [0x60000000, +1 MiB) with mixed cell counts. Probed at the range's
    // end too: a size read from the wrong cell is larger, and only there
    // does a larger size give another answer.
    {"ram-mixed-cells", 0x60000000, 0x60000000, "one address cell, two size cells"},
    {"ram-mixed-cells", 0x00000000, 0x60000000, "one address cell, two size cells, below"},
    {"ram-mixed-cells", 0x600fffff, 0x600fffff, "one address cell, two size cells, last byte"},
    {"ram-mixed-cells", 0x60100000, 0x60000000, "one address cell, two size cells, at the end"},
    {"ram-mixed-cells-2-1", 0x60080000, 0x60080000, "two address cells, one size cell"},
    {"ram-mixed-cells-2-1", 0x40000000, 0x60000000, "two address cells, one size cell, below"},
    {"ram-mixed-cells-2-1", 0x600fffff, 0x600fffff, "two address cells, one size cell, last byte"},
    {"ram-mixed-cells-2-1", 0x60100000, 0x60000000, "two address cells, one size cell, at the end"},
    // "drovi,usable-memory" [0x40300000, 0x41300000) inside "reg"
    {"ram-usable", 0x40000000, 0x40400000, "in \"reg\" but not in the usable part"},
    {"ram-usable", 0x40300000, 0x40300000, "at the usable part's start"},
    {"ram-usable", 0x41000000, 0x41000000, "inside the usable part"},
    {"ram-usable-empty", 0x40000000, 0x50000000, "empty usable part: the node's \"reg\" is not read"},
    {"ram-usable-empty", 0x50000000, 0x50000000, "inside the second node"},
    {"ram-usable-short", 0x38000000, 0x38000000, "short usable part: no range, \"reg\" not read"},
    // root [0x30000000, +1 MiB), 0x80000000 +16 MiB, 0x20200000 +1 MiB, a
    // string list 0x60000000 +4 KiB; "memoryx", "Memory" and a cpu are not memory
    {"ram-several", 0x00000000, 0x20200000, "the lowest of all memory nodes"},
    {"ram-several", 0x30000000, 0x30000000, "inside the root's own range"},
    {"ram-several", 0x80800000, 0x80800000, "inside a node after the root"},
    {"ram-several", 0x60000800, 0x60000800, "a type list whose first string is \"memory\""},
    {"ram-several", 0x08000800, 0x20200000, "\"Memory\" is not memory"},
    {"ram-several", 0x10000000, 0x20200000, "\"memoryx\" is not memory"},
    {"ram-several", 0x00001800, 0x20200000, "a cpu's \"reg\" is not memory"},
    {"ram-cells-0", 0x38000000, 0x38000000, "#address-cells 0"},
    {"ram-cells-3", 0x38000000, 0x38000000, "#size-cells 3"},
    {"ram-address-cells-3", 0x38000000, 0x38000000, "#address-cells 3"},
    {"ram-default-cells", 0x38000000, 0x40000000, "no counts, or too short: one cell each"},
    // [0x40000000, +16 MiB) from 9 bytes; [0x50000000, +16 MiB) and a cell over
    {"ram-partial-cells", 0x20000000, 0x40000000, "neither the odd byte nor the spare cell is a start"},
    {"ram-partial-cells", 0x40800000, 0x40800000, "a range from a length of 9 bytes"},
    {"ram-partial-cells", 0x50800000, 0x50800000, "the whole entry before a spare cell"},
    {"ram-zero-size", 0x10000000, 0x40000000, "a range of size 0 holds nothing and starts nothing"},
    {"ram-at-zero", 0x40000000, 0x00000000, "a lowest start of 0 gives 0"},
    {"ram-at-zero", 0x00080000, 0x00080000, "inside a range from 0"},
    {"ram-at-top", 0x40000000, 0x40000000, "a lowest start of 0xffffffff is no range"},
    {"ram-no-memory", 0x38000000, 0x38000000, "no node is memory with a range"},
    {"ram-type-unterminated", 0x38000000, 0x38000000, "a type without its NUL is no string"},
};

class RamStartFromTree : public testing::TestWithParam<Case> {};

TEST_P(RamStartFromTree, Selects)
{
    const Case& c = GetParam();
    const Placed placed = place(fixture(c.tree));
    EXPECT_EQ(ram_start_from_tree(c.estimate, placed.tree()), c.expected) << std::hex << c.expected;
}

INSTANTIATE_TEST_SUITE_P(Trees, RamStartFromTree, testing::ValuesIn(cases));

void set_be32(std::vector<unsigned char>& t, std::size_t at, std::uint32_t value)
{
    t[at] = static_cast<unsigned char>(value >> 24);
    t[at + 1] = static_cast<unsigned char>(value >> 16);
    t[at + 2] = static_cast<unsigned char>(value >> 8);
    t[at + 3] = static_cast<unsigned char>(value);
}

std::uint32_t be32(const std::vector<unsigned char>& t, std::size_t at)
{
    return fdt::fdt32_ld(t.data() + at);
}

TEST(RamStartFromTree, NoPointerKeepsTheEstimate)
{
    EXPECT_EQ(ram_start_from_tree(0x38000000, nullptr), 0x38000000u);
}

TEST(RamStartFromTree, WrongMagicKeepsTheEstimate)
{
    for (const std::size_t byte : {0u, 1u, 2u, 3u}) {
        std::vector<unsigned char> t = fixture("ram-one-cell");
        t[byte] ^= 0x01;
        EXPECT_EQ(ram_start_from_tree(0x38000000, place(t).tree()), 0x38000000u) << byte;
    }
}

TEST(RamStartFromTree, AtagsKeepTheEstimate)
{
    // ATAG_CORE then ATAG_MEM (0x40000000, 128 MiB) and ATAG_NONE: boot data,
    // but no tree. Placed one word in, as a boot loader may.
    const std::vector<unsigned char> atags = {
        2, 0, 0, 0, 0x01, 0x00, 0x41, 0x54, 4, 0, 0, 0, 0x02, 0x00, 0x41, 0x54,
        0, 0, 0, 8, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0,
    };
    EXPECT_EQ(ram_start_from_tree(0x00000000, place(atags, 4).tree()), 0x00000000u);
}

TEST(RamStartFromTree, UnreadableHeaderKeepsTheEstimate)
{
    // The magic is right, the rest is not a tree that can be read.
    std::vector<unsigned char> t = fixture("ram-one-cell");
    set_be32(t, 20, 1);
    set_be32(t, 24, 1);
    EXPECT_EQ(ram_start_from_tree(0x38000000, place(t).tree()), 0x38000000u);
}

TEST(RamStartFromTree, NoRootKeepsTheEstimate)
{
    std::vector<unsigned char> t = fixture("ram-one-cell");
    set_be32(t, be32(t, 8), 0x5);  // the root's tag
    EXPECT_EQ(ram_start_from_tree(0x38000000, place(t).tree()), 0x38000000u);
}

TEST(RamStartFromTree, MisalignedTreeIsNotRead)
{
    // Tree calls refuse a tree that is not 8-aligned, so no node is memory.
    const Placed placed = place(fixture("ram-one-cell"), 4);
    EXPECT_EQ(ram_start_from_tree(0x38000000, placed.tree()), 0x38000000u);
}

TEST(RamStartFromTree, WalkThatFailsEndsWithTheRangesReadSoFar)
{
    std::vector<unsigned char> t = fixture("ram-several");
    const int bus = fdt::fdt_path_offset(t.data(), "/bus");
    ASSERT_GT(bus, 0);
    // A broken tag at "/bus": the walk stops before ram@20200000.
    set_be32(t, be32(t, 8) + static_cast<std::uint32_t>(bus), 0x5);
    EXPECT_EQ(ram_start_from_tree(0x00000000, place(t).tree()), 0x30000000u);
    EXPECT_EQ(ram_start_from_tree(0x80000000, place(t).tree()), 0x80000000u);
}

TEST(RamStartFromTree, TypeAtTheTreesEndIsNotReadPast)
{
    // The structure block last, ending with the bytes of an unterminated
    // device_type, and the allocation ending there too.
    const std::vector<unsigned char> old = fixture("ram-type-unterminated");
    const std::uint32_t structure = be32(old, 8);
    const std::uint32_t strings = be32(old, 12);
    const std::uint32_t strings_size = be32(old, 32);
    std::vector<unsigned char> t(old.begin(), old.begin() + structure);  // header, reservations
    const auto new_strings = static_cast<std::uint32_t>(t.size());
    t.insert(t.end(), old.begin() + strings, old.begin() + strings + strings_size);
    while (t.size() % 4 != 0) {
        t.push_back(0);
    }
    const auto new_structure = static_cast<std::uint32_t>(t.size());
    t.insert(t.end(), old.begin() + structure, old.begin() + structure + be32(old, 36));
    const int node = fdt::fdt_path_offset(old.data(), "/memory@40000000");
    ASSERT_GT(node, 0);
    // The node's first property is device_type (dtc keeps the source order).
    const std::uint32_t value_end = static_cast<std::uint32_t>(node) + 4 + 16 + 12 + 6;
    t.resize(new_structure + value_end);
    set_be32(t, 4, static_cast<std::uint32_t>(t.size()));
    set_be32(t, 8, new_structure);
    set_be32(t, 12, new_strings);
    set_be32(t, 36, value_end);
    const Placed placed = place(t);
    int len = 0;
    ASSERT_NE(fdt::fdt_getprop(placed.tree(), node, "device_type", &len), nullptr);
    ASSERT_EQ(len, 6);
    EXPECT_EQ(ram_start_from_tree(0x38000000, placed.tree()), 0x38000000u);
}

TEST(RootCellCount, ReadsTheFirstCellOrGivesOne)
{
    const Placed one = place(fixture("ram-one-cell"));
    EXPECT_EQ(root_cell_count(one.tree(), "#address-cells"), 1u);
    const Placed two = place(fixture("ram-two-cells"));
    EXPECT_EQ(root_cell_count(two.tree(), "#size-cells"), 2u);
    const Placed three = place(fixture("ram-cells-3"));
    EXPECT_EQ(root_cell_count(three.tree(), "#size-cells"), 3u);
    const Placed zero = place(fixture("ram-cells-0"));
    EXPECT_EQ(root_cell_count(zero.tree(), "#address-cells"), 0u);
    EXPECT_EQ(root_cell_count(zero.tree(), "drovi,count"), 0x12345678u) << "not bounded";
    const Placed defaults = place(fixture("ram-default-cells"));
    EXPECT_EQ(root_cell_count(defaults.tree(), "#address-cells"), 1u) << "absent";
    EXPECT_EQ(root_cell_count(defaults.tree(), "#size-cells"), 1u) << "two bytes";
    std::vector<unsigned char> bad = fixture("ram-two-cells");
    set_be32(bad, 20, 1);
    set_be32(bad, 24, 1);
    EXPECT_EQ(root_cell_count(place(bad).tree(), "#size-cells"), 1u) << "no root to be found";
}

}  // namespace
