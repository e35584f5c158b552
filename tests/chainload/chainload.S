/* A tiny chain loader for the QEMU tests: QEMU starts it (as raw data with
 * -device loader,...,cpu-num=0); it copies the boot image, which QEMU loaded
 * elsewhere as data, to the load address under test and enters its first
 * byte with chosen registers, the way a boot loader would. Position
 * independent; its parameters follow it at offset 0x200. */
#include "boot/asm.h"

	.arch_extension virt

#define CHAINLOAD_MAGIC 0x444c4843	/* "CHLD" */

#define MODE_FIQ 0x11
#define MODE_IRQ 0x12
#define MODE_ABT 0x17
#define MODE_UND 0x1b
#define MODE_SYS 0x1f
#define MASK_IF 0xc0

/* What a bank holds before the image runs: the mode in bits 15:8 and the
 * register number in bits 7:0 (0x0d sp, 0x0e lr), so that a value that
 * leaks to the kernel names where it came from. */
#define POISON_BASE 0xba000000
/* What every SPSR holds: HYP in its mode field, so that an image that read
 * an SPSR it had not written would take the road of a HYP entry. */
#define POISON_SPSR (MASK_IF | MODE_HYP)

/* r2 := POISON_BASE with the mode; r1 holds POISON_BASE. */
.macro poison_mode mode
	orr	r2, r1, #(\mode) << 8
.endm

.macro poison_sp_lr
	orr	sp, r2, #0x0d
	orr	lr, r2, #0x0e
.endm

.macro poison_r8_r12
	orr	r8, r2, #8
	orr	r9, r2, #9
	orr	r10, r2, #10
	orr	r11, r2, #11
	orr	r12, r2, #12
.endm

.macro poison_spsr
	msr	spsr_cxsf, r0			@ r0 holds POISON_SPSR
.endm

/* chainload_start: In: the parameter block at chainload_start + 0x200:
 *   +0 magic, +4 source, +8 size, +12 destination, +16 r0, +20 r1, +24 r2,
 *   +28 mode: 0 keeps the mode QEMU started in, MODE_SVC drops HYP to SVC,
 *       MODE_USR enters in user mode with chainload_vectors answering the
 *       Angel request for SVC mode, as a debug monitor would (ARMv7: VBAR);
 *       MODE_FIQ, MODE_IRQ, MODE_ABT, MODE_UND or MODE_SYS (only from a
 *       PL1 mode; there is no room here to check) enters in that mode, IRQ
 *       and FIQ masked, with every banked register of every mode (r8-r12 of
 *       FIQ and of the others, sp, lr and SPSR of each) holding poison, the
 *       entry mode's own included.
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
	cmp	r7, #0
	beq	5f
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
	bne	poison_and_enter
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

/* In: r3 = destination, r4-r6 = r0-r2 for the image, r7 = the entry mode:
 * registers no mode banks, so they survive every switch below. */
func poison_and_enter, .text.start
	mov	r1, #POISON_BASE
	mov	r0, #POISON_SPSR
	msr	cpsr_c, #MASK_IF | MODE_FIQ
	poison_mode MODE_FIQ
	poison_r8_r12
	poison_sp_lr
	poison_spsr
	msr	cpsr_c, #MASK_IF | MODE_IRQ
	poison_mode MODE_IRQ
	poison_sp_lr
	poison_spsr
	msr	cpsr_c, #MASK_IF | MODE_ABT
	poison_mode MODE_ABT
	poison_sp_lr
	poison_spsr
	msr	cpsr_c, #MASK_IF | MODE_UND
	poison_mode MODE_UND
	poison_sp_lr
	poison_spsr
	msr	cpsr_c, #MASK_IF | MODE_SVC
	poison_mode MODE_SVC
	poison_sp_lr
	poison_spsr
	msr	cpsr_c, #MASK_IF | MODE_SYS	@ the user bank
	poison_mode MODE_USR
	poison_r8_r12
	poison_sp_lr

	orr	r0, r7, #MASK_IF
	msr	cpsr_c, r0
	mov	r0, r4
	mov	r1, r5
	mov	r2, r6
	mov	pc, r3
endfunc poison_and_enter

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
