/* Shared by the cache test program's harness and its checks. */
#ifndef TESTS_TARGET_CACHE_TEST_H
#define TESTS_TARGET_CACHE_TEST_H

/* call_in: the registers an entry point is called with. */
#define CALL_IN_R0 0
#define CALL_IN_R1 4
#define CALL_IN_R4 8
/* call_out: r4 to r8 and sp as the entry point returned them, then r9
 * and r12 (the MIDR and the matched row, where the routine keeps them). */
#define CALL_OUT_SP 20
#define CALL_OUT_R9 24
#define CALL_OUT_R12 28

/* What r5 to r8 hold across a call. */
#define MARKER_R5 0x55aa5505
#define MARKER_R6 0x66aa6606
#define MARKER_R7 0x77aa7707
#define MARKER_R8 0x88aa8808

#define CALL_STACK_GUARD_SIZE 1024

#ifndef __ASSEMBLER__
#include <cstdint>

struct call_in {
    std::uint32_t r0, r1, r4;
};
struct call_out {
    std::uint32_t r4, r5, r6, r7, r8, sp;
    std::uint32_t r9, r12;
};
static_assert(sizeof(call_in) == CALL_IN_R4 + 4);
static_assert(sizeof(call_out) == CALL_OUT_R12 + 4);

extern "C" {
void call_entry(void (*entry)(), const call_in* in, call_out* out);
extern std::uint8_t call_stack_guard[CALL_STACK_GUARD_SIZE];
[[noreturn]] void cache_test_start();
int cache_test_main();
}
#endif
#endif
