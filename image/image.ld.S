/* The boot image's layout. Linked at 0, so that file offsets, RVAs and link
 * addresses are the same numbers. Run through the C preprocessor. */
#include "image/layout.h"
#include "cache/cache.h"

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(image_first_words)

SECTIONS
{
	. = 0;
	.head : {
		KEEP(*(.head))
		. = HEADER_SIZE;
	}

	.text HEADER_SIZE : {
		/* All of the code lies between these two, and with it all that
		 * may run with the MMU on (the enable routines from the switch
		 * on, the road below them, the unpacker, the decoder and the
		 * run-time division): the identity map makes the two sections
		 * from the running mmu_on_code_start cacheable, and on ARMv7
		 * executable, for it. */
		mmu_on_code_start = .;
		/* boot_entry's first instruction is the first byte of the code;
		 * the road up to boot_continue follows it. */
		KEEP(*(.text.boot_entry))
		KEEP(*(.text.hyp))
		/* The enable routines lie before the stretch that the UEFI
		 * hand-off cleans; the stretch keeps its order. */
		KEEP(*(.text.cache_enable))
		. = ALIGN(32);
		cache_stretch_start = .;
		/* Alignment gaps inside the stretch hold mov r0, r0 (the
		 * pattern is given in file byte order). */
		FILL(0x0000a0e1);
		KEEP(*(SORT_BY_NAME(.text.stretch.*)))
		FILL(0);
		cache_stretch_end = .;
		*(.text .text.*)
		mmu_on_code_end = .;

		. = ALIGN(4);
		extension_table = .;
		LONG(6)
		LONG(KLSZ_TAG)
		LONG(payload_size_word)
		LONG(unpacked_bss_bytes)
		LONG(image_kernel_offset)
		LONG(image_work_area_size)
		LONG(0)

		*(.rodata .rodata.*)
		KEEP(*(.payload))
	}

	. = ALIGN(0x1000);
	.data : {
		__data_start = .;
		/* The slots first; the linker's three reserved words (unused
		 * in a static image) after them, outside the fixed-up range. */
		__got_start = .;
		*(.got)
		__got_end = .;
		*(.got.plt) *(.igot.plt) *(.igot)
		*(.data .data.*)
		. = __data_start + DATA_RAW_SIZE;
	}
	__data_end = .;
	image_file_end = .;

	.bss (NOLOAD) : {
		__bss_start = .;
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(8);
		__bss_end = .;
	}
	__stack_top = __bss_end + STACK_SIZE;
	work_area_start_address = __stack_top;
	work_area_end_address = __stack_top + WORK_AREA_SIZE;

	pe_text_size = __data_start - HEADER_SIZE;
	/* ".data" reaches past the stack to the end of the work area, so that
	 * UEFI firmware allocates the work area with the image: on the UEFI road
	 * it is used after boot services have ended, and it must then hold
	 * nothing that the firmware keeps or the kernel is handed. */
	pe_data_size = ALIGN(work_area_end_address - __data_start, 0x200);
	pe_image_size = __data_start + pe_data_size;

	/DISCARD/ : {
		*(.ARM.exidx*) *(.ARM.extab*)
		*(.init_array*) *(.fini_array*) *(.ctors) *(.dtors)
		*(.comment) *(.note*) *(.ARM.attributes)
	}
}

ASSERT(SIZEOF(.head) == HEADER_SIZE, "the header must end at 0x1000")
ASSERT(image_header_end == 0x140, "the PE headers must end at 0x140")
ASSERT(boot_entry == HEADER_SIZE, "boot_entry must be the code's first byte")
ASSERT(__data_start % 0x1000 == 0, ".data must start on a 4 KiB boundary")
ASSERT(__data_end - __data_start == DATA_RAW_SIZE, ".data must be 0x200 bytes in the file")
ASSERT(__got_start == __data_start, "the GOT must open .data")
ASSERT(__got_end - __got_start == 8 * 4, "the GOT must hold exactly the eight slots of the decompressor")
ASSERT(__bss_start == image_file_end, "BSS must begin at the end of the file")
ASSERT(__bss_start % 8 == 0 && __bss_end % 8 == 0, "BSS must be a multiple of 8")
ASSERT(__stack_top - __bss_end == 0x1000, "the stack must be 4 KiB")
ASSERT(image_kernel_offset == KERNEL_OFFSET, "KLSZ kernel_offset must equal the code's")
ASSERT(image_work_area_size == WORK_AREA_SIZE, "KLSZ work_area_size must equal the code's")
ASSERT(extension_table % 4 == 0, "the extension table must be word aligned")
ASSERT(hyp_handoff_vectors % 32 == 0, "hyp_handoff_vectors must be 32-byte aligned")
ASSERT(hyp_trap_vector_table % 32 == 0, "hyp_trap_vector_table must be 32-byte aligned")
ASSERT(enable_caches < cache_stretch_start, "the enable routines must lie before the cleaned stretch")
ASSERT(disable_caches >= cache_stretch_start && disable_caches < cache_stretch_end, "disable_caches must lie in the stretch")
ASSERT(flush_and_invalidate_caches >= cache_stretch_start && flush_and_invalidate_caches < cache_stretch_end, "the clean must lie in the stretch")
ASSERT(launch_kernel >= cache_stretch_start && launch_kernel < cache_stretch_end, "launch_kernel must lie in the stretch")
ASSERT(dispatch_cache_op == cache_stretch_start, "the stretch must open with dispatch_cache_op")
ASSERT(processor_cache_table > dispatch_cache_op && processor_cache_table - dispatch_cache_op < 64, "processor_cache_table must follow the dispatcher")
ASSERT(disable_caches % 32 == 0, "disable_caches must be 32-byte aligned")
ASSERT(disable_caches >= processor_cache_table + 19 * 20 && disable_caches < processor_cache_table + 19 * 20 + 32, "disable_caches must follow the table's 19 rows and their filler")
ASSERT(flush_and_invalidate_caches == cache_disable_end, "the clean routines must follow the disable routines directly")
ASSERT(hyp_handoff_vectors >= cache_routines_end && hyp_handoff_vectors < cache_routines_end + 32, "hyp_handoff_vectors must follow the clean routines and their filler")
/* Loaded at a multiple of 8, mmu_on_code_start runs at least 8 bytes below
 * the end of its section, so its section and the next hold the next
 * 1 MiB + 8 bytes, wherever the image runs. */
ASSERT(mmu_on_code_start % 8 == 0, "the code that runs with the MMU on must start on an 8-byte boundary")
ASSERT(mmu_on_code_end - mmu_on_code_start <= SECTION_SIZE + 8, "the code that runs with the MMU on must fit in the two sections that the identity map makes cacheable for it")
ASSERT(mmu_switch_block % 32 == 0, "the MMU switch block must start on a 32-byte boundary")
ASSERT(mmu_switch_block - mmu_switch_on == (5 + 5) * 4, "mmu_switch_on must branch over five filler instructions to its block")
ASSERT(uefi_stub_handoff >= cache_stretch_start && handoff_stack_literal < cache_stretch_end, "the UEFI hand-off entry must close the stretch")
