#include "unpack/traps.h"

extern "C" {

void put_text(const char* text)
{
    while (*text != '\0') {
        ++text;
    }
}

void halt_with_message(const char* message)
{
    put_text("\n\n");
    put_text(message);
    put_text("\n\n -- System halted");
    for (;;) {
        asm volatile("");
    }
}

void division_by_zero_trap()
{
    halt_with_message("Attempting division by 0!");
}

void stack_canary_trap()
{
    halt_with_message("stack-protector: Kernel stack is corrupted\n");
}

void buffer_overflow_trap(const char*)
{
    halt_with_message("detected buffer overflow");
}

int __aeabi_idiv0(int)
{
    division_by_zero_trap();
}
}
