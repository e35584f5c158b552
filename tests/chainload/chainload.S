/* A tiny chain loader for the QEMU tests: QEMU starts it (as raw data with
 * -device loader,...,cpu-num=0); it copies the boot image, which QEMU loaded
 * elsewhere as data, to the load address under test and enters its first
 * byte with chosen registers, the way a boot loader would. Position
 * independent; its parameters follow it at offset 0x200. */
#include "boot/asm.h"

	.arch_extension virt

#define CHAINLOAD_MAGIC 0x444c4843	/* "CHLD" */

/* chainload_start: In: the parameter block at chainload_start + 0x200:
 *   +0 magic, +4 source, +8 size, +12 destination, +16 r0, +20 r1, +24 r2,
 *   +28 mode: 0 keeps the mode QEMU started in, MODE_SVC drops HYP to SVC,
 *       MODE_USR enters in user mode with chainload_vectors answering the
 *       Angel request for SVC mode, as a debug monitor would (ARMv7: VBAR).
 * Never returns; hangs at chainload_failed on a bad parameter block. */
func chainload_start, .text.start
	adr	r12, chainload_params
	ldr	r0, [r12, #0]
	ldr	r1, =CHAINLOAD_MAGIC
	cmp	r0, r1
	bne	chainload_failed
	ldr	r1, [r12, #4]			@ source
	ldr	r2, [r12, #8]			@ size
	ldr	r3, [r12, #12]			@ destination
	ldr	r4, [r12, #16]
	ldr	r5, [r12, #20]
	ldr	r6, [r12, #24]
	ldr	r7, [r12, #28]

	cmp	r3, r1
	bhi	2f
	mov	r0, #0				@ forward
1:	cmp	r0, r2
	ldrblo	r8, [r1, r0]
	strblo	r8, [r3, r0]
	addlo	r0, r0, #1
	blo	1b
	b	4f
2:	mov	r0, r2				@ backward: the destination is above
3:	subs	r0, r0, #1
	ldrbhs	r8, [r1, r0]
	strbhs	r8, [r3, r0]
	bhi	3b
4:
	cmp	r7, #MODE_USR
	bne	6f
	adr	r0, chainload_vectors
	mcr	p15, 0, r0, c12, c0, 0		@ VBAR
	mrs	r0, cpsr
	bic	r0, r0, #MODE_MASK
	orr	r0, r0, #MODE_USR
	msr	cpsr_c, r0
	b	5f
6:
	cmp	r7, #MODE_SVC
	bne	5f
	mrs	r0, cpsr
	and	r1, r0, #MODE_MASK
	cmp	r1, #MODE_HYP
	bne	5f
	bic	r0, r0, #MODE_MASK
	orr	r0, r0, #MODE_SVC | 0xc0
	msr	spsr_cxsf, r0
	adr	lr, 5f
	msr	elr_hyp, lr
	eret
5:
	mov	r0, r4
	mov	r1, r5
	mov	r2, r6
	mov	pc, r3
	.ltorg
endfunc chainload_start

func chainload_failed, .text.start
	b	.
endfunc chainload_failed

/* The monitor's vectors: the Angel request to enter SVC mode (SVC with
 * r0 = 0x17) returns to the caller in SVC mode; anything else hangs. */
	.section .text.start, "ax", %progbits
	.balign 32
chainload_vectors:
	b	.				@ reset
	b	.				@ undefined instruction
	b	chainload_svc			@ supervisor call
	b	.				@ prefetch abort
	b	.				@ data abort
	b	.
	b	.				@ IRQ
	b	.				@ FIQ
chainload_svc:
	cmp	r0, #0x17
	bne	.
	mov	pc, lr				@ stay in SVC mode

	.section .text.start, "ax", %progbits
	.org	0x200
	.global chainload_params
chainload_params:
	.space	32
