// Divides by zero through the compiler's division: built for ARMv4, which
// has no divide instruction, `/` calls libgcc's __aeabi_uidiv, whose zero
// divisor goes to the image's __aeabi_idiv0. That must never come back:
// tests/qemu/division_trap_test.py sees the processor spin in
// halt_with_message, entered with the trap's message.
#include <cstdint>

#include "tests/support/semihosting.h"

namespace {

// Not known to the compiler, so the division is made at run time.
volatile std::uint32_t divisor = 0;

}  // namespace

extern "C" void test_main()
{
    semihost_write0("dividing by zero\n");
    const std::uint32_t quotient = 7u / divisor;
    semihost_write0("FAIL: the division returned");
    semihost_write_field("quotient", quotient);
    semihost_write0("\n");
    semihost_exit(1);
}
