// The header checks: the full one that a caller asks for before trusting a
// tree, and the short probe that every reading call makes.
#include <cstdint>

#include "lib/fdt/internal.h"

namespace fdt {

using namespace internal;

namespace {

// Header size by version: 28 bytes up to version 1, 32 for version 2,
// 36 up to version 16, 40 from version 17 on.
std::uint32_t header_size_for(std::uint32_t version)
{
    if (version <= 1) {
        return 28;
    }
    if (version <= 2) {
        return 32;
    }
    if (version <= 16) {
        return 36;
    }
    return HEADER_SIZE;
}

bool offset_inside(std::uint32_t header_size, std::uint32_t total, std::uint32_t offset)
{
    return offset >= header_size && offset <= total;
}

bool block_inside(std::uint32_t header_size, std::uint32_t total, std::uint32_t base, std::uint32_t size)
{
    return offset_inside(header_size, total, base) && base + size >= base &&
           offset_inside(header_size, total, base + size);
}

bool aligned_for_tree(const void* fdt)
{
    return (reinterpret_cast<std::uintptr_t>(fdt) & 7) == 0;
}

}  // namespace

std::int32_t internal::probe_read(const void* fdt)
{
    const std::uint32_t total = fdt_totalsize(fdt);
    if (!aligned_for_tree(fdt)) {
        return -FDT_ERR_ALIGNMENT;
    }
    if (fdt_magic(fdt) == FDT_MAGIC) {
        if (fdt_version(fdt) < FDT_FIRST_SUPPORTED_VERSION ||
            fdt_last_comp_version(fdt) > FDT_LAST_SUPPORTED_VERSION) {
            return -FDT_ERR_BADVERSION;
        }
    } else if (fdt_magic(fdt) == SW_MAGIC) {
        // Still being built: usable once the structure block has begun.
        if (fdt_size_dt_struct(fdt) == 0) {
            return -FDT_ERR_BADSTATE;
        }
    } else {
        return -FDT_ERR_BADMAGIC;
    }
    // Every offset is an int: the tree must stay below 2 GiB.
    if (total < static_cast<std::uint32_t>(INT_MAX_VALUE)) {
        return static_cast<std::int32_t>(total);
    }
    return -FDT_ERR_TRUNCATED;
}

int fdt_check_header(const void* fdt)
{
    if (!aligned_for_tree(fdt)) {
        return -FDT_ERR_ALIGNMENT;
    }
    if (fdt_magic(fdt) != FDT_MAGIC) {
        return -FDT_ERR_BADMAGIC;
    }
    const std::uint32_t version = fdt_version(fdt);
    const std::uint32_t last_compatible = fdt_last_comp_version(fdt);
    if (version < FDT_FIRST_SUPPORTED_VERSION || last_compatible > FDT_LAST_SUPPORTED_VERSION ||
        version < last_compatible) {
        return -FDT_ERR_BADVERSION;
    }
    const std::uint32_t header_size = header_size_for(version);
    const std::uint32_t total = fdt_totalsize(fdt);
    if (total < header_size || total > static_cast<std::uint32_t>(INT_MAX_VALUE)) {
        return -FDT_ERR_TRUNCATED;
    }
    if (!offset_inside(header_size, total, fdt_off_mem_rsvmap(fdt))) {
        return -FDT_ERR_TRUNCATED;
    }
    // Before version 17 the header does not state the structure block's size.
    if (version < 17) {
        if (!offset_inside(header_size, total, fdt_off_dt_struct(fdt))) {
            return -FDT_ERR_TRUNCATED;
        }
    } else if (!block_inside(header_size, total, fdt_off_dt_struct(fdt), fdt_size_dt_struct(fdt))) {
        return -FDT_ERR_TRUNCATED;
    }
    if (!block_inside(header_size, total, fdt_off_dt_strings(fdt), fdt_size_dt_strings(fdt))) {
        return -FDT_ERR_TRUNCATED;
    }
    return 0;
}

}  // namespace fdt
