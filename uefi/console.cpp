#include "uefi/console.h"

#include <cstdarg>

#include "uefi/firmware.h"
#include "uefi/format.h"
#include "uefi/options.h"

namespace {

using std::uint32_t;

// The conversion buffer is flushed once it holds more than this many units.
// A character adds at most two (CR LF, or a surrogate pair), so a call
// carries at most 127 units and its terminator, and never splits a pair.
constexpr uint32_t flush_threshold = 125;
constexpr uint32_t buffer_units = 130;

uint32_t leading_ones(uint32_t byte)
{
    uint32_t count = 0;
    while (count < 8 && (byte & (0x80u >> count)) != 0) {
        ++count;
    }
    return count;
}

// Decodes the well-formed UTF-8 sequence at text (RFC 3629), or returns 0
// bytes used when there is none. A NUL is no continuation byte, so a
// sequence cut by the end of the text is never read past it.
uint32_t decode_sequence(const unsigned char* text, uint32_t* code_point)
{
    uint32_t length = leading_ones(text[0]);
    if (length < 2 || length > 4) {
        return 0;
    }
    uint32_t code = text[0] & (0x7fu >> length);
    for (uint32_t i = 1; i < length; ++i) {
        if ((text[i] & 0xc0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (text[i] & 0x3f);
    }
    static constexpr uint32_t shortest_from[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code >= 0x110000 || (code >= 0xd800 && code <= 0xdfff) || code < shortest_from[length]) {
        return 0;
    }
    *code_point = code;
    return length;
}

} // namespace

EFI_STATUS console_output_utf16(const CHAR16* text)
{
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console = firmware_system_table->ConOut;
    return console->OutputString(console, const_cast<CHAR16*>(text));
}

void console_write_utf8(const char* text)
{
    CHAR16 buffer[buffer_units];
    uint32_t count = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);

    while (*p != 0) {
        if (*p == '\n') {
            buffer[count++] = u'\r';
        }
        uint32_t code;
        uint32_t length = decode_sequence(p, &code);
        if (length == 0) {
            // ASCII, a stray continuation byte, 0xf8 to 0xff, or the lead
            // byte of a sequence that is not well formed: its own value.
            buffer[count++] = CHAR16(*p);
            p += 1;
        } else if (code < 0x10000) {
            buffer[count++] = CHAR16(code);
            p += length;
        } else {
            code -= 0x10000;
            buffer[count++] = CHAR16(0xd800 + (code >> 10));
            buffer[count++] = CHAR16(0xdc00 + (code & 0x3ff));
            p += length;
        }
        if (count > flush_threshold || *p == 0) {
            buffer[count] = 0;
            console_output_utf16(buffer);
            count = 0;
        }
    }
}

std::int32_t stub_log_print(const char* message, ...)
{
    std::int32_t limit = verbosity_limit;
    const char* text = message;

    if (text[0] == '\001' && text[1] >= '0' && text[1] <= '7') {
        if (text[1] - '0' >= limit) {
            return 0;
        }
        console_write_utf8("EFI stub: ");
        text += 2;
    } else {
        // No level: -1, shown unless the limit is negative.
        if (limit < 0) {
            return 0;
        }
        if (text[0] == '\001' && text[1] == 'c') {
            text += 2;
        }
    }

    char buffer[256];
    va_list args;
    va_start(args, message);
    uint32_t length = format_string_v(buffer, sizeof buffer, text, args);
    va_end(args);

    console_write_utf8(buffer);
    if (length <= sizeof buffer - 1) {
        return std::int32_t(length);
    }
    console_write_utf8("[Message truncated]\n");
    return -1;
}
