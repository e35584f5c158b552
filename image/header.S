/* The first 0x1000 bytes of the file: the words that a boot loader enters
 * at byte 0 and reads, which are also the DOS stub and PE/COFF headers that
 * UEFI firmware reads. Every size and offset comes from the linker script. */
#include "image/layout.h"

	.section .head, "ax", %progbits
	.arm
	.global image_first_words
image_first_words:
	.word	0xe2255a4d			@ eor r5, r5, #0x4d000: "MZ"
	.word	0xe2255a4d			@ the same again: r5 unchanged
	.rept	6
	mov	r0, r0
	.endr
	b	boot_entry
	.word	BOOT_IMAGE_SIGNATURE		@ boot_image_signature
	.word	0				@ run_address: anywhere
	.word	image_file_end
	.word	ENDIAN_MARKER
	.word	EXTENSION_TABLE_MARKER
	.word	extension_table		@ extension_table_offset
	.word	pe_header - image_first_words	@ e_lfanew

pe_header:
	.ascii	"PE\0\0"
	.hword	0x01c2				@ Machine: 32-bit ARM
	.hword	2				@ NumberOfSections
	.word	0				@ TimeDateStamp
	.word	0				@ PointerToSymbolTable
	.word	0				@ NumberOfSymbols
	.hword	optional_header_end - optional_header
	.hword	0x0306				@ executable, 32-bit, stripped

optional_header:
	.hword	0x010b				@ PE32
	.byte	0x02, 0x14			@ linker version
	.word	pe_text_size			@ SizeOfCode
	.word	pe_data_size			@ SizeOfInitializedData
	.word	0				@ SizeOfUninitializedData
	.word	uefi_image_entry		@ AddressOfEntryPoint
	.word	HEADER_SIZE			@ BaseOfCode
	.word	__data_start			@ BaseOfData
	.word	0				@ ImageBase
	.word	0x1000				@ SectionAlignment
	.word	0x200				@ FileAlignment
	.hword	0, 0				@ operating system version
	.hword	1, 0				@ image version
	.hword	0, 0				@ subsystem version
	.word	0				@ Win32VersionValue
	.word	pe_image_size			@ SizeOfImage
	.word	HEADER_SIZE			@ SizeOfHeaders
	.word	0				@ CheckSum
	.hword	10				@ Subsystem: EFI application
	.hword	0				@ DllCharacteristics
	.word	0, 0, 0, 0			@ stack and heap reserve, commit
	.word	0				@ LoaderFlags
	.word	6				@ NumberOfRvaAndSizes
	.fill	6 * 2, 4, 0			@ no exports, imports, relocations...
optional_header_end:

	.ascii	".text\0\0\0"
	.word	pe_text_size			@ VirtualSize
	.word	HEADER_SIZE			@ VirtualAddress
	.word	pe_text_size			@ SizeOfRawData
	.word	HEADER_SIZE			@ PointerToRawData
	.word	0, 0				@ relocations, line numbers
	.hword	0, 0
	.word	0x60000020			@ code, execute, read

	.ascii	".data\0\0\0"
	.word	pe_data_size			@ VirtualSize
	.word	__data_start			@ VirtualAddress
	.word	DATA_RAW_SIZE			@ SizeOfRawData
	.word	__data_start			@ PointerToRawData
	.word	0, 0
	.hword	0, 0
	.word	0xc0000040			@ initialised data, read, write

	.word	0xe320f000, 0xe320f000		@ nop, nop
	.global image_header_end
image_header_end:
