/* The processor-family table and the dispatcher that runs the routine of
 * the running processor's row.
 *
 * This is the first code of the stretch that the UEFI hand-off cleans
 * before it turns the caches off (image/image.ld.S keeps the order:
 * dispatcher, table, disable routines, clean routines, kernel jump). The
 * table is found PC-relatively and its slots are branches relative to
 * themselves, so it works wherever the image runs.
 *
 * The dispatcher runs on every processor of the table, so it is ARMv4.
 */
#include "boot/asm.h"
#include "cache/cache.h"

	.arch	armv4

/* dispatch_cache_op: finds the first row whose id_value matches MIDR in
 * the bits of id_mask and jumps into the row's slot at offset r3; the slot
 * returns to the caller of the entry point.
 * In:      r3 = slot offset (CACHE_SLOT_*), lr = the entry point caller's
 *          return address; r0 and r11 for the clean entry.
 * To slot: r9 = MIDR, r12 = the matched row, r3, r0, r11 and lr unchanged.
 * Changes: r1, r2, r9, r12, flags (and whatever the slot routine changes).
 * Keeps:   r0, r3-r8, r10, r11, sp, lr.
 * Stack:   none.
 * The last row matches every processor, so the scan needs no end test. */
func dispatch_cache_op, .text.stretch.1_dispatch
	adr	r12, processor_cache_table
	mrc	p15, 0, r9, c0, c0, 0		@ MIDR
1:
	ldr	r1, [r12, #CACHE_ROW_ID_VALUE]
	ldr	r2, [r12, #CACHE_ROW_ID_MASK]
	eor	r1, r1, r9
	tst	r1, r2
	addeq	pc, r12, r3			@ into the slot, for good
	add	r12, r12, #CACHE_ROW_SIZE
	b	1b
endfunc dispatch_cache_op

/* One row: the MIDR value and mask, then one instruction per operation,
 * executed where it stands. */
.macro cache_row id_value, id_mask, enable, disable, clean
	.word	\id_value, \id_mask
	cache_slot \enable
	cache_slot \disable
	cache_slot \clean
.endm

/* "none" returns at once to the entry point's caller. */
.macro cache_slot routine
	.ifc \routine, none
	mov	pc, lr
	.else
	b	\routine
	.endif
.endm

/* processor_cache_table: 19 rows, first match wins, so the rows for single
 * parts and vendors come before the rows that name whole architectures. */
	.section .text.stretch.1_dispatch, "ax", %progbits
	.balign 4
	.global processor_cache_table
	.type processor_cache_table, %object
processor_cache_table:
	/* ARM, pre-ARM7 ID format: nothing to do. */
	cache_row 0x41000000, 0xff00f000, none, none, none
	/* ARM7 cores up to part 0x71f: no cache control. */
	cache_row 0x41007000, 0xfff8fe00, none, none, none
	/* ARM720T: MMU, nothing to clean. */
	cache_row 0x41807200, 0xffffff00, enable_v4_mmu, disable_v4_mmu, none
	/* ARM74x: protection unit, unified cache. */
	cache_row 0x41007400, 0xff00ff00, enable_v3_mpu, disable_v3_mpu, clean_v3_mpu
	/* ARM94x: protection unit, separate caches. */
	cache_row 0x41009400, 0xff00ff00, enable_v4_mpu, disable_v4_mpu, clean_v4_mpu
	/* ARM926. */
	cache_row 0x41069260, 0xff0ffff0, enable_v4_mmu, disable_v4_mmu, clean_v5tej
	/* Any other ARM7 ID format: nothing to do. */
	cache_row 0x00007000, 0x0000f000, none, none, none
	/* DEC StrongARM SA-110 and SA-1100. */
	cache_row 0x4401a100, 0xffffffe0, enable_v4_mmu, disable_v4_mmu, clean_v4
	/* Intel SA-1110. */
	cache_row 0x6901b110, 0xfffffff0, enable_v4_mmu, disable_v4_mmu, clean_v4
	/* Marvell parts 0x690-0x69f. */
	cache_row 0x56056900, 0xffffff00, enable_v4_mmu, disable_v4_mmu, clean_v4
	/* Marvell variant 1, parts 0x800-0x8ff. */
	cache_row 0x56158000, 0xfffff000, enable_v4_mmu, disable_v4_mmu, clean_v5tej
	/* Other Marvell ARMv5TE. */
	cache_row 0x56050000, 0xff0f0000, enable_v4_mmu, disable_v4_mmu, clean_v5tej
	/* Faraday FA526. */
	cache_row 0x66015261, 0xff01fff1, enable_fa526, disable_v4_mmu, clean_fa526
	/* Any ARMv4T. */
	cache_row 0x00020000, 0x000f0000, enable_v4_mmu, disable_v4_mmu, clean_v4
	/* Any ARMv5TE. */
	cache_row 0x00050000, 0x000f0000, enable_v4_mmu, disable_v4_mmu, clean_v4
	/* Any ARMv5TEJ. */
	cache_row 0x00060000, 0x000f0000, enable_v4_mmu, disable_v4_mmu, clean_v5tej
	/* ARMv6 with the old ID format, parts 0xbxx. */
	cache_row 0x0007b000, 0x000ff000, enable_v6_mmu, disable_v4_mmu, clean_v6
	/* CPUID scheme: ARMv7, and ARMv6 cores that use it. */
	cache_row 0x000f0000, 0x000f0000, enable_v7, disable_v7, clean_v7
	/* Everything else: caches and MMU left alone. */
	cache_row 0x00000000, 0x00000000, none, none, none
	.size processor_cache_table, . - processor_cache_table
processor_cache_table_end:

	/* Never executed: brings disable_caches, which comes next, to a
	 * 32-byte boundary. */
	.balignl 32, 0xe1a00000			@ mov r0, r0

	.if processor_cache_table_end - processor_cache_table != CACHE_ROWS * CACHE_ROW_SIZE
	.error "processor_cache_table must hold CACHE_ROWS rows"
	.endif
