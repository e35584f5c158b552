// Semihosting calls, for the test programs that run under QEMU (started
// with -semihosting): text to QEMU's standard error, and the exit status.
#pragma once

#include <cstdint>

extern "C" {

void semihost_write0(const char* text);
void semihost_writec(char c);
// Ends QEMU: status 0 as a normal application exit, anything else as a
// run-time error (QEMU then exits with status 1).
[[noreturn]] void semihost_exit(int status);

// "0x" and eight hexadecimal digits.
void semihost_write_hex(std::uint32_t value);
// " key=0x........": one field of a test report line.
void semihost_write_field(const char* key, std::uint32_t value);
}
