/* The hand-off harness: puts the processor into one of the states in which
 * UEFI firmware may leave it, then calls the real image's uefi_stub_handoff
 * as the UEFI stub does, with a prepared device tree. Linked where it runs
 * (handoff.ld); entered by QEMU's loader in SVC mode, or in HYP mode with
 * virtualization on, MMU off. */
#include "boot/asm.h"
#include "tests/target/handoff_harness.h"

	.arch_extension virt

/* _start: no arguments; never returns. */
func _start
	ldr	sp, =harness_stack_top
	bl	handoff_harness_main
	b	.
endfunc _start

/* harness_read_cpsr, harness_read_sctlr, harness_read_hsctlr: out r0. */
func harness_read_cpsr
	mrs	r0, cpsr
	bx	lr
endfunc harness_read_cpsr

func harness_read_sctlr
	mrc	p15, 0, r0, c1, c0, 0
	bx	lr
endfunc harness_read_sctlr

func harness_read_hsctlr
	mrc	p15, 4, r0, c1, c0, 0
	bx	lr
endfunc harness_read_hsctlr

/* harness_enable_svc_mmu: r0 = 16 KiB-aligned section table. Changes r0,
 * r1. Every domain as manager, so the sections' access bits decide. */
func harness_enable_svc_mmu
	mcr	p15, 0, r0, c2, c0, 0		@ TTBR0
	mov	r1, #0
	mcr	p15, 0, r1, c2, c0, 2		@ TTBCR: short descriptors, TTBR0 only
	mvn	r1, #0
	mcr	p15, 0, r1, c3, c0, 0		@ DACR
	mcr	p15, 0, r1, c8, c7, 0		@ TLBIALL
	dsb
	isb
	mrc	p15, 0, r1, c1, c0, 0
	orr	r1, r1, #0x1000			@ I
	orr	r1, r1, #0x5			@ C, M
	mcr	p15, 0, r1, c1, c0, 0
	isb
	bx	lr
endfunc harness_enable_svc_mmu

/* harness_enable_hyp_mmu: r0 = first-level table of four 1 GiB blocks.
 * Changes r0-r2. Attribute 0 is normal write-back memory, attribute 1
 * device memory. */
func harness_enable_hyp_mmu
	mov	r1, #0
	mcrr	p15, 4, r0, r1, c2		@ HTTBR
	ldr	r1, =0x80803500			@ HTCR: T0SZ 0, walks inner shareable WB
	mcr	p15, 4, r1, c2, c0, 2
	mov	r1, #0xff			@ HMAIR0: attr0 normal WB, attr1 device
	mcr	p15, 4, r1, c10, c2, 0
	isb
	mcr	p15, 4, r1, c8, c7, 0		@ TLBIALLH
	dsb
	isb
	mrc	p15, 4, r1, c1, c0, 0		@ HSCTLR
	orr	r1, r1, #0x1000			@ I
	orr	r1, r1, #0x5			@ C, M
	orr	r1, r1, #(1 << 30)		@ TE: exceptions in Thumb state
	mcr	p15, 4, r1, c1, c0, 0
	isb
	bx	lr
endfunc harness_enable_hyp_mmu

/* harness_unmask_aborts: CPSIE A. Changes nothing else. Firmware may
 * leave asynchronous aborts unmasked, but QEMU enters HYP mode with them
 * masked, which would hide a drop to SVC that fails to mask them. */
func harness_unmask_aborts
	cpsie	a
	bx	lr
endfunc harness_unmask_aborts

/* harness_enter_handoff: r0-r2 = the UEFI hand-off registers, r3 = the
 * entry; called with a branch-and-link, as the stub calls it. */
func harness_enter_handoff
	blx	r3
	b	.
endfunc harness_enter_handoff
