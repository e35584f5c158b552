// Arbitrary bytes as a device tree, read through libfdt and through the
// project's library; a tree that libfdt checks is then opened and edited by
// both. The input is the tree up to its stated total size, followed by edit
// commands, four bytes each. Any difference aborts.
//
// The tree's allocation ends at its stated size (at least a header), so
// AddressSanitizer reports any read of the project's code past it. libfdt
// reads a generous copy: it is the oracle.
#include "tests/host/fdt_compare.h"

#include <cstdio>
#include <cstdlib>

namespace {

using namespace fdt_compare;

constexpr std::size_t size_limit = 1 << 16;

[[noreturn]] void report(const std::string& what)
{
    std::fprintf(stderr, "difference from libfdt: %s\n", what.c_str());
    std::abort();
}

// libfdt reads a property length of 0xfffffff4 or more as a negative length
// (and loops forever at 0xfffffff4); the project's library refuses it as a
// broken structure block. Such trees are read by the project's code alone.
bool has_wrapping_property_length(const unsigned char* tree, std::size_t size)
{
    const std::uint32_t base = be32(tree + 8);
    for (std::uint64_t at = base; at + 8 <= size; at += 4) {
        if (be32(tree + at) == 3 && be32(tree + at + 4) >= 0xfffffff4u) {
            return true;
        }
    }
    return false;
}

// The reservation map, with its terminator, ends where the structure block
// begins: the editing calls of libfdt rely on that.
bool reservations_end_in_place(const unsigned char* tree)
{
    const int count = ::fdt_num_mem_rsv(tree);
    return count >= 0 &&
           std::uint64_t{be32(tree + 16)} + 16u * (static_cast<std::uint64_t>(count) + 1) <= be32(tree + 8);
}

Op decode(const unsigned char* command, const Pair& pair)
{
    const std::vector<int> nodes = node_offsets(pair.ref.data(), 256);
    Op op;
    op.seed = be32(command);
    op.node = command[1] == 0xff || nodes.empty() ? static_cast<int>(command[2]) - 4
                                                  : nodes[command[1] % nodes.size()];
    const std::uint32_t used = be32(pair.ref.data() + 12) + be32(pair.ref.data() + 32);
    switch (command[0] % 7) {
    case 0:
        op.kind = OpKind::add_subnode;
        op.name = edit_node_names[command[2] % edit_node_names.size()];
        break;
    case 1:
        op.kind = OpKind::setprop;
        op.name = edit_property_names[command[2] % edit_property_names.size()];
        op.len = command[3] & 0x80 ? command[3] & 0x7f : edit_lengths[command[3] % edit_lengths.size()];
        break;
    case 2: {
        op.kind = OpKind::setprop_inplace;
        op.name = edit_property_names[command[2] % edit_property_names.size()];
        int len = 0;
        const bool present = ::fdt_getprop(pair.ref.data(), op.node, op.name, &len) != nullptr;
        op.len = present && len >= 0 && (command[3] & 1) ? len : command[3] >> 1;
        break;
    }
    case 3:
        op.kind = OpKind::del_mem_rsv;
        op.n = command[2] % 8;
        break;
    case 4:
        op.kind = OpKind::pack;
        break;
    case 5:
        op.kind = OpKind::open_into_new;
        op.size = static_cast<int>(used) - 64 + command[2] * 16 + command[3];
        op.size = op.size < 0 ? command[3] : op.size;
        break;
    default:
        op.kind = OpKind::open_into_same;
        op.size = static_cast<int>(pair.ref.size) - command[3];
        break;
    }
    return op;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8) {
        return 0;
    }
    const std::uint32_t stated = be32(data + 4);
    const bool misaligned = (data[size - 1] & 0x80) != 0 && size > stated;

    if (stated > size_limit) {
        // Past what the run can allocate: only the header is read.
        Buffer ref = copy_buffer(data, size < 40 ? size : 40, 0, 40);
        Buffer our = copy_buffer(data, size < 40 ? size : 40, 0, 40);
        if (reference.check_header(ref.data()) != project.check_header(our.data())) {
            report("fdt_check_header of a huge tree");
        }
        return 0;
    }

    const std::size_t tree_size = stated < 40 ? 40 : stated;
    Buffer our = make_buffer(tree_size, 0, misaligned ? 4 : 0);
    std::memcpy(our.data(), data, size < tree_size ? size : tree_size);
    const Buffer ref = copy_buffer(our.data(), tree_size, misaligned ? 4 : 0, 65536);

    ReadOptions options;
    options.aliases = false;  // a fuzzed alias value need not end
    options.reservations = stated >= 16;
    options.node_limit = 12;
    if (has_wrapping_property_length(our.data(), tree_size)) {
        fdt::fdt_path_offset(our.data(), "/chosen");
        for (int node = -1, depth = 0; (node = fdt::fdt_next_node(our.data(), node, &depth)) >= 0;) {
            fdt::fdt_getprop(our.data(), node, "reg", nullptr);
        }
        return 0;
    }
    const std::string read_diff = compare_reads(ref.data(), our.data(), options);
    if (!read_diff.empty()) {
        report(read_diff);
    }

    // Edits, where libfdt itself stays inside the tree: on a tree whose
    // header it checks and whose reservation map ends.
    if (reference.check_header(ref.data()) != 0 || reference.num_mem_rsv(ref.data()) < 0) {
        return 0;
    }
    const std::size_t commands_at = stated;
    std::size_t command_count = size > commands_at ? (size - commands_at) / 4 : 0;
    command_count = command_count > 32 ? 32 : command_count;

    Pair pair = pair_from(ref.data(), tree_size);
    if (!reservations_end_in_place(pair.ref.data()) || (command_count > 0 && (data[commands_at] & 0x40) == 0)) {
        Op open;
        open.kind = OpKind::open_into_new;
        open.size = static_cast<int>(tree_size) + (command_count > 0 ? data[commands_at + 1] * 8 : 256);
        const std::string diff = apply(pair, open);
        if (!diff.empty()) {
            report(diff);
        }
        // Not opened: a tree that only an open makes editable stays unedited.
        if (!reservations_end_in_place(pair.ref.data())) {
            return 0;
        }
    }
    for (std::size_t i = 0; i < command_count; ++i) {
        const Op op = decode(data + commands_at + 4 * i, pair);
        const std::string diff = apply(pair, op);
        if (!diff.empty()) {
            report(diff);
        }
    }
    if (command_count > 0) {
        options.node_limit = 8;
        const std::string diff = compare_reads(pair.ref.data(), pair.our.data(), options);
        if (!diff.empty()) {
            report("after the edits: " + diff);
        }
    }
    return 0;
}
