/* The HYP call gate: what the image needs of HYP mode when it is entered
 * there. It does its work in SVC mode and comes back to HYP mode only for
 * the kernel jump, so HYP mode gets neutral controls and one vector table
 * whose only live entry serves two hypercalls from SVC mode (boot/hyp.h).
 *
 * Registers only: no stack (HYP mode never gets one), no memory. Everything
 * lies in .text.hyp, which moves with the image, and is position
 * independent.
 */
#include "boot/asm.h"
#include "boot/hyp.h"

	.arch_extension virt

/* prepare_hyp_mode: in HYP mode, installs hyp_trap_vector_table in HVBAR
 * and puts HYP mode's controls into a neutral state; in any other mode it
 * returns at once and writes no system register.
 * In:      nothing; the mode is read from the CPSR.
 * Out:     nothing.
 * Changes: r4, r7, flags.
 * Keeps:   r0-r3, r5, r6, r8-r12, sp, lr; no memory is touched.
 * Stack:   none.
 * Runs on every processor the image supports: the instructions up to the
 * mode test are ARMv4's. */
func prepare_hyp_mode, .text.hyp
	mrs	r4, cpsr
	and	r4, r4, #MODE_MASK
	cmp	r4, #MODE_HYP
	movne	pc, lr

	adr	r4, hyp_trap_vector_table
	mcr	p15, 4, r4, c12, c0, 0		@ HVBAR

	/* No traps of PL1 to HYP mode, HYP's own MMU and caches off. */
	mov	r4, #0
	mcr	p15, 4, r4, c1, c1, 0		@ HCR
	mcr	p15, 4, r4, c1, c1, 2		@ HCPTR
	mcr	p15, 4, r4, c1, c1, 3		@ HSTR
	mcr	p15, 4, r4, c1, c0, 0		@ HSCTLR

	/* Keep the number of counters that PL1 sees (HPMN); clear the debug
	 * and monitor traps. */
	mrc	p15, 4, r4, c1, c1, 1		@ HDCR
	and	r4, r4, #0x1f
	mcr	p15, 4, r4, c1, c1, 1

	/* CP15 barriers on; IT and SETEND usable; no write-implies-XN. */
	mrc	p15, 0, r4, c1, c0, 0		@ SCTLR
	orr	r4, r4, #1 << 5			@ CP15BEN
	bic	r4, r4, #(1 << 7) | (1 << 8)	@ ITD, SED
	bic	r4, r4, #(1 << 19) | (1 << 20)	@ WXN, UWXN
	mcr	p15, 0, r4, c1, c0, 0

	/* PL1 reads of MIDR and MPIDR return these: show the real ones. */
	mrc	p15, 0, r4, c0, c0, 0		@ MIDR
	mcr	p15, 4, r4, c0, c0, 0		@ VPIDR
	mrc	p15, 0, r4, c0, c0, 5		@ MPIDR
	mcr	p15, 4, r4, c0, c0, 5		@ VMPIDR

	/* A GIC CPU interface with system registers: let HYP mode and the
	 * levels below use them, and leave its virtual interface off. */
	mrc	p15, 0, r4, c0, c1, 1		@ ID_PFR1
	tst	r4, #0xf0000000			@ GIC system-register interface
	moveq	pc, lr
	mrc	p15, 4, r4, c12, c9, 5		@ ICC_HSRE
	orr	r4, r4, #0x9			@ SRE, Enable
	mcr	p15, 4, r4, c12, c9, 5
	isb
	mrc	p15, 4, r4, c12, c9, 5
	tst	r4, #0x1			@ SRE stuck?
	moveq	pc, lr
	mov	r4, #0
	mcr	p15, 4, r4, c12, c11, 0		@ ICH_HCR
	mov	pc, lr
endfunc prepare_hyp_mode

/* hypercall_dispatch: reached through offset 0x14 of hyp_trap_vector_table
 * when SVC code executes hvc; runs in HYP mode.
 * In:      r0 = hypercall code, r1 = argument; ELR_hyp and SPSR_hyp as the
 *          trap set them.
 * Out:     HYPCALL_LOAD_VBAR: HVBAR := r1, r0 := 0, back to the caller.
 *          HYPCALL_BRANCH: continues at r1 (bit 0 selects Thumb state) in
 *          HYP mode with r0 = 1, r1 = target; ELR_hyp and SPSR_hyp still
 *          those of the trap. Does not come back.
 *          Any other code: r0 := HYPCALL_REFUSED, back to the caller.
 * Changes: r0 only (the caller's flags come back with its status).
 * Stack:   none. */
func hypercall_dispatch, .text.hyp
	cmp	r0, #HYPCALL_BRANCH
	bxeq	r1
	cmp	r0, #HYPCALL_LOAD_VBAR
	mcreq	p15, 4, r1, c12, c0, 0		@ HVBAR; r0 = 0 is the result
	movwne	r0, #HYPCALL_REFUSED & 0xffff
	movtne	r0, #HYPCALL_REFUSED >> 16
	eret
endfunc hypercall_dispatch

/* hvc_load_vector_base: asks HYP mode to load a new vector base.
 * In:      r0 = the new HYP vector base, 32-byte aligned.
 * Out:     r0 = the hypercall's result (0).
 * Changes: r0, r1.
 * Stack:   none.
 * Only from SVC mode does the hvc reach hypercall_dispatch; from HYP mode
 * it is taken to offset 0x08 of the vectors in force. */
func hvc_load_vector_base, .text.hyp
	mov	r1, r0
	mov	r0, #HYPCALL_LOAD_VBAR
	hvc	#0
	mov	pc, lr
endfunc hvc_load_vector_base

/* hvc_branch_in_hyp: continues at a target in HYP mode.
 * In:      r0 = target (bit 0 selects Thumb state).
 * Out:     does not come back; the target runs in HYP mode with r0 = 1 and
 *          r1 = target.
 * Changes: r0, r1.
 * Stack:   none.
 * From SVC mode only, as hvc_load_vector_base. */
func hvc_branch_in_hyp, .text.hyp
	mov	r1, r0
	mov	r0, #HYPCALL_BRANCH
	hvc	#0
endfunc hvc_branch_in_hyp

/* hyp_trap_vector_table: HVBAR while the image runs in SVC mode. Every
 * exception but the Hyp Trap (an hvc from SVC mode among them) stops at its
 * own vector. PC-relative branches only, so the table works wherever the
 * image runs. */
	.section .text.hyp, "ax", %progbits
	.balign 32
	.global hyp_trap_vector_table
	.type hyp_trap_vector_table, %object
hyp_trap_vector_table:
	b	.				@ reset, not used
	b	.				@ undefined instruction
	b	.				@ hvc in HYP mode
	b	.				@ prefetch abort
	b	.				@ data abort
	b	hypercall_dispatch		@ Hyp Trap: hvc from SVC mode
	b	.				@ IRQ
	b	.				@ FIQ
	.size hyp_trap_vector_table, . - hyp_trap_vector_table
