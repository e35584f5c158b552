/*
 * Prints 32-bit values as fixed-width hexadecimal through semihost_write0, using a stack buffer.
 */
#include "tests/support/semihosting.h"

extern "C" {

void semihost_write_hex(std::uint32_t value)
{
    char text[11] = {'0', 'x'};
    for (int i = 0; i < 8; ++i) {
        // Top digit first: the shift runs from 28 down to 0.
        text[2 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xf];
    }
    text[10] = '\0';
    semihost_write0(text);
}

void semihost_write_field(const char* key, std::uint32_t value)
{
    semihost_write0(" ");
    semihost_write0(key);
    semihost_write0("=");
    semihost_write_hex(value);
}
}
