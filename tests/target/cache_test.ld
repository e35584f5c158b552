/* The cache test programs: linked at cache_test_base (given on the command
 * line), loaded there by QEMU's ELF loader. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(cache_test_start)
SECTIONS
{
	. = cache_test_base;
	.text : {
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
