#include "uefi/files.h"

#include "lib/string/string.h"
#include "uefi/console.h"

namespace {

// Whether the prefix occurs with at least one unit after it, anywhere in
// the options (also inside a longer word).
bool prefix_in_options(const CHAR16* options, std::uint32_t units, const CHAR16* prefix,
                       std::uint32_t prefix_units)
{
    for (std::uint32_t at = 0; at + prefix_units < units; ++at) {
        if (memcmp(options + at, prefix, prefix_units * sizeof(CHAR16)) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

// No file is read yet: options that name none give the empty block, and a
// named file finds no file system, as on a firmware that offers none.
EFI_STATUS load_option_files(const EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* prefix,
                             std::uint32_t prefix_bytes, std::uint32_t, std::uint32_t,
                             std::uint32_t* block_address, std::uint32_t* block_bytes)
{
    if (block_address == nullptr || block_bytes == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    const auto* options = static_cast<const CHAR16*>(image->LoadOptions);
    std::uint32_t units = options != nullptr ? image->LoadOptionsSize / 2 : 0;
    if (prefix_in_options(options, units, prefix, prefix_bytes / 2)) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to handle fs_proto\n");
        return EFI_UNSUPPORTED;
    }
    *block_address = 0;
    *block_bytes = 0;
    return EFI_SUCCESS;
}
