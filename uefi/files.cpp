#include "uefi/files.h"

#include "lib/string/string.h"
#include "uefi/console.h"
#include "uefi/file_system.h"
#include "uefi/firmware.h"
#include "uefi/memory.h"
#include "uefi/protocols.h"

namespace {

using std::uint32_t;

constexpr uint32_t name_units = 256;  // 255 units of name and the NUL
constexpr uint32_t info_bytes = 0x250;  // the fixed part and a name as long
static_assert(info_bytes == sizeof(EFI_FILE_INFO) + name_units * sizeof(CHAR16));

// The scan's place in the options.
struct option_text {
    const CHAR16* at;
    uint32_t units;  // left from at
};

// What is loaded so far, and the volume it comes from.
struct file_block {
    uint32_t address;  // 0 before the first non-empty file
    uint32_t bytes;
    EFI_FILE_PROTOCOL* root;  // nullptr until the first name
};

uint32_t pages_for(uint32_t bytes)
{
    return (bytes >> 12) + ((bytes & 0xfff) != 0 ? 1 : 0);
}

bool ends_name(CHAR16 unit)
{
    return unit == 0 || unit == u' ' || unit == u'\n';
}

// Takes the next name after the prefix into name (NUL-terminated) and moves
// the text past it. False when the prefix does not occur with a unit after
// it; the prefix is found inside longer words too.
bool next_name(option_text* text, const CHAR16* prefix, uint32_t prefix_units, CHAR16* name)
{
    uint32_t at = 0;
    while (at + prefix_units < text->units &&
           memcmp(text->at + at, prefix, prefix_units * sizeof(CHAR16)) != 0) {
        ++at;
    }
    if (at + prefix_units >= text->units) {
        return false;
    }
    uint32_t k = at + prefix_units;
    while (k < text->units && (text->at[k] == u'\\' || text->at[k] == u'/')) {
        ++k;
    }
    // A name cut at 255 units leaves its rest for the next search.
    uint32_t length = 0;
    while (length < name_units - 1 && k < text->units) {
        CHAR16 unit = text->at[k++];
        if (ends_name(unit)) {
            break;
        }
        name[length++] = unit == u'/' ? u'\\' : unit;
    }
    name[length] = 0;
    text->at += k;
    text->units -= k;
    return true;
}

EFI_STATUS open_volume(const EFI_LOADED_IMAGE_PROTOCOL* image, EFI_FILE_PROTOCOL** root)
{
    void* interface;
    EFI_STATUS status = firmware_system_table->BootServices->HandleProtocol(
        image->DeviceHandle, guid_argument(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), &interface);
    if (status != EFI_SUCCESS) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to handle fs_proto\n");
        return status;
    }
    auto* file_system = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(interface);
    status = file_system->OpenVolume(file_system, root);
    if (status != EFI_SUCCESS) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to open volume\n");
    }
    return status;
}

EFI_STATUS claim_block(uint32_t bytes, uint32_t* address, uint32_t soft_limit,
                       uint32_t hard_limit)
{
    if (soft_limit < hard_limit) {
        EFI_STATUS status = claim_pages_below(bytes, address, soft_limit);
        if (status != EFI_OUT_OF_RESOURCES) {
            return status;
        }
    }
    return claim_pages_below(bytes, address, hard_limit);
}

// Makes room for a total of new_bytes, moving what is loaded into a larger
// block when the pages held do not cover it. On failure the old block stays.
EFI_STATUS grow_block(file_block* block, uint32_t new_bytes, uint32_t soft_limit,
                      uint32_t hard_limit)
{
    if (pages_for(new_bytes) <= pages_for(block->bytes)) {
        return EFI_SUCCESS;
    }
    uint32_t address;
    EFI_STATUS status = claim_block(new_bytes, &address, soft_limit, hard_limit);
    if (status != EFI_SUCCESS) {
        return status;
    }
    if (block->bytes != 0) {
        memcpy(reinterpret_cast<void*>(std::uintptr_t(address)),
               reinterpret_cast<const void*>(std::uintptr_t(block->address)), block->bytes);
    }
    return_pages(block->bytes, block->address);
    block->address = address;
    return EFI_SUCCESS;
}

// Reads bytes into the block at offset. A read that reports no progress
// while bytes remain, or more than it was asked for, would loop forever or
// count past the block: the file is not what its size said.
EFI_STATUS read_into(EFI_FILE_PROTOCOL* file, uint32_t address, uint32_t bytes)
{
    while (bytes != 0) {
        UINTN chunk = bytes;
        EFI_STATUS status = file->Read(file, &chunk, reinterpret_cast<void*>(std::uintptr_t(address)));
        if (status != EFI_SUCCESS) {
            return status;
        }
        if (chunk == 0 || chunk > bytes) {
            return EFI_LOAD_ERROR;
        }
        address += uint32_t(chunk);
        bytes -= uint32_t(chunk);
    }
    return EFI_SUCCESS;
}

// Appends the named file to the block. On failure the file is closed and
// the block's pages are returned; only the volume root is left to close.
EFI_STATUS append_file(file_block* block, CHAR16* name, uint32_t soft_limit, uint32_t hard_limit)
{
    EFI_FILE_PROTOCOL* file;
    EFI_STATUS status = block->root->Open(block->root, &file, name, EFI_FILE_MODE_READ, 0);
    if (status != EFI_SUCCESS) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to open file: %ls\n", name);
        return_pages(block->bytes, block->address);
        return status;
    }

    alignas(8) std::uint8_t info[info_bytes];
    UINTN info_size = sizeof info;
    status = file->GetInfo(file, guid_argument(EFI_FILE_INFO_ID), &info_size, info);
    if (status != EFI_SUCCESS) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to get file info\n");
        file->Close(file);
        return_pages(block->bytes, block->address);
        return status;
    }
    const auto* file_info = reinterpret_cast<const EFI_FILE_INFO*>(info);
    // A directory opens too, but its size counts no bytes that Read gives:
    // each Read returns one entry, and a FAT driver has been seen to fault
    // on reading on into the block.
    if ((file_info->Attribute & EFI_FILE_DIRECTORY) != 0) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to read file: %ls is a directory\n", name);
        file->Close(file);
        return_pages(block->bytes, block->address);
        return EFI_LOAD_ERROR;
    }
    uint32_t size = uint32_t(file_info->FileSize);
    uint32_t new_bytes = block->bytes + size;

    // A total past 4 GiB would wrap to a block smaller than what is read.
    status = new_bytes < block->bytes ? EFI_OUT_OF_RESOURCES
                                      : grow_block(block, new_bytes, soft_limit, hard_limit);
    if (status != EFI_SUCCESS) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to allocate memory for files\n");
        file->Close(file);
        return_pages(block->bytes, block->address);
        return status;
    }

    status = read_into(file, block->address + block->bytes, size);
    if (status != EFI_SUCCESS) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Failed to read file\n");
        file->Close(file);
        return_pages(new_bytes, block->address);
        return status;
    }
    file->Close(file);
    block->bytes = new_bytes;
    return EFI_SUCCESS;
}

} // namespace

void extra_cmdline_hook(const void**, std::uint32_t*) {}

EFI_STATUS load_option_files(const EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* prefix,
                             std::uint32_t prefix_bytes, std::uint32_t soft_limit,
                             std::uint32_t hard_limit, std::uint32_t* block_address,
                             std::uint32_t* block_bytes)
{
    if (block_address == nullptr || block_bytes == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    const void* options = image->LoadOptions;
    uint32_t options_bytes = image->LoadOptionsSize;
    extra_cmdline_hook(&options, &options_bytes);
    // An odd last byte is no unit; no text at all names nothing.
    option_text text = {static_cast<const CHAR16*>(options),
                        options != nullptr ? options_bytes >> 1 : 0};

    file_block block = {0, 0, nullptr};
    CHAR16 name[name_units];
    EFI_STATUS status = EFI_SUCCESS;
    while (next_name(&text, prefix, prefix_bytes / 2, name)) {
        if (block.root == nullptr) {
            status = open_volume(image, &block.root);
            if (status != EFI_SUCCESS) {
                return status;
            }
        }
        status = append_file(&block, name, soft_limit, hard_limit);
        if (status != EFI_SUCCESS) {
            break;
        }
    }
    if (block.root != nullptr) {
        block.root->Close(block.root);
    }
    if (status == EFI_SUCCESS) {
        *block_address = block.address;
        *block_bytes = block.bytes;
    }
    return status;
}
