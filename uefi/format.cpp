#include "uefi/format.h"

#include <cstddef>

#include "lib/string/string.h"

const char upper_hex_digits[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                   '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

namespace {

using std::int32_t;
using std::int64_t;
using std::uint32_t;
using std::uint64_t;

// Where the output stands. The position counts every byte of the output,
// stored or not; it saturates rather than wraps, so an absurdly long output
// still reads as "did not fit".
struct output {
    char* buffer;
    uint32_t size;
    uint32_t position;
};

void advance(output& out, uint64_t count)
{
    uint64_t next = uint64_t(out.position) + count;
    out.position = next > 0xffffffffu ? 0xffffffffu : uint32_t(next);
}

void emit(output& out, char c)
{
    if (out.position < out.size) {
        out.buffer[out.position] = c;
    }
    advance(out, 1);
}

// Stores only what lands inside the buffer, so a huge width costs no more
// than the buffer is long.
void emit_repeated(output& out, char c, int64_t count)
{
    if (count <= 0) {
        return;
    }
    for (uint64_t i = 0; i < uint64_t(count) && out.position + i < out.size; ++i) {
        out.buffer[out.position + i] = c;
    }
    advance(out, uint64_t(count));
}

void emit_bytes(output& out, const char* bytes, uint64_t count)
{
    for (uint64_t i = 0; i < count && out.position + i < out.size; ++i) {
        out.buffer[out.position + i] = bytes[i];
    }
    advance(out, count);
}

// A multi-byte UTF-8 sequence goes in whole or not at all: when it would
// reach the buffer's last byte, a NUL ends the stored text before it.
void emit_sequence(output& out, const char* bytes, uint32_t length)
{
    if (uint64_t(out.position) + length < out.size) {
        for (uint32_t i = 0; i < length; ++i) {
            out.buffer[out.position + i] = bytes[i];
        }
    } else if (out.position < out.size) {
        out.buffer[out.position] = '\0';
    }
    advance(out, length);
}

enum : unsigned {
    flag_left = 1,
    flag_plus = 2,
    flag_space = 4,
    flag_alternate = 8,
    flag_zero = 16,
};

enum class qualifier { none, h, hh, l, ll };

struct field {
    unsigned flags;
    int64_t width;      // 64 bits: the sign and the prefix are taken off it
    int32_t precision;  // negative: no precision
    qualifier length;
};

void emit_padding(output& out, const field& spec, int64_t text_length, bool before)
{
    bool left = (spec.flags & flag_left) != 0;
    if (left != before) {
        emit_repeated(out, ' ', spec.width - text_length);
    }
}

// Decimal digits of a 64-bit value with 32-bit arithmetic only: 16-bit
// limbs summed into base-10000 groups (2^16, 2^32 and 2^48 written in that
// base), from the lowest group up.
char* decimal_digits(char* end, uint64_t value)
{
    uint32_t a0 = uint32_t(value) & 0xffff;
    uint32_t a1 = uint32_t(value >> 16) & 0xffff;
    uint32_t a2 = uint32_t(value >> 32) & 0xffff;
    uint32_t a3 = uint32_t(value >> 48);

    uint32_t carry = emit_low_four_digits(end, a0 + 5536 * a1 + 7296 * a2 + 656 * a3);
    carry = emit_low_four_digits(end - 4, carry + 6 * a1 + 9496 * a2 + 7671 * a3);
    carry = emit_low_four_digits(end - 8, carry + 42 * a2 + 4749 * a3);
    carry = emit_low_four_digits(end - 12, carry + 281 * a3);
    emit_four_digits(end - 16, carry);

    char* digits = end - 20;
    while (digits < end && *digits == '0') {
        ++digits;
    }
    return digits;
}

char* power_of_two_digits(char* end, uint64_t value, unsigned shift, char lower)
{
    char* digits = end;
    unsigned mask = (1u << shift) - 1;
    while (value != 0) {
        *--digits = char(upper_hex_digits[value & mask] | lower);
        value >>= shift;
    }
    return digits;
}

void format_integer(output& out, field spec, char conversion, va_list* args)
{
    uint64_t magnitude;
    char sign = 0;

    if (conversion == 'd' || conversion == 'i') {
        int64_t value;
        switch (spec.length) {
        case qualifier::h: value = int16_t(va_arg(*args, int)); break;
        case qualifier::hh: value = int8_t(va_arg(*args, int)); break;
        case qualifier::ll: value = va_arg(*args, long long); break;
        default: value = va_arg(*args, int32_t); break;
        }
        if (value < 0) {
            // In 64 bits, so the most negative value keeps its bits.
            magnitude = 0 - uint64_t(value);
            sign = '-';
        } else {
            magnitude = uint64_t(value);
            sign = (spec.flags & flag_plus) ? '+' : (spec.flags & flag_space) ? ' ' : 0;
        }
        spec.flags &= ~flag_alternate;
    } else if (conversion == 'p') {
        magnitude = reinterpret_cast<std::uintptr_t>(va_arg(*args, void*));
    } else {
        switch (spec.length) {
        case qualifier::h: magnitude = uint16_t(va_arg(*args, unsigned)); break;
        case qualifier::hh: magnitude = uint8_t(va_arg(*args, unsigned)); break;
        case qualifier::ll: magnitude = va_arg(*args, unsigned long long); break;
        default: magnitude = va_arg(*args, uint32_t); break;
        }
        if (conversion == 'u') {
            spec.flags &= ~flag_alternate;
        }
    }

    // 22 bytes hold the octal digits of the largest 64-bit value.
    char scratch[22];
    char* end = scratch + sizeof scratch;
    char* digits;
    if (conversion == 'o') {
        digits = power_of_two_digits(end, magnitude, 3, 0);
    } else if (conversion == 'x' || conversion == 'p') {
        digits = power_of_two_digits(end, magnitude, 4, 0x20);
    } else if (conversion == 'X') {
        digits = power_of_two_digits(end, magnitude, 4, 0);
    } else {
        digits = decimal_digits(end, magnitude);
    }
    int64_t digit_count = end - digits;

    // The value 0 has no digits of its own; its "0" comes from the count.
    int64_t count = spec.precision >= 0 ? spec.precision : conversion == 'p' ? 8 : 1;
    if (count < digit_count) {
        count = digit_count;
    }
    if (sign != 0) {
        spec.width -= 1;
    }
    bool prefix = false;
    if (spec.flags & flag_alternate) {
        if (conversion == 'o') {
            if (count == digit_count) {
                count += 1;
            }
        } else if (count != 0) {
            prefix = true;
            spec.width -= 2;
        }
    }
    if ((spec.flags & flag_zero) && count < spec.width) {
        count = spec.width;
    }

    emit_padding(out, spec, count, true);
    if (sign != 0) {
        emit(out, sign);
    }
    if (prefix) {
        emit(out, '0');
        emit(out, conversion == 'X' ? 'X' : 'x');
    }
    emit_repeated(out, '0', count - digit_count);
    emit_bytes(out, digits, uint64_t(digit_count));
    emit_padding(out, spec, count, false);
}

bool is_high_surrogate(uint32_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool is_low_surrogate(uint32_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

struct utf16_extent {
    uint32_t units;
    uint64_t bytes;
};

constexpr uint64_t no_bound = ~uint64_t(0);

// How many units of the text go out, and how many UTF-8 bytes they make,
// within the bound. The bound is tested before a unit is read, so a text
// without terminator is not read past the last character the bound takes.
utf16_extent measure_utf16(const char16_t* text, uint64_t bound)
{
    utf16_extent extent = {0, 0};
    for (;;) {
        if (extent.bytes >= bound) {
            break;
        }
        uint32_t unit = text[extent.units];
        if (unit == 0) {
            break;
        }
        uint32_t need = 3;
        uint32_t take = 1;
        if (unit <= 0x7f) {
            need = 1;
        } else if (unit <= 0x7ff) {
            need = 2;
        } else if (is_high_surrogate(unit)) {
            // Either half of a pair or a lone unit written as U+FFFD: taken
            // only when the larger of the two would fit.
            if (bound - extent.bytes < 4) {
                break;
            }
            if (is_low_surrogate(text[extent.units + 1])) {
                need = 4;
                take = 2;
            }
        }
        if (extent.bytes + need > bound) {
            break;
        }
        extent.bytes += need;
        extent.units += take;
    }
    return extent;
}

void write_utf16(output& out, const char16_t* text, uint32_t units)
{
    uint32_t i = 0;
    while (i < units) {
        uint32_t code = text[i++];
        if (code <= 0x7f) {
            emit(out, char(code));
            continue;
        }
        if (is_high_surrogate(code) && i < units && is_low_surrogate(text[i])) {
            code = 0x10000 + ((code - 0xd800) << 10) + (text[i++] - 0xdc00);
        } else if (is_high_surrogate(code) || is_low_surrogate(code)) {
            code = 0xfffd;
        }
        char bytes[4];
        uint32_t length;
        if (code <= 0x7ff) {
            bytes[0] = char(0xc0 | (code >> 6));
            bytes[1] = char(0x80 | (code & 0x3f));
            length = 2;
        } else if (code <= 0xffff) {
            bytes[0] = char(0xe0 | (code >> 12));
            bytes[1] = char(0x80 | ((code >> 6) & 0x3f));
            bytes[2] = char(0x80 | (code & 0x3f));
            length = 3;
        } else {
            bytes[0] = char(0xf0 | (code >> 18));
            bytes[1] = char(0x80 | ((code >> 12) & 0x3f));
            bytes[2] = char(0x80 | ((code >> 6) & 0x3f));
            bytes[3] = char(0x80 | (code & 0x3f));
            length = 4;
        }
        emit_sequence(out, bytes, length);
    }
}

void format_text(output& out, field spec, char conversion, va_list* args)
{
    // Only "-" counts for text, and the precision only bounds strings.
    spec.flags &= flag_left;
    bool wide = spec.length == qualifier::l;

    if (conversion == 'c' && wide) {
        char16_t unit[2] = {char16_t(va_arg(*args, unsigned)), 0};
        utf16_extent extent = measure_utf16(unit, no_bound);
        emit_padding(out, spec, int64_t(extent.bytes), true);
        write_utf16(out, unit, extent.units);
        emit_padding(out, spec, int64_t(extent.bytes), false);
        return;
    }
    if (conversion == 'c') {
        char c = char(va_arg(*args, int));
        emit_padding(out, spec, 1, true);
        emit(out, c);
        emit_padding(out, spec, 1, false);
        return;
    }

    const void* pointer = va_arg(*args, const void*);
    if (pointer == nullptr || !wide) {
        const char* text = static_cast<const char*>(pointer);
        if (text == nullptr) {
            text = spec.precision >= 0 && spec.precision <= 5 ? "" : "(null)";
        }
        uint64_t length = spec.precision >= 0 ? strnlen(text, std::size_t(spec.precision))
                                              : strlen(text);
        emit_padding(out, spec, int64_t(length), true);
        emit_bytes(out, text, length);
        emit_padding(out, spec, int64_t(length), false);
        return;
    }

    const char16_t* text = static_cast<const char16_t*>(pointer);
    utf16_extent extent =
        measure_utf16(text, spec.precision >= 0 ? uint64_t(spec.precision) : no_bound);
    emit_padding(out, spec, int64_t(extent.bytes), true);
    write_utf16(out, text, extent.units);
    emit_padding(out, spec, int64_t(extent.bytes), false);
}

} // namespace

std::int32_t read_field_number(const char** cursor, va_list* args)
{
    const char* p = *cursor;
    if (*p == '*') {
        *cursor = p + 1;
        return va_arg(*args, int32_t);
    }
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + uint32_t(*p - '0');
        ++p;
    }
    *cursor = p;
    return int32_t(value);
}

// x / 10000 as a multiply and shift, exact for every 32-bit x.
std::uint32_t emit_low_four_digits(char* end, std::uint32_t x)
{
    uint32_t quotient = uint32_t((uint64_t(x) * 0x346dc5d7) >> 32) >> 11;
    emit_four_digits(end, x - quotient * 10000);
    return quotient;
}

// x / 10 as a multiply and shift, exact for every x below 10000.
void emit_four_digits(char* end, std::uint32_t x)
{
    for (int i = 0; i < 4; ++i) {
        uint32_t quotient = (x * 0xccd) >> 15;
        *--end = char('0' + (x - quotient * 10));
        x = quotient;
    }
}

std::uint32_t format_string_v(char* buffer, std::uint32_t size, const char* format, va_list args)
{
    output out = {buffer, size, 0};
    va_list ap;
    va_copy(ap, args);

    const char* f = format;
    while (*f != '\0') {
        if (*f != '%') {
            emit(out, *f++);
            continue;
        }
        ++f;
        if (*f == '%') {
            emit(out, '%');
            ++f;
            continue;
        }

        field spec = {0, 0, -1, qualifier::none};
        for (;; ++f) {
            if (*f == '-') {
                spec.flags |= flag_left;
            } else if (*f == '+') {
                spec.flags |= flag_plus;
            } else if (*f == ' ') {
                spec.flags |= flag_space;
            } else if (*f == '#') {
                spec.flags |= flag_alternate;
            } else if (*f == '0') {
                spec.flags |= flag_zero;
            } else {
                break;
            }
        }
        spec.width = read_field_number(&f, &ap);
        if (spec.width < 0) {
            spec.flags |= flag_left;
            spec.width = -spec.width;
        }
        if (*f == '.') {
            ++f;
            spec.precision = read_field_number(&f, &ap);
            if (spec.precision >= 0) {
                spec.flags &= ~flag_zero;
            }
        }
        if (spec.flags & flag_left) {
            spec.flags &= ~flag_zero;
        }
        if (*f == 'h') {
            ++f;
            spec.length = qualifier::h;
            if (*f == 'h') {
                ++f;
                spec.length = qualifier::hh;
            }
        } else if (*f == 'l') {
            ++f;
            spec.length = qualifier::l;
            if (*f == 'l') {
                ++f;
                spec.length = qualifier::ll;
            }
        }

        char conversion = *f;
        if (conversion == 'd' || conversion == 'i' || conversion == 'u' || conversion == 'o' ||
            conversion == 'x' || conversion == 'X' || conversion == 'p') {
            format_integer(out, spec, conversion, &ap);
        } else if (conversion == 'c' || conversion == 's') {
            format_text(out, spec, conversion, &ap);
        } else {
            // Anything else, the NUL after a lone "%" included, ends the output.
            break;
        }
        ++f;
    }
    va_end(ap);

    if (size != 0) {
        buffer[out.position < size - 1 ? out.position : size - 1] = '\0';
    }
    return out.position;
}

std::uint32_t format_string(char* buffer, std::uint32_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::uint32_t length = format_string_v(buffer, size, format, args);
    va_end(args);
    return length;
}
