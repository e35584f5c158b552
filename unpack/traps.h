// Fatal-error traps and the decompressor's text output.
#pragma once

extern "C" {

// Steps over a NUL-terminated text; the decompressor has no output device.
void put_text(const char* text);

// Passes the message through put_text, then spins forever.
[[noreturn]] void halt_with_message(const char* message);

[[noreturn]] void division_by_zero_trap();
[[noreturn]] void stack_canary_trap();
[[noreturn]] void buffer_overflow_trap(const char* routine);

// The run-time ABI's zero-divisor hook.
int __aeabi_idiv0(int value);
}
