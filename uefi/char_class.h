// The byte classes of the option parser and the number reader: Latin-1
// characters, one set of class bits per byte value.
#pragma once

#include <cstdint>

enum : std::uint8_t {
    char_class_upper = 0x01,
    char_class_lower = 0x02,
    char_class_digit = 0x04,
    char_class_control = 0x08,
    char_class_punctuation = 0x10,
    char_class_blank = 0x20,
    char_class_hex_letter = 0x40,
    char_class_hard_space = 0x80,
};

extern const std::uint8_t char_class_table[256];

inline bool is_blank(char c)
{
    return (char_class_table[static_cast<unsigned char>(c)] & char_class_blank) != 0;
}

// A digit or a hexadecimal letter: a candidate digit of the number reader.
inline bool is_digit_or_hex_letter(char c)
{
    return (char_class_table[static_cast<unsigned char>(c)] &
            (char_class_digit | char_class_hex_letter)) != 0;
}
