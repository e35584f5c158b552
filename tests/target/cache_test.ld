/* The cache test programs: linked at cache_test_base (given on the command
 * line), loaded there by QEMU's ELF loader. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(cache_test_start)
SECTIONS
{
	. = cache_test_base;
	.text : {
		/* The identity map's running code: all of the program's. */
		mmu_on_code_start = .;
		KEEP(*(.text.start))
		*(.text .text.*)
		*(.rodata .rodata.*)
	}
	.data : { *(.data .data.*) }
	.got : { *(.got) *(.got.plt) }
	.bss : {
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(8);
		. += 0x4000;
		cache_test_stack_top = .;
	}
	cache_test_end = .;
	/DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.ARM.attributes) }
}
ASSERT(cache_test_end - cache_test_base < 0x30000, "the test program must stay clear of the page tables it asks for")
ASSERT(mmu_on_code_start >> 20 == build_identity_map >> 20, "the tests expect the running code's sections at build_identity_map's")
