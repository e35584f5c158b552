/* The test kernel: position independent, linked at 0, one loadable block
 * that the CRC covers whole. It writes nothing of itself. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(test_kernel_start)
SECTIONS
{
	. = 0;
	.text : {
		KEEP(*(.text.start))
		*(.text .text.*)
		*(.rodata .rodata.*)
		*(.data .data.*)
	}
	.bss : { *(.bss .bss.*) *(COMMON) }
	.got : { *(.got) *(.got.plt) }
	/DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.ARM.attributes) }
}
ASSERT(test_kernel_start == 0, "the kernel must start at its first byte")
ASSERT(SIZEOF(.bss) == 0, "the test kernel may not have BSS")
ASSERT(SIZEOF(.got) == 0, "the test kernel may not use a GOT")
