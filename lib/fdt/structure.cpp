// The walk over the structure block: bounded access, tags, nodes.
#include <cstdint>

#include "lib/fdt/internal.h"

namespace fdt {

using namespace internal;

const unsigned char* internal::struct_bytes(const void* fdt, int offset, std::uint32_t len)
{
    if (offset < 0) {
        return nullptr;
    }
    const auto unsigned_offset = static_cast<std::uint32_t>(offset);
    const std::uint32_t absolute = unsigned_offset + fdt_off_dt_struct(fdt);
    // Each sum is checked for wrapping before it is compared.
    if (absolute < unsigned_offset || absolute + len < absolute || absolute + len > fdt_totalsize(fdt)) {
        return nullptr;
    }
    if (fdt_version(fdt) >= 0x11 &&
        (unsigned_offset + len < unsigned_offset || unsigned_offset + len > fdt_size_dt_struct(fdt))) {
        return nullptr;
    }
    return bytes(fdt) + absolute;
}

std::uint32_t internal::next_tag(const void* fdt, int start, int* nextoffset)
{
    // In unsigned arithmetic: the checks below catch every wrap.
    std::uint32_t offset = static_cast<std::uint32_t>(start);

    *nextoffset = -FDT_ERR_TRUNCATED;
    const unsigned char* tag_bytes = struct_bytes(fdt, start, TAG_SIZE);
    if (tag_bytes == nullptr) {
        return FDT_END;
    }
    const std::uint32_t tag = fdt32_ld(tag_bytes);
    offset += TAG_SIZE;

    *nextoffset = -FDT_ERR_BADSTRUCTURE;
    switch (tag) {
    case FDT_BEGIN_NODE: {
        // The name must end inside the block.
        const unsigned char* p;
        do {
            p = struct_bytes(fdt, static_cast<int>(offset++), 1);
        } while (p != nullptr && *p != '\0');
        if (p == nullptr) {
            return FDT_END;
        }
        break;
    }
    case FDT_PROP: {
        const unsigned char* len_bytes = struct_bytes(fdt, static_cast<int>(offset), 4);
        if (len_bytes == nullptr) {
            return FDT_END;
        }
        const std::uint32_t len = fdt32_ld(len_bytes);
        const std::uint32_t sum = len + offset;
        if (sum >= static_cast<std::uint32_t>(INT_MAX_VALUE) || sum < offset) {
            return FDT_END;
        }
        offset += PROPERTY_HEADER_SIZE - TAG_SIZE + len;
        // Before version 16 a value of 8 bytes or more starts 8-aligned.
        if (fdt_version(fdt) < 0x10 && len >= 8 && ((offset - len) % 8) != 0) {
            offset += 4;
        }
        break;
    }
    case FDT_END:
    case FDT_END_NODE:
    case FDT_NOP:
        break;
    default:
        return FDT_END;
    }

    if (struct_bytes(fdt, start, offset - static_cast<std::uint32_t>(start)) == nullptr) {
        return FDT_END;
    }
    *nextoffset = static_cast<int>(tag_align(offset));
    return tag;
}

namespace {

int check_tag_offset(const void* fdt, int offset, std::uint32_t wanted)
{
    if (offset < 0 || (static_cast<std::uint32_t>(offset) % TAG_SIZE) != 0) {
        return -FDT_ERR_BADOFFSET;
    }
    if (next_tag(fdt, offset, &offset) != wanted) {
        return -FDT_ERR_BADOFFSET;
    }
    return offset;
}

}  // namespace

int internal::check_node_offset(const void* fdt, int offset)
{
    return check_tag_offset(fdt, offset, FDT_BEGIN_NODE);
}

int internal::check_prop_offset(const void* fdt, int offset)
{
    return check_tag_offset(fdt, offset, FDT_PROP);
}

int fdt_next_node(const void* fdt, int offset, int* depth)
{
    int nextoffset = 0;
    if (offset >= 0) {
        nextoffset = check_node_offset(fdt, offset);
        if (nextoffset < 0) {
            return nextoffset;
        }
    }

    std::uint32_t tag;
    do {
        offset = nextoffset;
        tag = next_tag(fdt, offset, &nextoffset);
        switch (tag) {
        case FDT_PROP:
        case FDT_NOP:
            break;
        case FDT_BEGIN_NODE:
            if (depth != nullptr) {
                ++*depth;
            }
            break;
        case FDT_END_NODE:
            if (depth != nullptr && --*depth < 0) {
                return nextoffset;
            }
            break;
        case FDT_END:
            // A walk without depth may run off a tree whose last node is
            // never closed: that is its end, not an error.
            if (nextoffset >= 0 || (nextoffset == -FDT_ERR_TRUNCATED && depth == nullptr)) {
                return -FDT_ERR_NOTFOUND;
            }
            return nextoffset;
        default:
            break;
        }
    } while (tag != FDT_BEGIN_NODE);

    return offset;
}

}  // namespace fdt
