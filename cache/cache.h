/* The layout of processor_cache_table and the constants of the identity
 * page table, shared by the cache routines and their tests. */
#ifndef CACHE_CACHE_H
#define CACHE_CACHE_H

/* A row: id_value, id_mask, then the three slots, one instruction each. */
#define CACHE_ROW_ID_VALUE 0
#define CACHE_ROW_ID_MASK 4
#define CACHE_SLOT_ENABLE 8
#define CACHE_SLOT_DISABLE 12
#define CACHE_SLOT_CLEAN 16
#define CACHE_ROW_SIZE 20
#define CACHE_ROWS 19

/* First-level section entries of the identity page table: AP = 0b11 (read
 * and write at every level), domain 0, then the attribute bits 4:2 and
 * 0b10 for a section. Bit 4 is set in every entry for the pre-ARMv7
 * families (it must be one there); on ARMv7 it is XN, so only the
 * cacheable sections are executable. */
#define SECTION_BASE_BITS 0xc02
#define SECTION_UNCACHED 0x10
#define SECTION_CACHEABLE_V4 0x1e	/* bit 4, C, B, section */
#define SECTION_CACHEABLE_V7 0x0e	/* C, B, section */

/* A first-level section: 1 MiB. */
#define SECTION_SIZE 0x100000

/* Sections of the cacheable window above the table's 256 KiB boundary. */
#define CACHEABLE_WINDOW_SECTIONS 256

#ifdef __ASSEMBLER__
/* cp15_barriers_on tmp1, tmp2: sets SCTLR.CP15BEN when it is clear, so that
 * the CP15 barrier operations may be used, and synchronises the change.
 * The ISB instruction is used only where ID_ISAR4 reports barrier
 * instructions: ARMv6 cores of the CPUID scheme have none, and there the
 * CP15 prefetch flush, always available on them, does the same. Cores on
 * which the bit already reads as one skip all of it. */
.macro cp15_barriers_on tmp1, tmp2
	mrc	p15, 0, \tmp1, c1, c0, 0	@ SCTLR
	tst	\tmp1, #1 << 5			@ CP15BEN
	bne	8803f
	orr	\tmp1, \tmp1, #1 << 5
	mcr	p15, 0, \tmp1, c1, c0, 0
	mrc	p15, 0, \tmp2, c0, c2, 4	@ ID_ISAR4
	tst	\tmp2, #0x000f0000		@ barrier instructions
	beq	8802f
	isb
	b	8803f
8802:
	mov	\tmp2, #0
	mcr	p15, 0, \tmp2, c7, c5, 4	@ prefetch flush
8803:
.endm
#endif

#endif
