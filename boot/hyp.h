/* Hypercalls of the HYP call gate (boot/hyp.S), shared by the gate and the
 * programs that test it. Issued with hvc #0 from SVC mode: code in r0,
 * argument in r1, result in r0. */
#ifndef BOOT_HYP_H
#define BOOT_HYP_H

#define HYPCALL_LOAD_VBAR 0		/* HVBAR := r1; result 0 */
#define HYPCALL_BRANCH 1		/* continue at r1 in HYP mode; no result */
#define HYPCALL_REFUSED 0x0badca11	/* result of any other code */

#endif
