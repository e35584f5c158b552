// Reading calls: strings, node names, node and property lookup, the
// reservation map.
#include <cstdint>

#include "lib/fdt/internal.h"
#include "lib/string/string.h"

namespace fdt {

using namespace internal;

const char* internal::get_string(const void* fdt, int stroffset, int* lenp)
{
    const std::int32_t total = probe_read(fdt);
    int err = total;
    if (total >= 0) {
        err = -FDT_ERR_BADOFFSET;
        // Wraps like the tree's own 32-bit offsets; the result is checked.
        const std::uint32_t absolute = static_cast<std::uint32_t>(stroffset) + fdt_off_dt_strings(fdt);
        if (absolute < static_cast<std::uint32_t>(total)) {
            std::uint32_t len = static_cast<std::uint32_t>(total) - absolute;
            bool in_block = false;
            if (fdt_magic(fdt) == FDT_MAGIC) {
                if (stroffset >= 0) {
                    in_block = true;
                    if (fdt_version(fdt) >= 17) {
                        const std::uint32_t block = fdt_size_dt_strings(fdt);
                        const auto unsigned_offset = static_cast<std::uint32_t>(stroffset);
                        in_block = unsigned_offset < block;
                        if (in_block && block - unsigned_offset < len) {
                            len = block - unsigned_offset;
                        }
                    }
                }
            } else {
                // A tree being built keeps its strings below the end and
                // names them by negative offsets.
                const std::uint32_t below = 0u - static_cast<std::uint32_t>(stroffset);
                if (stroffset < 0 && below <= fdt_size_dt_strings(fdt)) {
                    in_block = true;
                    if (below < len) {
                        len = below;
                    }
                }
            }
            if (in_block) {
                const char* s = reinterpret_cast<const char*>(bytes(fdt) + absolute);
                const auto* end = static_cast<const char*>(memchr(s, '\0', len));
                if (end != nullptr) {
                    if (lenp != nullptr) {
                        *lenp = static_cast<int>(end - s);
                    }
                    return s;
                }
                err = -FDT_ERR_TRUNCATED;
            }
        }
    }
    if (lenp != nullptr) {
        *lenp = err;
    }
    return nullptr;
}

const char* internal::get_name(const void* fdt, int nodeoffset, int* lenp)
{
    int err = probe_read(fdt);
    if (err >= 0) {
        err = check_node_offset(fdt, nodeoffset);
    }
    if (err >= 0) {
        // check_node_offset has seen the name end inside the block.
        const char* name = reinterpret_cast<const char*>(bytes(fdt) + fdt_off_dt_struct(fdt) +
                                                         static_cast<std::uint32_t>(nodeoffset) + TAG_SIZE);
        // Before version 16 a node is named by its full path.
        if (fdt_version(fdt) < 0x10) {
            const char* leaf = strrchr(name, '/');
            if (leaf == nullptr) {
                err = -FDT_ERR_BADSTRUCTURE;
            } else {
                name = leaf + 1;
            }
        }
        if (err >= 0) {
            if (lenp != nullptr) {
                *lenp = static_cast<int>(strlen(name));
            }
            return name;
        }
    }
    if (lenp != nullptr) {
        *lenp = err;
    }
    return nullptr;
}

namespace {

// A name without a unit address matches a node name that has one.
bool node_name_matches(const void* fdt, int offset, const char* s, int len)
{
    int node_len;
    const char* p = get_name(fdt, offset, &node_len);
    if (p == nullptr || node_len < len) {
        return false;
    }
    if (memcmp(p, s, static_cast<std::size_t>(len)) != 0) {
        return false;
    }
    if (p[len] == '\0') {
        return true;
    }
    return memchr(s, '@', static_cast<std::size_t>(len)) == nullptr && p[len] == '@';
}

bool string_matches(const void* fdt, int stroffset, const char* s, int len)
{
    int string_len;
    const char* p = get_string(fdt, stroffset, &string_len);
    return p != nullptr && string_len == len && memcmp(p, s, static_cast<std::size_t>(len)) == 0;
}

// The property tag at or after `offset`, skipping NOPs, before the next node
// tag; or a negative error.
int property_at_or_after(const void* fdt, int offset)
{
    std::uint32_t tag;
    do {
        int nextoffset;
        tag = next_tag(fdt, offset, &nextoffset);
        if (tag == FDT_END) {
            return nextoffset >= 0 ? -FDT_ERR_BADSTRUCTURE : nextoffset;
        }
        if (tag == FDT_PROP) {
            return offset;
        }
        offset = nextoffset;
    } while (tag == FDT_NOP);
    return -FDT_ERR_NOTFOUND;
}

const void* getprop_namelen(const void* fdt, int nodeoffset, const char* name, int namelen, int* lenp)
{
    const int offset = property_offset(fdt, nodeoffset, name, namelen, lenp);
    if (offset < 0) {
        return nullptr;
    }
    const unsigned char* prop = bytes(fdt) + fdt_off_dt_struct(fdt) + static_cast<std::uint32_t>(offset);
    // Before version 16 a value of 8 bytes or more starts 8-aligned, after
    // a 4-byte gap where the property header alone would leave it unaligned.
    if (fdt_version(fdt) < 0x10 && ((static_cast<std::uint32_t>(offset) + PROPERTY_HEADER_SIZE) % 8) != 0 &&
        fdt32_ld(prop + 4) >= 8) {
        return prop + PROPERTY_HEADER_SIZE + 4;
    }
    return prop + PROPERTY_HEADER_SIZE;
}

// Walks the path's components from node `offset`; `p` starts at a '/'.
int walk_path(const void* fdt, int offset, const char* p, const char* end)
{
    while (p < end) {
        while (*p == '/') {
            ++p;
            if (p == end) {
                return offset;
            }
        }
        const auto* q = static_cast<const char*>(memchr(p, '/', static_cast<std::size_t>(end - p)));
        if (q == nullptr) {
            q = end;
        }
        offset = subnode_offset_namelen(fdt, offset, p, static_cast<int>(q - p));
        if (offset < 0) {
            return offset;
        }
        p = q;
    }
    return offset;
}

int path_offset_namelen(const void* fdt, const char* path, int namelen)
{
    const int probe = probe_read(fdt);
    if (probe < 0) {
        return probe;
    }
    const char* end = path + namelen;
    const char* p = path;
    int offset = 0;

    // A path that does not start with '/' starts with an alias, a property
    // of "/aliases" whose value is an absolute path.
    if (*path != '/') {
        const auto* q = static_cast<const char*>(memchr(path, '/', static_cast<std::size_t>(end - p)));
        if (q == nullptr) {
            q = end;
        }
        const char* aliases_path = "/aliases";
        const int aliases = walk_path(fdt, 0, aliases_path, aliases_path + strlen(aliases_path));
        if (aliases < 0) {
            return -FDT_ERR_BADPATH;
        }
        int len;
        const auto* value = static_cast<const char*>(getprop_namelen(fdt, aliases, p, static_cast<int>(q - p), &len));
        // The value must be an absolute path that ends inside the property;
        // resolving it then needs no further alias.
        if (value == nullptr || len <= 0 || *value != '/' ||
            memchr(value, '\0', static_cast<std::size_t>(len)) == nullptr) {
            return -FDT_ERR_BADPATH;
        }
        offset = walk_path(fdt, 0, value, value + strlen(value));
        if (offset < 0) {
            return offset;
        }
        p = q;
    }
    return walk_path(fdt, offset, p, end);
}

}  // namespace

int internal::subnode_offset_namelen(const void* fdt, int offset, const char* name, int namelen)
{
    const int probe = probe_read(fdt);
    if (probe < 0) {
        return probe;
    }
    int depth = 0;
    while (offset >= 0 && depth >= 0) {
        if (depth == 1 && node_name_matches(fdt, offset, name, namelen)) {
            return offset;
        }
        offset = fdt_next_node(fdt, offset, &depth);
    }
    if (depth < 0) {
        return -FDT_ERR_NOTFOUND;
    }
    return offset;
}

int internal::property_offset(const void* fdt, int nodeoffset, const char* name, int namelen, int* lenp)
{
    int offset = check_node_offset(fdt, nodeoffset);
    if (offset >= 0) {
        offset = property_at_or_after(fdt, offset);
    }
    while (offset >= 0) {
        // The walk has checked that the property's header and value lie
        // inside the block.
        const unsigned char* prop = bytes(fdt) + fdt_off_dt_struct(fdt) + static_cast<std::uint32_t>(offset);
        if (lenp != nullptr) {
            *lenp = static_cast<int>(fdt32_ld(prop + 4));
        }
        if (string_matches(fdt, static_cast<int>(fdt32_ld(prop + 8)), name, namelen)) {
            return offset;
        }
        offset = check_prop_offset(fdt, offset);
        if (offset >= 0) {
            offset = property_at_or_after(fdt, offset);
        }
    }
    if (lenp != nullptr) {
        *lenp = offset;
    }
    return offset;
}

int fdt_path_offset(const void* fdt, const char* path)
{
    return path_offset_namelen(fdt, path, static_cast<int>(strlen(path)));
}

int fdt_subnode_offset(const void* fdt, int parentoffset, const char* name)
{
    return subnode_offset_namelen(fdt, parentoffset, name, static_cast<int>(strlen(name)));
}

const void* fdt_getprop(const void* fdt, int nodeoffset, const char* name, int* lenp)
{
    return getprop_namelen(fdt, nodeoffset, name, static_cast<int>(strlen(name)), lenp);
}

int fdt_num_mem_rsv(const void* fdt)
{
    const std::uint32_t map = fdt_off_mem_rsvmap(fdt);
    const std::uint32_t total = fdt_totalsize(fdt);
    // Entries up to the first of size 0, each wholly inside the tree.
    for (int n = 0;; ++n) {
        const std::uint32_t absolute = map + static_cast<std::uint32_t>(n) * RESERVE_ENTRY_SIZE;
        if (absolute < map || total < RESERVE_ENTRY_SIZE || absolute > total - RESERVE_ENTRY_SIZE) {
            return -FDT_ERR_TRUNCATED;
        }
        if (fdt64_ld(bytes(fdt) + absolute + 8) == 0) {
            return n;
        }
    }
}

}  // namespace fdt
