#include "uefi/options.h"

#include "lib/string/string.h"
#include "uefi/char_class.h"
#include "uefi/console.h"
#include "uefi/firmware.h"
#include "uefi/format.h"
#include "uefi/graphics.h"

std::int32_t verbosity_limit = 7;
std::uint8_t skip_randomised_base = 1;
std::uint8_t skip_initrd;
std::uint8_t keep_physical_runtime;
std::uint8_t quiesce_pci_flag;
std::uint8_t unchunked_read_flag;
std::uint8_t spare_efi_flag;

namespace {

using std::uint32_t;

// The UTF-8 length of the load options, counted as "%ls" writes them, up to
// the first NUL or line feed and never past the given number of units.
uint32_t load_options_length(const CHAR16* options, uint32_t units)
{
    uint32_t length = 0;
    uint32_t cut = 0;
    bool quoted = false;

    for (uint32_t i = 0; i < units; ++i) {
        uint32_t unit = options[i];
        if (unit == 0 || unit == '\n') {
            break;
        }
        if (unit == '"') {
            quoted = !quoted;
            length += 1;
        } else if (unit <= 0x7f) {
            if (!quoted && is_blank(char(unit))) {
                cut = length;
            }
            length += 1;
        } else if (unit <= 0x7ff) {
            length += 2;
        } else if (unit >= 0xd800 && unit <= 0xdbff) {
            if (i + 1 >= units) {
                break;
            }
            uint32_t next = options[i + 1];
            if (next >= 0xdc00 && next <= 0xdfff) {
                length += 4;
                ++i;
            } else {
                length += 3;
            }
        } else {
            length += 3;
        }
        if (length > command_line_limit) {
            stub_log_print(STUB_LEVEL_ERROR "ERROR: Command line is too long: truncated to %d bytes\n",
                           int(cut));
            return cut;
        }
    }
    return length;
}

void apply_efi_items(const char* items)
{
    unchunked_read_flag = option_list_contains(items, "nochunk");
    keep_physical_runtime = option_list_contains(items, "novamap");
    spare_efi_flag = 0;
    if (option_list_contains(items, "disable_early_pci_dma")) {
        quiesce_pci_flag = 1;
    }
    if (option_list_contains(items, "no_disable_early_pci_dma")) {
        quiesce_pci_flag = 0;
    }
    if (option_list_contains(items, "debug")) {
        verbosity_limit = 10;
    }
}

} // namespace

char* get_load_options_utf8(const EFI_LOADED_IMAGE_PROTOCOL* image, std::int32_t* size)
{
    const CHAR16* options = static_cast<const CHAR16*>(image->LoadOptions);
    // An odd last byte is no unit and is not read.
    uint32_t units = image->LoadOptionsSize / 2;
    uint32_t length = options != nullptr ? load_options_length(options, units) : 0;

    void* buffer;
    EFI_STATUS status =
        firmware_system_table->BootServices->AllocatePool(EfiLoaderData, length + 1, &buffer);
    if (status != EFI_SUCCESS) {
        return nullptr;
    }
    char* command_line = static_cast<char*>(buffer);
    format_string(command_line, length + 1, "%.*ls", int(length), options);
    *size = std::int32_t(length + 1);
    return command_line;
}

char* past_blanks(char* text)
{
    while (is_blank(*text)) {
        ++text;
    }
    return text;
}

const char* past_blanks(const char* text)
{
    return past_blanks(const_cast<char*>(text));
}

char* cut_argument_in_place(char* text, char** name, char** value)
{
    bool quoted = false;
    bool inside_quotes = false;
    char* start = text;
    if (*start == '"') {
        ++start;
        quoted = true;
        inside_quotes = true;
    }

    char* split = nullptr;
    char* end = start;
    for (; *end != '\0'; ++end) {
        if (!inside_quotes && is_blank(*end)) {
            break;
        }
        if (*end == '"') {
            inside_quotes = !inside_quotes;
        }
        // An "=" in the first place belongs to the name.
        if (*end == '=' && end != start && split == nullptr) {
            split = end;
        }
    }

    *name = start;
    *value = nullptr;
    if (split != nullptr) {
        *split = '\0';
        char* v = split + 1;
        if (*v == '"') {
            ++v;
            if (end[-1] == '"') {
                end[-1] = '\0';
            }
        }
        *value = v;
    }
    // end - 1 is at least text here: a quoted argument opens with its quote.
    if (quoted && end[-1] == '"') {
        end[-1] = '\0';
    }

    char* next = end;
    if (*end != '\0') {
        *end = '\0';
        next = end + 1;
    }
    return past_blanks(next);
}

bool option_list_contains(const char* list, const char* word)
{
    std::size_t length = strlen(word);
    const char* item = list;
    while (*item != '\0') {
        // A match over the word's length leaves item[length] inside the list.
        if (strncmp(item, word, length) == 0 && (item[length] == ',' || item[length] == '\0')) {
            return true;
        }
        while (*item != '\0' && *item != ',') {
            ++item;
        }
        if (*item == ',') {
            ++item;
        }
    }
    return false;
}

EFI_STATUS interpret_command_line(const char* command_line)
{
    if (command_line == nullptr) {
        return EFI_SUCCESS;
    }
    std::size_t length = strnlen(command_line, command_line_limit);
    void* buffer;
    EFI_BOOT_SERVICES* boot = firmware_system_table->BootServices;
    EFI_STATUS status = boot->AllocatePool(EfiLoaderData, length + 1, &buffer);
    if (status != EFI_SUCCESS) {
        return status;
    }
    char* copy = static_cast<char*>(buffer);
    memcpy(copy, command_line, length);
    copy[length] = '\0';

    char* cursor = past_blanks(copy);
    while (*cursor != '\0') {
        char* name;
        char* value;
        cursor = cut_argument_in_place(cursor, &name, &value);

        if (strcmp(name, "--") == 0 && value == nullptr) {
            break;
        } else if (strcmp(name, "nokaslr") == 0) {
            skip_randomised_base = 1;
        } else if (strcmp(name, "quiet") == 0) {
            verbosity_limit = 4;
        } else if (strcmp(name, "noinitrd") == 0) {
            skip_initrd = 1;
        } else if (strcmp(name, "efi") == 0 && value != nullptr) {
            apply_efi_items(value);
        } else if (strcmp(name, "video") == 0 && value != nullptr &&
                   strncmp(value, "efifb:", 6) == 0) {
            parse_video_option(value + 6);
        }
    }

    boot->FreePool(copy);
    return EFI_SUCCESS;
}
