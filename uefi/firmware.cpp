#include "uefi/firmware.h"

// Zero-initialised, so it lives in BSS, which the firmware clears when it
// loads the image (up to SizeOfImage), before the entry stores the table.
EFI_SYSTEM_TABLE* firmware_system_table;
