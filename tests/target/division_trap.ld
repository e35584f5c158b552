/* The division trap's test program: linked where it runs, in the virt
 * board's RAM above the device tree QEMU places at its start. */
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
		. += 0x1000;
		division_trap_stack_top = .;
	}
	/DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.ARM.attributes) }
}
