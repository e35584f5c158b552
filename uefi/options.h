// The command line from the load options, and the boot options the stub
// acts on.
#pragma once

#include <cstdint>

#include "uefi/efi.h"

// Option flags. Written only while interpret_command_line runs, which the
// entry calls before any reader of them. The two with a non-zero default
// are the only initialised data of the options.
extern std::int32_t verbosity_limit;          // 7; "quiet" 4; "efi=debug" 10
extern std::uint8_t skip_randomised_base;     // 1; "nokaslr"
extern std::uint8_t skip_initrd;              // "noinitrd"
extern std::uint8_t keep_physical_runtime;    // "efi=novamap"
extern std::uint8_t quiesce_pci_flag;         // "efi=disable_early_pci_dma"
extern std::uint8_t unchunked_read_flag;      // "efi=nochunk"
extern std::uint8_t spare_efi_flag;           // cleared by every "efi=" option

// The longest command line kept, in UTF-8 bytes without the NUL.
constexpr std::uint32_t command_line_limit = 1023;

// Converts the image's UTF-16 load options into a NUL-terminated UTF-8
// command line in pool memory (owned by the caller) and stores its size, the
// NUL included, through size. The text ends at the first NUL or line feed;
// when it would take 1024 bytes or more, it is cut at the last blank outside
// double quotes before that point (a message says so). Returns nullptr when
// the pool allocation fails, leaving size alone.
char* get_load_options_utf8(const EFI_LOADED_IMAGE_PROTOCOL* image, std::int32_t* size);

// Sets the option flags from the command line (nullptr: nothing to do). The
// command line is left as it is: the words are cut in a private copy.
EFI_STATUS interpret_command_line(const char* command_line);

// Cuts the argument that starts at text (not a blank) out of a writable
// string: stores its name and its value after the first "=" past its first
// byte (nullptr without one), drops the quotes that enclose it or its value,
// and returns where the next argument starts.
char* cut_argument_in_place(char* text, char** name, char** value);

// True when word is one of the comma-separated items of list.
bool option_list_contains(const char* list, const char* word);

// The first byte at or after text that is not blank (a NUL is not).
char* past_blanks(char* text);
const char* past_blanks(const char* text);
