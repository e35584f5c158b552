/* The kernel jump and the image's own HYP vectors for it. These lie in the
 * stretch of code that the UEFI hand-off cleans before the caches go off,
 * after the cache routines. */
#include "boot/asm.h"

	.arch_extension virt

/* hyp_handoff_vectors: HVBAR during the launch back in HYP mode. A
 * hypercall from HYP mode (slot 0x08) turns HYP's MMU and cache off first;
 * one from SVC (a Hyp Trap, slot 0x14) arrives with them off. */
	.section .text.stretch.4_launch, "ax", %progbits
	.balign 32
	.global hyp_handoff_vectors
	.type hyp_handoff_vectors, %object
hyp_handoff_vectors:
	b	.				@ not used
	b	.				@ undefined instruction
	b	hyp_mmu_off_then_launch		@ HVC in HYP mode
	b	.				@ prefetch abort
	b	.				@ data abort
	b	launch_kernel			@ Hyp Trap: HVC from SVC
	b	.				@ IRQ
	b	.				@ FIQ
	.size hyp_handoff_vectors, . - hyp_handoff_vectors

/* launch_kernel: r0 = 0, r1 = machine number, r2 = boot data, then into the
 * kernel at kernel_addr (bit 0 clear by now). Never returns. */
func launch_kernel, .text.stretch.4_launch
	mov	r0, #0
	mov	r1, machine_nr
	mov	r2, boot_data
	mov	pc, kernel_addr
endfunc launch_kernel

/* hyp_mmu_off_then_launch: HSCTLR M and C off, then launch_kernel in HYP. */
func hyp_mmu_off_then_launch, .text.stretch.4_launch
	mrc	p15, 4, r0, c1, c0, 0		@ HSCTLR
	bic	r0, r0, #0x5
	mcr	p15, 4, r0, c1, c0, 0
	isb
	b	launch_kernel
endfunc hyp_mmu_off_then_launch
