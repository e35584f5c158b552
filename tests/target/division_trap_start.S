/* The division trap's test program starts here, entered by QEMU's loader in
 * SVC mode with the MMU off. Linked at its run address, so the absolute
 * address of the stack is fine. */
#include "boot/asm.h"

/* _start: no arguments; never returns. */
func _start
	ldr	sp, =division_trap_stack_top
	bl	test_main
	b	.
endfunc _start
