/* Cleaning the caches, by processor family: what the data cache holds is
 * written back to memory and the instruction cache emptied, so that memory
 * the image wrote through the caches can be executed or handed on.
 *
 * Every slot routine here is entered by a branch from its table slot with
 * r0 = range start, r11 = range end (exclusive, never equal to the start),
 * kernel_addr bit 0 = CACHES_DEFERRED_FLAG, r9 = MIDR, r12 = the matched
 * row, lr = the return address of flush_and_invalidate_caches' caller, and
 * returns there. May change: r0-r3, r9-r12, flags. Keeps: r4-r8, sp (r6
 * carries the move distance across the clean after the self-copy). No
 * stack; clean_v4 reads a block of the image's own code, nothing else is
 * read or written.
 *
 * While the flag is set the image has not turned the data cache on, and
 * the data side is left out.
 *
 * Only clean_v7 is ARMv7 code; the rest runs on ARMv4 cores.
 */
#include "boot/asm.h"
#include "cache/cache.h"

	.arch	armv4

/* flush_and_invalidate_caches: cleans the caches over [r0, r1) by the
 * running processor's family (only the ARMv7 routine walks the range; the
 * others act on whole caches).
 * In:      r0 = start, r1 = end (exclusive, not equal to the start),
 *          kernel_addr bit 0 = CACHES_DEFERRED_FLAG.
 * Changes: r0-r3, r9-r12, lr, flags.
 * Keeps:   r4-r8, sp.
 * Stack:   none. */
func flush_and_invalidate_caches, .text.stretch.3_clean
	mov	r11, r1				@ the dispatcher uses r1 and r2
	mov	r3, #CACHE_SLOT_CLEAN
	b	dispatch_cache_op
endfunc flush_and_invalidate_caches

/* clean_v4_mpu: every line of the data cache by index (64 per segment,
 * 8 segments), each cleaned before it is invalidated. */
func clean_v4_mpu, .text.stretch.3_clean
	tst	kernel_addr, #CACHES_DEFERRED_FLAG
	movne	pc, lr
	mov	r1, #7 << 5			@ segment
1:
	orr	r0, r1, #63 << 26		@ index
2:
	mcr	p15, 0, r0, c7, c14, 2		@ clean and invalidate by index
	subs	r0, r0, #1 << 26
	bcs	2b				@ until index 0 is done
	subs	r1, r1, #1 << 5
	bcs	1b				@ until segment 0 is done
	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0		@ invalidate I-cache
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mov	pc, lr
endfunc clean_v4_mpu

/* clean_v3_mpu: the unified cache is write-through: invalidating it is
 * enough. */
func clean_v3_mpu, .text.stretch.3_clean
	tst	kernel_addr, #CACHES_DEFERRED_FLAG
	movne	pc, lr
	mov	r0, #0
	mcr	p15, 0, r0, c7, c0, 0		@ invalidate the cache
	mov	pc, lr
endfunc clean_v3_mpu

/* clean_v5tej: test, clean and invalidate until the data cache is clean. */
func clean_v5tej, .text.stretch.3_clean
	tst	kernel_addr, #CACHES_DEFERRED_FLAG
	movne	pc, lr
1:
	mrc	p15, 0, r15, c7, c14, 3		@ Z set once all is clean
	bne	1b
	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0		@ invalidate I-cache
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mov	pc, lr
endfunc clean_v5tej

/* clean_v4: no clean operation: dirty lines are evicted by reading one
 * word per line from a block twice the data cache's size. The block starts
 * at this code and lies inside the image, which runs far beyond its 192
 * KiB at most. */
func clean_v4, .text.stretch.3_clean
	tst	kernel_addr, #CACHES_DEFERRED_FLAG
	movne	pc, lr
	mov	r1, #0x10000			@ size without a cache type register
	mov	r2, #32				@ step
	mrc	p15, 0, r3, c0, c0, 1		@ CTR, or MIDR where there is none
	teq	r3, r9
	beq	1f
	mov	r0, r3, lsr #18
	and	r0, r0, #7			@ data-cache size field
	mov	r1, #1024
	mov	r1, r1, lsl r0
	tst	r3, #1 << 14			@ M: one and a half times
	addne	r1, r1, r1, lsr #1
	mov	r0, r3, lsr #12
	and	r0, r0, #3			@ line-length field
	mov	r2, #8
	mov	r2, r2, lsl r0
1:
	adr	r0, clean_v4
	bic	r0, r0, #63
	/* size is a multiple of step: count it down rather than compare
	 * addresses. */
2:
	ldr	r3, [r0], r2
	subs	r1, r1, r2
	bhi	2b
	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0		@ invalidate I-cache
	mcr	p15, 0, r0, c7, c6, 0		@ invalidate D-cache
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mov	pc, lr
endfunc clean_v4

/* clean_fa526: whole-cache operations. */
func clean_fa526, .text.stretch.3_clean
	tst	kernel_addr, #CACHES_DEFERRED_FLAG
	movne	pc, lr
	mov	r0, #0
	mcr	p15, 0, r0, c7, c14, 0		@ clean and invalidate D-cache
	mcr	p15, 0, r0, c7, c5, 0		@ invalidate I-cache
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mov	pc, lr
endfunc clean_fa526

/* clean_v6: whole-cache operations; the instruction side and the barrier
 * whatever the flag. */
func clean_v6, .text.stretch.3_clean
	mov	r0, #0
	tst	kernel_addr, #CACHES_DEFERRED_FLAG
	mcreq	p15, 0, r0, c7, c14, 0		@ clean and invalidate D-cache
	mcr	p15, 0, r0, c7, c5, 0		@ invalidate I-cache
	mcreq	p15, 0, r0, c7, c15, 0		@ clean and invalidate unified
	mcr	p15, 0, r0, c7, c10, 4		@ DSB
	mov	pc, lr
endfunc clean_v6

	.arch	armv7-a

/* clean_v7: the whole data cache where the core offers that, else every
 * line of the smallest line size that holds a byte of [r0, r11), in
 * ascending order. The instruction side and the barriers whatever the
 * flag. */
func clean_v7, .text.stretch.3_clean
	cp15_barriers_on r1, r2		@ whatever the flag
	tst	kernel_addr, #CACHES_DEFERRED_FLAG
	bne	3f
	mrc	p15, 0, r1, c0, c1, 5		@ ID_MMFR1
	tst	r1, #0x000f0000			@ whole-cache operations
	movne	r1, #0
	mcrne	p15, 0, r1, c7, c14, 0		@ clean and invalidate D-cache
	bne	3f
	cmp	r0, r11				@ an empty range: nothing to walk
	beq	3f
	mrc	p15, 0, r1, c0, c0, 1		@ CTR
	mov	r1, r1, lsr #16
	and	r1, r1, #0xf			@ DminLine, log2 of words
	mov	r2, #4
	mov	r2, r2, lsl r1			@ line size
	sub	r1, r2, #1
	bic	r0, r0, r1
	sub	r11, r11, #1
	bic	r11, r11, r1			@ the line of the last byte
	/* Equality ends the walk, so a range that ends at 4 GiB stops after
	 * its last line instead of wrapping. */
2:
	mcr	p15, 0, r0, c7, c14, 1		@ DCCIMVAC
	cmp	r0, r11
	addne	r0, r0, r2
	bne	2b
3:
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ CP15DSB
	mcr	p15, 0, r0, c7, c5, 0		@ ICIALLU
	mcr	p15, 0, r0, c7, c10, 4		@ CP15DSB
	mcr	p15, 0, r0, c7, c5, 4		@ CP15ISB
	mov	pc, lr
endfunc clean_v7

/* The end of the cache routines. The linker fills the gap up to the next
 * 32-byte boundary, where the HYP hand-off vectors follow, with
 * instructions that do nothing (image/image.ld.S). */
	.section .text.stretch.3_clean, "ax", %progbits
	.global cache_routines_end
cache_routines_end:
