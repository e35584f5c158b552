// PCI devices for the simulated firmware: each an EFI_PCI_IO_PROTOCOL on a
// handle of its own, with a 256-byte configuration space behind Pci.Read
// and Pci.Write. GetLocation, Pci.Read and Pci.Write count as the services
// "GetLocation", "Pci.Read" and "Pci.Write" (failures injected there hit
// whichever device is called); each device can also refuse on its own.
// DisconnectController is recorded per handle.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/simfw/simfw.h"
#include "uefi/pci_io.h"

namespace simfw {

struct pci_device {
    std::string name;
    UINTN segment = 0;
    UINTN bus = 0;
    UINTN device = 0;
    UINTN function = 0;
    UINT16 class_code = 0x0200;  // network controller
    UINT16 command = 0x0007;     // I/O, memory, bus master
    // How this device answers, when no failure is injected.
    EFI_STATUS location_answer = EFI_SUCCESS;
    EFI_STATUS class_read_answer = EFI_SUCCESS;
    EFI_STATUS command_read_answer = EFI_SUCCESS;
    EFI_STATUS command_write_answer = EFI_SUCCESS;

    // Filled in by the bus.
    std::array<std::uint8_t, 256> config{};
    EFI_HANDLE handle = nullptr;
    EFI_PCI_IO_PROTOCOL protocol{};
    unsigned disconnects = 0;

    UINT16 config16(UINT32 offset) const;
};

struct pci_bus {
    std::vector<std::unique_ptr<pci_device>> devices;
    // Every call on a device in order: "NAME location", "NAME read OFFSET
    // wWIDTH xCOUNT", "NAME write OFFSET wWIDTH xCOUNT = VALUE", "NAME
    // disconnect" (VALUE of a 16-bit write in hexadecimal, 4 digits).
    std::vector<std::string> log;
};

// A fresh bus on fw (the earlier one goes); records DisconnectController.
pci_bus& install_pci_bus(firmware& fw);

// Adds a device to the bus and installs its protocol on a new handle; the
// configuration space gets the device's class code and command register.
pci_device& add_pci_device(firmware& fw, pci_device device);

}  // namespace simfw
