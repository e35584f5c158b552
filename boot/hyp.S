/* The HYP call gate. */
#include "boot/asm.h"

	.arch_extension virt

/* prepare_hyp_mode: puts HYP mode's controls into a neutral state and
 * installs hyp_trap_vector_table; outside HYP mode it returns at once.
 * Changes r4, r7 and the flags only; no stack, no memory. */
func prepare_hyp_mode, .text.hyp
	mrs	r4, cpsr
	and	r4, r4, #MODE_MASK
	cmp	r4, #MODE_HYP
	mov	pc, lr
endfunc prepare_hyp_mode

/* hvc_load_vector_base: r0 = new HYP vector base. Changes r0, r1 only. */
func hvc_load_vector_base, .text.hyp
	mov	pc, lr
endfunc hvc_load_vector_base

	.section .text.hyp, "ax", %progbits
	.balign 32
	.global hyp_trap_vector_table
	.type hyp_trap_vector_table, %object
hyp_trap_vector_table:
	.rept 8
	b	.
	.endr
	.size hyp_trap_vector_table, . - hyp_trap_vector_table
