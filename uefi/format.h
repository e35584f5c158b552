// The stub's bounded formatter: snprintf's contract (never a byte at or past
// the size, always terminated when the size is not zero, the result is the
// length of the whole output) over the conversions c, s, d, i, u, o, x, X
// and p; "l" with s or c takes UTF-16 text and writes UTF-8.
#pragma once

#include <cstdarg>
#include <cstdint>

std::uint32_t format_string(char* buffer, std::uint32_t size, const char* format, ...);
std::uint32_t format_string_v(char* buffer, std::uint32_t size, const char* format, va_list args);

// The pieces the formatter is built from, offered for the tests.

// Reads a width or precision at *cursor: "*" takes the next int argument,
// otherwise decimal digits (none read as 0), without overflow test.
std::int32_t read_field_number(const char** cursor, va_list* args);
// Writes the four digits of x mod 10000 into the four bytes before end and
// returns x div 10000.
std::uint32_t emit_low_four_digits(char* end, std::uint32_t x);
// Writes the four digits of x (below 10000) into the four bytes before end.
void emit_four_digits(char* end, std::uint32_t x);

extern const char upper_hex_digits[16];
