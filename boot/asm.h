/* Macros and register names shared by the image's hand-written assembly. */
#ifndef BOOT_ASM_H
#define BOOT_ASM_H

#include "image/layout.h"

#ifdef __ASSEMBLER__

	.syntax unified
	.arm

/* Opens a routine in a section of its own (by default .text.NAME), so that
 * the linker script can place it. */
.macro func name, section
	.ifb \section
	.section .text.\name, "ax", %progbits
	.else
	.section \section, "ax", %progbits
	.endif
	.arm
	.balign 4
	.global \name
	.type \name, %function
\name:
.endm

.macro endfunc name
	.size \name, . - \name
.endm

/* reg := running address of sym, for a sym further away than ADR reaches.
 * The literal holds a distance, so this works wherever the image runs. */
.macro adr_far reg, sym
	ldr	\reg, 8801f
8800:	add	\reg, pc, \reg
	b	8802f
8801:	.word	\sym - (8800b + 8)
8802:
.endm

/* Registers whose roles hold from the boot entry to the kernel jump. */
kernel_addr	.req r4		@ kernel address; bit 0 is CACHES_DEFERRED_FLAG
machine_nr	.req r7		@ machine type number, handed to the kernel in r1
boot_data	.req r8		@ boot data pointer, handed to the kernel in r2

#endif /* __ASSEMBLER__ */
#endif
