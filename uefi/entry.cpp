// The PE/COFF entry point. The image does not run as a UEFI application
// yet: it declines with EFI_UNSUPPORTED and the firmware goes on.
#include <cstdint>

extern "C" std::uint32_t uefi_image_entry(void*, void*)
{
    return 0x80000003u;
}
