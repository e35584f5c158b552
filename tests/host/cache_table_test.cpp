// processor_cache_table as the built image holds it: its 19 rows word by
// word, every slot resolved to the routine it branches to (through the
// linked ELF's symbols), and MIDR values matched by the dispatcher's rule
// (first row whose id_value equals MIDR in the bits of id_mask) landing on
// the row they must.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// slot_targets compares the whole word with this value, so another way of returning, such as bx lr
// (0xe12fff1e), counts as "not a branch" and fails the row.
constexpr std::uint32_t return_instruction = 0xe1a0f00e;  // mov pc, lr
constexpr unsigned row_count = 19;
// Five words: id_value at 0, id_mask at 4, then the enable, disable and clean slots at 8, 12 and
// 16. Each slot is a single instruction, not an address.
constexpr unsigned row_size = 20;

// A path that cannot be opened yields an empty vector and no error here. The trouble shows later,
// as a failed size check in read_symbols or as an exception from word().
std::vector<std::uint8_t> read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The image is linked at 0, so link addresses are offsets into the file.
struct linked_image {
    std::vector<std::uint8_t> bytes;
    // A name that occurs more than once in the symbol table keeps the address read last.
    std::map<std::string, std::uint32_t> address_of;
    // Several labels may share one address, so all of them are kept. A slot passes if the expected
    // name is among them.
    std::map<std::uint32_t, std::set<std::string>> names_at;

    // Builds the word from little-endian bytes, whatever the host's byte order or the alignment:
    // 0e f0 a0 e1 gives 0xe1a0f00e. An address beyond the image throws std::out_of_range through
    // at().
    std::uint32_t word(std::uint32_t address) const
    {
        return std::uint32_t{bytes.at(address)} | std::uint32_t{bytes.at(address + 1)} << 8 |
               std::uint32_t{bytes.at(address + 2)} << 16 |
               std::uint32_t{bytes.at(address + 3)} << 24;
    }
};

// Returns void and fills a parameter because GoogleTest's ASSERT macros return from the function
// they stand in. A failed check leaves the maps empty and the caller carries on, so the tests then
// stop at the first at() lookup of a name.
void read_symbols(const std::vector<std::uint8_t>& elf, linked_image& image)
{
    ASSERT_GE(elf.size(), sizeof(Elf32_Ehdr));
    Elf32_Ehdr header;
    std::memcpy(&header, elf.data(), sizeof header);
    ASSERT_EQ(header.e_ident[EI_CLASS], ELFCLASS32);
    ASSERT_EQ(header.e_shentsize, sizeof(Elf32_Shdr));
    std::vector<Elf32_Shdr> sections(header.e_shnum);
    // The whole section table must lie within the file before it is copied out in one go.
    ASSERT_LE(header.e_shoff + sections.size() * sizeof(Elf32_Shdr), elf.size());
    std::memcpy(sections.data(), elf.data() + header.e_shoff, sections.size() * sizeof(Elf32_Shdr));
    for (const Elf32_Shdr& section : sections) {
        if (section.sh_type != SHT_SYMTAB) {
            continue;
        }
        // For a symbol table, sh_link is the index of the string table that holds its names.
        const Elf32_Shdr& strings = sections.at(section.sh_link);
        // The bound leaves out an incomplete entry at the end of the section.
        for (std::uint32_t at = 0; at + sizeof(Elf32_Sym) <= section.sh_size; at += sizeof(Elf32_Sym)) {
            Elf32_Sym symbol;
            std::memcpy(&symbol, elf.data() + section.sh_offset + at, sizeof symbol);
            // An undefined symbol is only referred to here, so its value is no address in the
            // image. Entries without a name could not be looked up.
            if (symbol.st_name == 0 || symbol.st_shndx == SHN_UNDEF) {
                continue;
            }
            const std::string name(reinterpret_cast<const char*>(elf.data() + strings.sh_offset +
                                                                 symbol.st_name));
            image.address_of[name] = symbol.st_value;
            image.names_at[symbol.st_value].insert(name);
        }
    }
}

const linked_image& image()
{
    // The files are read once, on the first call, and all tests share the result. Failed
    // assertions in read_symbols do not throw, so an incomplete result would be kept for the later
    // tests too.
    static const linked_image loaded = [] {
        linked_image result;
        result.bytes = read_file(CACHE_TABLE_IMAGE);
        read_symbols(read_file(CACHE_TABLE_ELF), result);
        return result;
    }();
    return loaded;
}

std::uint32_t table_address()
{
    // Throws when the ELF has no such symbol, which ends the calling test as failed.
    return image().address_of.at("processor_cache_table");
}

// One expected row. Routines are given by name, not address, so the code may move in the image
// without a change here.
struct row {
    std::uint32_t id_value;
    std::uint32_t id_mask;
    const char* enable;  // nullptr: the slot returns at once
    const char* disable;
    const char* clean;
};

// The table as it must stand, row 1 first.
constexpr row expected_rows[row_count] = {
    {0x41000000, 0xff00f000, nullptr, nullptr, nullptr},
    {0x41007000, 0xfff8fe00, nullptr, nullptr, nullptr},
    {0x41807200, 0xffffff00, "enable_v4_mmu", "disable_v4_mmu", nullptr},
    {0x41007400, 0xff00ff00, "enable_v3_mpu", "disable_v3_mpu", "clean_v3_mpu"},
    {0x41009400, 0xff00ff00, "enable_v4_mpu", "disable_v4_mpu", "clean_v4_mpu"},
    {0x41069260, 0xff0ffff0, "enable_v4_mmu", "disable_v4_mmu", "clean_v5tej"},
    {0x00007000, 0x0000f000, nullptr, nullptr, nullptr},
    {0x4401a100, 0xffffffe0, "enable_v4_mmu", "disable_v4_mmu", "clean_v4"},
    {0x6901b110, 0xfffffff0, "enable_v4_mmu", "disable_v4_mmu", "clean_v4"},
    {0x56056900, 0xffffff00, "enable_v4_mmu", "disable_v4_mmu", "clean_v4"},
    {0x56158000, 0xfffff000, "enable_v4_mmu", "disable_v4_mmu", "clean_v5tej"},
    {0x56050000, 0xff0f0000, "enable_v4_mmu", "disable_v4_mmu", "clean_v5tej"},
    {0x66015261, 0xff01fff1, "enable_fa526", "disable_v4_mmu", "clean_fa526"},
    {0x00020000, 0x000f0000, "enable_v4_mmu", "disable_v4_mmu", "clean_v4"},
    {0x00050000, 0x000f0000, "enable_v4_mmu", "disable_v4_mmu", "clean_v4"},
    {0x00060000, 0x000f0000, "enable_v4_mmu", "disable_v4_mmu", "clean_v5tej"},
    {0x0007b000, 0x000ff000, "enable_v6_mmu", "disable_v4_mmu", "clean_v6"},
    {0x000f0000, 0x000f0000, "enable_v7", "disable_v7", "clean_v7"},
    {0x00000000, 0x00000000, nullptr, nullptr, nullptr},
};

// What a slot does: "return", or the name of the routine its branch
// reaches, or a description of anything else.
std::set<std::string> slot_targets(std::uint32_t slot)
{
    const std::uint32_t instruction = image().word(slot);
    if (instruction == return_instruction) {
        return {"return"};
    }
    // The top byte holds both the condition (always) and the opcode. A conditional branch or a
    // branch with link (0xeb) is refused as well.
    if ((instruction & 0xff000000) != 0xea000000) {  // B, always
        return {"not a branch"};
    }
    // The left shift drops the top byte and brings the 24-bit offset's sign to bit 31. The right
    // shift by 6 then extends the sign and leaves the offset times four. For 0xeafffffe this gives
    // 0xfffffe00, then -8.
    const std::int32_t offset = static_cast<std::int32_t>(instruction << 8) >> 6;
    // In ARM state the program counter reads 8 bytes past the instruction, so an offset of -8 is a
    // branch to the slot itself. Unsigned wrap-around takes care of backward branches.
    const std::uint32_t target = slot + 8 + static_cast<std::uint32_t>(offset);
    const auto names = image().names_at.find(target);
    if (names == image().names_at.end()) {
        return {"no symbol"};
    }
    return names->second;
}

TEST(ProcessorCacheTable, HoldsNineteenRowsAsGiven)
{
    const std::uint32_t table = table_address();
    for (unsigned i = 0; i < row_count; ++i) {
        // Adds the row number to each failure inside the loop, counted from 1 as in matching_row.
        SCOPED_TRACE("row " + std::to_string(i + 1));
        const std::uint32_t at = table + i * row_size;
        const row& want = expected_rows[i];
        EXPECT_EQ(image().word(at), want.id_value);
        EXPECT_EQ(image().word(at + 4), want.id_mask);
        const char* routines[] = {want.enable, want.disable, want.clean};
        for (unsigned slot = 0; slot < 3; ++slot) {
            const std::string expected = routines[slot] != nullptr ? routines[slot] : "return";
            // The set has at least one entry on every path of slot_targets, so the message below
            // may dereference begin().
            const std::set<std::string> got = slot_targets(at + 8 + 4 * slot);
            EXPECT_EQ(got.count(expected), 1u)
                << "slot " << slot << " reaches " << *got.begin() << ", expected " << expected;
        }
    }
    // The scan has no end test of its own: the last row must match all.
    EXPECT_EQ(image().word(table + (row_count - 1) * row_size + 4), 0u);
}

// The first matching row, 1-based, as dispatch_cache_op finds it.
unsigned matching_row(std::uint32_t midr)
{
    const std::uint32_t table = table_address();
    for (unsigned i = 0; i < row_count; ++i) {
        const std::uint32_t at = table + i * row_size;
        // The XOR leaves the bits that differ and the mask drops those the row ignores. MIDR
        // 0x41069265 against row 6 leaves 5, and 5 & 0xff0ffff0 is 0, a match. A zero mask matches
        // any value.
        if (((midr ^ image().word(at)) & image().word(at + 4)) == 0) {
            return i + 1;
        }
    }
    // Zero is no row number, so a MIDR without a match fails both tests that call this.
    return 0;
}

// A MIDR with the 1-based row that must be the first to match, and a text for the failure message.
struct midr_case {
    std::uint32_t midr;
    unsigned row;
    const char* what;
};

// MIDR 0x41029400 fits row 5 (0x41009400 under 0xff00ff00) and also row 14 (0x00020000 under
// 0x000f0000), so swapping the two would change its result. Check this list when rows are moved or
// masks widened.
constexpr midr_case midr_cases[] = {
    // The order of the rows decides where several match.
    {0x41029400, 5, "ARM, architecture 2, part 0x940: protection unit, not row 14"},
    {0x56251310, 12, "Marvell variant 2, architecture 5, part 0x131: clean_v5tej, not row 15"},
    {0x41807200, 3, "ARM720T: row 3, not row 7"},
    {0x418072ff, 3, "ARM720T, other low part bits and revision"},
    {0x41069265, 6, "ARM926 revision 5: row 6, not row 16"},
    {0x41007700, 7, "ARM7 format, part 0x770: neither row 2 nor row 4"},
    {0x4107b360, 17, "ARMv6 with architecture field 7, part 0xb36"},
    {0x410fb767, 18, "ARMv6 with the CPUID scheme (ARM1176)"},
    {0x00000000, 19, "MIDR 0"},
    // Architectures 1, 3 and 4 that no row of their own names.
    {0x41010000, 1, "ARM, architecture 1, pre-ARM7 format"},
    {0x41030000, 1, "ARM, architecture 3, pre-ARM7 format"},
    {0x44037000, 7, "DEC, architecture 3, ARM7 format"},
    {0x69041000, 19, "Intel, architecture 4"},
    {0x66015260, 19, "Faraday part 0x526 with revision bit 0 clear, architecture 1"},
    // A value for every row.
    {0x41560610, 1, "ARM610"},
    {0x41047100, 2, "ARM710 family, part 0x710"},
    {0x41807204, 3, "ARM720T"},
    {0x41807400, 4, "ARM740T"},
    {0x41129400, 5, "ARM940T"},
    {0x41059461, 5, "ARM946"},
    {0x41069260, 6, "ARM926 revision 0"},
    {0x41807100, 7, "ARM7TDMI"},
    {0x4401a103, 8, "SA-110"},
    {0x4401a11b, 8, "SA-1100"},
    {0x6901b119, 9, "SA-1110"},
    {0x56056931, 10, "Marvell part 0x693"},
    {0x56158040, 11, "Marvell variant 1, part 0x804"},
    {0x56050100, 12, "Marvell architecture 5, part 0x010"},
    {0x66015261, 13, "FA526"},
    {0x54029252, 14, "TI925T"},
    {0x41129200, 14, "ARM920T"},
    {0x69054117, 15, "PXA270"},
    {0x69052100, 15, "PXA250"},
    {0x4106a262, 16, "ARM1026"},
    {0x4117b363, 17, "ARM1136"},
    {0x414fc0f0, 18, "Cortex-A15"},
    {0x411fc153, 18, "Cortex-R5"},
    {0x41048000, 19, "ARM, architecture 4, part 0x800"},
};

// Uses the rows in the image, not expected_rows, so it tests the matching of what was built.
TEST(ProcessorCacheTable, MatchesEachMidrToItsRow)
{
    for (const midr_case& c : midr_cases) {
        EXPECT_EQ(matching_row(c.midr), c.row) << c.what << " (MIDR 0x" << std::hex << c.midr << ")";
    }
}

// Guards against a row hidden behind an earlier, wider one, and against a new row that has no MIDR
// in the list.
TEST(ProcessorCacheTable, EveryRowIsReached)
{
    std::set<unsigned> reached;
    for (const midr_case& c : midr_cases) {
        reached.insert(matching_row(c.midr));
    }
    for (unsigned row = 1; row <= row_count; ++row) {
        EXPECT_EQ(reached.count(row), 1u) << "no MIDR reaches row " << row;
    }
}

// The stretch that the UEFI hand-off cleans holds these in this order,
// and the enable routines lie before it.
TEST(ProcessorCacheTable, StretchOrder)
{
    const char* order[] = {"dispatch_cache_op", "processor_cache_table", "disable_caches",
                           "disable_v4_mpu", "disable_v3_mpu", "disable_v4_mmu", "disable_v7",
                           "flush_and_invalidate_caches", "clean_v4_mpu", "clean_v3_mpu",
                           "clean_v5tej", "clean_v4", "clean_fa526", "clean_v6", "clean_v7",
                           "hyp_handoff_vectors", "launch_kernel", "uefi_stub_handoff"};
    const auto& at = image().address_of;
    // Comparing neighbours is enough to fix the whole order. The comparison is strict, so two of
    // these labels at one address fail too.
    for (unsigned i = 1; i < std::size(order); ++i) {
        EXPECT_LT(at.at(order[i - 1]), at.at(order[i])) << order[i - 1] << " before " << order[i];
    }
    EXPECT_EQ(at.at("processor_cache_table") % 4, 0u);
    // A multiple of 32 has its low five address bits clear.
    EXPECT_EQ(at.at("disable_caches") % 32, 0u);
    EXPECT_EQ(at.at("hyp_handoff_vectors") % 32, 0u);
    for (const char* routine : {"enable_caches", "enable_v4_mpu", "enable_v3_mpu", "enable_v4_mmu",
                                "enable_v6_mmu", "enable_fa526", "enable_v7", "build_identity_map",
                                "mmu_switch_on"}) {
        // dispatch_cache_op comes first in the order above, so lying before it means lying before
        // the whole stretch.
        EXPECT_LT(at.at(routine), at.at("dispatch_cache_op")) << routine;
    }
}

}  // namespace
