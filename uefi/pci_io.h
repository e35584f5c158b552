// EFI_PCI_IO_PROTOCOL, as the UEFI standard defines it, and the parts of
// PCI configuration space the stub touches (PCI Local Bus Specification).
#pragma once

#include <cstddef>

#include "uefi/efi.h"

enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
    EfiPciIoWidthUint8,
    EfiPciIoWidthUint16,
    EfiPciIoWidthUint32,
    EfiPciIoWidthUint64,
    EfiPciIoWidthFifoUint8,
    EfiPciIoWidthFifoUint16,
    EfiPciIoWidthFifoUint32,
    EfiPciIoWidthFifoUint64,
    EfiPciIoWidthFillUint8,
    EfiPciIoWidthFillUint16,
    EfiPciIoWidthFillUint32,
    EfiPciIoWidthFillUint64,
    EfiPciIoWidthMaximum
};

struct EFI_PCI_IO_PROTOCOL;

struct EFI_PCI_IO_PROTOCOL_ACCESS {
    EFI_STATUS(EFIAPI* Read)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                             UINT8 BarIndex, UINT64 Offset, UINTN Count, void* Buffer);
    EFI_STATUS(EFIAPI* Write)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                              UINT8 BarIndex, UINT64 Offset, UINTN Count, void* Buffer);
};

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
    EFI_STATUS(EFIAPI* Read)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                             UINT32 Offset, UINTN Count, void* Buffer);
    EFI_STATUS(EFIAPI* Write)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                              UINT32 Offset, UINTN Count, void* Buffer);
};

// The members the stub does not call keep their places as plain slots.
struct EFI_PCI_IO_PROTOCOL {
    void* PollMem;
    void* PollIo;
    EFI_PCI_IO_PROTOCOL_ACCESS Mem;
    EFI_PCI_IO_PROTOCOL_ACCESS Io;
    EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
    void* CopyMem;
    void* Map;
    void* Unmap;
    void* AllocateBuffer;
    void* FreeBuffer;
    void* Flush;
    EFI_STATUS(EFIAPI* GetLocation)(EFI_PCI_IO_PROTOCOL* This, UINTN* SegmentNumber,
                                    UINTN* BusNumber, UINTN* DeviceNumber,
                                    UINTN* FunctionNumber);
    void* Attributes;
    void* GetBarAttributes;
    void* SetBarAttributes;
    alignas(8) UINT64 RomSize;
    void* RomImage;
};

static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 6 * sizeof(void*));
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 14 * sizeof(void*));
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == efi_layout(72, 144));

// Configuration space, each read and written as one 16-bit access.
constexpr UINT32 pci_command_offset = 0x04;
constexpr UINT16 pci_command_bus_master = 1u << 2;
// The upper two bytes of the class code: base class high, sub-class low.
constexpr UINT32 pci_class_offset = 0x0a;
constexpr UINT16 pci_class_vga_display = 0x0300;
constexpr UINT16 pci_class_pci_bridge = 0x0604;
