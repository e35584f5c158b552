OUTPUT_FORMAT("elf32-littlearm")
ENTRY(chainload_start)
SECTIONS
{
	. = 0;
	.text : { KEEP(*(.text.start)) }
	/DISCARD/ : { *(.ARM.attributes) *(.comment) }
}
ASSERT(chainload_params == 0x100, "the parameters must stand at 0x100")
