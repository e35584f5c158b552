OUTPUT_FORMAT("elf32-littlearm")
ENTRY(chainload_start)
SECTIONS
{
	. = 0;
	.text : { KEEP(*(.text.start)) }
	/DISCARD/ : { *(.ARM.attributes) *(.comment) }
}
ASSERT(chainload_params == 0x200, "the parameters must stand at 0x200")
