/* Eight bytes of BSS, linked after the image's code into the edge-case
 * image, so that its BSS is 8 bytes more than a multiple of 16. */
	.section .bss.bss_tail, "aw", %nobits
	.balign 8
	.global bss_tail
	.type bss_tail, %object
bss_tail:
	.space	8
	.size bss_tail, 8
