// What the files of the device-tree library share: byte access to the tree,
// the header probes and the structure-block walk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/fdt/fdt.h"

namespace fdt::internal {

// Sequential-write state marker: a tree being built by fdt_create_empty_tree.
inline constexpr std::uint32_t SW_MAGIC = ~FDT_MAGIC;

inline constexpr std::uint32_t FDT_BEGIN_NODE = 0x1;
inline constexpr std::uint32_t FDT_END_NODE = 0x2;
inline constexpr std::uint32_t FDT_PROP = 0x3;
inline constexpr std::uint32_t FDT_NOP = 0x4;
inline constexpr std::uint32_t FDT_END = 0x9;

inline constexpr std::uint32_t TAG_SIZE = 4;
inline constexpr std::uint32_t HEADER_SIZE = 40;           // version 17
inline constexpr std::uint32_t RESERVE_ENTRY_SIZE = 16;    // address, size
inline constexpr std::uint32_t PROPERTY_HEADER_SIZE = 12;  // tag, len, nameoff
inline constexpr std::int32_t INT_MAX_VALUE = 0x7fffffff;

inline constexpr std::uint32_t tag_align(std::uint32_t n) { return (n + TAG_SIZE - 1) & ~(TAG_SIZE - 1); }

inline const unsigned char* bytes(const void* fdt) { return static_cast<const unsigned char*>(fdt); }
inline unsigned char* bytes(void* fdt) { return static_cast<unsigned char*>(fdt); }

inline void fdt32_st(void* cell, std::uint32_t value)
{
    auto* b = static_cast<unsigned char*>(cell);
    b[0] = static_cast<unsigned char>(value >> 24);
    b[1] = static_cast<unsigned char>(value >> 16);
    b[2] = static_cast<unsigned char>(value >> 8);
    b[3] = static_cast<unsigned char>(value);
}

inline std::uint64_t fdt64_ld(const void* cell)
{
    return (std::uint64_t{fdt32_ld(cell)} << 32) | fdt32_ld(bytes(cell) + 4);
}

inline void set_header_field(void* fdt, unsigned offset, std::uint32_t value) { fdt32_st(bytes(fdt) + offset, value); }
inline void set_magic(void* fdt, std::uint32_t v) { set_header_field(fdt, 0, v); }
inline void set_totalsize(void* fdt, std::uint32_t v) { set_header_field(fdt, 4, v); }
inline void set_off_dt_struct(void* fdt, std::uint32_t v) { set_header_field(fdt, 8, v); }
inline void set_off_dt_strings(void* fdt, std::uint32_t v) { set_header_field(fdt, 12, v); }
inline void set_off_mem_rsvmap(void* fdt, std::uint32_t v) { set_header_field(fdt, 16, v); }
inline void set_version(void* fdt, std::uint32_t v) { set_header_field(fdt, 20, v); }
inline void set_last_comp_version(void* fdt, std::uint32_t v) { set_header_field(fdt, 24, v); }
inline void set_boot_cpuid_phys(void* fdt, std::uint32_t v) { set_header_field(fdt, 28, v); }
inline void set_size_dt_strings(void* fdt, std::uint32_t v) { set_header_field(fdt, 32, v); }
inline void set_size_dt_struct(void* fdt, std::uint32_t v) { set_header_field(fdt, 36, v); }

// The checks that every reading call makes: the total size (>= 0), or a
// negative error. Accepts finished trees and trees still being built.
std::int32_t probe_read(const void* fdt);

// A pointer to `len` bytes at `offset` into the structure block, or nullptr
// when they do not lie wholly inside the tree (and inside the structure
// block, where the header states its size).
const unsigned char* struct_bytes(const void* fdt, int offset, std::uint32_t len);

// The tag at `offset`; `*nextoffset` receives the offset of the next tag, or
// a negative error when FDT_END stands for a tree that ends too early.
std::uint32_t next_tag(const void* fdt, int offset, int* nextoffset);

// The offset just past the node or property tag at `offset`, or a negative
// error when no such tag is there.
int check_node_offset(const void* fdt, int offset);
int check_prop_offset(const void* fdt, int offset);

// The string at `stroffset` in the strings block, NUL-terminated inside it.
const char* get_string(const void* fdt, int stroffset, int* lenp);

// A node's name (the last path component in trees before version 16).
const char* get_name(const void* fdt, int nodeoffset, int* lenp);

int subnode_offset_namelen(const void* fdt, int parentoffset, const char* name, int namelen);

// The offset of the named property's tag, or a negative error; `*lenp`
// receives its value length (or the error).
int property_offset(const void* fdt, int nodeoffset, const char* name, int namelen, int* lenp);

}  // namespace fdt::internal
