// PCI bus-master quiescing: drivers disconnected from devices off bus 0
// (a VGA display spared), Bus Master Enable cleared on every PCI-to-PCI
// bridge, and each failure row with its message.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/host/uefi_road_fixture.h"
#include "tests/simfw/pci_io.h"
#include "uefi/pci.h"
#include "uefi/protocols.h"

namespace {

using strings = std::vector<std::string>;

// Builds small simulated PCI machines, runs quiesce_pci_dma over them and compares the bus log,
// the command registers, the firmware calls and the console lines with what is expected. The code
// under test fetches the handle list once and walks it twice, first disconnecting drivers and then
// clearing Bus Master Enable on bridges. The order in which a test adds its devices is therefore
// the order of the log, of bus->devices and of the numbered failures. The last test drives the
// whole road to ExitBootServices to check when the quiescing happens.
const std::string locate_error = "EFI stub: ERROR: Failed to locate PCI I/O handles'";
const std::string pool_error = "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'";
const std::string write_error = "EFI stub: ERROR: Failed to disable PCI busmastering";

// The class code has the base class in its high byte and the sub-class in its low one: 0x0604 is a
// PCI-to-PCI bridge, 0x0300 a VGA display. The default command 0x0007 has Bus Master Enable
// (0x0004) set, so clearing that bit leaves 0x0003.
simfw::pci_device device(const char* name, UINTN bus, UINT16 class_code, UINT16 command = 0x0007)
{
    simfw::pci_device d;
    d.name = name;
    d.bus = bus;
    d.class_code = class_code;
    d.command = command;
    return d;
}

class Pci : public RoadTest {
protected:
    void SetUp() override
    {
        // The base class has to run first, since the bus is installed into the firmware that fw
        // refers to.
        RoadTest::SetUp();
        bus = &simfw::install_pci_bus(*fw);
    }

    // Tests keep the address of a device while they add more, so the reference has to stay valid
    // as the bus grows.
    simfw::pci_device& add(simfw::pci_device d) { return simfw::add_pci_device(*fw, d); }

    // A small machine: a host bridge, a bridge and a device on bus 0; a
    // display, a device and a bridge whose Bus Master Enable is already
    // clear on bus 1; a bridge on bus 2.
    void machine()
    {
        // The position in this list is the index used with bus->devices: bridge0 is 1, nic1 is 4,
        // idle-bridge1 is 5 and bridge2 is 6. bridge2 starts at 0x0106, so that a write has to
        // keep a bit outside the low byte.
        add(device("host", 0, 0x0600));
        add(device("bridge0", 0, 0x0604));
        add(device("nic0", 0, 0x0200));
        add(device("vga1", 1, 0x0300));
        add(device("nic1", 1, 0x0200));
        add(device("idle-bridge1", 1, 0x0604, 0x0003));
        add(device("bridge2", 2, 0x0604, 0x0106));
    }

    // What the first pass does to a device that it disconnects, spares
    // by its class, or spares by its bus.
    static strings first_pass(const std::string& name, bool on_bus_0, bool disconnected)
    {
        // The location is asked for first. A device on bus 0 is left at that point, so its class
        // is never read in this pass.
        strings log = {name + " location"};
        if (!on_bus_0) {
            log.push_back(name + " read 0xa w1 x1");
        }
        if (disconnected) {
            log.push_back(name + " disconnect");
        }
        return log;
    }

    static void append(strings& to, const strings& more)
    {
        to.insert(to.end(), more.begin(), more.end());
    }

    // Belongs to the current firmware, so a test that calls use_firmware installs a bus again
    // before it relies on this pointer.
    simfw::pci_bus* bus = nullptr;
};

TEST_F(Pci, TwoPassesOverTheHandles)
{
    machine();
    quiesce_pci_dma();
    EXPECT_TRUE(lines().empty());

    // The first pass must be complete before the second begins. The second asks for no location:
    // it reads the class of each device, bus 0 and the display included, and goes on to the
    // command register only for bridges. idle-bridge1 is read but not written, as its bit is
    // already clear.
    strings expected;
    append(expected, first_pass("host", true, false));
    append(expected, first_pass("bridge0", true, false));
    append(expected, first_pass("nic0", true, false));
    append(expected, first_pass("vga1", false, false));
    append(expected, first_pass("nic1", false, true));
    append(expected, first_pass("idle-bridge1", false, true));
    append(expected, first_pass("bridge2", false, true));
    append(expected, {
                         "host read 0xa w1 x1",
                         "bridge0 read 0xa w1 x1",
                         "bridge0 read 0x4 w1 x1",
                         "bridge0 write 0x4 w1 x1 = 0003",
                         "nic0 read 0xa w1 x1",
                         "vga1 read 0xa w1 x1",
                         "nic1 read 0xa w1 x1",
                         "idle-bridge1 read 0xa w1 x1",
                         "idle-bridge1 read 0x4 w1 x1",
                         "bridge2 read 0xa w1 x1",
                         "bridge2 read 0x4 w1 x1",
                         "bridge2 write 0x4 w1 x1 = 0102",
                     });
    EXPECT_EQ(bus->log, expected);

    // Only 0x0004 goes: 0x0007 becomes 0x0003 and 0x0106 becomes 0x0102. idle-bridge1 keeps the
    // 0x0003 it began with.
    EXPECT_EQ(bus->devices[1]->config16(pci_command_offset), 0x0003);
    EXPECT_EQ(bus->devices[5]->config16(pci_command_offset), 0x0003);
    EXPECT_EQ(bus->devices[6]->config16(pci_command_offset), 0x0102);
    EXPECT_EQ(bus->devices[4]->config16(pci_command_offset), 0x0007) << "only bridges";

    // The handle list: probed, fetched into EfiLoaderData pool once, freed.
    EXPECT_EQ(fw->calls("LocateHandle"), 2u);
    EXPECT_EQ(fw->calls("AllocatePool"), 1u);
    EXPECT_EQ(fw->calls("FreePool"), 1u);
    EXPECT_TRUE(fw->outstanding().empty());
}

TEST_F(Pci, TheHandleBufferIsEfiLoaderDataOfTheReportedSize)
{
    machine();
    // The buffer no longer exists when quiesce_pci_dma returns, so its ledger entry is examined
    // just before FreePool takes it away. The seven devices of machine() give seven handles.
    fw->before_call = [this](const std::string& service) {
        if (service == "FreePool") {
            simfw::ledger held = fw->outstanding();
            ASSERT_EQ(held.pool.size(), 1u);
            EXPECT_EQ(held.pool.begin()->second,
                      (simfw::ledger::pool_entry{7 * sizeof(EFI_HANDLE), EfiLoaderData}));
        }
    };
    quiesce_pci_dma();
    // Without this count the test would also pass if FreePool were never called and the checks in
    // the hook never ran.
    EXPECT_EQ(fw->calls("FreePool"), 1u);
}

struct probe_case {
    const char* name;
    EFI_STATUS status;
    strings messages;
};

TEST_F(Pci, Probe)
{
    // The probe passes no buffer and expects EFI_BUFFER_TOO_SMALL together with the size needed.
    // Any of these four answers ends the work before an allocation. Success and EFI_NOT_FOUND mean
    // there is nothing to do and stay silent; the other two print the error.
    const probe_case cases[] = {
        {"success", EFI_SUCCESS, {}},
        {"not_found", EFI_NOT_FOUND, {}},
        {"device_error", EFI_DEVICE_ERROR, {locate_error}},
        {"invalid_parameter", EFI_INVALID_PARAMETER, {locate_error}},
    };
    for (const probe_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new firmware for each row, so the call counts below start from zero and no failure set
        // earlier lingers.
        use_firmware(road_config());
        bus = &simfw::install_pci_bus(*fw);
        machine();
        fw->fail("LocateHandle", 1, c.status);
        quiesce_pci_dma();
        EXPECT_EQ(lines(), c.messages);
        EXPECT_EQ(fw->calls("LocateHandle"), 1u);
        EXPECT_EQ(fw->calls("AllocatePool"), 0u);
        EXPECT_TRUE(bus->log.empty());
    }

    // No PCI I/O handle at all: nothing but the probe.
    use_firmware(road_config());
    quiesce_pci_dma();
    // Compares the entire call log, so any further firmware call would fail the test, not just one
    // to a PCI service.
    EXPECT_EQ(fw->call_log(), strings{"LocateHandle"});
    EXPECT_TRUE(lines().empty());
}

TEST_F(Pci, HandleListFailures)
{
    machine();
    fw->fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    quiesce_pci_dma();
    // The probe succeeded in giving a size, but with no buffer there is no second LocateHandle and
    // no device is touched.
    EXPECT_EQ(lines(), strings{pool_error});
    EXPECT_EQ(fw->calls("LocateHandle"), 1u);
    EXPECT_TRUE(bus->log.empty());

    fw->clear_console();
    // The number counts from here, so 2 is the fetch into the buffer and not this run's probe. The
    // buffer exists by then and has to be freed, which the FreePool count below confirms.
    fw->fail("LocateHandle", 2, EFI_DEVICE_ERROR);
    quiesce_pci_dma();
    EXPECT_EQ(lines(), strings{locate_error});
    EXPECT_EQ(fw->calls("FreePool"), 1u);
    EXPECT_TRUE(fw->outstanding().empty());
    EXPECT_TRUE(bus->log.empty());
}

TEST_F(Pci, ANullInterfaceIsPassedOver)
{
    // This handle has the protocol but no interface behind it, and comes before bridge2. Both
    // passes must step over it silently and still treat the bridge in full.
    fw->install_protocol(nullptr, EFI_PCI_IO_PROTOCOL_GUID, nullptr);
    add(device("bridge2", 2, 0x0604));
    quiesce_pci_dma();
    EXPECT_EQ(bus->log, (strings{"bridge2 location", "bridge2 read 0xa w1 x1", "bridge2 disconnect",
                                 "bridge2 read 0xa w1 x1", "bridge2 read 0x4 w1 x1",
                                 "bridge2 write 0x4 w1 x1 = 0003"}));
    EXPECT_TRUE(lines().empty());
    EXPECT_TRUE(fw->outstanding().empty());
}

struct per_device_case {
    const char* name;
    // Arranges the failure once the three devices exist; d holds them in the order they were
    // added, so d[1] is bridge1.
    void (*setup)(simfw::firmware& fw, std::vector<simfw::pci_device*>& d);
    // Counts attempts, so a disconnect that the firmware refuses is included.
    unsigned disconnects[3];  // nic1, bridge1, bridge2
    UINT16 commands[3];
    strings messages;
};

// Three devices off bus 0: a device and two bridges, each failure hitting
// one of them in one pass.
TEST_F(Pci, PerDeviceFailuresSkipOnlyThatDevice)
{
    const per_device_case cases[] = {
        {"handle_protocol_first_pass",
         [](simfw::firmware& fw, std::vector<simfw::pci_device*>&) {
             // Each pass opens the protocol once per device, so calls 1 to 3 belong to the first
             // pass and call 2 is bridge1. It misses its disconnect, but the second pass opens it
             // again and clears its bit.
             fw.fail("HandleProtocol", 2, EFI_UNSUPPORTED);
         },
         {1, 0, 1}, {0x0007, 0x0003, 0x0003}, {}},
        {"handle_protocol_second_pass",
         [](simfw::firmware& fw, std::vector<simfw::pci_device*>&) {
             // Call 5 is bridge1 in the second pass: it has been disconnected already but keeps
             // 0x0007.
             fw.fail("HandleProtocol", 5, EFI_UNSUPPORTED);
         },
         {1, 1, 1}, {0x0007, 0x0007, 0x0003}, {}},
        {"location",
         [](simfw::firmware&, std::vector<simfw::pci_device*>& d) {
             // Only the first pass asks for the location, so bridge1 is not disconnected yet still
             // loses its bit.
             d[1]->location_answer = EFI_DEVICE_ERROR;
         },
         {1, 0, 1}, {0x0007, 0x0003, 0x0003}, {}},
        {"class_read",
         [](simfw::firmware&, std::vector<simfw::pci_device*>& d) {
             // Both passes read the class, so bridge2 is spared by both: no disconnect, and the
             // command stays at 0x0007.
             d[2]->class_read_answer = EFI_DEVICE_ERROR;
         },
         {1, 1, 0}, {0x0007, 0x0003, 0x0007}, {}},
        {"command_read",
         [](simfw::firmware&, std::vector<simfw::pci_device*>& d) {
             // Without the old value there is nothing to write back, so the write is left out and
             // no message appears.
             d[1]->command_read_answer = EFI_DEVICE_ERROR;
         },
         {1, 1, 1}, {0x0007, 0x0007, 0x0003}, {}},
        {"command_write",
         [](simfw::firmware&, std::vector<simfw::pci_device*>& d) {
             // A refused write is the one failure in this table that prints a message.
             d[1]->command_write_answer = EFI_DEVICE_ERROR;
         },
         {1, 1, 1}, {0x0007, 0x0007, 0x0003}, {write_error}},
        {"both_writes",
         [](simfw::firmware& fw, std::vector<simfw::pci_device*>&) {
             // One message for each bridge shows that the pass carries on after the first refused
             // write.
             fw.fail_from("Pci.Write", 1, EFI_DEVICE_ERROR);
         },
         {1, 1, 1}, {0x0007, 0x0007, 0x0007}, {write_error, write_error}},
        {"disconnect",
         [](simfw::firmware& fw, std::vector<simfw::pci_device*>&) {
             // The result of the disconnect does not matter to the second pass, which clears both
             // bridges as usual.
             fw.fail_from("DisconnectController", 1, EFI_DEVICE_ERROR);
         },
         {1, 1, 1}, {0x0007, 0x0003, 0x0003}, {}},
    };
    for (const per_device_case& c : cases) {
        SCOPED_TRACE(c.name);
        use_firmware(road_config());
        bus = &simfw::install_pci_bus(*fw);
        std::vector<simfw::pci_device*> d = {&add(device("nic1", 1, 0x0200)),
                                             &add(device("bridge1", 1, 0x0604)),
                                             &add(device("bridge2", 2, 0x0604))};
        c.setup(*fw, d);
        quiesce_pci_dma();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(d[i]->disconnects, c.disconnects[i]) << d[i]->name;
            EXPECT_EQ(d[i]->config16(pci_command_offset), c.commands[i]) << d[i]->name;
        }
        EXPECT_EQ(lines(), c.messages);
        EXPECT_TRUE(fw->outstanding().empty());
    }
}

// On the road the "efi" option decides, and the quiescing comes before the
// memory map that ExitBootServices is given.
TEST_F(Pci, OnTheRoad)
{
    for (bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked" : "not asked");
        use_firmware(road_config());
        // The road and the options leave their results in globals, so without both resets the
        // first round could influence the second.
        reset_road_globals();
        reset_option_flags();
        bus = &simfw::install_pci_bus(*fw);
        simfw::pci_device& nic = add(device("nic1", 1, 0x0200));
        simfw::pci_device& bridge = add(device("bridge0", 0, 0x0604));
        fw->set_load_options(asked ? u"efi=disable_early_pci_dma" : u"console=ttyAMA0");
        road_result r = run();
        ASSERT_TRUE(r.handed_over) << std::hex << r.status;
        // nic1 shows the first pass and bridge0 the second: on bus 0 the bridge is spared the
        // disconnect but still goes from 0x0007 to 0x0003.
        EXPECT_EQ(nic.disconnects, asked ? 1u : 0u);
        EXPECT_EQ(bridge.config16(pci_command_offset), asked ? 0x0003 : 0x0007);
        if (asked) {
            const strings& log = fw->call_log();
            auto disconnect = std::find(log.begin(), log.end(), "DisconnectController");
            auto exit = std::find(log.begin(), log.end(), "ExitBootServices");
            ASSERT_NE(disconnect, log.end());
            // Looks for a GetMemoryMap strictly between the disconnect and the exit; getting exit
            // back means there was none. Disconnecting drivers can change the memory map, and
            // ExitBootServices accepts only the key of the current one.
            EXPECT_NE(std::find(disconnect, exit, "GetMemoryMap"), exit);
        } else {
            // Unless asked for, the quiescing must not even read from a device.
            EXPECT_TRUE(bus->log.empty());
        }
    }
}

}  // namespace
