// The empty tree, built the way a sequential writer builds any tree: header
// and reservation map from the front, the structure block after them, the
// strings from the end of the buffer down; then finished and opened.
#include <cstdint>

#include "lib/fdt/internal.h"
#include "lib/string/string.h"

namespace fdt {

using namespace internal;

namespace {

// The header rounded up to a whole reservation entry.
constexpr std::uint32_t WRITER_HEADER_SIZE = 48;

// Takes `len` more bytes for the structure block, or nullptr when they do
// not fit below the strings.
unsigned char* grab_struct_space(void* fdt, std::uint32_t len)
{
    const std::uint32_t used = fdt_size_dt_struct(fdt);
    const std::uint32_t room = fdt_totalsize(fdt) - fdt_off_dt_struct(fdt) - fdt_size_dt_strings(fdt);
    if (used + len < used || used + len > room) {
        return nullptr;
    }
    set_size_dt_struct(fdt, used + len);
    return bytes(fdt) + fdt_off_dt_struct(fdt) + used;
}

}  // namespace

int fdt_create_empty_tree(void* buf, int bufsize)
{
    if (bufsize < static_cast<int>(WRITER_HEADER_SIZE)) {
        return -FDT_ERR_NOSPACE;
    }
    const auto total = static_cast<std::uint32_t>(bufsize);
    memset(buf, 0, total);
    set_magic(buf, SW_MAGIC);
    set_version(buf, FDT_LAST_SUPPORTED_VERSION);
    set_totalsize(buf, total);
    set_off_mem_rsvmap(buf, WRITER_HEADER_SIZE);
    set_off_dt_struct(buf, WRITER_HEADER_SIZE);

    // The map is its terminating entry alone, already zero.
    if (WRITER_HEADER_SIZE + RESERVE_ENTRY_SIZE > total) {
        return -FDT_ERR_NOSPACE;
    }
    set_off_dt_struct(buf, WRITER_HEADER_SIZE + RESERVE_ENTRY_SIZE);
    set_off_dt_strings(buf, total);

    // The root: its tag and an empty name padded to the tag size, then its end.
    unsigned char* root = grab_struct_space(buf, 2 * TAG_SIZE);
    if (root == nullptr) {
        return -FDT_ERR_NOSPACE;
    }
    fdt32_st(root, FDT_BEGIN_NODE);
    unsigned char* root_end = grab_struct_space(buf, TAG_SIZE);
    if (root_end == nullptr) {
        return -FDT_ERR_NOSPACE;
    }
    fdt32_st(root_end, FDT_END_NODE);
    unsigned char* end = grab_struct_space(buf, TAG_SIZE);
    if (end == nullptr) {
        return -FDT_ERR_NOSPACE;
    }
    fdt32_st(end, FDT_END);

    // Finish: the (empty) strings follow the structure block.
    const std::uint32_t strings = fdt_off_dt_struct(buf) + fdt_size_dt_struct(buf);
    set_off_dt_strings(buf, strings);
    set_totalsize(buf, strings);
    set_last_comp_version(buf, FDT_LAST_COMPATIBLE_VERSION);
    set_magic(buf, FDT_MAGIC);

    return fdt_open_into(buf, buf, bufsize);
}

}  // namespace fdt
