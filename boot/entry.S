/* The decompressor's road from the first byte to the kernel jump.
 *
 * Until boot_continue has fixed the GOT this code reaches everything
 * PC-relatively or through layout_literal_block; until the RAM start is
 * known it has no stack. Register roles (boot/asm.h): kernel_addr (r4) with
 * CACHES_DEFERRED_FLAG in bit 0, machine_nr (r7), boot_data (r8), sp = the
 * image's stack top, and the SPSR of the working mode = the status register
 * at entry (entry_mode_record). Every routine called here leaves them alone.
 */
#include "boot/asm.h"

	.arch_extension virt
	.arch_extension sec

/* boot_entry: reached from the header words at byte 0.
 * In:  r1 = machine number, r2 = boot data pointer; ARM state, MMU and
 *      data cache off, any privileged mode or user mode (with a debug
 *      monitor that answers the Angel request).
 * Out: never returns. */
func boot_entry, .text.boot_entry
	/* Until the switch to SVC mode what must survive it stays in r0-r7,
	 * which no mode banks: entered in FIQ mode, r8-r12 are FIQ's own and
	 * SVC mode sees the user bank. r6 = the entry status, r5 = the boot
	 * data pointer. */
	mrs	r6, cpsr
	bl	prepare_hyp_mode		@ may change r4, r7 only
	mov	machine_nr, r1
	mov	r5, r2

	tst	r6, #3				@ user mode: ask the monitor for SVC
	bne	1f
	mov	r0, #0x17
	svc	#0x123456
1:
	mrs	r0, cpsr
	bic	r0, r0, #MODE_MASK
	orr	r0, r0, #0xd3			@ SVC, IRQ and FIQ masked
	and	r1, r6, #MODE_MASK
	cmp	r1, #MODE_HYP
	bne	2f
	orr	r0, r0, #0x100			@ from HYP also mask async aborts
	msr	spsr_cxsf, r0
	adr	lr, 3f
	msr	elr_hyp, lr
	eret
2:
	msr	cpsr_c, r0
3:
	msr	spsr_cxsf, r6			@ entry_mode_record
	mov	boot_data, r5

	mov	r0, pc
	and	r0, r0, #0xf8000000		@ ram_start_guess: a 128 MiB boundary
	adr	r1, layout_stack_word
	ldr	sp, [r1]
	add	sp, sp, r1			@ the running stack top
	mov	r1, boot_data
	bl	ram_start_from_tree
	add	kernel_addr, r0, #KERNEL_OFFSET

	/* Enable the caches now unless the page table below the kernel address
	 * could land on the image still to run or its stack and work area:
	 * that is, unless the kernel address lies above this code and below
	 * the early cache-enable limit. */
	mov	r0, pc
	cmp	r0, kernel_addr
	bhs	4f
	adr	r1, layout_stack_word
	ldr	r2, [r1, #8]			@ early_enable_span
	add	r2, r2, r1
	cmp	kernel_addr, r2
	orrlo	kernel_addr, kernel_addr, #CACHES_DEFERRED_FLAG
	blo	relocate_and_reenter
4:
	bl	enable_caches
	b	relocate_and_reenter
endfunc boot_entry

/* relocate_and_reenter: moves the image above the unpacked kernel's end when
 * the two would overlap; the moved copy enters here again and goes on. A
 * size word that would put the kernel or the moved image at or past 4 GiB
 * ends in halt_with_message with the corrupt-data message. */
func relocate_and_reenter, .text.boot_entry
	adr	r0, layout_stack_word
	ldr	sp, [r0]
	add	sp, sp, r0			@ the running stack top
	ldr	r6, [r0, #4]
	add	r6, r6, r0			@ the running end of the file image
	ldr	r1, [r0, #12]
	add	r1, r1, r0
	add	r1, r1, #12			@ payload_size_word, maybe unaligned
	ldrb	r9, [r1]
	ldrb	r2, [r1, #1]
	orr	r9, r9, r2, lsl #8
	ldrb	r2, [r1, #2]
	orr	r9, r9, r2, lsl #16
	ldrb	r2, [r1, #3]
	orr	r9, r9, r2, lsl #24		@ the unpacked kernel size

	/* The kernel with its page table lies wholly above the work area? Not
	 * when the work area with a page table above it would reach 4 GiB. */
	adds	r10, sp, #WORK_AREA_SIZE + PAGE_TABLE_SIZE
	bcs	1f
	cmp	kernel_addr, r10
	bhs	boot_continue
1:
	/* Or the kernel ends at or below the code that still has to run? A
	 * kernel or a moved image that would reach 4 GiB wraps in these sums:
	 * no kernel has such a size word, so it is corrupt data. */
	adds	r10, kernel_addr, r9
	bcs	kernel_beyond_4g
	adr	r11, boot_continue
	cmp	r10, r11
	bls	boot_continue

	adds	r10, r10, #0x900
	bcs	kernel_beyond_4g
	bic	r10, r10, #0xff			@ destination, 256-byte aligned
	adr	r11, relocate_and_reenter
	bic	r11, r11, #31			@ source; nothing below it is moved
	add	r0, sp, #WORK_AREA_SIZE		@ the moved image's work area end
	sub	r0, r0, r11
	adds	r0, r0, r10
	bcs	kernel_beyond_4g

	mrs	r0, spsr			@ entered in HYP mode: point HVBAR at
	and	r0, r0, #MODE_MASK		@ the gate's vectors in the copy
	cmp	r0, #MODE_HYP
	bne	5f
	adr_far	r0, hyp_trap_vector_table
	sub	r0, r0, r11
	add	r0, r0, r10
	bl	hvc_load_vector_base		@ changes r0, r1 only
5:
	sub	r6, r6, r11
	add	r6, r6, #31
	bic	r6, r6, #31			@ length, a multiple of 32
	add	r0, r11, r6			@ source end
	add	r1, r10, r6			@ destination end
	/* The destination lies above the source: copy from the top down. The
	 * copy never reaches this loop, which lies below boot_continue and so
	 * below the kernel's end and the destination. */
6:
	ldmdb	r0!, {r2, r3, r5, r6, r9, r10, r12, lr}
	cmp	r0, r11
	stmdb	r1!, {r2, r3, r5, r6, r9, r10, r12, lr}
	bhi	6b

	sub	r6, r1, r0			@ the move distance
	adr	r0, layout_stack_word
	ldr	r2, [r0]
	add	r2, r2, r0
	mov	r0, r1				@ clean the copy up to its stack top
	add	r1, r2, r6
	bl	flush_and_invalidate_caches	@ keeps r4 to r8
	adr	r0, relocate_and_reenter
	add	pc, r0, r6			@ enter the moved copy

	/* Before the GOT fix-up: the message and the routine PC-relatively. */
kernel_beyond_4g:
	adr_far	r0, corrupt_data_message
	b	halt_with_message
endfunc relocate_and_reenter

	.section .rodata.str1.1, "aMS", %progbits, 1
corrupt_data_message:
	.asciz	"XZ-compressed data is corrupt"

/* boot_continue: the join point of both roads.
 * In: kernel_addr (flag in bit 0), machine_nr, boot_data, sp = stack top,
 *     SPSR = entry_mode_record. Never returns. */
func boot_continue, .text.boot_entry
	adr	r0, layout_literal_block
	ldr	r1, [r0]
	subs	r1, r0, r1			@ load delta
	beq	2f
	ldr	r2, [r0, #12]
	add	r2, r2, r1			@ GOT start
	ldr	r3, [r0, #16]
	add	r3, r3, r1			@ GOT end
1:
	cmp	r2, r3
	ldrlo	r5, [r2]
	addlo	r5, r5, r1
	strlo	r5, [r2], #4
	blo	1b
2:
	ldr	r2, [r0, #4]
	add	r2, r2, r1			@ BSS start
	ldr	r3, [r0, #8]
	add	r3, r3, r1			@ BSS end
	mov	r9, #0
	mov	r10, #0
	mov	r11, #0
	mov	r12, #0
	/* 16 bytes a step; BSS is a multiple of 8, so the last step may write
	 * 8 bytes into the bottom of the stack, which holds nothing yet. */
3:
	stmia	r2!, {r9, r10, r11, r12}
	cmp	r2, r3
	blo	3b

	tst	kernel_addr, #CACHES_DEFERRED_FLAG
	bic	kernel_addr, kernel_addr, #CACHES_DEFERRED_FLAG
	blne	enable_caches

	mov	r0, kernel_addr
	mov	r1, sp
	add	r2, sp, #WORK_AREA_SIZE
	bl	unpack_payload			@ returns only on success

	adr	r0, layout_size_word
	ldr	r1, [r0]
	add	r1, r1, r0			@ payload_size_word, maybe unaligned
	ldrb	r2, [r1]
	ldrb	r3, [r1, #1]
	orr	r2, r2, r3, lsl #8
	ldrb	r3, [r1, #2]
	orr	r2, r2, r3, lsl #16
	ldrb	r3, [r1, #3]
	orr	r2, r2, r3, lsl #24
	mov	r0, kernel_addr
	add	r1, kernel_addr, r2
	bl	flush_and_invalidate_caches	@ the kernel reaches memory

	bl	disable_caches

	mrs	r0, spsr
	and	r0, r0, #MODE_MASK
	cmp	r0, #MODE_HYP
	bne	launch_kernel
	/* Back to HYP mode for the kernel: the hand-off vectors take the next
	 * hypercall (a Hyp Trap from SVC) straight to launch_kernel. */
	adr_far	r0, hyp_handoff_vectors
	bl	hvc_load_vector_base
	hvc	#0
endfunc boot_continue

/* Everything the road needs to know of the layout before the GOT is fixed:
 * words 0 to 4 are link addresses, words 5 to 8 distances from a word of
 * the block, so that they hold wherever the image runs. */
	.section .text.boot_entry, "ax", %progbits
	.balign 4
	.global layout_literal_block
	.type layout_literal_block, %object
layout_literal_block:
	.word	layout_literal_block
	.word	__bss_start
	.word	__bss_end
	.word	__got_start
	.word	__got_end
layout_stack_word:
	.word	__stack_top - layout_stack_word
	.word	__data_end - layout_stack_word
	.word	(__bss_end + 0x103ff8) - layout_stack_word
layout_size_word:
	.word	payload_size_word - layout_size_word
	.size layout_literal_block, . - layout_literal_block

	/* The constants the code uses, for the linker script to check. */
	.global image_kernel_offset, image_work_area_size
	.set	image_kernel_offset, KERNEL_OFFSET
	.set	image_work_area_size, WORK_AREA_SIZE
