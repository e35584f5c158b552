#include "uefi/numbers.h"

#include "uefi/char_class.h"
#include "uefi/options.h"

namespace {

bool is_x(char c)
{
    return c == 'x' || c == 'X';
}

unsigned digit_value(char c)
{
    unsigned byte = static_cast<unsigned char>(c);
    if (char_class_table[byte] & char_class_digit) {
        return byte - '0';
    }
    return (byte | 0x20) - 'a' + 10;
}

} // namespace

extern "C" unsigned long long strtoull(const char* text, char** end, int base)
{
    const char* p = text;
    if (base == 0) {
        if (p[0] == '0' && is_x(p[1]) && is_digit_or_hex_letter(p[2])) {
            p += 2;
            base = 16;
        } else {
            base = p[0] == '0' ? 8 : 10;
        }
    } else if (base == 16 && p[0] == '0' && is_x(p[1])) {
        p += 2;
    }

    std::uint64_t number = 0;
    for (; is_digit_or_hex_letter(*p); ++p) {
        unsigned digit = digit_value(*p);
        if (digit >= unsigned(base)) {
            break;
        }
        number = number * std::uint64_t(unsigned(base)) + digit;
    }
    if (end != nullptr) {
        *end = const_cast<char*>(p);
    }
    return number;
}

std::int32_t parse_signed_number(const char* text, char** end, int base)
{
    if (*text == '-') {
        return std::int32_t(0u - std::uint32_t(strtoull(text + 1, end, base)));
    }
    return std::int32_t(std::uint32_t(strtoull(text, end, base)));
}

int take_list_integer(char** cursor, std::int32_t* value)
{
    if (cursor == nullptr || *cursor == nullptr || **cursor == '\0') {
        return list_no_number;
    }
    char* digits = *cursor;
    std::uint32_t number;
    if (*digits == '-') {
        ++digits;
        number = 0u - std::uint32_t(strtoull(digits, cursor, 0));
    } else {
        number = std::uint32_t(strtoull(digits, cursor, 0));
    }
    if (value != nullptr) {
        *value = std::int32_t(number);
    }
    if (*cursor == digits) {
        return list_no_number;
    }
    if (**cursor == ',') {
        ++*cursor;
        return list_number_then_comma;
    }
    return **cursor == '-' ? list_range_start : list_last_number;
}

char* collect_integer_list(const char* text, std::int32_t slots, std::int32_t* array)
{
    char* cursor = const_cast<char*>(text);
    bool counting = slots == 0;
    // 64 bits: a range can count more numbers than an int32 holds, and a
    // wrapped index would reach outside the array.
    std::int64_t i = 1;

    while (counting || i < slots) {
        std::int32_t* target = counting ? &array[0] : &array[i];
        int result = take_list_integer(&cursor, target);
        if (result == list_no_number) {
            break;
        }
        if (result == list_range_start) {
            ++cursor;
            std::int32_t last = parse_signed_number(cursor, nullptr, 0);
            std::int32_t first = *target;
            if (!counting) {
                // Stops before last: the next pass reads last itself.
                std::int64_t room = slots - i;
                std::int32_t member = first;
                for (std::int64_t k = 0; member < last && k < room; ++k) {
                    target[k] = member++;
                }
            }
            if (last < first) {
                break;
            }
            i += std::int64_t(last) - first;
        } else {
            ++i;
            if (result == list_last_number) {
                break;
            }
        }
    }
    std::int64_t count = i - 1;
    array[0] = count > INT32_MAX ? INT32_MAX : std::int32_t(count);
    return cursor;
}

std::uint64_t parse_size_with_suffix(const char* text, char** end)
{
    char* p;
    std::uint64_t number = strtoull(text, &p, 0);
    unsigned shift = 0;
    switch (*p | 0x20) {
    case 'k': shift = 10; break;
    case 'm': shift = 20; break;
    case 'g': shift = 30; break;
    case 't': shift = 40; break;
    case 'p': shift = 50; break;
    case 'e': shift = 60; break;
    default: break;
    }
    if (shift != 0) {
        number <<= shift;
        ++p;
    }
    if (end != nullptr) {
        *end = p;
    }
    return number;
}

int spare_option_flag_clear()
{
    return spare_efi_flag == 0;
}
