/* Helpers of the HYP call gate's test programs: the start, register
 * snapshots around a call, HYP register access and hypercall targets.
 * Linked at its run address (hyp_gate.ld), so absolute addresses are fine. */
#include "boot/asm.h"

	.arch_extension virt

/* _start: entered by QEMU's loader in HYP mode (virtualization on) or in
 * SVC mode, MMU off. */
func _start
	ldr	sp, =test_stack_top
	bl	test_main
	b	.
endfunc _start

/* snapshot_call: r0 = in, r1 = before, r2 = after (RegisterSnapshot),
 * r3 = routine. The routine runs with r0-r12 and the flags of `in`; across
 * it this code keeps its own state in the words below, not on the stack. */
func snapshot_call
	push	{r4-r11, lr}
	str	r2, call_after
	str	r3, call_routine
	str	sp, call_sp
	mov	r2, #0				@ before->r = in->r
1:	ldr	r3, [r0, r2]
	str	r3, [r1, r2]
	add	r2, r2, #4
	cmp	r2, #13 * 4
	blo	1b
	ldr	r2, [r0, #15 * 4]		@ in->cpsr: the flags
	msr	cpsr_f, r2
	adr	r2, snapshot_return
	str	sp, [r1, #13 * 4]
	str	r2, [r1, #14 * 4]
	mrs	r2, cpsr
	str	r2, [r1, #15 * 4]
	mrs	r2, spsr
	str	r2, [r1, #16 * 4]
	ldm	r0, {r0-r12}
	adr	lr, snapshot_return
	ldr	pc, call_routine
	.global snapshot_return
	.type snapshot_return, %function
snapshot_return:
	str	r12, call_r12
	ldr	r12, call_after
	stm	r12, {r0-r11}
	ldr	r0, call_r12
	str	r0, [r12, #12 * 4]
	str	sp, [r12, #13 * 4]
	str	lr, [r12, #14 * 4]
	mrs	r0, cpsr
	str	r0, [r12, #15 * 4]
	mrs	r0, spsr
	str	r0, [r12, #16 * 4]
	ldr	sp, call_sp
	pop	{r4-r11, pc}
call_after:	.word	0
call_routine:	.word	0
call_sp:	.word	0
call_r12:	.word	0
endfunc snapshot_call

/* hyp_read_state: r0 = HypState. HYP mode. Changes r1. */
func hyp_read_state
	mrc	p15, 4, r1, c12, c0, 0		@ HVBAR
	str	r1, [r0, #0]
	mrc	p15, 4, r1, c1, c1, 0		@ HCR
	str	r1, [r0, #4]
	mrc	p15, 4, r1, c1, c1, 2		@ HCPTR
	str	r1, [r0, #8]
	mrc	p15, 4, r1, c1, c1, 3		@ HSTR
	str	r1, [r0, #12]
	mrc	p15, 4, r1, c1, c0, 0		@ HSCTLR
	str	r1, [r0, #16]
	mrc	p15, 4, r1, c1, c1, 1		@ HDCR
	str	r1, [r0, #20]
	mrc	p15, 0, r1, c1, c0, 0		@ SCTLR
	str	r1, [r0, #24]
	mrc	p15, 4, r1, c0, c0, 0		@ VPIDR
	str	r1, [r0, #28]
	mrc	p15, 4, r1, c0, c0, 5		@ VMPIDR
	str	r1, [r0, #32]
	mrc	p15, 0, r1, c0, c0, 0		@ MIDR
	str	r1, [r0, #36]
	mrc	p15, 0, r1, c0, c0, 5		@ MPIDR
	str	r1, [r0, #40]
	mrc	p15, 0, r1, c0, c1, 1		@ ID_PFR1
	str	r1, [r0, #44]
	mov	pc, lr
endfunc hyp_read_state

/* hyp_write_state: r0 = HypState. HYP mode. Changes r1. */
func hyp_write_state
	ldr	r1, [r0, #0]
	mcr	p15, 4, r1, c12, c0, 0		@ HVBAR
	ldr	r1, [r0, #4]
	mcr	p15, 4, r1, c1, c1, 0		@ HCR
	ldr	r1, [r0, #8]
	mcr	p15, 4, r1, c1, c1, 2		@ HCPTR
	ldr	r1, [r0, #12]
	mcr	p15, 4, r1, c1, c1, 3		@ HSTR
	ldr	r1, [r0, #16]
	mcr	p15, 4, r1, c1, c0, 0		@ HSCTLR
	ldr	r1, [r0, #20]
	mcr	p15, 4, r1, c1, c1, 1		@ HDCR
	ldr	r1, [r0, #24]
	mcr	p15, 0, r1, c1, c0, 0		@ SCTLR
	ldr	r1, [r0, #28]
	mcr	p15, 4, r1, c0, c0, 0		@ VPIDR
	ldr	r1, [r0, #32]
	mcr	p15, 4, r1, c0, c0, 5		@ VMPIDR
	isb
	mov	pc, lr
endfunc hyp_write_state

func hyp_read_icc_hsre
	mrc	p15, 4, r0, c12, c9, 5
	mov	pc, lr
endfunc hyp_read_icc_hsre

func hyp_read_ich_hcr
	mrc	p15, 4, r0, c12, c11, 0
	mov	pc, lr
endfunc hyp_read_ich_hcr

func hyp_write_ich_hcr
	mcr	p15, 4, r0, c12, c11, 0
	isb
	mov	pc, lr
endfunc hyp_write_ich_hcr

/* drop_to_svc: from HYP mode back to the caller in SVC mode, masks kept,
 * SVC's stack pointer = the caller's. Changes r0. */
func drop_to_svc
	mrs	r0, cpsr
	bic	r0, r0, #MODE_MASK
	orr	r0, r0, #MODE_SVC
	msr	spsr_cxsf, r0
	mov	r0, sp
	msr	sp_svc, r0
	msr	elr_hyp, lr
	eret
endfunc drop_to_svc

func read_cpsr
	mrs	r0, cpsr
	mov	pc, lr
endfunc read_cpsr

func read_sctlr
	mrc	p15, 0, r0, c1, c0, 0
	mov	pc, lr
endfunc read_sctlr

func undefined_in_hyp
	udf	#0
	mov	pc, lr
endfunc undefined_in_hyp

/* raw_hypercall, raw_hvc: hvc #0 with the registers as they are. */
func raw_hypercall
	hvc	#0
	mov	pc, lr
endfunc raw_hypercall

func raw_hvc
	hvc	#0
	mov	pc, lr
endfunc raw_hvc

/* hyp_probe: a HYPCALL_BRANCH target. r0, r1 as the gate left them,
 * r2 = HypEntry. Returns to the caller of hvc through the ELR_hyp and
 * SPSR_hyp of the trap. Changes r0-r3 and LR_usr (HYP mode's lr). */
func hyp_probe
	str	r0, [r2, #0]
	str	r1, [r2, #4]
	mrs	r0, cpsr
	str	r0, [r2, #8]
1:	mov	r0, pc
	ldr	r1, =1b
	sub	r0, r0, r1
	str	r0, [r2, #12]
	add	r0, r2, #16
	bl	hyp_read_state
	eret
	.ltorg
endfunc hyp_probe

/* hyp_probe_thumb: the same in Thumb state. */
	.section .text.hyp_probe_thumb, "ax", %progbits
	.thumb
	.balign 4
	.global hyp_probe_thumb
	.type hyp_probe_thumb, %function
	.thumb_func
hyp_probe_thumb:
	str	r0, [r2, #0]
	str	r1, [r2, #4]
	mrs	r0, cpsr
	str	r0, [r2, #8]
1:	mov	r0, pc
	ldr	r1, =1b
	sub	r0, r0, r1
	str	r0, [r2, #12]
	add	r0, r2, #16
	blx	hyp_read_state
	eret
	.ltorg
	.size hyp_probe_thumb, . - hyp_probe_thumb
	.arm

/* test_vectors: a second table for HVBAR, with the gate's dispatcher at
 * its Hyp Trap entry. */
	.section .text.test_vectors, "ax", %progbits
	.balign 32
	.global test_vectors
	.type test_vectors, %object
test_vectors:
	b	.
	b	.
	b	.
	b	.
	b	.
	b	hypercall_dispatch
	b	.
	b	.
	.size test_vectors, . - test_vectors

	.section .bss.stacks, "aw", %nobits
	.balign 8
	.space	0x2000
	.global test_stack_top
test_stack_top:
