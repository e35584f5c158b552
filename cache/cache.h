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

/* Sections of the cacheable window above the table's 256 KiB boundary. */
#define CACHEABLE_WINDOW_SECTIONS 256

#endif
