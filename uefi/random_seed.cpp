/*
 * Builds the seed table for the kernel from firmware random bytes and any seed an earlier boot
 * stage published, and offers plain random reads as well. Both entry points look up the RNG
 * protocol through the boot services, so they must run before those end. The new table is filled
 * completely before it is installed, and the earlier one is wiped and freed only afterwards, so a
 * failure on the way leaves the earlier seed in place.
 */
#include "uefi/random_seed.h"

#include "lib/string/string.h"
#include "uefi/console.h"
#include "uefi/firmware.h"
#include "uefi/memory.h"
#include "uefi/protocols.h"
#include "uefi/rng.h"

namespace {

// Seed bytes are cleared before their memory goes back to the firmware;
// the volatile stores keep the compiler from dropping a write that nothing
// reads afterwards.
void wipe(void* bytes, std::uint32_t count)
{
    volatile std::uint8_t* p = static_cast<volatile std::uint8_t*>(bytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        p[i] = 0;
    }
}

// Assembles the word from single bytes, so p may have any alignment.
std::uint32_t read_le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Asks for raw entropy first and falls back to the default algorithm only on EFI_UNSUPPORTED; any
// other failure goes straight back to the caller.
EFI_STATUS fresh_seed(EFI_RNG_PROTOCOL* rng, std::uint8_t* seed)
{
    EFI_STATUS status =
        rng->GetRNG(rng, guid_argument(EFI_RNG_ALGORITHM_RAW), fresh_seed_bytes, seed);
    if (status == EFI_UNSUPPORTED) {
        status = rng->GetRNG(rng, nullptr, fresh_seed_bytes, seed);
    }
    return status;
}

} // namespace

EFI_STATUS rng_read_bytes(UINTN bytes, std::uint8_t* buffer)
{
    void* interface;
    EFI_STATUS status = firmware_system_table->BootServices->LocateProtocol(
        guid_argument(EFI_RNG_PROTOCOL_GUID), nullptr, &interface);
    if (status != EFI_SUCCESS) {
        return status;
    }
    auto* rng = static_cast<EFI_RNG_PROTOCOL*>(interface);
    return rng->GetRNG(rng, nullptr, bytes, buffer);
}

EFI_STATUS install_boot_seed()
{
    EFI_BOOT_SERVICES* boot = firmware_system_table->BootServices;
    void* interface;
    EFI_STATUS status =
        boot->LocateProtocol(guid_argument(EFI_RNG_PROTOCOL_GUID), nullptr, &interface);
    if (status != EFI_SUCCESS) {
        return status;
    }
    auto* rng = static_cast<EFI_RNG_PROTOCOL*>(interface);

    auto* older = static_cast<std::uint8_t*>(vendor_table_by_guid(boot_seed_config_guid));
    std::uint32_t carried = 0;
    if (older != nullptr) {
        std::uint32_t length = read_le32(older);
        // The length comes from memory another stage wrote, so it is bounded before it enters the
        // size sums below.
        if (length <= carried_seed_limit) {
            carried = length;
        }
    }

    // A carried seed of 64 bytes gives total 96 and a table of 100 bytes; without one they are 32
    // and 36.
    const std::uint32_t total = fresh_seed_bytes + carried;
    const std::uint32_t table_bytes = seed_header_bytes + total;
    void* pool;
    status = boot->AllocatePool(EfiACPIReclaimMemory, table_bytes, &pool);
    if (status != EFI_SUCCESS) {
        stub_log_print(STUB_LEVEL_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
    } else {
        auto* table = static_cast<std::uint8_t*>(pool);
        status = fresh_seed(rng, table + seed_header_bytes);
        if (status == EFI_SUCCESS) {
            // The table is pool memory, so the length word is aligned.
            *reinterpret_cast<std::uint32_t*>(table) = total;
            if (carried != 0) {
                memcpy(table + seed_header_bytes + fresh_seed_bytes, older + seed_header_bytes,
                       carried);
            }
            // Takes the older table's place under the GUID.
            status = boot->InstallConfigurationTable(guid_argument(boot_seed_config_guid), table);
        }
        // Covers both the random read and the installation, since the latter runs only if the
        // former succeeded.
        if (status == EFI_SUCCESS) {
            if (carried != 0) {
                wipe(older + seed_header_bytes, carried);
                boot->FreePool(older);
            }
            return EFI_SUCCESS;
        }
        // The block may already hold fresh bytes and a copy of the earlier seed, so all of it is
        // cleared.
        wipe(table, table_bytes);
        boot->FreePool(table);
        stub_log_print(STUB_LEVEL_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\n");
    }
    if (older != nullptr) {
        stub_log_print(STUB_LEVEL_WARNING "WARNING: Retaining bootloader-supplied seed only");
    }
    return status;
}
