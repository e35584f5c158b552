// The Secure Boot state, which decides whether "dtb=" files may be loaded.
#pragma once

#include <cstdint>

enum : std::uint32_t {
    secure_boot_undetermined = 1,
    secure_boot_disabled = 2,
    secure_boot_enabled = 3,
};

// Only secure_boot_disabled lets the entry load a "dtb=" file.
std::uint32_t classify_secure_boot();
