/* The hand-off harness: linked where it runs, in the virt board's RAM below
 * its parameter block, the tree and the kernel range of the tests. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(_start)
SECTIONS
{
	. = 0x40100000;
	.text : {
		*(.text .text.*)
		*(.rodata .rodata.*)
	}
	.data : {
		*(.got .got.plt)
		*(.data .data.*)
	}
	.bss (NOLOAD) : {
		*(.bss .bss.*) *(COMMON)
		. = ALIGN(8);
		. += 0x2000;
		harness_stack_top = .;
	}
	/DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.ARM.attributes) }
}
ASSERT(harness_stack_top <= 0x40180000, "the harness must end below its parameter block")
