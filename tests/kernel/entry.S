/* The test kernel's first instructions: record what the image handed over
 * before anything changes it, then report from C++. Position independent.
 * The stack takes the 64 KiB above the kernel's end (where its BSS would
 * be), so that the 16 KiB below it, where the image's page table lies,
 * stays as the image left it for the checks to read. */
#include "boot/asm.h"
#include "tests/kernel/kernel.h"

	.arch_extension virt

	.section .text.start, "ax", %progbits
	.global test_kernel_start
test_kernel_start:
	mov	r8, r0				@ the first instruction: keep r0-r2
	mov	r9, r1
	mov	r10, r2
	mrs	r11, cpsr
	/* The generic timer's count, where the core has one: the number of
	 * instructions the image ran before it, under -icount. */
	mov	r4, #0
	mov	r5, #0
	mov	r6, #0
	mrc	p15, 0, r0, c0, c0, 0		@ MIDR
	and	r0, r0, #0x000f0000
	cmp	r0, #0x000f0000			@ CPUID scheme: ID_PFR1 exists
	bne	1f
	mrc	p15, 0, r0, c0, c1, 1		@ ID_PFR1
	tst	r0, #0x000f0000			@ generic timer
	beq	1f
	mrrc	p15, 1, r4, r5, c14		@ CNTVCT
	mrc	p15, 0, r6, c14, c0, 0		@ CNTFRQ
1:
	mrc	p15, 0, r3, c1, c0, 0		@ SCTLR
	b	2f

	/* Patched by the build: the size of the whole kernel, its CRC-32
	 * word included, which stands at its last four bytes. */
	.balign 4
	.global test_kernel_header
test_kernel_header:
	.word	TEST_KERNEL_MAGIC
	.word	0				@ total size
2:
	adr	r12, test_kernel_start
	ldr	sp, test_kernel_header + 4	@ total size
	add	sp, sp, r12
	add	sp, sp, #0x10000
	bic	sp, sp, #7
	sub	sp, sp, #ENTRY_RECORD_SIZE
	mov	r0, sp
	str	r8, [r0, #0]
	str	r9, [r0, #4]
	str	r10, [r0, #8]
	str	r11, [r0, #12]
	str	r3, [r0, #16]
	str	r12, [r0, #20]
	str	r4, [r0, #24]
	str	r5, [r0, #28]
	str	r6, [r0, #32]
	bic	sp, sp, #7
	bl	test_kernel_main
	b	.
