// The image's device-tree library: the calls of libfdt that the image makes,
// with libfdt's names, argument types, results and negative error codes.
//
// Everything lives in namespace fdt, so that a host test can link this code
// and libfdt itself into one program. Include this header before <libfdt.h>
// in such a program: libfdt defines the error codes and header accessors as
// macros.
//
// The code runs before the image's GOT is fixed up and inside the UEFI stub:
// it has no state, reads and writes the tree byte by byte (a tree may lie at
// any address, and the MMU may be off), and bounds-checks every offset and
// length it reads from a tree against the sizes in the tree's header.
#pragma once

#include <cstdint>

namespace fdt {

inline constexpr std::uint32_t FDT_MAGIC = 0xd00dfeed;

inline constexpr std::uint32_t FDT_FIRST_SUPPORTED_VERSION = 0x02;
inline constexpr std::uint32_t FDT_LAST_COMPATIBLE_VERSION = 0x10;
inline constexpr std::uint32_t FDT_LAST_SUPPORTED_VERSION = 0x11;

// Results are these codes, negated.
inline constexpr int FDT_ERR_NOTFOUND = 1;
inline constexpr int FDT_ERR_EXISTS = 2;
inline constexpr int FDT_ERR_NOSPACE = 3;
inline constexpr int FDT_ERR_BADOFFSET = 4;
inline constexpr int FDT_ERR_BADPATH = 5;
inline constexpr int FDT_ERR_BADPHANDLE = 6;
inline constexpr int FDT_ERR_BADSTATE = 7;
inline constexpr int FDT_ERR_TRUNCATED = 8;
inline constexpr int FDT_ERR_BADMAGIC = 9;
inline constexpr int FDT_ERR_BADVERSION = 10;
inline constexpr int FDT_ERR_BADSTRUCTURE = 11;
inline constexpr int FDT_ERR_BADLAYOUT = 12;
inline constexpr int FDT_ERR_INTERNAL = 13;
inline constexpr int FDT_ERR_BADNCELLS = 14;
inline constexpr int FDT_ERR_BADVALUE = 15;
inline constexpr int FDT_ERR_BADOVERLAY = 16;
inline constexpr int FDT_ERR_NOPHANDLES = 17;
inline constexpr int FDT_ERR_BADFLAGS = 18;
inline constexpr int FDT_ERR_ALIGNMENT = 19;

// A big-endian cell at any address.
inline std::uint32_t fdt32_ld(const void* cell)
{
    const auto* b = static_cast<const unsigned char*>(cell);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
           (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
}

// Header fields (the tree starts with its header).
inline std::uint32_t fdt_header_field(const void* fdt, unsigned offset)
{
    return fdt32_ld(static_cast<const unsigned char*>(fdt) + offset);
}
inline std::uint32_t fdt_magic(const void* fdt) { return fdt_header_field(fdt, 0); }
inline std::uint32_t fdt_totalsize(const void* fdt) { return fdt_header_field(fdt, 4); }
inline std::uint32_t fdt_off_dt_struct(const void* fdt) { return fdt_header_field(fdt, 8); }
inline std::uint32_t fdt_off_dt_strings(const void* fdt) { return fdt_header_field(fdt, 12); }
inline std::uint32_t fdt_off_mem_rsvmap(const void* fdt) { return fdt_header_field(fdt, 16); }
inline std::uint32_t fdt_version(const void* fdt) { return fdt_header_field(fdt, 20); }
inline std::uint32_t fdt_last_comp_version(const void* fdt) { return fdt_header_field(fdt, 24); }
inline std::uint32_t fdt_boot_cpuid_phys(const void* fdt) { return fdt_header_field(fdt, 28); }
inline std::uint32_t fdt_size_dt_strings(const void* fdt) { return fdt_header_field(fdt, 32); }
inline std::uint32_t fdt_size_dt_struct(const void* fdt) { return fdt_header_field(fdt, 36); }

// 0 when `fdt` (8-byte aligned) starts with a header whose version is
// supported and whose blocks lie inside its total size.
int fdt_check_header(const void* fdt);

// Copies the tree into `buf` as a version 17 tree of total size `bufsize`,
// reordering its blocks when they are not in the order that the editing
// calls need. `buf` may overlap the tree.
int fdt_open_into(const void* fdt, void* buf, int bufsize);

// A tree with an empty reservation map and an empty root node, of total
// size `bufsize`.
int fdt_create_empty_tree(void* buf, int bufsize);

// Node lookup: the offset of a node (>= 0) or a negative error.
int fdt_path_offset(const void* fdt, const char* path);
int fdt_subnode_offset(const void* fdt, int parentoffset, const char* name);

// The node after `offset` in document order (`offset` < 0: the first node).
// `depth`, when given, counts the nesting: up for each node entered, down
// for each node left; once it drops below 0 the call returns the offset
// after that node's end, which is no node.
int fdt_next_node(const void* fdt, int offset, int* depth);

// A property's value, or nullptr. `lenp`, when given, receives the value's
// length, or the negative error when there is no value.
const void* fdt_getprop(const void* fdt, int nodeoffset, const char* name, int* lenp);

int fdt_num_mem_rsv(const void* fdt);

// Editing calls: the tree must have gone through fdt_open_into (or
// fdt_create_empty_tree); offsets of nodes after the edited place move.
int fdt_add_subnode(void* fdt, int parentoffset, const char* name);
int fdt_setprop(void* fdt, int nodeoffset, const char* name, const void* val, int len);
// Rewrites an existing property of exactly `len` bytes without moving anything.
int fdt_setprop_inplace(void* fdt, int nodeoffset, const char* name, const void* val, int len);
int fdt_del_mem_rsv(void* fdt, int n);
// Moves the blocks together and sets the total size to what they hold.
int fdt_pack(void* fdt);

}  // namespace fdt
