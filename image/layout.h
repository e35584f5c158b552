/* Constants of the image's memory layout, shared by the assembly, the C++
 * code and the linker script (which is run through the C preprocessor). */
#ifndef IMAGE_LAYOUT_H
#define IMAGE_LAYOUT_H

/* Distance from the start of RAM (or from the 2 MiB-aligned base of the
 * region reserved for the kernel) to the kernel address. */
#define KERNEL_OFFSET 0x8000

/* Work area above the stack: the XZ decoder's state blocks come from here. */
#define WORK_AREA_SIZE 0x10000

/* Descending stack directly after BSS. */
#define STACK_SIZE 0x1000

/* The identity page table sits in the 16 KiB below the kernel address. */
#define PAGE_TABLE_SIZE 0x4000

/* Where the code section begins in the file and in memory. */
#define HEADER_SIZE 0x1000

/* The raw size of ".data" in the file. */
#define DATA_RAW_SIZE 0x200

/* Boot-loader header words. */
#define BOOT_IMAGE_SIGNATURE 0x016f2818
#define ENDIAN_MARKER 0x04030201
#define EXTENSION_TABLE_MARKER 0x45454545
#define KLSZ_TAG 0x5a534c4b

/* Processor modes (CPSR bits 4:0). */
#define MODE_USR 0x10
#define MODE_SVC 0x13
#define MODE_HYP 0x1a
#define MODE_MASK 0x1f

/* Bit 0 of the kernel-address register: caches not yet enabled. */
#define CACHES_DEFERRED_FLAG 1

#endif
