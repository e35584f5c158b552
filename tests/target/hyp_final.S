/* The end of the HYP call gate's test in HYP mode. */
#include "boot/asm.h"

/* hyp_final: the HYPCALL_BRANCH target that ends the test in HYP mode, on
 * a stack of its own. */
func hyp_final
	mrs	r2, cpsr
	ldr	sp, =final_stack_top
	bl	finish_in_hyp
	b	.
endfunc hyp_final

	.section .bss.final_stack, "aw", %nobits
	.balign 8
	.space	0x800
final_stack_top:
