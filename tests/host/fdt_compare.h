// Runs the same device-tree calls through libfdt and through the project's
// library and describes the first difference (an empty text: none). Shared
// by the host tests and the fuzz target.
//
// The project's header comes first: <libfdt.h> defines the error codes and
// the header accessors as macros, which would rewrite its declarations.
#pragma once

#include "lib/fdt/fdt.h"

#include <libfdt.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace fdt_compare {

// The calls under test, once for each library, so that one driver runs both.
struct Calls {
    // One signature per call serves both tables below, so a project function whose parameters
    // differ from libfdt's does not compile there. As in libfdt, a negative int result is an error
    // code.
    int (*check_header)(const void*);
    int (*open_into)(const void*, void*, int);
    int (*create_empty_tree)(void*, int);
    int (*path_offset)(const void*, const char*);
    int (*subnode_offset)(const void*, int, const char*);
    int (*next_node)(const void*, int, int*);
    const void* (*getprop)(const void*, int, const char*, int*);
    int (*num_mem_rsv)(const void*);
    int (*add_subnode)(void*, int, const char*);
    int (*setprop)(void*, int, const char*, const void*, int);
    int (*setprop_inplace)(void*, int, const char*, const void*, int);
    int (*del_mem_rsv)(void*, int);
    int (*pack)(void*);
};

// The entries are matched to the members of Calls by position. Some members share a type, such as
// setprop and setprop_inplace, so swapping those two would still compile and compare the wrong
// calls.
inline const Calls reference = {
    ::fdt_check_header, ::fdt_open_into, ::fdt_create_empty_tree, ::fdt_path_offset, ::fdt_subnode_offset,
    ::fdt_next_node, ::fdt_getprop, ::fdt_num_mem_rsv, ::fdt_add_subnode, ::fdt_setprop,
    ::fdt_setprop_inplace, ::fdt_del_mem_rsv, ::fdt_pack,
};

// Must keep the same order as `reference`. The fdt:: qualifier picks the project's functions over
// libfdt's global ones of the same names.
inline const Calls project = {
    fdt::fdt_check_header, fdt::fdt_open_into, fdt::fdt_create_empty_tree, fdt::fdt_path_offset,
    fdt::fdt_subnode_offset, fdt::fdt_next_node, fdt::fdt_getprop, fdt::fdt_num_mem_rsv, fdt::fdt_add_subnode,
    fdt::fdt_setprop, fdt::fdt_setprop_inplace, fdt::fdt_del_mem_rsv, fdt::fdt_pack,
};

// Device-tree fields are big-endian. Reading byte by byte works on any host and at any alignment,
// which the misaligned buffers need: 00 00 01 00 gives 256.
inline std::uint32_t be32(const unsigned char* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

inline void put_be32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// A buffer whose data ends exactly at the end of its allocation (so that
// AddressSanitizer reports any read past it), `misalign` bytes past an
// 8-aligned start.
struct Buffer {
    // Holds misalign bytes, then the data, then any slack asked for. Use data() to reach the tree,
    // since storage.data() is its start only when misalign is 0.
    std::vector<unsigned char> storage;
    std::size_t misalign = 0;
    // The length of the data alone, without the misalignment before it or the slack after it.
    // compare_bytes is given this length.
    std::size_t size = 0;

    unsigned char* data() { return storage.data() + misalign; }
    const unsigned char* data() const { return storage.data() + misalign; }
};

// Slack bytes belong to the allocation, so AddressSanitizer stays silent about an access that
// strays into them. Leave it at 0 where overruns should be caught.
inline Buffer make_buffer(std::size_t size, unsigned char fill, std::size_t misalign = 0, std::size_t slack = 0)
{
    Buffer b;
    b.misalign = misalign;
    b.size = size;
    b.storage.assign(misalign + size + slack, fill);
    return b;
}

inline Buffer copy_buffer(const unsigned char* bytes, std::size_t size, std::size_t misalign = 0,
                          std::size_t slack = 0)
{
    Buffer b = make_buffer(size, 0, misalign, slack);
    // The source may be a null pointer when there is nothing to copy, and memcpy must not be given
    // one even for zero bytes.
    if (size != 0) {
        std::memcpy(b.data(), bytes, size);
    }
    return b;
}

// Takes integers only, so a format with %s would be undefined behaviour; callers append names with
// + instead. Arguments the format does not use are ignored, and text beyond 255 characters is cut
// off.
inline std::string format(const char* fmt, int a = 0, int b = 0, int c = 0, int d = 0)
{
    char text[256];
    std::snprintf(text, sizeof text, fmt, a, b, c, d);
    return text;
}

// First differing byte of two buffers of the same size.
inline std::string compare_bytes(const unsigned char* ref, const unsigned char* our, std::size_t size)
{
    // Both buffers must hold at least `size` bytes. Equal contents, or a size of 0, give the empty
    // text that means no difference.
    for (std::size_t i = 0; i < size; ++i) {
        if (ref[i] != our[i]) {
            return format("bytes differ at %d: libfdt %02x, ours %02x", static_cast<int>(i), ref[i], our[i]);
        }
    }
    return {};
}

// Names that the fixtures use, their near misses and absent ones.
inline const std::vector<const char*> property_names = {
    "#address-cells", "#size-cells", "compatible", "model", "device_type", "reg", "bootargs",
    "stdout-path", "drovi,empty", "drovi,usable-memory", "serial0", "soc", "b1", "b4", "b8", "b9", "b16",
    "other-name", "name", "size-cells", "x", "leaf", "", "nonexistent",
};

// libfdt lets a name without a unit address match a node that has one, so "memory" finds
// "memory@40000000" while "memory@" does not. The list holds such pairs along with empty and
// absent names.
inline const std::vector<const char*> node_names = {
    "chosen", "memory", "memory@40000000", "memory@", "cpus", "cpu", "cpu@0", "cpu@1", "soc", "uart",
    "uart@9000000", "uart@9001000", "bytes", "aliases", "a", "b", "g", "node", "node@1", "node@2", "n",
    "n@1", "z", "", "@", "nosuch",
};

// Doubled and trailing slashes, paths without unit addresses and paths that fail only at their
// last part are all here, since each takes its own way through the path parser.
inline const std::vector<const char*> absolute_paths = {
    "/", "/chosen", "/memory", "/memory@40000000", "/cpus/cpu@1", "/cpus/cpu", "/soc/uart",
    "/soc/uart@9001000", "/soc/bytes", "//soc//bytes/", "/a/b/c/d/e/f/g", "/node", "/node@2", "/n",
    "/z/a/b", "/nosuch", "/chosen/nosuch", "/chosen/",
};

// Aliases whose values are absolute paths, and strings that name no alias.
inline const std::vector<const char*> alias_paths = {
    "serial0", "soc", "soc/bytes", "soc/uart@9000000", "nowhere", "nosuchalias", "", "chosen",
};

struct ReadOptions {
    bool aliases = true;          // the tree's alias values are trusted to end
    bool reservations = true;     // the total size leaves room for one entry
    // Bounds the cost on large trees, because every node is tried with every name in both name
    // lists.
    std::size_t node_limit = 64;  // nodes examined one by one
};

// The node offsets of a walk without depth, as libfdt sees them.
inline std::vector<int> node_offsets(const void* tree, std::size_t limit)
{
    std::vector<int> nodes;
    // Starting from -1 yields the first node. A negative result ends the list whether it means the
    // end of the tree or an error, so a damaged tree gives the nodes found before the damage.
    for (int offset = ::fdt_next_node(tree, -1, nullptr); offset >= 0 && nodes.size() < limit;
         offset = ::fdt_next_node(tree, offset, nullptr)) {
        nodes.push_back(offset);
    }
    return nodes;
}

// Compares every reading call on two copies of one tree.
inline std::string compare_reads(const unsigned char* ref, const unsigned char* our, const ReadOptions& options)
{
    std::string diff;
    // Keeps the first difference and ignores later ones, which may be mere consequences of it. It
    // compares plain integers, so pointers must be turned into offsets first.
    auto same = [&](int r, int o, const std::string& what) {
        if (diff.empty() && r != o) {
            diff = what + format(": libfdt %d, ours %d", r, o);
        }
        return diff.empty();
    };

    same(reference.check_header(ref), project.check_header(our), "fdt_check_header");
    if (options.reservations) {
        same(reference.num_mem_rsv(ref), project.num_mem_rsv(our), "fdt_num_mem_rsv");
    }

    // Whole walks, with and without depth.
    for (int with_depth = 0; with_depth < 2 && diff.empty(); ++with_depth) {
        int ref_depth = 0;
        int our_depth = 0;
        int offset = -1;
        // The step limit ends the walk even if both libraries kept returning offsets for a
        // malformed tree.
        for (std::size_t step = 0; step < 4096 && diff.empty(); ++step) {
            // Both libraries continue from libfdt's offset. A differing result fills `diff` and
            // stops the loop, so the two never walk apart. Without depth both counters stay 0 and
            // their comparison holds trivially.
            const int r = reference.next_node(ref, offset, with_depth ? &ref_depth : nullptr);
            const int o = project.next_node(our, offset, with_depth ? &our_depth : nullptr);
            same(r, o, format("fdt_next_node(%d, depth %d)", offset, with_depth));
            same(ref_depth, our_depth, format("depth after fdt_next_node(%d)", offset));
            if (r < 0) {
                break;
            }
            offset = r;
        }
    }

    std::vector<int> nodes = node_offsets(ref, options.node_limit);
    // Bytes 4 to 7 of the header hold the tree's total size.
    const std::uint32_t total = be32(ref + 4);
    // Offsets that are negative, unaligned, inside some node or past the end must be refused or
    // accepted alike. The mask keeps the total size positive and a multiple of four, so 0x1003
    // becomes 0x1000.
    for (int bogus : {-1, -4, 1, 2, 3, 4, 8, 12, static_cast<int>(total & 0x7ffffffc), 0x7ffffffc}) {
        nodes.push_back(bogus);
    }
    for (const int node : nodes) {
        if (!diff.empty()) {
            break;
        }
        // Reset for each node, so that both libraries count from depth 0 at the node under test.
        int ref_depth = 0;
        int our_depth = 0;
        same(reference.next_node(ref, node, nullptr), project.next_node(our, node, nullptr),
             format("fdt_next_node(%d)", node));
        same(reference.next_node(ref, node, &ref_depth), project.next_node(our, node, &our_depth),
             format("fdt_next_node(%d, &depth)", node));
        same(ref_depth, our_depth, format("depth after fdt_next_node(%d, &depth)", node));
        for (const char* name : property_names) {
            // Both lengths start from the same value, so if one library sets the length and the
            // other leaves it alone, the comparison shows it.
            int ref_len = 0x5a5a;
            int our_len = 0x5a5a;
            const void* r = reference.getprop(ref, node, name, &ref_len);
            const void* o = project.getprop(our, node, name, &our_len);
            // The two trees lie at different addresses, so a value is compared by its distance
            // from the start of its own tree. -1 stands for a null result.
            const int r_at = r ? static_cast<int>(static_cast<const unsigned char*>(r) - ref) : -1;
            const int o_at = o ? static_cast<int>(static_cast<const unsigned char*>(o) - our) : -1;
            same(r_at, o_at, format("fdt_getprop(%d) value position", node) + " of " + name);
            same(ref_len, our_len, format("fdt_getprop(%d) length", node) + " of " + name);
            // Passing no length is allowed and must not change which value is found, so the
            // position is checked against the earlier libfdt result.
            const void* o_nolen = project.getprop(our, node, name, nullptr);
            same(r_at, o_nolen ? static_cast<int>(static_cast<const unsigned char*>(o_nolen) - our) : -1,
                 format("fdt_getprop(%d, no length)", node) + " of " + name);
        }
        for (const char* name : node_names) {
            same(reference.subnode_offset(ref, node, name), project.subnode_offset(our, node, name),
                 format("fdt_subnode_offset(%d)", node) + " of \"" + name + "\"");
        }
    }
    for (const char* path : absolute_paths) {
        same(reference.path_offset(ref, path), project.path_offset(our, path),
             std::string("fdt_path_offset(\"") + path + "\")");
    }
    // A path without a leading slash has its first part looked up under /aliases, and the alias
    // value is then followed as a path itself. The option leaves these out for trees whose alias
    // strings may lack a terminator.
    if (options.aliases) {
        for (const char* path : alias_paths) {
            same(reference.path_offset(ref, path), project.path_offset(our, path),
                 std::string("fdt_path_offset(\"") + path + "\")");
        }
    }
    return diff;
}

// Two copies of one tree, edited in step.
struct Pair {
    Buffer ref;
    Buffer our;
};

inline Pair pair_from(const unsigned char* tree, std::size_t size)
{
    // Each copy has its own exact-size allocation without slack, so neither edit can touch the
    // other tree.
    return {copy_buffer(tree, size), copy_buffer(tree, size)};
}

// The kind decides which fields of Op count: node and name for add_subnode, also len and seed for
// the two setprop kinds, n for del_mem_rsv, size for the two open_into kinds, and none for pack.
enum class OpKind {
    add_subnode,
    setprop,
    setprop_inplace,
    del_mem_rsv,
    pack,
    open_into_new,   // into a fresh buffer of `size` bytes
    open_into_same,  // onto itself, with total size `size` (at most the buffer)
};

struct Op {
    OpKind kind = OpKind::pack;
    int node = 0;
    const char* name = "";
    int len = 0;
    int n = 0;
    int size = 0;
    // Storing a seed in place of the bytes keeps an edit small and lets value_bytes rebuild the
    // same value each time.
    std::uint32_t seed = 0;  // the value's bytes
};

// Puts the call into words for a difference report. It leaves out the seed, so the value's bytes
// cannot be recovered from the text.
inline std::string describe(const Op& op)
{
    switch (op.kind) {
    case OpKind::add_subnode:
        return format("fdt_add_subnode(%d, ", op.node) + "\"" + op.name + "\")";
    case OpKind::setprop:
        return format("fdt_setprop(%d, ", op.node) + "\"" + op.name + format("\", len %d)", op.len);
    case OpKind::setprop_inplace:
        return format("fdt_setprop_inplace(%d, ", op.node) + "\"" + op.name + format("\", len %d)", op.len);
    case OpKind::del_mem_rsv:
        return format("fdt_del_mem_rsv(%d)", op.n);
    case OpKind::pack:
        return "fdt_pack()";
    case OpKind::open_into_new:
        return format("fdt_open_into(new buffer of %d)", op.size);
    case OpKind::open_into_same:
        return format("fdt_open_into(itself, %d)", op.size);
    }
    return "?";
}

inline std::vector<unsigned char> value_bytes(const Op& op)
{
    // A negative length makes an empty value, but apply still hands the negative number itself to
    // both libraries.
    std::vector<unsigned char> value(static_cast<std::size_t>(op.len > 0 ? op.len : 0));
    // Unsigned arithmetic wraps by definition, so the bytes are the same on every host. Seed 0
    // starts from 1, the first step gives 0x41c67ea6, and the first byte is 0xc6.
    std::uint32_t x = op.seed * 2654435761u + 1;
    for (auto& byte : value) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the lowest bits of such a generator repeat after very
        // few steps.
        byte = static_cast<unsigned char>(x >> 16);
    }
    return value;
}

// Runs one edit on both copies; a difference in the result or in any byte
// of the buffers is reported.
inline std::string apply(Pair& pair, const Op& op)
{
    int r = 0;
    int o = 0;
    // Built once and passed to both libraries, so a difference cannot come from the input.
    const std::vector<unsigned char> value = value_bytes(op);
    switch (op.kind) {
    case OpKind::add_subnode:
        r = reference.add_subnode(pair.ref.data(), op.node, op.name);
        o = project.add_subnode(pair.our.data(), op.node, op.name);
        break;
    case OpKind::setprop:
        r = reference.setprop(pair.ref.data(), op.node, op.name, value.data(), op.len);
        o = project.setprop(pair.our.data(), op.node, op.name, value.data(), op.len);
        break;
    case OpKind::setprop_inplace:
        r = reference.setprop_inplace(pair.ref.data(), op.node, op.name, value.data(), op.len);
        o = project.setprop_inplace(pair.our.data(), op.node, op.name, value.data(), op.len);
        break;
    case OpKind::del_mem_rsv:
        r = reference.del_mem_rsv(pair.ref.data(), op.n);
        o = project.del_mem_rsv(pair.our.data(), op.n);
        break;
    case OpKind::pack:
        r = reference.pack(pair.ref.data());
        o = project.pack(pair.our.data());
        break;
    case OpKind::open_into_new: {
        // Both targets get the same fill, so bytes that neither library writes compare equal and a
        // stray write by one of them shows. op.size must not be negative, as the cast would turn
        // it into a huge size.
        Pair next{make_buffer(static_cast<std::size_t>(op.size), 0xc3), make_buffer(static_cast<std::size_t>(op.size), 0xc3)};
        r = reference.open_into(pair.ref.data(), next.ref.data(), op.size);
        o = project.open_into(pair.our.data(), next.our.data(), op.size);
        // The new buffers are compared even when both calls failed with the same code. If the
        // codes differ, the check after the switch reports that instead.
        if (r == o) {
            std::string diff = compare_bytes(next.ref.data(), next.our.data(), next.ref.size);
            if (!diff.empty()) {
                return describe(op) + ": " + diff;
            }
        }
        // The pair moves to the new buffers only on success. After a failure the old trees remain,
        // so a sequence of edits can go on.
        if (r == 0 && o == 0) {
            pair = std::move(next);
        }
        break;
    }
    case OpKind::open_into_same:
        // Source and target are one buffer, so this exercises the overlapping case. The size
        // passed may be smaller than the buffer, whose remaining bytes are still compared below.
        r = reference.open_into(pair.ref.data(), pair.ref.data(), op.size);
        o = project.open_into(pair.our.data(), pair.our.data(), op.size);
        break;
    }
    if (r != o) {
        return describe(op) + format(": libfdt %d, ours %d", r, o);
    }
    // Compares the whole buffer, not just the tree, and does so after failed calls too. The
    // project's library must therefore leave the same bytes as libfdt in free space and after an
    // edit that was refused.
    std::string diff = compare_bytes(pair.ref.data(), pair.our.data(), pair.ref.size);
    return diff.empty() ? diff : describe(op) + ": " + diff;
}

// The edits' names: the fixtures' own, names that are the tails of stored
// names (which the strings block shares), and new ones.
inline const std::vector<const char*> edit_property_names = {
    "reg", "compatible", "bootargs", "#size-cells", "size-cells", "cells", "name", "-name", "b4",
    "drovi,initrd-start", "drovi,uefi-mmap-start", "drovi,uefi-mmap-desc-ver", "a", "bb", "new-property",
};

inline const std::vector<const char*> edit_node_names = {
    "chosen", "memory@80000000", "memory", "a", "a@1", "b", "node", "n@2", "cpu@0", "x",
    "a-node-name-of-forty-bytes-0123456789abc",
};

// Property values are padded to a multiple of four, so the lengths sit on and around such steps: 3
// and 4 both take four bytes, 5 takes eight.
inline const std::vector<int> edit_lengths = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 16, 31, 32, 33, 64, 100, 255, 256, 1000, 4000,
};

// A simple deterministic generator, the same on every host.
struct Random {
    // The caller sets the start value, and the same start gives the same sequence of edits.
    std::uint64_t state;
    std::uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Returns the top 31 bits of the state, the better mixed ones, so the result is below
        // 2^31.
        return static_cast<std::uint32_t>(state >> 33);
    }
    // Gives 0 to n - 1, and 0 when n is 0. pick therefore needs a list that is not empty, since
    // index 0 would not exist in an empty one.
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : next() % n; }
    template <typename T>
    const T& pick(const std::vector<T>& items) { return items[below(static_cast<std::uint32_t>(items.size()))]; }
};

// A random edit for the tree in `pair`: mostly well-formed calls on its
// nodes, now and then an offset that is no node.
inline Op random_op(const Pair& pair, Random& random)
{
    // The offsets come from the libfdt copy and serve both, because apply has found the two trees
    // equal so far.
    std::vector<int> nodes = node_offsets(pair.ref.data(), 256);
    Op op;
    // Each draw advances the shared state, so adding, removing or reordering draws changes every
    // later edit for a given seed.
    op.seed = random.next();
    // About one edit in sixteen gets a bad offset, as does every edit on a tree in which no node
    // can be found.
    if (nodes.empty() || random.below(16) == 0) {
        static const std::vector<int> bogus = {-1, -4, 1, 4, 8, 0x7ffffffc};
        op.node = random.pick(bogus);
    } else {
        op.node = random.pick(nodes);
    }
    const std::uint32_t total = be32(pair.ref.data() + 4);
    // The offset of the strings block plus its size, which is the end of the tree's contents when
    // that block comes last.
    const std::uint32_t used = be32(pair.ref.data() + 12) + be32(pair.ref.data() + 32);
    // Twelve equal chances: two for add_subnode, four for setprop, two for open_into_new and one
    // for each of the others.
    switch (random.below(12)) {
    case 0:
    case 1:
        op.kind = OpKind::add_subnode;
        op.name = random.pick(edit_node_names);
        break;
    case 2:
    case 3:
    case 4:
    case 5:
        op.kind = OpKind::setprop;
        op.name = random.pick(edit_property_names);
        // One time in four any length from 0 to 299, otherwise one of the listed edge lengths.
        op.len = random.below(4) == 0 ? static_cast<int>(random.below(300)) : random.pick(edit_lengths);
        break;
    case 6: {
        op.kind = OpKind::setprop_inplace;
        op.name = random.pick(edit_property_names);
        int len = 0;
        // Mostly the property's own length, which is the one that fits.
        if (::fdt_getprop(pair.ref.data(), op.node, op.name, &len) != nullptr && random.below(4) != 0) {
            op.len = len;
        } else {
            op.len = random.pick(edit_lengths);
        }
        break;
    }
    case 7: {
        op.kind = OpKind::del_mem_rsv;
        const int count = ::fdt_num_mem_rsv(pair.ref.data());
        // With entries present, three draws in four pick a valid index. The rest run from the last
        // entry to two past it, so a count of 2 gives 1, 2 or 3. Without entries, or on an error,
        // the index is 0, 1 or 2.
        op.n = count > 0 && random.below(4) != 0 ? static_cast<int>(random.below(static_cast<std::uint32_t>(count)))
                                                 : static_cast<int>(random.below(3)) + (count > 0 ? count - 1 : 0);
        break;
    }
    case 8:
        op.kind = OpKind::pack;
        break;
    case 9:
    case 10:
        // Room to grow, just enough, or too little.
        op.kind = OpKind::open_into_new;
        // Ranges from 64 bytes below the used size to 4095 above it: 1000 used bytes give 936 to
        // 5095.
        op.size = static_cast<int>(used) - 64 + static_cast<int>(random.below(4096 + 64));
        // A used size under 64 can make the result negative, which apply would turn into a huge
        // allocation. A small size from 0 to 127 takes its place.
        if (op.size < 0) {
            op.size = static_cast<int>(random.below(128));
        }
        break;
    default:
        op.kind = OpKind::open_into_same;
        // Takes 0 to 255 bytes off the buffer's size. It is never more than the buffer, so the
        // total size written to the header cannot promise room that was not allocated.
        op.size = static_cast<int>(pair.ref.size) - static_cast<int>(random.below(256));
        (void)total;
        break;
    }
    return op;
}

}  // namespace fdt_compare
