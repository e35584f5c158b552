#include "uefi/random_seed.h"

#include "uefi/firmware.h"
#include "uefi/protocols.h"

// Only the protocol look-up so far: without EFI_RNG_PROTOCOL no seed is
// published; drawing and publishing one comes with RNG support.
EFI_STATUS install_boot_seed()
{
    void* rng;
    EFI_STATUS status = firmware_system_table->BootServices->LocateProtocol(
        guid_argument(EFI_RNG_PROTOCOL_GUID), nullptr, &rng);
    return status != EFI_SUCCESS ? status : EFI_UNSUPPORTED;
}
