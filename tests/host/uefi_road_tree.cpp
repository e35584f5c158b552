// The final device tree: the firmware's tree, the tree built for the kernel
// in its own block, and every failure before and at the exit.
#include <cstring>
#include <string>
#include <vector>

#include "lib/fdt/fdt.h"
#include "tests/host/uefi_road_fixture.h"
#include "uefi/exit.h"
#include "uefi/final_tree.h"
#include "uefi/protocols.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Puts the most significant byte first, the order in which device tree cells are stored. The shift
// runs from 56 down to 0, so for 0xffe00000 the bytes 0 to 3 are 0, i = 4 shifts by 24 and gives
// 0xff, i = 5 shifts by 16 and gives 0xe0.
bytes be64(std::uint64_t value)
{
    bytes out(8);
    for (int i = 0; i < 8; ++i) {
        out[i] = std::uint8_t(value >> (56 - 8 * i));
    }
    return out;
}

// The + 1 takes in the terminating NUL, which a string property stores as part of its value;
// text("x") is two bytes long.
bytes text(const char* s)
{
    return bytes(s, s + std::strlen(s) + 1);
}

// The tests call prepare(), which has the code under test write tree_address, and then look at the
// result through tree() and chosen(). Those two have a meaning only after prepare() has returned
// EFI_SUCCESS, since the initial address is no tree.
class FinalTree : public RoadTest {
protected:
    // A recognisable start value: the failure tests compare against it to learn whether the call
    // wrote an address at all.
    std::uint32_t tree_address = 0x12345000;

    // The blob read here is gone on return, so the pointer handed out is that of the simulated
    // firmware's copy.
    const void* firmware_tree(const std::string& name)
    {
        bytes blob = fixture_file(name);
        return fw->guarded_copy(blob.data(), blob.size());
    }

    // Puts the source tree and the command line first, so that a test without an initrd can leave
    // out address and size. The default size of 0 stands for "no initrd".
    EFI_STATUS prepare(const void* source, std::uint32_t source_size, const char* command_line,
                       std::uint64_t initrd_address = 0, std::uint64_t initrd_size = 0)
    {
        return prepare_tree_and_exit(fw->image_handle(), &tree_address, initrd_address,
                                     initrd_size, command_line, source, source_size);
    }

    const void* tree() const { return reinterpret_cast<const void*>(std::uintptr_t(tree_address)); }

    std::optional<bytes> chosen(const char* name) const { return chosen_property(tree(), name); }

    // After a failure: nothing of the call is held, the firmware keeps its
    // boot services.
    void expect_nothing_held()
    {
        // Pages and pool are both in this ledger, so a single leftover of either kind fails the
        // test and is printed.
        EXPECT_TRUE(fw->outstanding().empty()) << fw->outstanding();
        EXPECT_FALSE(fw->exited());
    }
};

TEST_F(FinalTree, FirmwareTreeLookup)
{
    // 7 is neither 0 nor a plausible tree size, so it shows that a lookup finding nothing leaves
    // the caller's size untouched.
    std::uint32_t size = 7;
    EXPECT_EQ(firmware_tree_lookup(&size), nullptr);
    EXPECT_EQ(size, 7u);
    EXPECT_TRUE(lines().empty());

    const void* tree = firmware_tree("firmware-tree.dtb");
    fw->add_table(EFI_DTB_TABLE_GUID, const_cast<void*>(tree));
    // The same pointer comes back: the lookup returns the firmware's table in place and makes no
    // copy.
    EXPECT_EQ(firmware_tree_lookup(&size), tree);
    EXPECT_EQ(size, fdt::fdt_totalsize(tree));

    // 64 zero bytes lack the device tree magic. Unlike the missing table above, which is passed
    // over silently, a table with a bad header is reported, yet the caller sees the same null
    // result and unchanged size.
    bytes bad(64, 0);
    fw->add_table(EFI_DTB_TABLE_GUID, fw->guarded_copy(bad.data(), bad.size()));
    size = 7;
    EXPECT_EQ(firmware_tree_lookup(&size), nullptr);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, "
                           "ignoring ..."}));
}

TEST_F(FinalTree, EmptyTreeWithChosen)
{
    // A null source makes the call start from an empty tree, so what is found below was put there
    // by the call itself.
    ASSERT_EQ(prepare(nullptr, 0, nullptr), EFI_SUCCESS);
    EXPECT_TRUE(fw->exited());
    ASSERT_EQ(fdt::fdt_check_header(tree()), 0);
    EXPECT_EQ(tree_address % 4096, 0u);
    EXPECT_EQ(fdt::fdt_num_mem_rsv(tree()), 0);
    int length = 0;
    const void* cells = fdt::fdt_getprop(tree(), 0, "#address-cells", &length);
    ASSERT_NE(cells, nullptr);
    // One big-endian cell with the value 2: addresses below the root take two cells, that is 64
    // bits.
    EXPECT_EQ(bytes(static_cast<const std::uint8_t*>(cells), static_cast<const std::uint8_t*>(cells) + length),
              (bytes{0, 0, 0, 2}));
    cells = fdt::fdt_getprop(tree(), 0, "#size-cells", &length);
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(length, 4);

    EXPECT_FALSE(chosen("bootargs"));
    EXPECT_FALSE(chosen("drovi,initrd-start"));
    // chosen() returns an optional, so this comparison also fails when the property is absent.
    EXPECT_EQ(chosen("drovi,uefi-system-table"),
              be64(reinterpret_cast<std::uintptr_t>(fw->system_table())));
    // The placeholders hold the exit map now.
    for (const char* name : {"drovi,uefi-mmap-start", "drovi,uefi-mmap-size",
                             "drovi,uefi-mmap-desc-size", "drovi,uefi-mmap-desc-ver"}) {
        ASSERT_TRUE(chosen(name)) << name;
        // The placeholder is built at the property's own width, so that one check serves the
        // 8-byte and the 4-byte properties.
        EXPECT_NE(*chosen(name), bytes(chosen(name)->size(), 0xff)) << name;
    }
    EXPECT_EQ(chosen("drovi,uefi-mmap-start")->size(), 8u);
    // The firmware's stride of 48 bytes is larger than the 40 of EFI_MEMORY_DESCRIPTOR, so a
    // reader of the map has to step by this property and not by sizeof.
    EXPECT_EQ(be_value(*chosen("drovi,uefi-mmap-desc-size")), 48u);
    EXPECT_EQ(be_value(*chosen("drovi,uefi-mmap-desc-ver")), 1u);
    std::uint64_t map = be_value(*chosen("drovi,uefi-mmap-start"));
    std::uint64_t map_bytes = be_value(*chosen("drovi,uefi-mmap-size"));
    // The size counts whole descriptors at that stride; ten regions would give 480 bytes.
    EXPECT_EQ(map_bytes, fw->memory_map().size() * 48);

    // Kept for the kernel: the block, the exit map and the virtual map.
    simfw::ledger held = fw->outstanding();
    ASSERT_EQ(held.pages.size(), 1u);
    EXPECT_EQ(held.pages.begin()->first, tree_address);
    // 512 pages of 4 KiB make a block of 2 MiB, the limit that the "too_big" case of
    // SourceFailures exceeds.
    EXPECT_EQ(held.pages.begin()->second.pages, 512u);
    EXPECT_EQ(held.pool.size(), 2u);
    // The address in the tree must be that of a pool allocation still held; after a release the
    // kernel would read memory that may have been reused.
    EXPECT_EQ(held.pool.count(std::uintptr_t(map)), 1u);
    EXPECT_EQ(lines(), (std::vector<std::string>{"EFI stub: Exiting boot services..."}));
    // Packed: far smaller than its block.
    EXPECT_LT(fdt::fdt_totalsize(tree()), 0x1000u);
}

TEST_F(FinalTree, SourceTreeCopiedAndChosenRewritten)
{
    const void* source = firmware_tree("firmware-tree.dtb");
    // Makes the later check for 0 entries mean something: the source does have reservations, and
    // they have to be dropped on the way.
    ASSERT_EQ(fdt::fdt_num_mem_rsv(source), 3);
    // The double space and the quotes show that the command line is stored byte for byte, neither
    // split nor normalised.
    ASSERT_EQ(prepare(source, fdt::fdt_totalsize(source), "root=/dev/vda  quiet \"a b\"",
                      0x20000000, 0x200000),
              EFI_SUCCESS);
    EXPECT_EQ(fdt::fdt_num_mem_rsv(tree()), 0);
    EXPECT_EQ(chosen("bootargs"), text("root=/dev/vda  quiet \"a b\""));
    EXPECT_EQ(chosen("drovi,initrd-start"), (bytes{0, 0, 0, 0, 0x20, 0, 0, 0}));
    // The end is exclusive, start plus size: 0x20000000 + 0x200000 = 0x20200000.
    EXPECT_EQ(chosen("drovi,initrd-end"), (bytes{0, 0, 0, 0, 0x20, 0x20, 0, 0}));
    // Comes from the source's "chosen" node: properties that the call does not set itself survive
    // the rewrite.
    EXPECT_EQ(chosen("stdout-path"), text("/pl011@9000000"));
    // The source's own property of that name becomes the 4-byte map size.
    EXPECT_EQ(chosen("drovi,uefi-mmap-size")->size(), 4u);
    // Nodes other than "chosen" stay as they were.
    int memory = fdt::fdt_path_offset(tree(), "/memory@40000000");
    ASSERT_GE(memory, 0);
    int length = 0;
    EXPECT_NE(fdt::fdt_getprop(tree(), memory, "reg", &length), nullptr);
    EXPECT_EQ(length, 16);
}

TEST_F(FinalTree, EmptyCommandLineAndNoInitrdKeepTheSourcesProperties)
{
    const void* source = firmware_tree("firmware-tree.dtb");
    // A source size of 0 means that the size is not known and skips the truncation check. The
    // empty command line and the initrd size of 0 replace nothing, so the firmware's own values
    // stay in the tree.
    ASSERT_EQ(prepare(source, 0, ""), EFI_SUCCESS);
    EXPECT_EQ(chosen("bootargs"), text("from the firmware"));
    EXPECT_EQ(chosen("drovi,initrd-start"), (bytes{0, 0, 0, 0, 0x48, 0, 0, 0}));
    EXPECT_EQ(chosen("drovi,initrd-end"), (bytes{0, 0, 0, 0, 0x48, 0x10, 0, 0}));
}

TEST_F(FinalTree, InitrdEndingAtTheTopOf4GiB)
{
    ASSERT_EQ(prepare(nullptr, 0, nullptr, 0xffe00000, 0x200000), EFI_SUCCESS);
    EXPECT_EQ(chosen("drovi,initrd-start"), be64(0xffe00000));
    // 0xffe00000 + 0x200000 = 0x100000000 needs 33 bits. Added in 32 bits the end would wrap to 0,
    // below the start.
    EXPECT_EQ(chosen("drovi,initrd-end"), (bytes{0, 0, 0, 1, 0, 0, 0, 0}));
}

TEST_F(FinalTree, ChosenAddedWhereTheSourceHasNone)
{
    const void* source = firmware_tree("no-chosen.dtb");
    ASSERT_EQ(prepare(source, 0, "console=ttyAMA0"), EFI_SUCCESS);
    EXPECT_EQ(chosen("bootargs"), text("console=ttyAMA0"));
    // The added node gets the UEFI properties as well, not just the command line.
    EXPECT_TRUE(chosen("drovi,uefi-mmap-desc-ver"));
}

// The messages are those expected after the "Exiting boot services" line, which the loop puts in
// front for each case.
struct source_failure {
    const char* name;
    int damage;  // 0 bad magic, 1 size one byte short, 2 too big for the block
    std::vector<std::string> messages;
};

TEST_F(FinalTree, SourceFailures)
{
    const source_failure cases[] = {
        {"bad_header", 0,
         {"EFI stub: ERROR: Device Tree header not valid!",
          "EFI stub: ERROR: Unable to construct new device tree."}},
        {"truncated", 1,
         {"EFI stub: ERROR: Truncated device tree! foo!",
          "EFI stub: ERROR: Unable to construct new device tree."}},
        {"too_big", 2, {"EFI stub: ERROR: Unable to construct new device tree."}},
    };
    for (const source_failure& c : cases) {
        SCOPED_TRACE(c.name);
        // Console lines and held memory are compared as a whole, so each case needs a firmware
        // that has seen no other.
        use_firmware(road_config());
        tree_address = 0x12345000;
        bytes blob = fixture_file("firmware-tree.dtb");
        std::uint32_t size = std::uint32_t(blob.size());
        if (c.damage == 0) {
            // Breaks the magic alone: its first byte 0xd0 becomes 0x2f, while the size passed on
            // stays right.
            blob[0] ^= 0xff;
        } else if (c.damage == 1) {
            // The blob stays whole; only the size stated by the caller falls one byte short of
            // what the header claims.
            size -= 1;
        } else {
            // The filler of 0x240000 bytes alone is larger than the block of 0x200000, and the
            // buffer of 0x280000 leaves room to build it. The header is valid and the size of 0
            // skips the truncation check, so the failure comes from fitting the tree into the
            // block.
            blob.assign(0x280000, 0);
            ASSERT_EQ(fdt::fdt_create_empty_tree(blob.data(), int(blob.size())), 0);
            bytes filler(0x240000, 0x11);
            ASSERT_EQ(fdt::fdt_setprop(blob.data(), 0, "filler", filler.data(), int(filler.size())), 0);
            size = 0;
        }
        const void* source = fw->guarded_copy(blob.data(), blob.size());
        EXPECT_EQ(prepare(source, size, "x"), EFI_LOAD_ERROR);
        std::vector<std::string> expected = {"EFI stub: Exiting boot services..."};
        expected.insert(expected.end(), c.messages.begin(), c.messages.end());
        EXPECT_EQ(lines(), expected);
        // The address is written although the block is released again, so after a failure it must
        // not be used.
        EXPECT_NE(tree_address, 0x12345000u) << "the claimed block's address is reported";
        expect_nothing_held();
    }
}

TEST_F(FinalTree, SourceSizeAtLeastTheTotalPasses)
{
    const void* source = firmware_tree("firmware-tree.dtb");
    // The stated size is an upper bound for the tree: one byte less than the total is refused, the
    // exact total and anything above it pass.
    EXPECT_EQ(prepare(source, fdt::fdt_totalsize(source) + 1, "x"), EFI_SUCCESS);
}

// The call numbers in nth start at 1. The injected status and the result are kept apart because a
// failure of the first map read is passed on as it is, while later ones turn into EFI_LOAD_ERROR.
struct service_failure {
    const char* name;
    const char* service;
    unsigned nth;
    EFI_STATUS injected;
    EFI_STATUS result;
    std::vector<std::string> messages;
    bool tree_address_written;
};

TEST_F(FinalTree, FailuresBeforeTheExit)
{
    // The cases follow the order of the calls: pool and read for the first map, the "Exiting"
    // message, the tree's block, then pool and read for the final map. Only the last two get past
    // the block, so only they report a tree address.
    const service_failure cases[] = {
        {"first_map_pool", "AllocatePool", 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
         {"EFI stub: ERROR: Unable to retrieve UEFI memory map."}, false},
        {"first_map_read", "GetMemoryMap", 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR,
         {"EFI stub: ERROR: Unable to retrieve UEFI memory map."}, false},
        {"tree_block", "AllocatePages", 1, EFI_OUT_OF_RESOURCES, EFI_LOAD_ERROR,
         {"EFI stub: Exiting boot services...",
          "EFI stub: ERROR: Unable to allocate memory for new device tree."},
         false},
        {"final_map", "GetMemoryMap", 2, EFI_DEVICE_ERROR, EFI_LOAD_ERROR,
         {"EFI stub: Exiting boot services...", "EFI stub: ERROR: Exit boot services failed."},
         true},
        {"final_map_pool", "AllocatePool", 2, EFI_OUT_OF_RESOURCES, EFI_LOAD_ERROR,
         {"EFI stub: Exiting boot services...", "EFI stub: ERROR: Exit boot services failed."},
         true},
    };
    for (const service_failure& c : cases) {
        SCOPED_TRACE(c.name);
        use_firmware(road_config());
        reset_road_globals();
        tree_address = 0x12345000;
        fw->fail(c.service, c.nth, c.injected);
        EXPECT_EQ(prepare(nullptr, 0, "x"), c.result);
        EXPECT_EQ(lines(), c.messages);
        EXPECT_EQ(tree_address != 0x12345000u, c.tree_address_written);
        expect_nothing_held();
    }
}

TEST_F(FinalTree, SetVirtualAddressMapFailingLeavesNoVirtualAddresses)
{
    fw->fail("SetVirtualAddressMap", 1, EFI_UNSUPPORTED);
    // The virtual map is set after the exit, when there is no firmware to return to, so its
    // failure must not fail the call.
    ASSERT_EQ(prepare(nullptr, 0, nullptr), EFI_SUCCESS);
    EXPECT_TRUE(fw->exited());
    EXPECT_FALSE(fw->virtual_map_set());
    unsigned runtime = 0;
    for (const EFI_MEMORY_DESCRIPTOR& d : kernel_memory_map(tree())) {
        if ((d.Attribute & EFI_MEMORY_RUNTIME) != 0) {
            ++runtime;
            // A 0 here tells the kernel that no virtual mapping is in force; addresses left over
            // from the refused map would be wrong.
            EXPECT_EQ(d.VirtualStart, 0u) << std::hex << d.PhysicalStart;
        } else {
            EXPECT_EQ(d.VirtualStart, 0u) << "firmware's own value";
        }
    }
    // Keeps the loop from passing on a map without runtime regions; VirtualMapInstalled names the
    // three.
    EXPECT_EQ(runtime, 3u);
}

TEST_F(FinalTree, VirtualMapInstalled)
{
    ASSERT_EQ(prepare(nullptr, 0, nullptr), EFI_SUCCESS);
    ASSERT_TRUE(fw->virtual_map_set());
    // MMIO at 0x09000000, runtime code at 0x3f000000 (2 MiB multiple, but
    // 1 MiB long), runtime data at 0x3f101000: packed from the base.
    const std::vector<EFI_MEMORY_DESCRIPTOR>& map = fw->virtual_map();
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map[0].PhysicalStart, 0x09000000u);
    EXPECT_EQ(map[0].VirtualStart, 0x20000000u);
    EXPECT_EQ(map[1].VirtualStart, 0x20010000u);
    // The code region takes 0x100000 bytes from 0x20010000, so the next free address is
    // 0x20110000. The data starts 0x1000 past 0x3f100000 and keeps that offset, which gives
    // 0x20111000.
    EXPECT_EQ(map[2].VirtualStart, 0x20110000u + 0x1000);
}

TEST_F(FinalTree, NovamapKeepsPhysicalAddressesAndSkipsTheService)
{
    keep_physical_runtime = 1;
    ASSERT_EQ(prepare(nullptr, 0, nullptr), EFI_SUCCESS);
    EXPECT_EQ(fw->calls("SetVirtualAddressMap"), 0u);
    // The map the kernel reads shows each runtime region where it lies.
    unsigned runtime = 0;
    for (const EFI_MEMORY_DESCRIPTOR& d : kernel_memory_map(tree())) {
        if ((d.Attribute & EFI_MEMORY_RUNTIME) != 0) {
            ++runtime;
            // Equal addresses, not 0 as after a failed SetVirtualAddressMap: here the physical
            // addresses are themselves the mapping chosen.
            EXPECT_EQ(d.VirtualStart, d.PhysicalStart) << std::hex << d.PhysicalStart;
        }
    }
    EXPECT_EQ(runtime, 3u);
}

TEST_F(FinalTree, MapWithoutRuntimeRegionsStillSetsAnEmptyMap)
{
    simfw::config setup;
    setup.memory = {{0x40000000, 0x1000, EfiConventionalMemory, EFI_MEMORY_WB, true}};
    use_firmware(setup);
    ASSERT_EQ(prepare(nullptr, 0, nullptr), EFI_SUCCESS);
    // The service is called even with no descriptors to pass, so an empty list is not a reason to
    // skip it.
    EXPECT_EQ(fw->calls("SetVirtualAddressMap"), 1u);
    EXPECT_TRUE(fw->virtual_map_set());
    EXPECT_TRUE(fw->virtual_map().empty());
}

TEST_F(FinalTree, ExitRefusedTwiceCallsNoBootServiceAfterwards)
{
    // Changes the map just before each ExitBootServices, so the key from the last GetMemoryMap is
    // stale every time and the retry fails like the first attempt.
    fw->before_call = [this](const std::string& service) {
        if (service == "ExitBootServices") {
            fw->change_map();
        }
    };
    EXPECT_EQ(prepare(nullptr, 0, nullptr), EFI_LOAD_ERROR);
    // The first attempt and a single retry; a map that keeps changing cannot hold the stub in a
    // loop.
    EXPECT_EQ(fw->calls("ExitBootServices"), 2u);
    EXPECT_EQ(fw->refused_exits(), 2u);
    // The firmware may have shut its services down in part: no message and
    // no release after the refusal (the fixture checks for violations).
    EXPECT_EQ(lines(), (std::vector<std::string>{"EFI stub: Exiting boot services..."}));
    const std::vector<std::string>& log = fw->call_log();
    // Nothing follows the second refusal, so the memory stays held and expect_nothing_held() would
    // not apply here.
    EXPECT_EQ(log.back(), "ExitBootServices");
}

}  // namespace
