/* Runs the identity-table check before the test kernel's own report: the
 * link wraps test_kernel_main (tests/kernel/kernel_identity_table.cmake).
 * The check runs on a stack of its own just above the kernel's end, clear
 * of the 16 KiB below the kernel where the image left its page table.
 * ARMv4 code: the test kernel runs on every family. */
#include "boot/asm.h"

	.arch	armv4

/* __wrap_test_kernel_main: r0 = the entry record. Never returns. */
func __wrap_test_kernel_main
	mov	r4, r0
	mov	r5, sp
	adr_far	r1, test_kernel_header
	ldr	r1, [r1, #4]			@ the kernel's size
	ldr	r2, [r4, #20]			@ its address
	add	sp, r2, r1
	add	sp, sp, #0x2000			@ clear of the kernel's last byte
	bic	sp, sp, #7
	mov	r0, r4
	bl	identity_table_report
	mov	sp, r5
	mov	r0, r4
	b	__real_test_kernel_main
endfunc __wrap_test_kernel_main
