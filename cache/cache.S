/* Cache entry points. */
#include "boot/asm.h"

/* enable_caches: r4 = kernel address (flag clear). Changes r0-r3, r6,
 * r9-r12, lr, flags; keeps r4, r5, r7, r8, sp; no stack. */
func enable_caches, .text.cache_enable
	mov	pc, lr
endfunc enable_caches

/* disable_caches: changes r0-r3, r9-r12, lr, flags; keeps r4-r8, sp. */
func disable_caches, .text.stretch.2_disable
	mov	pc, lr
endfunc disable_caches

/* flush_and_invalidate_caches: r0 = start, r1 = end (exclusive), r4 bit 0 =
 * flag. Changes r0-r3, r9-r12, lr, flags; keeps r4-r8, sp. */
func flush_and_invalidate_caches, .text.stretch.3_clean
	mov	pc, lr
endfunc flush_and_invalidate_caches
