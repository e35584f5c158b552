/* The UEFI road's way into the decompressor. The UEFI application calls
 * this once, after it has left boot services, with the kernel region
 * reserved and the final device tree built; the entry brings the processor
 * into a state the boot-loader road knows and joins it at boot_continue. */
#include "boot/asm.h"

	.arch_extension virt

/* uefi_stub_handoff: does not return.
 * In:  r0 = kernel address (a multiple of 16 KiB, so bit 0 is clear),
 *      r1 = device tree, r2 = its total size; SVC or HYP mode, boot
 *      services exited; where an MMU is on it maps the image, the kernel
 *      range with the 16 KiB below it and the tree one to one.
 * Out: boot_continue with kernel_addr (CACHES_DEFERRED_FLAG set when the
 *      caches are to be enabled later), machine_nr = all ones, boot_data =
 *      the tree, sp = the image's stack top, SPSR = entry_mode_record.
 * The tree size lives in r5, which the cache routines and prepare_hyp_mode
 * leave alone; the kernel address in r6 across prepare_hyp_mode. */
func uefi_stub_handoff, .text.stretch.5_handoff
	mov	kernel_addr, r0
	mov	boot_data, r1
	mov	r5, r2

	/* The code that runs with the MMU off must be in memory: from the
	 * cache dispatcher through this entry. */
	adr_far	r0, cache_stretch_start
	adr	r1, handoff_stack_literal
	bl	flush_and_invalidate_caches

	mrs	r0, cpsr
	msr	spsr_cxsf, r0			@ entry_mode_record
	and	r1, r0, #MODE_MASK
	cmp	r1, #MODE_HYP
	bne	3f

	mrc	p15, 4, r1, c1, c0, 0		@ HSCTLR
	tst	r1, #1
	beq	2f
	/* HYP with its MMU on: stay in HYP on the firmware's mapping, with
	 * exceptions taken in ARM state to the image's hand-off vectors. */
	bic	r1, r1, #(1 << 30)		@ TE
	mcr	p15, 4, r1, c1, c0, 0
	adr_far	r1, hyp_handoff_vectors
	mcr	p15, 4, r1, c12, c0, 0		@ HVBAR
	isb
	b	4f
2:
	/* HYP with its MMU off: install the call gate, drop to SVC, and let
	 * the image build its own map after the BSS clear. */
	mov	r6, kernel_addr
	bl	prepare_hyp_mode		@ changes r4, r7
	mrs	r0, cpsr
	bic	r0, r0, #MODE_MASK
	orr	r0, r0, #MODE_SVC | 0xc0	@ SVC; I and F masked
	orr	r0, r0, #0x100			@ and asynchronous aborts
	msr	spsr_cxsf, r0
	adr	lr, 1f
	msr	elr_hyp, lr
	eret
1:
	mov	r0, #MODE_HYP
	msr	spsr_cxsf, r0			@ the launch goes back to HYP
	orr	kernel_addr, r6, #CACHES_DEFERRED_FLAG
	b	4f
3:
	mrc	p15, 0, r1, c1, c0, 0		@ SCTLR
	tst	r1, #1
	orreq	kernel_addr, kernel_addr, #CACHES_DEFERRED_FLAG
4:
	/* The whole tree reaches memory (with the flag set only the
	 * instruction side is cleaned). */
	mov	r0, boot_data
	add	r1, boot_data, r5
	bl	flush_and_invalidate_caches

	adr	r0, handoff_stack_literal
	ldr	sp, [r0]
	add	sp, sp, r0
	mvn	machine_nr, #0
	b	boot_continue

	.balign 4
	.global handoff_stack_literal
handoff_stack_literal:
	.word	__stack_top - handoff_stack_literal
endfunc uefi_stub_handoff
