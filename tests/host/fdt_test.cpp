// The device-tree library against libfdt: the same calls on the same trees
// give the same results, the same error codes and the same bytes.
#include "lib/fdt/fdt.h"

// The project's codes, taken before <libfdt.h> defines its own as macros.
constexpr int project_error_codes[] = {
    fdt::FDT_ERR_NOTFOUND,  fdt::FDT_ERR_EXISTS,     fdt::FDT_ERR_NOSPACE,     fdt::FDT_ERR_BADOFFSET,
    fdt::FDT_ERR_BADPATH,   fdt::FDT_ERR_BADPHANDLE, fdt::FDT_ERR_BADSTATE,    fdt::FDT_ERR_TRUNCATED,
    fdt::FDT_ERR_BADMAGIC,  fdt::FDT_ERR_BADVERSION, fdt::FDT_ERR_BADSTRUCTURE, fdt::FDT_ERR_BADLAYOUT,
    fdt::FDT_ERR_INTERNAL,  fdt::FDT_ERR_BADNCELLS,  fdt::FDT_ERR_BADVALUE,    fdt::FDT_ERR_BADOVERLAY,
    fdt::FDT_ERR_NOPHANDLES, fdt::FDT_ERR_BADFLAGS,  fdt::FDT_ERR_ALIGNMENT,
};
constexpr std::uint32_t project_magic = fdt::FDT_MAGIC;

#include "tests/host/fdt_compare.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace fdt_compare;

std::vector<unsigned char> fixture(const std::string& name)
{
    std::ifstream file(std::string(DROVI_FDT_FIXTURE_DIR) + "/" + name + ".dtb", std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

void set_field(std::vector<unsigned char>& t, std::size_t offset, std::uint32_t value)
{
    put_be32(t.data() + offset, value);
}

std::uint32_t field(const std::vector<unsigned char>& t, std::size_t offset)
{
    return be32(t.data() + offset);
}

// The blocks in the order header, strings, structure, reservations: a
// valid tree, but one that must be reordered before it can be edited.
std::vector<unsigned char> blocks_reversed(const std::vector<unsigned char>& old)
{
    const std::uint32_t map = field(old, 16), map_size = field(old, 8) - map;
    const std::uint32_t structure = field(old, 8), struct_size = field(old, 36);
    const std::uint32_t strings = field(old, 12), strings_size = field(old, 32);
    std::vector<unsigned char> t(old.begin(), old.begin() + 40);
    t.insert(t.end(), old.begin() + strings, old.begin() + strings + strings_size);
    while (t.size() % 8 != 0) {
        t.push_back(0);
    }
    const auto new_structure = static_cast<std::uint32_t>(t.size());
    t.insert(t.end(), old.begin() + structure, old.begin() + structure + struct_size);
    const auto new_map = static_cast<std::uint32_t>(t.size());
    t.insert(t.end(), old.begin() + map, old.begin() + map + map_size);
    set_field(t, 4, static_cast<std::uint32_t>(t.size()));
    set_field(t, 8, new_structure);
    set_field(t, 12, 40);
    set_field(t, 16, new_map);
    return t;
}

// A fixture by name; NAME/reversed is that version 17 tree with its blocks
// reversed.
std::vector<unsigned char> load(const std::string& name)
{
    const std::size_t slash = name.find('/');
    if (slash == std::string::npos) {
        return fixture(name);
    }
    return blocks_reversed(fixture(name.substr(0, slash)));
}

const std::vector<std::string> fixtures = {
    "tree", "tree-v16", "tree-v3", "tree-v2", "tree-v1", "tree-padded", "tree-spare-reservations",
    "empty", "deep", "deep-v16", "tree/reversed", "deep/reversed", "tree-spare-reservations/reversed",
};

TEST(FdtConstants, ErrorCodesAndMagicAreLibfdts)
{
    constexpr int libfdt_codes[] = {
        FDT_ERR_NOTFOUND,  FDT_ERR_EXISTS,     FDT_ERR_NOSPACE,      FDT_ERR_BADOFFSET, FDT_ERR_BADPATH,
        FDT_ERR_BADPHANDLE, FDT_ERR_BADSTATE,  FDT_ERR_TRUNCATED,    FDT_ERR_BADMAGIC,  FDT_ERR_BADVERSION,
        FDT_ERR_BADSTRUCTURE, FDT_ERR_BADLAYOUT, FDT_ERR_INTERNAL,   FDT_ERR_BADNCELLS, FDT_ERR_BADVALUE,
        FDT_ERR_BADOVERLAY, FDT_ERR_NOPHANDLES, FDT_ERR_BADFLAGS,    FDT_ERR_ALIGNMENT,
    };
    static_assert(sizeof libfdt_codes == sizeof project_error_codes);
    for (std::size_t i = 0; i < std::size(libfdt_codes); ++i) {
        EXPECT_EQ(project_error_codes[i], libfdt_codes[i]) << i;
    }
    EXPECT_EQ(project_magic, static_cast<std::uint32_t>(FDT_MAGIC));
}

class FdtFixture : public testing::TestWithParam<std::string> {};

TEST_P(FdtFixture, ReadsMatch)
{
    const std::vector<unsigned char> tree = load(GetParam());
    const Buffer ref = copy_buffer(tree.data(), tree.size());
    const Buffer our = copy_buffer(tree.data(), tree.size());
    EXPECT_EQ(compare_reads(ref.data(), our.data(), ReadOptions{}), "");
}

// Into a fresh buffer too small, exactly large enough and larger; onto
// itself; and into buffers that overlap the tree from below and above.
TEST_P(FdtFixture, OpenIntoMatches)
{
    const std::vector<unsigned char> tree = load(GetParam());
    const int size = static_cast<int>(tree.size());
    for (const int bufsize : {-1, 0, 39, size - 1, size, size + 1, size + 64, size + 4096}) {
        Pair next{make_buffer(bufsize > 0 ? bufsize : 0, 0x5a), make_buffer(bufsize > 0 ? bufsize : 0, 0x5a)};
        const int r = reference.open_into(tree.data(), next.ref.data(), bufsize);
        const int o = project.open_into(tree.data(), next.our.data(), bufsize);
        EXPECT_EQ(r, o) << "bufsize " << bufsize;
        EXPECT_EQ(compare_bytes(next.ref.data(), next.our.data(), next.ref.size), "") << "bufsize " << bufsize;
    }
    // Placements inside one allocation: the tree at `at`, the buffer at `to`.
    const int room = 2 * size + 256;
    for (const auto& [at, to, bufsize] : std::vector<std::array<int, 3>>{
             {0, 0, size + 100}, {64, 0, size + 64}, {64, 0, 2 * size}, {0, 64, size + 100}, {0, 8, size},
             {128, 120, size + 128}, {0, size, size},
             // Room to build a reordered copy after the tree, then move it.
             {0, 0, 2 * size + 200}, {64, 0, 2 * size + 150}, {0, 32, 2 * size + 200}}) {
        Pair both{make_buffer(room, 0x3c), make_buffer(room, 0x3c)};
        std::memcpy(both.ref.data() + at, tree.data(), tree.size());
        std::memcpy(both.our.data() + at, tree.data(), tree.size());
        const int r = reference.open_into(both.ref.data() + at, both.ref.data() + to, bufsize);
        const int o = project.open_into(both.our.data() + at, both.our.data() + to, bufsize);
        EXPECT_EQ(r, o) << at << " -> " << to << ", " << bufsize;
        EXPECT_EQ(compare_bytes(both.ref.data(), both.our.data(), both.ref.size), "")
            << at << " -> " << to << ", " << bufsize;
    }
}

INSTANTIATE_TEST_SUITE_P(Dtc, FdtFixture, testing::ValuesIn(fixtures),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// Every size up to a few entries past the smallest tree, and a misaligned
// buffer, which libfdt fills and then refuses.
TEST(FdtCreateEmptyTree, Matches)
{
    std::vector<int> sizes = {-1, 200, 4096};
    for (int size = 0; size <= 100; ++size) {
        sizes.push_back(size);
    }
    for (const std::size_t misalign : {0u, 4u}) {
        for (const int size : sizes) {
            const std::size_t bytes = size > 0 ? static_cast<std::size_t>(size) : 0;
            Pair both{make_buffer(bytes, 0xee, misalign), make_buffer(bytes, 0xee, misalign)};
            const int r = reference.create_empty_tree(both.ref.data(), size);
            const int o = project.create_empty_tree(both.our.data(), size);
            EXPECT_EQ(r, o) << size << " misaligned by " << misalign;
            EXPECT_EQ(compare_bytes(both.ref.data(), both.our.data(), bytes), "") << size;
        }
    }
}

// Random edit sequences from each fixture (opened into a buffer of random
// size, or edited as dtc made it) and from empty trees.
TEST(FdtRandomEdits, SequencesMatch)
{
    constexpr int sequence_count = 3000;
    Random random{20240601};
    int operations = 0;
    int successes = 0;
    for (int sequence = 0; sequence < sequence_count; ++sequence) {
        Pair pair;
        const std::uint32_t start = random.below(static_cast<std::uint32_t>(fixtures.size()) + 2);
        if (start >= fixtures.size()) {
            const int size = 80 + static_cast<int>(random.below(2048));
            pair = Pair{make_buffer(size, 0), make_buffer(size, 0)};
            ASSERT_EQ(reference.create_empty_tree(pair.ref.data(), size), 0);
            ASSERT_EQ(project.create_empty_tree(pair.our.data(), size), 0);
        } else {
            const std::vector<unsigned char> tree = load(fixtures[start]);
            pair = pair_from(tree.data(), tree.size());
            if (random.below(4) != 0) {
                Op open;
                open.kind = OpKind::open_into_new;
                open.size = static_cast<int>(tree.size()) + static_cast<int>(random.below(3000));
                ASSERT_EQ(apply(pair, open), "") << "sequence " << sequence;
            }
        }
        const int length = 1 + static_cast<int>(random.below(40));
        for (int step = 0; step < length; ++step) {
            const Op op = random_op(pair, random);
            const std::string diff = apply(pair, op);
            ASSERT_EQ(diff, "") << "sequence " << sequence << ", step " << step;
            ++operations;
        }
        ReadOptions options;
        options.node_limit = 16;
        ASSERT_EQ(compare_reads(pair.ref.data(), pair.our.data(), options), "") << "sequence " << sequence;
        successes += reference.check_header(pair.ref.data()) == 0;
    }
    std::printf("%d random edit sequences, %d edits: no difference from libfdt\n", sequence_count, operations);
    RecordProperty("sequences", sequence_count);
    RecordProperty("operations", operations);
    EXPECT_GT(successes, sequence_count / 2);
}

// A malformed tree: the base tree with one defect. The tree's allocation
// ends at its stated total size (at least the header), so any read past it
// is AddressSanitizer's report.
struct Defect {
    const char* name;
    std::function<void(std::vector<unsigned char>&)> apply;
    // Where libfdt does not stay sound: the project's result is tested on
    // its own below (FdtDeviation), and here the tree is only read.
    bool libfdt_unsound = false;
};

// Moves one block `by` bytes up (misaligning it), updating the header.
void shift_block(std::vector<unsigned char>& t, std::size_t offset_field, std::uint32_t by)
{
    const std::uint32_t at = field(t, offset_field);
    t.insert(t.begin() + at, by, 0);
    for (const std::size_t f : {8u, 12u, 16u}) {
        if (field(t, f) >= at) {
            set_field(t, f, field(t, f) + by);
        }
    }
    set_field(t, 4, static_cast<std::uint32_t>(t.size()));
}

// The structure-block offset of the first tag `tag` at or after `from`.
std::uint32_t find_tag(const std::vector<unsigned char>& t, std::uint32_t tag, std::uint32_t from = 0)
{
    const std::uint32_t base = field(t, 8);
    for (std::uint32_t at = from; at + 4 <= field(t, 36); at += 4) {
        if (field(t, base + at) == tag) {
            return at;
        }
    }
    return 0;
}

const std::vector<Defect> defects = {
    {"magic zero", [](auto& t) { set_field(t, 0, 0); }},
    {"magic byte-swapped", [](auto& t) { set_field(t, 0, 0xedfe0dd0); }},
    {"magic of a tree being built", [](auto& t) { set_field(t, 0, ~0xd00dfeedu); }},
    {"magic of a tree being built, no structure yet", [](auto& t) {
         set_field(t, 0, ~0xd00dfeedu);
         set_field(t, 36, 0);
     }},
    {"version 1", [](auto& t) { set_field(t, 20, 1); set_field(t, 24, 1); }},
    {"version 18", [](auto& t) { set_field(t, 20, 18); }},
    {"last compatible version 18", [](auto& t) { set_field(t, 24, 18); }},
    {"version below last compatible", [](auto& t) { set_field(t, 20, 16); set_field(t, 24, 17); }},
    {"version 16 read from a 17 tree", [](auto& t) { set_field(t, 20, 16); }},
    {"version 3 read from a 17 tree", [](auto& t) { set_field(t, 20, 3); set_field(t, 24, 2); }},
    {"total size 0", [](auto& t) { set_field(t, 4, 0); }},
    {"total size 8", [](auto& t) { set_field(t, 4, 8); }},
    {"total size inside the header", [](auto& t) { set_field(t, 4, 39); }},
    {"total size cuts the strings block", [](auto& t) { set_field(t, 4, field(t, 12) + field(t, 32) / 2); }},
    {"total size cuts the structure block", [](auto& t) { set_field(t, 4, field(t, 8) + 60); }},
    {"total size cuts the reservation map", [](auto& t) { set_field(t, 4, field(t, 16) + 20); }},
    {"total size 2 GiB - 1", [](auto& t) { set_field(t, 4, 0x7fffffff); }},
    {"total size 2 GiB", [](auto& t) { set_field(t, 4, 0x80000000); }},
    {"total size 4 GiB - 1", [](auto& t) { set_field(t, 4, 0xffffffff); }},
    {"reservation map past the end", [](auto& t) { set_field(t, 16, field(t, 4) + 8); }},
    {"reservation map inside the header", [](auto& t) { set_field(t, 16, 20); }},
    {"reservation map at offset 0", [](auto& t) { set_field(t, 16, 0); }},
    {"reservation entry across the end", [](auto& t) { set_field(t, 16, field(t, 4) - 8); }},
    {"reservation map without its terminator", [](auto& t) {
         const std::uint32_t map = field(t, 16);
         for (std::uint32_t at = map; at + 16 <= field(t, 8); at += 16) {
             if (field(t, at + 8) == 0 && field(t, at + 12) == 0) {
                 set_field(t, at + 12, 0x1000);
             }
         }
     }},
    {"structure block past the end", [](auto& t) { set_field(t, 8, field(t, 4) + 4); }},
    {"structure block offset wraps", [](auto& t) { set_field(t, 8, 0xfffffffc); }},
    {"structure block size past the end", [](auto& t) { set_field(t, 36, field(t, 4)); }},
    {"structure block size 4 GiB - 1", [](auto& t) { set_field(t, 36, 0xffffffff); }},
    {"structure block cut inside the first tag", [](auto& t) { set_field(t, 36, 3); }},
    {"structure block cut inside the root's name", [](auto& t) {
         // dtc's root: tag, empty name; make the name longer than the block.
         const std::uint32_t base = field(t, 8);
         for (int i = 0; i < 4; ++i) {
             t[base + 4 + i] = 'r';
         }
         set_field(t, 36, 7);
     }},
    {"structure block cut inside a node's name", [](auto& t) {
         const std::uint32_t node = find_tag(t, 1, 4);
         set_field(t, 36, node + 6);
     }},
    {"structure block cut inside a property", [](auto& t) {
         set_field(t, 36, find_tag(t, 3) + 10);
     }},
    {"structure block without its end tag", [](auto& t) {
         set_field(t, field(t, 8) + field(t, 36) - 4, 4);  // FDT_END becomes FDT_NOP
     }},
    {"unknown tag", [](auto& t) { set_field(t, field(t, 8) + find_tag(t, 3, 8), 5); }},
    {"zero tag", [](auto& t) { set_field(t, field(t, 8) + find_tag(t, 1, 4), 0); }},
    {"node end before the first property", [](auto& t) { set_field(t, field(t, 8) + find_tag(t, 3), 2); }},
    {"property length 4 GiB - 1", [](auto& t) { set_field(t, field(t, 8) + find_tag(t, 3) + 4, 0xffffffff); },
     true},
    {"property length 4 GiB - 12", [](auto& t) { set_field(t, field(t, 8) + find_tag(t, 3) + 4, 0xfffffff4); },
     true},
    {"property length near 2 GiB", [](auto& t) { set_field(t, field(t, 8) + find_tag(t, 3) + 4, 0x7ffffff0); }},
    {"property length past the block", [](auto& t) {
         const std::uint32_t prop = find_tag(t, 3);
         set_field(t, field(t, 8) + prop + 4, field(t, 36) - prop - 11);
     }},
    {"property name past the strings block", [](auto& t) {
         set_field(t, field(t, 8) + find_tag(t, 3) + 8, field(t, 32));
     }},
    {"property name offset 2 GiB - 1", [](auto& t) { set_field(t, field(t, 8) + find_tag(t, 3) + 8, 0x7fffffff); }},
    {"property name offset negative", [](auto& t) { set_field(t, field(t, 8) + find_tag(t, 3) + 8, 0xfffffff0); }},
    {"strings block past the end", [](auto& t) { set_field(t, 12, field(t, 4) + 1); }},
    {"strings block size 4 GiB - 1", [](auto& t) { set_field(t, 32, 0xffffffff); }},
    {"strings block wraps", [](auto& t) { set_field(t, 12, 0xffffff00); set_field(t, 32, 0x200); }},
    {"last string unterminated", [](auto& t) { set_field(t, 32, field(t, 32) - 1); }},
    {"no string terminated", [](auto& t) {
         for (std::uint32_t i = 0; i < field(t, 32); ++i) {
             unsigned char& c = t[field(t, 12) + i];
             c = c == 0 ? 'x' : c;
         }
     }},
    {"structure block misaligned by 1", [](auto& t) { shift_block(t, 8, 1); }},
    {"structure block misaligned by 2", [](auto& t) { shift_block(t, 8, 2); }},
    {"strings block misaligned by 3", [](auto& t) { shift_block(t, 12, 3); }},
    {"reservation map misaligned by 4", [](auto& t) { shift_block(t, 16, 4); }},
    {"reservation map misaligned by 1", [](auto& t) { shift_block(t, 16, 1); }},
    {"blocks in reverse order", [](auto& t) { t = blocks_reversed(t); }},
};

void PrintTo(const Defect& defect, std::ostream* out)
{
    *out << defect.name;
}

class FdtMalformed : public testing::TestWithParam<Defect> {};

TEST_P(FdtMalformed, SameErrorsAndNoReadPastTheStatedSize)
{
    std::vector<unsigned char> tree = fixture("tree");
    GetParam().apply(tree);
    const std::uint32_t stated = be32(tree.data() + 4);
    // The stated size, but never less than a header nor more than the
    // bytes there are (a total size of 2 GiB and more is refused first).
    std::size_t size = stated < 40 ? 40 : stated;
    if (size > tree.size()) {
        size = stated >= 0x7fffffff ? tree.size() : size;
        tree.resize(size, 0);
    }
    // libfdt gets a generous copy: it is the oracle, not the code under test.
    const Buffer ref = copy_buffer(tree.data(), size, 0, 65536);
    Buffer our = copy_buffer(tree.data(), size);

    ReadOptions options;
    options.reservations = stated >= 16;
    if (GetParam().libfdt_unsound) {
        // The project's code alone, for AddressSanitizer.
        for (int node = -1, depth = 0; (node = project.next_node(our.data(), node, &depth)) >= 0;) {
            project.getprop(our.data(), node, "compatible", nullptr);
        }
        project.path_offset(our.data(), "/soc/bytes");
        project.open_into(our.data(), make_buffer(size + 512, 0).data(), static_cast<int>(size) + 512);
        return;
    }
    EXPECT_EQ(compare_reads(ref.data(), our.data(), options), "");

    // Opening and editing: compared where libfdt checks the tree itself
    // (after fdt_check_header, with a reservation map that ends where the
    // structure block begins); run for AddressSanitizer everywhere.
    const bool checked = reference.check_header(ref.data()) == 0 && reference.num_mem_rsv(ref.data()) >= 0 &&
                         be32(ref.data() + 16) + 16 * (reference.num_mem_rsv(ref.data()) + 1) <=
                             be32(ref.data() + 8);
    const int bufsize = static_cast<int>(size) + 512;
    Pair opened{make_buffer(bufsize, 0x77), make_buffer(bufsize, 0x77)};
    const int o = project.open_into(our.data(), opened.our.data(), bufsize);
    if (checked) {
        EXPECT_EQ(reference.open_into(ref.data(), opened.ref.data(), bufsize), o);
        EXPECT_EQ(compare_bytes(opened.ref.data(), opened.our.data(), static_cast<std::size_t>(bufsize)), "");
    }

    Pair raw{copy_buffer(tree.data(), size), copy_buffer(tree.data(), size)};
    const std::vector<Op> edits = {
        {OpKind::setprop, 0, "model", 40, 0, 0, 1},
        {OpKind::setprop, 0, "new-property", 3, 0, 0, 2},
        {OpKind::add_subnode, 0, "added", 0, 0, 0, 0},
        {OpKind::setprop_inplace, 0, "model", 11, 0, 0, 3},
        {OpKind::del_mem_rsv, 0, "", 0, 1, 0, 0},
        {OpKind::pack, 0, "", 0, 0, 0, 0},
    };
    for (const Op& op : edits) {
        if (checked) {
            EXPECT_EQ(apply(raw, op), "");
        } else {
            const std::vector<unsigned char> value = value_bytes(op);
            switch (op.kind) {
            case OpKind::setprop:
                project.setprop(raw.our.data(), op.node, op.name, value.data(), op.len);
                break;
            case OpKind::add_subnode:
                project.add_subnode(raw.our.data(), op.node, op.name);
                break;
            case OpKind::setprop_inplace:
                project.setprop_inplace(raw.our.data(), op.node, op.name, value.data(), op.len);
                break;
            case OpKind::del_mem_rsv:
                project.del_mem_rsv(raw.our.data(), op.n);
                break;
            default:
                project.pack(raw.our.data());
                break;
            }
        }
    }
}

TEST(FdtMalformed, MisalignedTreeIsRefused)
{
    const std::vector<unsigned char> tree = fixture("tree");
    for (const std::size_t misalign : {1u, 2u, 4u}) {
        const Buffer ref = copy_buffer(tree.data(), tree.size(), misalign);
        const Buffer our = copy_buffer(tree.data(), tree.size(), misalign);
        EXPECT_EQ(project.check_header(our.data()), -FDT_ERR_ALIGNMENT);
        EXPECT_EQ(compare_reads(ref.data(), our.data(), ReadOptions{}), "") << misalign;
    }
}

INSTANTIATE_TEST_SUITE_P(Defects, FdtMalformed, testing::ValuesIn(defects),
                         [](const testing::TestParamInfo<Defect>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

// Where libfdt 1.6.1 reads or writes outside the tree, never returns, or
// reports success on a tree it has broken, the project's library refuses
// the call instead. Each case shows the project's result; libfdt is called
// only where that is harmless, to show how it differs.
class FdtDeviation : public testing::Test {
protected:
    std::vector<unsigned char> tree = fixture("tree");

    Buffer opened(int extra = 512)
    {
        Buffer b = make_buffer(tree.size() + extra, 0);
        EXPECT_EQ(project.open_into(tree.data(), b.data(), static_cast<int>(b.size)), 0);
        return b;
    }
};

TEST_F(FdtDeviation, PropertyLengthThatWrapsTheOffsetIsABrokenStructure)
{
    const std::uint32_t prop = find_tag(tree, 3);
    for (const std::uint32_t len : {0xfffffff4u, 0xfffffff8u, 0xffffffffu}) {
        std::vector<unsigned char> t = tree;
        set_field(t, field(t, 8) + prop + 4, len);
        const Buffer our = copy_buffer(t.data(), t.size());
        int depth = 0;
        EXPECT_EQ(project.next_node(our.data(), 0, &depth), -FDT_ERR_BADSTRUCTURE) << len;
        EXPECT_EQ(project.getprop(our.data(), 0, "compatible", nullptr), nullptr) << len;
    }
    // libfdt walks on as if the length were -1 (at 0xfffffff4 it stays put).
    std::vector<unsigned char> t = tree;
    set_field(t, field(t, 8) + prop + 4, 0xffffffff);
    EXPECT_GT(reference.next_node(t.data(), 0, nullptr), 0);
}

TEST_F(FdtDeviation, NoReservationEntryFitsATreeOfLessThan16Bytes)
{
    Buffer our = copy_buffer(tree.data(), 40);
    put_be32(our.data() + 4, 15);
    put_be32(our.data() + 16, 0);
    EXPECT_EQ(project.num_mem_rsv(our.data()), -FDT_ERR_TRUNCATED);
}

TEST_F(FdtDeviation, NegativeLengthIsABadValue)
{
    Buffer our = opened();
    const std::vector<unsigned char> before(our.data(), our.data() + our.size);
    const unsigned char value[4] = {};
    for (const int len : {-1, -4, -5, -0x7fffffff - 1}) {
        EXPECT_EQ(project.setprop(our.data(), 0, "model", value, len), -FDT_ERR_BADVALUE);
        EXPECT_EQ(project.setprop(our.data(), 0, "new-property", value, len), -FDT_ERR_BADVALUE);
    }
    EXPECT_EQ(std::vector<unsigned char>(our.data(), our.data() + our.size), before);
}

TEST_F(FdtDeviation, LengthThatCannotBeRoundedUpDoesNotFit)
{
    Buffer our = opened();
    // The tree up to its free space: a name added and given back stays there.
    const std::size_t used = be32(our.data() + 12) + be32(our.data() + 32);
    const std::vector<unsigned char> before(our.data(), our.data() + used);
    for (const int len : {0x7ffffffd, 0x7fffffff}) {
        EXPECT_EQ(project.setprop(our.data(), 0, "model", tree.data(), len), -FDT_ERR_NOSPACE);
        EXPECT_EQ(project.setprop(our.data(), 0, "new-property", tree.data(), len), -FDT_ERR_NOSPACE);
    }
    EXPECT_EQ(std::vector<unsigned char>(our.data(), our.data() + used), before);
}

TEST_F(FdtDeviation, NegativeReservationIndexIsNotFound)
{
    Buffer our = opened();
    Buffer ref = opened();
    const std::vector<unsigned char> before(our.data(), our.data() + our.size);
    EXPECT_EQ(project.del_mem_rsv(our.data(), -1), -FDT_ERR_NOTFOUND);
    EXPECT_EQ(std::vector<unsigned char>(our.data(), our.data() + our.size), before);
    // libfdt removes the 16 bytes before the map: the end of the header.
    EXPECT_EQ(reference.del_mem_rsv(ref.data(), -1), 0);
    EXPECT_NE(std::vector<unsigned char>(ref.data(), ref.data() + ref.size), before);
}

TEST_F(FdtDeviation, ReservationsRunningIntoTheStructureBlockAreNoEditableLayout)
{
    // The map's terminator overwritten: its entries run on into the
    // structure block, whose bytes then count as reservations.
    std::vector<unsigned char> t = tree;
    const std::uint32_t count = static_cast<std::uint32_t>(::fdt_num_mem_rsv(t.data()));
    set_field(t, field(t, 16) + 16 * count + 12, 1);
    set_field(t, field(t, 8) + 8, 0);
    set_field(t, field(t, 8) + 12, 0);
    ASSERT_GT(::fdt_num_mem_rsv(t.data()), static_cast<int>(count));
    Buffer our = copy_buffer(t.data(), t.size());
    const std::vector<unsigned char> before = t;
    EXPECT_EQ(project.pack(our.data()), -FDT_ERR_BADLAYOUT);
    EXPECT_EQ(project.del_mem_rsv(our.data(), static_cast<int>(count)), -FDT_ERR_BADLAYOUT);
    EXPECT_EQ(std::vector<unsigned char>(our.data(), our.data() + our.size), before);
    // fdt_open_into moves them apart, as libfdt does, into an editable tree.
    Pair next{make_buffer(t.size() + 512, 0), make_buffer(t.size() + 512, 0)};
    EXPECT_EQ(reference.open_into(t.data(), next.ref.data(), static_cast<int>(next.ref.size)), 0);
    EXPECT_EQ(project.open_into(t.data(), next.our.data(), static_cast<int>(next.our.size)), 0);
    EXPECT_EQ(compare_bytes(next.ref.data(), next.our.data(), next.ref.size), "");
    EXPECT_EQ(project.pack(next.our.data()), 0);
}

TEST_F(FdtDeviation, BlocksEndingPast4GiBAreNoEditableLayout)
{
    // Sizes whose sums wrap to small numbers: libfdt's order check passes.
    for (const auto& [offset_field, value] : std::vector<std::pair<std::size_t, std::uint32_t>>{
             {32, 0xffffff00u}, {36, 0xfffffff0u}, {16, 0xfffffff8u}}) {
        Buffer our = opened();
        put_be32(our.data() + offset_field, value);
        const std::vector<unsigned char> before(our.data(), our.data() + our.size);
        EXPECT_EQ(project.setprop(our.data(), 0, "model", "x", 2), -FDT_ERR_BADLAYOUT) << offset_field;
        EXPECT_EQ(project.add_subnode(our.data(), 0, "added"), -FDT_ERR_BADLAYOUT) << offset_field;
        EXPECT_EQ(project.pack(our.data()), -FDT_ERR_BADLAYOUT) << offset_field;
        EXPECT_EQ(project.del_mem_rsv(our.data(), 0), -FDT_ERR_BADLAYOUT) << offset_field;
        EXPECT_EQ(std::vector<unsigned char>(our.data(), our.data() + our.size), before);
    }
}

TEST_F(FdtDeviation, OpeningCopiesNoBlockFromPastTheTree)
{
    // Blocks out of order (so that opening must move them) and one of them
    // reaching past the total size: without fdt_check_header first, libfdt
    // copies from past the tree.
    std::vector<unsigned char> t = tree;
    set_field(t, 16, field(t, 8) + 8);  // the map after the structure start
    for (const auto& [offset_field, value] : std::vector<std::pair<std::size_t, std::uint32_t>>{
             {36, field(t, 4)}, {32, field(t, 4)}}) {
        std::vector<unsigned char> bad = t;
        set_field(bad, offset_field, value);
        const Buffer our = copy_buffer(bad.data(), bad.size());
        Buffer to = make_buffer(4 * bad.size(), 0);
        EXPECT_EQ(project.open_into(our.data(), to.data(), static_cast<int>(to.size)), -FDT_ERR_TRUNCATED);
    }
    // A map without terminator: libfdt copies a negative number of bytes.
    std::vector<unsigned char> unterminated(t.size(), 0x11);
    std::memcpy(unterminated.data(), t.data(), 40);
    set_field(unterminated, 16, 40);
    set_field(unterminated, 8, 48);
    set_field(unterminated, 36, 0);
    set_field(unterminated, 12, 48);
    set_field(unterminated, 32, 0);
    const Buffer our = copy_buffer(unterminated.data(), unterminated.size());
    ASSERT_EQ(project.num_mem_rsv(our.data()), -FDT_ERR_TRUNCATED);
    Buffer to = make_buffer(4 * t.size(), 0);
    EXPECT_EQ(project.open_into(our.data(), to.data(), static_cast<int>(to.size)), -FDT_ERR_TRUNCATED);
}

TEST_F(FdtDeviation, AliasMustNameAnAbsolutePath)
{
    const Buffer our = copy_buffer(tree.data(), tree.size());
    // "relative" = "soc": libfdt resolves "soc" as another alias.
    EXPECT_EQ(project.path_offset(our.data(), "relative"), -FDT_ERR_BADPATH);
    EXPECT_EQ(reference.path_offset(tree.data(), "relative"), reference.path_offset(tree.data(), "/soc"));
    // An alias that names itself: libfdt recurses until the stack ends.
    Buffer self = opened();
    const int aliases = project.path_offset(self.data(), "/aliases");
    ASSERT_GE(aliases, 0);
    ASSERT_EQ(project.setprop(self.data(), aliases, "loop", "loop", 5), 0);
    EXPECT_EQ(project.path_offset(self.data(), "loop"), -FDT_ERR_BADPATH);
    // And a value without its NUL: libfdt reads on past it.
    ASSERT_EQ(project.setprop(self.data(), aliases, "open", "/soc", 4), 0);
    EXPECT_EQ(project.path_offset(self.data(), "open"), -FDT_ERR_BADPATH);
}

}  // namespace
