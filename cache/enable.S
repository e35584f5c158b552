/* Turning the caches on, by processor family: one region over all 4 GiB
 * for the protection units, the identity page table and the MMU for the
 * rest. The enable routines lie before the stretch that the UEFI hand-off
 * cleans; nothing on that road runs them with the MMU on.
 *
 * Every slot routine here is entered by a branch from its table slot with
 * r4 = kernel address (flag clear), r9 = MIDR, r12 = the matched row and
 * lr = the return address of enable_caches' caller, and returns there.
 * May change: r0-r3, r6, r9-r12, flags, lr. Keeps: r4, r5, r7, r8, sp.
 * No stack; the only memory written is the page table below the kernel
 * address, with the MMU and the data cache still off.
 *
 * Only enable_v7 is ARMv7 code; the rest runs on ARMv4 cores.
 */
#include "boot/asm.h"
#include "cache/cache.h"

#define SCTLR_M (1 << 0)
#define SCTLR_A (1 << 1)
#define SCTLR_C (1 << 2)
#define SCTLR_W (1 << 3)
#define SCTLR_CP15BEN (1 << 5)
#define SCTLR_I (1 << 12)
#define SCTLR_RR (1 << 14)
#define SCTLR_U (1 << 22)
#define SCTLR_TRE (1 << 28)

/* Protection-unit region 7: base 0, size 2^32, enabled. */
#define REGION_ALL_MEMORY 0x3f
#define REGION_7_BIT 0x80
#define REGION_7_FULL_ACCESS 0xc000

	.arch	armv4

/* enable_caches: caches on by the running processor's family, with the
 * MMU through the identity page table where there is one.
 * In:      kernel_addr = kernel address, bit 0 clear; MMU and data cache
 *          off; the 16 KiB below the kernel address free.
 * Changes: r0-r3, r6, r9-r12, lr, flags.
 * Keeps:   r4, r5, r7, r8, sp.
 * Stack:   none. */
func enable_caches, .text.cache_enable
	mov	r3, #CACHE_SLOT_ENABLE
	b	dispatch_cache_op
endfunc enable_caches

/* enable_v4_mpu: protection unit with separate instruction and data
 * caches. Region 7 covers everything, cacheable and bufferable; regions 0
 * to 6 are left unwritten and get no access, cacheability or buffering. */
func enable_v4_mpu, .text.cache_enable
	mov	r0, #REGION_ALL_MEMORY
	mcr	p15, 0, r0, c6, c7, 0		@ data region 7
	mcr	p15, 0, r0, c6, c7, 1		@ instruction region 7
	mov	r0, #REGION_7_BIT
	mcr	p15, 0, r0, c2, c0, 0		@ data cacheable
	mcr	p15, 0, r0, c2, c0, 1		@ instruction cacheable
	mcr	p15, 0, r0, c3, c0, 0		@ data bufferable
	mov	r0, #REGION_7_FULL_ACCESS
	mcr	p15, 0, r0, c5, c0, 1		@ instruction access
	mcr	p15, 0, r0, c5, c0, 0		@ data access
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mcr	p15, 0, r0, c7, c5, 0		@ invalidate I-cache
	mcr	p15, 0, r0, c7, c6, 0		@ invalidate D-cache
	mrc	p15, 0, r0, c1, c0, 0
	orr	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W | (1 << 5)
	orr	r0, r0, #SCTLR_I
	mcr	p15, 0, r0, c1, c0, 0
	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0		@ invalidate I-cache
	mcr	p15, 0, r0, c7, c6, 0		@ invalidate D-cache
	mov	pc, lr
endfunc enable_v4_mpu

/* enable_v3_mpu: protection unit with one unified cache. */
func enable_v3_mpu, .text.cache_enable
	mov	r0, #REGION_ALL_MEMORY
	mcr	p15, 0, r0, c6, c7, 0		@ region 7
	mov	r0, #REGION_7_BIT
	mcr	p15, 0, r0, c2, c0, 0		@ cacheable
	mcr	p15, 0, r0, c3, c0, 0		@ write buffer
	mov	r0, #REGION_7_FULL_ACCESS
	mcr	p15, 0, r0, c5, c0, 0		@ access permissions
	mov	r0, #0
	mcr	p15, 0, r0, c7, c0, 0		@ invalidate the cache
	mrc	p15, 0, r0, c1, c0, 0
	orr	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
	mcr	p15, 0, r0, c1, c0, 0
	mov	r0, #0
	mcr	p15, 0, r0, c7, c0, 0		@ invalidate the cache
	mov	pc, lr
endfunc enable_v3_mpu

/* enable_v6_mmu: ARMv6 with the old ID format. Alignment checks off and
 * the ARMv6 unaligned-access model on, then as ARMv4 and ARMv5. */
func enable_v6_mmu, .text.cache_enable
	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #SCTLR_U
	mcr	p15, 0, r0, c1, c0, 0
	b	enable_v4_mmu
endfunc enable_v6_mmu

/* enable_v4_mmu: ARMv4 and ARMv5 MMU (and the tail of enable_v6_mmu). */
func enable_v4_mmu, .text.cache_enable
	mov	r12, lr
	mov	r6, #SECTION_CACHEABLE_V4
	bl	build_identity_map		@ r3 = table
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mcr	p15, 0, r0, c8, c7, 0		@ invalidate TLB
	mrc	p15, 0, r0, c1, c0, 0
	orr	r0, r0, #SCTLR_I | SCTLR_RR
	orr	r0, r0, #(1 << 4) | (1 << 5)
	bl	mmu_switch_on
	mov	r0, #0
	mcr	p15, 0, r0, c8, c7, 0		@ invalidate TLB
	mov	pc, r12
endfunc enable_v4_mmu

/* enable_fa526: the FA526's MMU. */
func enable_fa526, .text.cache_enable
	mov	r12, lr
	mov	r6, #SECTION_CACHEABLE_V4
	bl	build_identity_map		@ r3 = table
	mov	r0, #0
	mcr	p15, 0, r0, c7, c7, 0		@ invalidate I- and D-cache
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mcr	p15, 0, r0, c8, c7, 0		@ invalidate TLB
	mrc	p15, 0, r0, c1, c0, 0
	orr	r0, r0, #SCTLR_I
	bl	mmu_switch_on
	mov	r0, #0
	mcr	p15, 0, r0, c8, c7, 0		@ invalidate TLB
	mov	pc, r12
endfunc enable_fa526

	.arch	armv7-a

/* enable_v7: CPUID-scheme cores. The caches come on in any case; the MMU
 * only where ID_MMFR0 reports a VMSA, and only then is the table written
 * and are the translation registers touched. */
func enable_v7, .text.cache_enable
	cp15_barriers_on r0, r1		@ before any CP15 barrier
	mov	r12, lr
	mrc	p15, 0, r11, c0, c1, 4		@ ID_MMFR0
	ands	r11, r11, #0xf			@ VMSA support
	movne	r6, #SECTION_CACHEABLE_V7
	blne	build_identity_map		@ r3 = table; keeps r11
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ CP15DSB
	cmp	r11, #0
	mcrne	p15, 0, r0, c8, c7, 0		@ TLBIALL

	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, #SCTLR_TRE
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #SCTLR_I | SCTLR_RR
	orr	r0, r0, #SCTLR_C | SCTLR_W | (1 << 4) | SCTLR_CP15BEN
	orr	r0, r0, #SCTLR_U
	cmp	r11, #0
	beq	2f
	orr	r0, r0, #SCTLR_M
	/* Short descriptors, walks through TTBR0 allowed, TTBR0 for all of
	 * the address space; domain 0 is a client, so the entries' AP bits
	 * apply, and domains 1 to 15 are managers. */
	mrc	p15, 0, r1, c2, c0, 2		@ TTBCR
	bic	r1, r1, #0x80000000		@ EAE
	bic	r1, r1, #0x17			@ PD0, N
	mcr	p15, 0, r3, c2, c0, 0		@ TTBR0 = the table alone
	mvn	r2, #2
	mcr	p15, 0, r2, c3, c0, 0		@ DACR = 0xfffffffd
	mcr	p15, 0, r1, c2, c0, 2		@ TTBCR
2:
	mov	r1, #0
	mcr	p15, 0, r1, c7, c5, 4		@ CP15ISB
	mcr	p15, 0, r0, c1, c0, 0
	mrc	p15, 0, r0, c1, c0, 0
	mcr	p15, 0, r1, c7, c5, 4		@ CP15ISB
	mov	pc, r12
endfunc enable_v7

	.arch	armv4

/* build_identity_map: writes the identity page table: 4096 one-to-one
 * sections in the 16 KiB below the kernel address, the 256 MiB window at
 * or above the table's 256 KiB boundary cacheable with the caller's
 * attributes, every other section uncached, and then the two sections from
 * the running address of mmu_on_code_start cacheable too, so that the code
 * stays executable and cached wherever the image runs. They are counted
 * from the lowest code that runs with the MMU on, not from this routine:
 * the road that called enable_caches lies below it and goes on once the
 * MMU is on. The linker script keeps all of that code within the two.
 * In:      kernel_addr = kernel address, r6 = cacheable attribute bits
 *          (SECTION_CACHEABLE_V4 or SECTION_CACHEABLE_V7); called with BL.
 * Out:     r3 = table address T.
 * Changes: r0-r2, r9, r10, flags.
 * Keeps:   r4-r8, r11, r12, sp.
 * Stack:   none.
 * The window is worked out in section numbers, so no sum can wrap: a
 * window that would reach past 4 GiB ends at the top of the address space
 * instead. */
func build_identity_map, .text.cache_enable
	sub	r3, kernel_addr, #PAGE_TABLE_SIZE
	mov	r3, r3, lsr #14
	mov	r3, r3, lsl #14			@ T: 16 KiB aligned, below the kernel
	mov	r9, r3, lsr #18			@ W = T's 256 KiB boundary, in 256 KiB
	add	r9, r9, #3
	mov	r9, r9, lsr #2			@ first window section, 0 to 4096
	mov	r10, r3
	mov	r0, #0				@ section number
1:
	sub	r1, r0, r9
	cmp	r1, #CACHEABLE_WINDOW_SECTIONS	@ unsigned: below the window wraps
	movlo	r2, r6
	movhs	r2, #SECTION_UNCACHED
	orr	r2, r2, #SECTION_BASE_BITS & 0xf00
	orr	r2, r2, #SECTION_BASE_BITS & 0x0ff
	orr	r2, r2, r0, lsl #20
	str	r2, [r10], #4
	add	r0, r0, #1
	cmp	r0, #4096
	blo	1b

	/* The running code's two sections. The second does not exist when the
	 * code runs in the last megabyte, and nothing past the table may be
	 * written. */
	adr_far	r0, mmu_on_code_start
	mov	r0, r0, lsr #20
	orr	r2, r6, #SECTION_BASE_BITS & 0xf00
	orr	r2, r2, #SECTION_BASE_BITS & 0x0ff
	orr	r1, r2, r0, lsl #20
	str	r1, [r3, r0, lsl #2]
	add	r0, r0, #1
	cmp	r0, #4096
	orrlo	r1, r2, r0, lsl #20
	strlo	r1, [r3, r0, lsl #2]
	mov	pc, lr
endfunc build_identity_map

/* mmu_switch_on: loads the translation base and the domains and turns the
 * MMU on.
 * In:      r0 = the control-register value the caller prepared, r3 = T;
 *          called with BL.
 * Out:     r0 = SCTLR as read back, with M, C and W set.
 * Changes: r0, r1.
 * Keeps:   everything else; no stack.
 * The write, the read-back and the return share one 32-byte block, and
 * the return depends on the value read, so nothing runs past the switch
 * before it has taken effect. The routine starts 24 bytes past a 32-byte
 * boundary, so that its five instructions and the five fillers that the
 * branch skips end on the next one. */
	.section .text.cache_enable, "ax", %progbits
	.balignl 32, 0xe1a00000			@ mov r0, r0
	.rept	6
	mov	r0, r0
	.endr
func mmu_switch_on, .text.cache_enable
	orr	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
	mcr	p15, 0, r3, c2, c0, 0		@ TTBR0 = the table alone
	mvn	r1, #0
	mcr	p15, 0, r1, c3, c0, 0		@ DACR: every domain a manager
	b	mmu_switch_block
	.rept	5
	mov	r0, r0
	.endr
	.global mmu_switch_block
mmu_switch_block:
	mcr	p15, 0, r0, c1, c0, 0
	mrc	p15, 0, r0, c1, c0, 0
	sub	pc, lr, r0, lsr #32		@ lr itself, once r0 has arrived
endfunc mmu_switch_on
