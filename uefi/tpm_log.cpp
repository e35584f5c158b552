#include "uefi/tpm_log.h"

#include "uefi/firmware.h"
#include "uefi/protocols.h"

// Only the protocol look-up so far: without EFI_TCG2_PROTOCOL there is no
// log to copy; the copy itself comes with TPM support.
void save_tpm_event_log()
{
    void* tcg2;
    firmware_system_table->BootServices->LocateProtocol(guid_argument(EFI_TCG2_PROTOCOL_GUID),
                                                        nullptr, &tcg2);
}
