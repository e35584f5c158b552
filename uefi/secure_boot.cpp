#include "uefi/secure_boot.h"

// The state is not read yet: undetermined, so no "dtb=" file is loaded.
// Reading "SecureBoot", "SetupMode" and "MokSBStateRT" comes with "dtb="
// support.
std::uint32_t classify_secure_boot()
{
    return secure_boot_undetermined;
}
