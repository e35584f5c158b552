// Editing calls. An editable tree holds its blocks in the order header,
// reservation map, structure block, strings block, free space up to the
// total size; every edit opens or closes a gap by moving what follows it.
#include <cstdint>

#include "lib/fdt/internal.h"
#include "lib/string/string.h"

namespace fdt {

using namespace internal;

namespace {

// True when the blocks are not in the editable order for a reservation map
// of `map_size` and a structure block of `struct_size` bytes. In the tree's
// own 32-bit arithmetic, wraps included, so that fdt_open_into takes the
// same road for every tree.
bool blocks_misordered(const void* fdt, std::uint32_t map_size, std::uint32_t struct_size)
{
    return fdt_off_mem_rsvmap(fdt) < HEADER_SIZE ||
           fdt_off_dt_struct(fdt) < fdt_off_mem_rsvmap(fdt) + map_size ||
           fdt_off_dt_strings(fdt) < fdt_off_dt_struct(fdt) + struct_size ||
           fdt_totalsize(fdt) < fdt_off_dt_strings(fdt) + fdt_size_dt_strings(fdt);
}

// The same order without wrapping: each block ends inside the tree.
bool blocks_in_order(const void* fdt)
{
    const std::uint64_t map = fdt_off_mem_rsvmap(fdt);
    const std::uint64_t structure = fdt_off_dt_struct(fdt);
    const std::uint64_t strings = fdt_off_dt_strings(fdt);
    return map >= HEADER_SIZE && structure >= map + RESERVE_ENTRY_SIZE &&
           strings >= structure + fdt_size_dt_struct(fdt) &&
           fdt_totalsize(fdt) >= strings + fdt_size_dt_strings(fdt);
}

int probe_write(void* fdt)
{
    const std::int32_t probe = probe_read(fdt);
    if (probe < 0) {
        return probe;
    }
    if (fdt_version(fdt) < 17) {
        return -FDT_ERR_BADVERSION;
    }
    if (!blocks_in_order(fdt)) {
        return -FDT_ERR_BADLAYOUT;
    }
    if (fdt_version(fdt) > 17) {
        set_version(fdt, 17);
    }
    return 0;
}

// The end of the strings block: everything after it is free space.
std::uint32_t data_size(const void* fdt)
{
    return fdt_off_dt_strings(fdt) + fdt_size_dt_strings(fdt);
}

// Replaces the `oldlen` bytes at `p` by `newlen` bytes (left as they fall),
// moving the rest of the data.
int splice(void* fdt, unsigned char* p, int oldlen, int newlen)
{
    const std::uint32_t size = data_size(fdt);
    if (p < bytes(fdt) || oldlen < 0) {
        return -FDT_ERR_BADOFFSET;
    }
    // A length past 2 GiB (a value rounded up from just below) never fits.
    if (newlen < 0) {
        return -FDT_ERR_NOSPACE;
    }
    const std::uintptr_t start = static_cast<std::uintptr_t>(p - bytes(fdt));
    if (start + static_cast<std::uint32_t>(oldlen) > size) {
        return -FDT_ERR_BADOFFSET;
    }
    if (size - static_cast<std::uint32_t>(oldlen) + static_cast<std::uint32_t>(newlen) > fdt_totalsize(fdt)) {
        return -FDT_ERR_NOSPACE;
    }
    memmove(p + newlen, p + oldlen, size - start - static_cast<std::uint32_t>(oldlen));
    return 0;
}

int splice_struct(void* fdt, unsigned char* p, int oldlen, int newlen)
{
    const int err = splice(fdt, p, oldlen, newlen);
    if (err != 0) {
        return err;
    }
    const std::uint32_t delta = static_cast<std::uint32_t>(newlen - oldlen);
    set_size_dt_struct(fdt, fdt_size_dt_struct(fdt) + delta);
    set_off_dt_strings(fdt, fdt_off_dt_strings(fdt) + delta);
    return 0;
}

// The offset of `s` in the strings block, adding it at the end when no
// NUL-terminated copy is there (also as the tail of a longer string).
int find_or_add_string(void* fdt, const char* s, bool* added)
{
    unsigned char* table = bytes(fdt) + fdt_off_dt_strings(fdt);
    const std::uint32_t table_size = fdt_size_dt_strings(fdt);
    const std::uint32_t len = static_cast<std::uint32_t>(strlen(s)) + 1;

    *added = false;
    for (std::uint32_t at = 0; len <= table_size && at <= table_size - len; ++at) {
        if (memcmp(table + at, s, len) == 0) {
            return static_cast<int>(at);
        }
    }
    const int err = splice(fdt, table + table_size, 0, static_cast<int>(len));
    if (err != 0) {
        return err;
    }
    set_size_dt_strings(fdt, table_size + len);
    *added = true;
    memcpy(table + table_size, s, len);
    return static_cast<int>(table_size);
}

unsigned char* struct_at(void* fdt, int offset)
{
    return bytes(fdt) + fdt_off_dt_struct(fdt) + static_cast<std::uint32_t>(offset);
}

// Resizes the named property's value to `len` bytes; its start in `*value`.
int resize_property(void* fdt, int nodeoffset, const char* name, int len, unsigned char** value)
{
    int oldlen;
    const int offset = property_offset(fdt, nodeoffset, name, static_cast<int>(strlen(name)), &oldlen);
    if (offset < 0) {
        return oldlen;
    }
    unsigned char* prop = struct_at(fdt, offset);
    *value = prop + PROPERTY_HEADER_SIZE;
    const int err = splice_struct(fdt, *value, static_cast<int>(tag_align(static_cast<std::uint32_t>(oldlen))),
                                  static_cast<int>(tag_align(static_cast<std::uint32_t>(len))));
    if (err != 0) {
        return err;
    }
    fdt32_st(prop + 4, static_cast<std::uint32_t>(len));
    return 0;
}

// Adds the property as the node's first one.
int add_property(void* fdt, int nodeoffset, const char* name, int len, unsigned char** value)
{
    const int after_name = check_node_offset(fdt, nodeoffset);
    if (after_name < 0) {
        return after_name;
    }
    bool added;
    const int name_offset = find_or_add_string(fdt, name, &added);
    if (name_offset < 0) {
        return name_offset;
    }
    unsigned char* prop = struct_at(fdt, after_name);
    const int err = splice_struct(fdt, prop, 0,
                                  static_cast<int>(PROPERTY_HEADER_SIZE + tag_align(static_cast<std::uint32_t>(len))));
    if (err != 0) {
        // Give back the name that was added for it.
        if (added) {
            set_size_dt_strings(fdt, fdt_size_dt_strings(fdt) - static_cast<std::uint32_t>(strlen(name) + 1));
        }
        return err;
    }
    fdt32_st(prop, FDT_PROP);
    fdt32_st(prop + 8, static_cast<std::uint32_t>(name_offset));
    fdt32_st(prop + 4, static_cast<std::uint32_t>(len));
    *value = prop + PROPERTY_HEADER_SIZE;
    return 0;
}

// The reservation entries with their terminator must end before the
// structure block: entries running into it are no map that can be edited.
int reservation_block_size(const void* fdt, int count)
{
    if (count < 0) {
        return count;
    }
    const std::uint64_t size = (static_cast<std::uint64_t>(count) + 1) * RESERVE_ENTRY_SIZE;
    if (fdt_off_mem_rsvmap(fdt) + size > fdt_off_dt_struct(fdt)) {
        return -FDT_ERR_BADLAYOUT;
    }
    return static_cast<int>(size);
}

// Moves the three blocks to follow one another from the header on, at
// `to`, which lies wholly apart from `from` or is `from` itself.
void pack_blocks(const void* from, void* to, int map_size, int struct_size, int strings_size)
{
    const std::uint32_t map_offset = HEADER_SIZE;
    const std::uint32_t struct_offset = map_offset + static_cast<std::uint32_t>(map_size);
    const std::uint32_t strings_offset = struct_offset + static_cast<std::uint32_t>(struct_size);

    // Each header field of `from` is read before it is rewritten in `to`.
    memmove(bytes(to) + map_offset, bytes(from) + fdt_off_mem_rsvmap(from), static_cast<std::uint32_t>(map_size));
    set_off_mem_rsvmap(to, map_offset);
    memmove(bytes(to) + struct_offset, bytes(from) + fdt_off_dt_struct(from), static_cast<std::uint32_t>(struct_size));
    set_off_dt_struct(to, struct_offset);
    set_size_dt_struct(to, static_cast<std::uint32_t>(struct_size));
    memmove(bytes(to) + strings_offset, bytes(from) + fdt_off_dt_strings(from),
            static_cast<std::uint32_t>(strings_size));
    set_off_dt_strings(to, strings_offset);
    set_size_dt_strings(to, fdt_size_dt_strings(from));
}

bool block_within(const void* fdt, std::uint32_t offset, std::uint32_t size)
{
    return std::uint64_t{offset} + size <= fdt_totalsize(fdt);
}

}  // namespace

int fdt_open_into(const void* fdt, void* buf, int bufsize)
{
    const std::uintptr_t old_start = reinterpret_cast<std::uintptr_t>(fdt);
    const std::uintptr_t old_end = old_start + fdt_totalsize(fdt);

    const std::int32_t probe = probe_read(fdt);
    if (probe < 0) {
        return probe;
    }
    const int count = fdt_num_mem_rsv(fdt);
    // Negative with a broken map; only the copy below survives that.
    const std::uint32_t map_size = (static_cast<std::uint32_t>(count) + 1) * RESERVE_ENTRY_SIZE;

    std::uint32_t struct_size;
    if (fdt_version(fdt) >= 17) {
        struct_size = fdt_size_dt_struct(fdt);
    } else if (fdt_version(fdt) == 16) {
        // Version 16 does not state the size: walk to the end tag.
        int offset = 0;
        while (next_tag(fdt, offset, &offset) != FDT_END) {
        }
        if (offset < 0) {
            return offset;
        }
        struct_size = static_cast<std::uint32_t>(offset);
    } else {
        return -FDT_ERR_BADVERSION;
    }

    if (!blocks_misordered(fdt, map_size, struct_size)) {
        // Already in order: a plain copy.
        if (bufsize < 0 || fdt_totalsize(fdt) > static_cast<std::uint32_t>(bufsize)) {
            return -FDT_ERR_NOSPACE;
        }
        memmove(buf, fdt, fdt_totalsize(fdt));
        set_version(buf, 17);
        set_size_dt_struct(buf, struct_size);
        set_totalsize(buf, static_cast<std::uint32_t>(bufsize));
        return 0;
    }

    // Reordering reads each block whole: each must lie inside the tree.
    if (count < 0) {
        return count;
    }
    if (!block_within(fdt, fdt_off_dt_struct(fdt), struct_size) ||
        !block_within(fdt, fdt_off_dt_strings(fdt), fdt_size_dt_strings(fdt))) {
        return -FDT_ERR_TRUNCATED;
    }
    const std::uint64_t new_size = std::uint64_t{HEADER_SIZE} + map_size + struct_size + fdt_size_dt_strings(fdt);
    if (static_cast<std::int64_t>(bufsize) < static_cast<std::int64_t>(new_size)) {
        return -FDT_ERR_NOSPACE;
    }

    // Build the new tree at the start of the buffer, or right after the old
    // tree when the two would overlap, then move it into place.
    std::uintptr_t build = reinterpret_cast<std::uintptr_t>(buf);
    if (build + new_size > old_start && build < old_end) {
        build = old_end;
        if (build + new_size > reinterpret_cast<std::uintptr_t>(buf) + static_cast<std::uint32_t>(bufsize)) {
            return -FDT_ERR_NOSPACE;
        }
    }
    void* staging = reinterpret_cast<void*>(build);
    pack_blocks(fdt, staging, static_cast<int>(map_size), static_cast<int>(struct_size),
                static_cast<int>(fdt_size_dt_strings(fdt)));
    memmove(buf, staging, static_cast<std::uint32_t>(new_size));

    set_magic(buf, FDT_MAGIC);
    set_totalsize(buf, static_cast<std::uint32_t>(bufsize));
    set_version(buf, 17);
    set_last_comp_version(buf, 16);
    // Read after the move, which may have overwritten the old header.
    set_boot_cpuid_phys(buf, fdt_boot_cpuid_phys(fdt));
    return 0;
}

int fdt_add_subnode(void* fdt, int parentoffset, const char* name)
{
    const int err = probe_write(fdt);
    if (err != 0) {
        return err;
    }
    const int namelen = static_cast<int>(strlen(name));
    int offset = subnode_offset_namelen(fdt, parentoffset, name, namelen);
    if (offset >= 0) {
        return -FDT_ERR_EXISTS;
    }
    if (offset != -FDT_ERR_NOTFOUND) {
        return offset;
    }

    // The new node goes after the parent's properties, before its first child.
    int nextoffset;
    std::uint32_t tag = next_tag(fdt, parentoffset, &nextoffset);
    if (tag != FDT_BEGIN_NODE) {
        return -FDT_ERR_INTERNAL;
    }
    do {
        offset = nextoffset;
        tag = next_tag(fdt, offset, &nextoffset);
    } while (tag == FDT_PROP || tag == FDT_NOP);

    unsigned char* node = struct_at(fdt, offset);
    const std::uint32_t name_space = tag_align(static_cast<std::uint32_t>(namelen) + 1);
    const std::uint32_t node_len = TAG_SIZE + name_space + TAG_SIZE;
    const int splice_err = splice_struct(fdt, node, 0, static_cast<int>(node_len));
    if (splice_err != 0) {
        return splice_err;
    }
    fdt32_st(node, FDT_BEGIN_NODE);
    memset(node + TAG_SIZE, 0, name_space);
    memcpy(node + TAG_SIZE, name, static_cast<std::uint32_t>(namelen));
    fdt32_st(node + node_len - TAG_SIZE, FDT_END_NODE);
    return offset;
}

int fdt_setprop(void* fdt, int nodeoffset, const char* name, const void* val, int len)
{
    const int probe = probe_write(fdt);
    if (probe != 0) {
        return probe;
    }
    if (len < 0) {
        return -FDT_ERR_BADVALUE;
    }
    unsigned char* value = nullptr;
    int err = resize_property(fdt, nodeoffset, name, len, &value);
    if (err == -FDT_ERR_NOTFOUND) {
        err = add_property(fdt, nodeoffset, name, len, &value);
    }
    if (err != 0) {
        return err;
    }
    if (len != 0) {
        memcpy(value, val, static_cast<std::uint32_t>(len));
    }
    return 0;
}

int fdt_setprop_inplace(void* fdt, int nodeoffset, const char* name, const void* val, int len)
{
    int proplen;
    const void* value = fdt_getprop(fdt, nodeoffset, name, &proplen);
    if (value == nullptr) {
        return proplen;
    }
    if (proplen != len) {
        return -FDT_ERR_NOSPACE;
    }
    memcpy(const_cast<void*>(value), val, static_cast<std::uint32_t>(len));
    return 0;
}

int fdt_del_mem_rsv(void* fdt, int n)
{
    const int err = probe_write(fdt);
    if (err != 0) {
        return err;
    }
    const int count = fdt_num_mem_rsv(fdt);
    if (n < 0 || n >= count) {
        return -FDT_ERR_NOTFOUND;
    }
    const int map_size = reservation_block_size(fdt, count);
    if (map_size < 0) {
        return map_size;
    }
    unsigned char* entry = bytes(fdt) + fdt_off_mem_rsvmap(fdt) + static_cast<std::uint32_t>(n) * RESERVE_ENTRY_SIZE;
    const int splice_err = splice(fdt, entry, static_cast<int>(RESERVE_ENTRY_SIZE), 0);
    if (splice_err != 0) {
        return splice_err;
    }
    set_off_dt_struct(fdt, fdt_off_dt_struct(fdt) - RESERVE_ENTRY_SIZE);
    set_off_dt_strings(fdt, fdt_off_dt_strings(fdt) - RESERVE_ENTRY_SIZE);
    return 0;
}

int fdt_pack(void* fdt)
{
    const int err = probe_write(fdt);
    if (err != 0) {
        return err;
    }
    const int map_size = reservation_block_size(fdt, fdt_num_mem_rsv(fdt));
    if (map_size < 0) {
        return map_size;
    }
    pack_blocks(fdt, fdt, map_size, static_cast<int>(fdt_size_dt_struct(fdt)),
                static_cast<int>(fdt_size_dt_strings(fdt)));
    set_totalsize(fdt, data_size(fdt));
    return 0;
}

}  // namespace fdt
