/* The cache test program's start and the call harness that checks the
 * register contract of the cache entry points. ARMv4 code, so that it runs
 * on every processor family the table names. */
#include "boot/asm.h"
#include "tests/target/cache_test.h"

	.arch	armv4

/* cache_test_start: a stack of the program's own, then the checks; their
 * result becomes the semihosting exit status. */
func cache_test_start, .text.start
	ldr	sp, =cache_test_stack_top
	bl	cache_test_main
	bl	semihost_exit
	b	.
	.ltorg
endfunc cache_test_start

/* call_entry: r0 = entry point, r1 = &call_in, r2 = &call_out.
 * Calls the entry point with r0, r1 and r4 from call_in, r5 to r8 holding
 * markers and sp pointing into the middle of a guarded block (so that any
 * use of a stack shows up there), then records r4 to r9, r12 and sp as the
 * entry point left them. AAPCS towards its C++ caller. */
func call_entry
	stmfd	sp!, {r4-r11, lr}
	ldr	r12, =call_state
	str	sp, [r12, #0]
	str	r2, [r12, #4]
	mov	r9, r0
	ldr	r4, [r1, #CALL_IN_R4]
	ldr	r0, [r1, #CALL_IN_R0]
	ldr	r1, [r1, #CALL_IN_R1]
	ldr	r5, =MARKER_R5
	ldr	r6, =MARKER_R6
	ldr	r7, =MARKER_R7
	ldr	r8, =MARKER_R8
	ldr	sp, =call_stack_guard + CALL_STACK_GUARD_SIZE / 2
	mov	lr, pc
	mov	pc, r9
	ldr	r10, =call_state
	ldr	r11, [r10, #4]
	stmia	r11, {r4-r8}
	str	sp, [r11, #CALL_OUT_SP]
	str	r9, [r11, #CALL_OUT_R9]
	str	r12, [r11, #CALL_OUT_R12]
	ldr	sp, [r10, #0]
	ldmfd	sp!, {r4-r11, pc}
	.ltorg
endfunc call_entry

	.bss
	.balign 8
call_state:
	.space	8
/* What sp points into during a call; cache_test.cpp fills and checks it. */
	.global call_stack_guard
call_stack_guard:
	.space	CALL_STACK_GUARD_SIZE

/* Exception vectors for the test: any exception is a failure, reported
 * with its vector offset and lr instead of a hang. Each slot loads an
 * absolute address, so the block works in place (VBAR) and copied to
 * address 0 alike. */
	.section .text.trap, "ax", %progbits
	.balign 32
	.global trap_vectors
trap_vectors:
	.rept 8
	ldr	pc, [pc, #24]
	.endr
	.word	trap_0x00, trap_0x04, trap_0x08, trap_0x0c
	.word	trap_0x10, trap_0x14, trap_0x18, trap_0x1c
	.global trap_vectors_end
trap_vectors_end:

.macro trap offset
trap_\offset:
	mov	r0, #\offset
	b	trap_report
.endm
	trap 0x00
	trap 0x04
	trap 0x08
	trap 0x0c
	trap 0x10
	trap 0x14
	trap 0x18
	trap 0x1c

/* No stack here: the text and the two numbers go through static buffers. */
trap_report:
	mov	r10, lr
	mov	r11, r0
	ldr	r0, =trap_text
	bl	semihost_write0
	mov	r0, r11
	bl	trap_hex
	ldr	r0, =trap_lr_text
	bl	semihost_write0
	mov	r0, r10
	bl	trap_hex
	ldr	r0, =trap_newline
	bl	semihost_write0
	mov	r0, #1
	bl	semihost_exit

/* trap_hex: r0 as eight hex digits. Changes r0-r3, r9. */
trap_hex:
	mov	r9, lr
	ldr	r1, =trap_digits
	mov	r2, #8
1:
	mov	r3, r0, lsr #28
	cmp	r3, #10
	addlo	r3, r3, #'0'
	addhs	r3, r3, #'a' - 10
	strb	r3, [r1], #1
	mov	r0, r0, lsl #4
	subs	r2, r2, #1
	bne	1b
	strb	r2, [r1]
	ldr	r0, =trap_digits
	bl	semihost_write0
	mov	pc, r9
	.ltorg

	.section .rodata.trap, "a", %progbits
trap_text:
	.asciz	"cache-test: FAIL unexpected exception, vector 0x"
trap_lr_text:
	.asciz	" lr 0x"
trap_newline:
	.asciz	"\n"
	.bss
trap_digits:
	.space	12
