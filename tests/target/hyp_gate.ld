/* The HYP call gate's test programs: linked where they run, in the virt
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
	.bss (NOLOAD) : { *(.bss .bss.*) *(COMMON) }
	/DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.ARM.attributes) }
}
