// The TPM event log handed to the kernel.
#pragma once

// Copies the firmware's TPM event log into a configuration table for the
// kernel when the firmware offers EFI_TCG2_PROTOCOL; the boot goes on
// whatever happens.
void save_tpm_event_log();
