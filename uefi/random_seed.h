// The random seed handed to the kernel.
#pragma once

#include "uefi/efi.h"

// Publishes a seed from EFI_RNG_PROTOCOL as a configuration table for the
// kernel; the entry does not look at the result.
EFI_STATUS install_boot_seed();
