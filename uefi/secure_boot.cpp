#include "uefi/secure_boot.h"

#include "uefi/console.h"
#include "uefi/firmware.h"
#include "uefi/protocols.h"

namespace {

// Every variable read is one byte: a larger one is refused with
// EFI_BUFFER_TOO_SMALL and its byte left as it was.
EFI_STATUS read_variable_byte(const CHAR16* name, const EFI_GUID& vendor, UINT32* attributes,
                              std::uint8_t* value)
{
    UINTN size = 1;
    return firmware_system_table->RuntimeServices->GetVariable(
        const_cast<CHAR16*>(name), guid_argument(vendor), attributes, &size, value);
}

} // namespace

secure_boot_state classify_secure_boot()
{
    // An answer that writes no byte must not read as disabled.
    std::uint8_t secure_boot = 1;
    EFI_STATUS status = read_variable_byte(u"SecureBoot", EFI_GLOBAL_VARIABLE, nullptr, &secure_boot);
    if (status == EFI_NOT_FOUND) {
        return secure_boot_disabled;
    }
    if (status != EFI_SUCCESS) {
        stub_log_print(STUB_LEVEL_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
        return secure_boot_undetermined;
    }

    // An unreadable "SetupMode" leaves 0: not in setup mode.
    std::uint8_t setup_mode = 0;
    read_variable_byte(u"SetupMode", EFI_GLOBAL_VARIABLE, nullptr, &setup_mode);
    if (secure_boot == 0 || setup_mode == 1) {
        return secure_boot_disabled;
    }

    // The shim's validation switched off counts only from its volatile
    // copy, made during this boot; a non-volatile one anyone could leave.
    UINT32 attributes = 0;
    std::uint8_t mok_state = 0;
    status = read_variable_byte(u"MokSBStateRT", mok_vendor_guid, &attributes, &mok_state);
    if (status == EFI_SUCCESS && (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 && mok_state == 1) {
        return secure_boot_disabled;
    }

    stub_log_print(STUB_LEVEL_INFO "UEFI Secure Boot is enabled.\n");
    return secure_boot_enabled;
}
