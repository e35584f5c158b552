// The firmware console and the stub's levelled messages.
//
// A message is UTF-8 and doubles as its format string. It may open with a
// level marker, SOH and one digit; the level macros below give the four the
// stub uses, each followed in the text by its own prefix ("ERROR: ",
// "WARNING: ", none, "DEBUG: "). SOH "c" marks a continuation: no level and
// no prefix.
#pragma once

#include <cstdint>

#include "uefi/efi.h"

#define STUB_LEVEL_ERROR "\001" "3"
#define STUB_LEVEL_WARNING "\001" "4"
#define STUB_LEVEL_INFO "\001" "6"
#define STUB_LEVEL_DEBUG "\001" "7"
#define STUB_CONTINUATION "\001" "c"

// Hands a NUL-terminated UTF-16 string to the console output protocol.
EFI_STATUS console_output_utf16(const CHAR16* text);

// Writes UTF-8 text to the console as UTF-16, each line feed as CR LF; a
// byte that starts no well-formed sequence is shown as its Latin-1 character.
void console_write_utf8(const char* text);

// Shows a message when its level is below verbosity_limit (text without a
// level always, at every limit the options can set), levelled ones behind
// "EFI stub: ". Formats into 256 bytes; a longer text is cut to 255 and
// followed by "[Message truncated]\n". Returns 0 when suppressed, the
// formatted length when shown whole, -1 when cut.
std::int32_t stub_log_print(const char* message, ...);
