// The one way into the firmware: the system table the entry was handed.
#pragma once

#include "uefi/efi.h"

// Stored by the entry before anything else runs; every service, protocol
// and table the stub uses is reached through it.
extern EFI_SYSTEM_TABLE* firmware_system_table;
