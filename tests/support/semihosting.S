/* Semihosting calls through SVC #0x123456 in ARM state. QEMU answers them
 * before the exception is taken, so they work in SVC and HYP mode alike
 * and change no banked register. */
#include "boot/asm.h"

#define SYS_WRITEC 0x03
#define SYS_WRITE0 0x04
#define SYS_EXIT 0x18
#define ADP_STOPPED_APPLICATION_EXIT 0x20026
#define ADP_STOPPED_RUN_TIME_ERROR 0x20023

/* semihost_write0: r0 = NUL-terminated text. Changes r0-r3. */
func semihost_write0
	mov	r1, r0
	mov	r0, #SYS_WRITE0
	svc	#0x123456
	mov	pc, lr
endfunc semihost_write0

/* semihost_writec: r0 = character. Changes r0-r3; uses 4 bytes of stack. */
func semihost_writec
	strb	r0, [sp, #-4]!
	mov	r1, sp
	mov	r0, #SYS_WRITEC
	svc	#0x123456
	add	sp, sp, #4
	mov	pc, lr
endfunc semihost_writec

/* semihost_exit: r0 = status (0: success). Never returns. */
func semihost_exit
	cmp	r0, #0
	ldreq	r1, =ADP_STOPPED_APPLICATION_EXIT
	ldrne	r1, =ADP_STOPPED_RUN_TIME_ERROR
	mov	r0, #SYS_EXIT
	svc	#0x123456
	b	.
endfunc semihost_exit
