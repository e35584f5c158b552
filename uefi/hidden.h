/* Forced into every translation unit of the UEFI stub: every declaration,
 * not only every definition, is hidden, so the compiler reaches the stub's
 * variables PC-relatively instead of through the GOT, which is not yet fixed
 * up while the stub runs. */
#pragma GCC visibility push(hidden)
