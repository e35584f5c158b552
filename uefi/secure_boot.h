// The Secure Boot state, which decides whether "dtb=" files may be loaded.
#pragma once

#include <cstdint>

#include "uefi/efi.h"

enum secure_boot_state : std::uint32_t {
    secure_boot_undetermined = 1,
    secure_boot_disabled = 2,
    secure_boot_enabled = 3,
};

// The shim's vendor GUID, under which "MokSBStateRT" lives.
constexpr EFI_GUID mok_vendor_guid = {
    0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};

// Reads "SecureBoot", "SetupMode" and "MokSBStateRT" through GetVariable.
// Only secure_boot_disabled lets the entry load a "dtb=" file; a
// "SecureBoot" that cannot be read (other than absent) is undetermined.
secure_boot_state classify_secure_boot();
