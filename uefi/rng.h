// EFI_RNG_PROTOCOL, as the UEFI standard defines it.
#pragma once

#include <cstddef>

#include "uefi/efi.h"

// An algorithm is named by a GUID.
using EFI_RNG_ALGORITHM = EFI_GUID;

constexpr EFI_RNG_ALGORITHM EFI_RNG_ALGORITHM_RAW = {
    0xe43176d7, 0xb6e8, 0x4827, {0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61}};

struct EFI_RNG_PROTOCOL {
    EFI_STATUS(EFIAPI* GetInfo)(EFI_RNG_PROTOCOL* This, UINTN* RNGAlgorithmListSize,
                                EFI_RNG_ALGORITHM* RNGAlgorithmList);
    // A NULL algorithm asks for the firmware's default.
    EFI_STATUS(EFIAPI* GetRNG)(EFI_RNG_PROTOCOL* This, EFI_RNG_ALGORITHM* RNGAlgorithm,
                               UINTN RNGValueLength, UINT8* RNGValue);
};

static_assert(offsetof(EFI_RNG_PROTOCOL, GetRNG) == sizeof(void*));
