/*
 * Simulates PCI devices as protocol structures whose configuration calls work on a byte array. A
 * bus must be installed before a device is added. Each protocol call then finds its device by the
 * protocol's address and keeps one order: log entry, injected failure, argument check, the
 * device's own refusal, and last the data. The single static bus owns the devices and the log, so
 * installing a new one ends the references a test holds into the old one.
 */
#include "tests/simfw/pci_io.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/simfw/simfw_state.h"
#include "uefi/protocols.h"

namespace simfw {

namespace {

std::unique_ptr<pci_bus> the_bus;

// Matches by the address of the protocol member, which stays fixed because each device sits behind
// a unique_ptr and does not move when the vector grows. A pointer that matches no device ends the
// process.
pci_device& device_of(EFI_PCI_IO_PROTOCOL* self)
{
    if (the_bus) {
        for (auto& device : the_bus->devices) {
            if (&device->protocol == self) {
                return *device;
            }
        }
    }
    std::fprintf(stderr, "simfw: EFI_PCI_IO_PROTOCOL call on no device\n");
    std::abort();
}

std::string hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xffff);
    return text;
}

EFI_STATUS EFIAPI get_location(EFI_PCI_IO_PROTOCOL* self, UINTN* segment, UINTN* bus,
                               UINTN* device, UINTN* function)
{
    pci_device& d = device_of(self);
    the_bus->log.push_back(d.name + " location");
    if (std::optional<EFI_STATUS> answer = current().enter("GetLocation")) {
        return *answer;
    }
    if (segment == nullptr || bus == nullptr || device == nullptr || function == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    if (d.location_answer != EFI_SUCCESS) {
        return d.location_answer;
    }
    *segment = d.segment;
    *bus = d.bus;
    *device = d.device;
    *function = d.function;
    return EFI_SUCCESS;
}

// The bytes an access of width and count covers, or 0 for a width the
// simulation does not take.
std::size_t access_bytes(EFI_PCI_IO_PROTOCOL_WIDTH width, UINTN count)
{
    if (width > EfiPciIoWidthUint64) {
        return 0;
    }
    // The width is the exponent of the element size: width 2 with count 3 gives 4 * 3 = 12 bytes.
    // A count of 0 gives 0, which the callers refuse just as they refuse a width that is not
    // taken.
    return (std::size_t(1) << width) * count;
}

// Only the exact starting offset selects an answer: a read that begins at 0 and runs over the
// command register gets EFI_SUCCESS here. A write at the class offset has no answer of its own.
EFI_STATUS answer_for(const pci_device& d, UINT32 offset, bool write)
{
    if (offset == pci_command_offset) {
        return write ? d.command_write_answer : d.command_read_answer;
    }
    if (offset == pci_class_offset && !write) {
        return d.class_read_answer;
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI config_read(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width,
                              UINT32 offset, UINTN count, void* buffer)
{
    pci_device& d = device_of(self);
    the_bus->log.push_back(d.name + " read " + hex(offset) + " w" + std::to_string(width) +
                           " x" + std::to_string(count));
    if (std::optional<EFI_STATUS> answer = current().enter("Pci.Read")) {
        return *answer;
    }
    std::size_t bytes = access_bytes(width, count);
    // An access may end exactly with the last byte: 2 bytes at offset 254 pass, at offset 255 they
    // are refused.
    if (buffer == nullptr || bytes == 0 || offset + bytes > d.config.size()) {
        return EFI_INVALID_PARAMETER;
    }
    if (EFI_STATUS status = answer_for(d, offset, false); status != EFI_SUCCESS) {
        return status;
    }
    std::memcpy(buffer, d.config.data() + offset, bytes);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI config_write(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width,
                               UINT32 offset, UINTN count, void* buffer)
{
    pci_device& d = device_of(self);
    std::string entry = d.name + " write " + hex(offset) + " w" + std::to_string(width) + " x" +
                        std::to_string(count);
    // Only the first element is shown, whatever the count. The entry is logged before the checks
    // below, so the value of a refused write can be read in the log too.
    if (buffer != nullptr && width == EfiPciIoWidthUint16) {
        UINT16 value;
        std::memcpy(&value, buffer, 2);
        entry += " = " + hex4(value);
    }
    the_bus->log.push_back(entry);
    if (std::optional<EFI_STATUS> answer = current().enter("Pci.Write")) {
        return *answer;
    }
    std::size_t bytes = access_bytes(width, count);
    if (buffer == nullptr || bytes == 0 || offset + bytes > d.config.size()) {
        return EFI_INVALID_PARAMETER;
    }
    if (EFI_STATUS status = answer_for(d, offset, true); status != EFI_SUCCESS) {
        return status;
    }
    std::memcpy(d.config.data() + offset, buffer, bytes);
    return EFI_SUCCESS;
}

// The recording comes before the injected failure, so disconnects counts attempts, failed ones
// included. A handle that belongs to no device is logged by its number and answered like the
// others.
EFI_STATUS EFIAPI disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver,
                                        EFI_HANDLE child)
{
    std::string who = "handle " + hex(std::uintptr_t(controller));
    if (the_bus) {
        for (auto& device : the_bus->devices) {
            if (device->handle == controller) {
                who = device->name;
                ++device->disconnects;
            }
        }
        std::string entry = who + " disconnect";
        if (driver != nullptr || child != nullptr) {
            entry += " (driver or child named)";
        }
        the_bus->log.push_back(entry);
    }
    if (std::optional<EFI_STATUS> answer = current().enter("DisconnectController")) {
        return *answer;
    }
    return EFI_SUCCESS;
}

void store16(std::array<std::uint8_t, 256>& config, UINT32 offset, UINT16 value)
{
    config[offset] = std::uint8_t(value);
    config[offset + 1] = std::uint8_t(value >> 8);
}

}  // namespace

UINT16 pci_device::config16(UINT32 offset) const
{
    // Low byte first, as store16 lays it down: the bytes 0xf4 and 0x1a give 0x1af4. The offset can
    // be 254 at most.
    return UINT16(config[offset] | config[offset + 1] << 8);
}

pci_bus& install_pci_bus(firmware& fw)
{
    firmware::register_service("GetLocation");
    firmware::register_service("Pci.Read");
    firmware::register_service("Pci.Write");
    the_bus = std::make_unique<pci_bus>();
    fw.boot().DisconnectController = disconnect_controller;
    // The boot services table has just changed, so its header checksum must be computed again.
    fw.inner().update_crc();
    return *the_bus;
}

pci_device& add_pci_device(firmware& fw, pci_device device)
{
    if (!the_bus) {
        std::fprintf(stderr, "simfw: a PCI device added with no bus\n");
        std::abort();
    }
    // The device moves to the heap before the address of its protocol is taken, since the firmware
    // keeps that pointer.
    auto owned = std::make_unique<pci_device>(std::move(device));
    pci_device& d = *owned;
    store16(d.config, 0x00, 0x1af4);  // vendor
    // The two fields are copied into config once. A later change to command or class_code does not
    // show in reads, and a write by the program changes config alone.
    store16(d.config, pci_command_offset, d.command);
    store16(d.config, pci_class_offset, d.class_code);
    d.protocol.Pci.Read = config_read;
    d.protocol.Pci.Write = config_write;
    d.protocol.GetLocation = get_location;
    the_bus->devices.push_back(std::move(owned));
    d.handle = fw.install_protocol(nullptr, EFI_PCI_IO_PROTOCOL_GUID, &d.protocol);
    return d;
}

}  // namespace simfw
