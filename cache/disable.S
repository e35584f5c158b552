/* Turning the MMU (or protection unit) and the data cache off before the
 * kernel jump, by processor family. None of these writes dirty lines
 * back: the caller cleans first.
 *
 * Every slot routine here is entered by a branch from its table slot
 * (r9 = MIDR, r12 = the matched row, lr = the return address of
 * disable_caches' caller) and returns there. They change r0 only besides
 * what the dispatcher changed; no stack, no memory.
 *
 * Only disable_v7 is ARMv7 code; the rest runs on ARMv4 cores.
 */
#include "boot/asm.h"
#include "cache/cache.h"

#define SCTLR_MMU_DCACHE_WBUF 0xd	/* M, C, W */
#define SCTLR_MMU_DCACHE 0x5		/* M, C */

	.arch	armv4

/* disable_caches: MMU or protection unit and data cache off, caches and
 * TLBs invalidated, by the running processor's family.
 * In:      nothing.
 * Changes: r0-r3, r9-r12, lr, flags.
 * Keeps:   r4-r8, sp.
 * Stack:   none. */
func disable_caches, .text.stretch.2_disable
	mov	r3, #CACHE_SLOT_DISABLE
	b	dispatch_cache_op
endfunc disable_caches

/* disable_v4_mpu: protection unit with separate caches. */
func disable_v4_mpu, .text.stretch.2_disable
	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, #SCTLR_MMU_DCACHE_WBUF
	mcr	p15, 0, r0, c1, c0, 0
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mcr	p15, 0, r0, c7, c6, 0		@ invalidate D-cache
	mcr	p15, 0, r0, c7, c5, 0		@ invalidate I-cache
	mov	pc, lr
endfunc disable_v4_mpu

/* disable_v3_mpu: protection unit with a unified cache. */
func disable_v3_mpu, .text.stretch.2_disable
	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, #SCTLR_MMU_DCACHE_WBUF
	mcr	p15, 0, r0, c1, c0, 0
	mov	r0, #0
	mcr	p15, 0, r0, c7, c0, 0		@ invalidate the cache
	mov	pc, lr
endfunc disable_v3_mpu

/* disable_v4_mmu: ARMv4 to ARMv6 MMUs and the FA526. The instruction
 * cache stays as it is. */
func disable_v4_mmu, .text.stretch.2_disable
	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, #SCTLR_MMU_DCACHE_WBUF
	mcr	p15, 0, r0, c1, c0, 0
	mov	r0, #0
	mcr	p15, 0, r0, c7, c7, 0		@ invalidate I- and D-cache
	mcr	p15, 0, r0, c8, c7, 0		@ invalidate TLB
	mov	pc, lr
endfunc disable_v4_mmu

	.arch	armv7-a

/* disable_v7: CPUID-scheme cores. Only M and C change. The CP15 barriers
 * are enabled already: clean_v7, which sets CP15BEN, runs just before
 * this on every road. */
func disable_v7, .text.stretch.2_disable
	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, #SCTLR_MMU_DCACHE
	mcr	p15, 0, r0, c1, c0, 0
	mov	r0, #0
	mcr	p15, 0, r0, c8, c7, 0		@ TLBIALL
	mcr	p15, 0, r0, c7, c5, 6		@ BPIALL
	mcr	p15, 0, r0, c7, c10, 4		@ CP15DSB
	mcr	p15, 0, r0, c7, c5, 4		@ CP15ISB
	mov	pc, lr
endfunc disable_v7

/* The end of the disable routines: the clean routines follow directly. */
	.section .text.stretch.2_disable, "ax", %progbits
	.global cache_disable_end
cache_disable_end:
