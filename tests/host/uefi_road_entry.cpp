// The entry's boot road: its order, what it hands over and keeps, every
// failure that returns to the firmware, and the steps that only report.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/fdt/fdt.h"
#include "tests/host/uefi_road_fixture.h"
#include "tests/simfw/gop.h"
#include "tests/simfw/load_file2.h"
#include "uefi/arm.h"
#include "uefi/exit.h"
#include "uefi/options.h"
#include "uefi/protocols.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using strings = std::vector<std::string>;

// The road's steps as the firmware sees them: the services that mark a step,
// with the GUID or the size that tells which.
strings road_log;
// The lowering of a claim's upper bound shows up here: the AllocatePages wrapper stores the bound
// of the latest AllocateMaxAddress claim that is not 512 pages long. log_road() does not clear it,
// so read it only after a run that made such a claim.
std::uint32_t initrd_claim_limit;
// The wrappers in log_road() are lambdas without captures, as a plain function pointer in a
// service table requires, so the services they forward to have to live at namespace scope. There
// is one set, which the latest log_road() call overwrites.
decltype(EFI_BOOT_SERVICES::HandleProtocol) original_handle_protocol;
decltype(EFI_BOOT_SERVICES::LocateProtocol) original_locate_protocol;
decltype(EFI_BOOT_SERVICES::LocateHandle) original_locate_handle;
decltype(EFI_BOOT_SERVICES::LocateDevicePath) original_locate_device_path;
decltype(EFI_BOOT_SERVICES::InstallConfigurationTable) original_install_table;
decltype(EFI_BOOT_SERVICES::AllocatePages) original_allocate_pages;
decltype(EFI_BOOT_SERVICES::ExitBootServices) original_exit;
decltype(EFI_RUNTIME_SERVICES::SetVirtualAddressMap) original_set_map;

// A GUID outside the list comes back as its text form, so an unexpected step still appears in the
// log and fails the comparison with a readable name.
std::string guid_name(const EFI_GUID* guid)
{
    struct known {
        const EFI_GUID& guid;
        const char* name;
    } names[] = {
        {EFI_LOADED_IMAGE_PROTOCOL_GUID, "loaded-image"},
        {EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, "graphics-output"},
        {EFI_TCG2_PROTOCOL_GUID, "tcg2"},
        {EFI_RNG_PROTOCOL_GUID, "rng"},
        {EFI_LOAD_FILE2_PROTOCOL_GUID, "load-file2"},
        {EFI_PCI_IO_PROTOCOL_GUID, "pci-io"},
        {processor_state_table_guid, "processor-state"},
        {memreserve_config_guid, "memreserve"},
        {framebuffer_info_table_guid, "framebuffer"},
    };
    for (const known& k : names) {
        if (simfw::same_guid(k.guid, *guid)) {
            return k.name;
        }
    }
    return simfw::guid_text(*guid);
}

// Swaps entries of the service tables for wrappers that note the step and then forward the call
// unchanged; noting first means a call that fails is logged too. Call it once per set of tables: a
// second call would save the wrappers as the originals, and they would then call themselves
// without end.
void log_road(EFI_BOOT_SERVICES& boot, EFI_RUNTIME_SERVICES& runtime)
{
    road_log.clear();
    original_handle_protocol = boot.HandleProtocol;
    boot.HandleProtocol = [](EFI_HANDLE h, EFI_GUID* g, void** i) -> EFI_STATUS {
        road_log.push_back("HandleProtocol " + guid_name(g));
        return original_handle_protocol(h, g, i);
    };
    original_locate_protocol = boot.LocateProtocol;
    boot.LocateProtocol = [](EFI_GUID* g, void* r, void** i) -> EFI_STATUS {
        road_log.push_back("LocateProtocol " + guid_name(g));
        return original_locate_protocol(g, r, i);
    };
    original_locate_handle = boot.LocateHandle;
    boot.LocateHandle = [](EFI_LOCATE_SEARCH_TYPE t, EFI_GUID* g, void* k, UINTN* s,
                           EFI_HANDLE* b) -> EFI_STATUS {
        road_log.push_back("LocateHandle " + guid_name(g));
        return original_locate_handle(t, g, k, s, b);
    };
    original_locate_device_path = boot.LocateDevicePath;
    boot.LocateDevicePath = [](EFI_GUID* g, EFI_DEVICE_PATH_PROTOCOL** p,
                               EFI_HANDLE* d) -> EFI_STATUS {
        road_log.push_back("LocateDevicePath " + guid_name(g));
        return original_locate_device_path(g, p, d);
    };
    original_install_table = boot.InstallConfigurationTable;
    boot.InstallConfigurationTable = [](EFI_GUID* g, void* t) -> EFI_STATUS {
        // In UEFI, installing a null table removes the entry for that GUID, so one service yields
        // two kinds of step.
        road_log.push_back(std::string(t != nullptr ? "Install " : "Remove ") + guid_name(g));
        return original_install_table(g, t);
    };
    original_allocate_pages = boot.AllocatePages;
    boot.AllocatePages = [](EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory, UINTN pages,
                            EFI_PHYSICAL_ADDRESS* address) -> EFI_STATUS {
        // The page count is the only clue to a claim's purpose. 0x2200 pages are the kernel's
        // reserve with its slack, 512 pages (2 MiB) the tree's block, and any other count is taken
        // for the initrd. Test data must therefore avoid an initrd of exactly 512 or 0x2200 pages;
        // 123457 bytes need 31.
        const char* what = pages == 0x2200 ? "kernel" : pages == 512 ? "tree" : "initrd";
        road_log.push_back(std::string("AllocatePages ") + what);
        // For AllocateMaxAddress, *address carries the highest acceptable address in and the
        // allocated address out, so it has to be read before the call is forwarded.
        if (type == AllocateMaxAddress && pages != 512) {
            initrd_claim_limit = std::uint32_t(*address);
        }
        return original_allocate_pages(type, memory, pages, address);
    };
    original_exit = boot.ExitBootServices;
    boot.ExitBootServices = [](EFI_HANDLE h, UINTN key) -> EFI_STATUS {
        road_log.push_back("ExitBootServices");
        return original_exit(h, key);
    };
    original_set_map = runtime.SetVirtualAddressMap;
    runtime.SetVirtualAddressMap = [](UINTN s, UINTN d, UINT32 v,
                                      EFI_MEMORY_DESCRIPTOR* m) -> EFI_STATUS {
        road_log.push_back("SetVirtualAddressMap");
        return original_set_map(s, d, v, m);
    };
}

// Gives the same bytes for the same size, so a test can build the expected content again instead
// of keeping it. Mixing in i >> 8 makes neighbouring 256-byte blocks differ: byte 0 is 0x5a and
// byte 256 is 0x5b, so data shifted by a whole block does not compare equal.
bytes initrd_data(std::size_t size)
{
    bytes data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = std::uint8_t(i ^ (i >> 8) ^ 0x5a);
    }
    return data;
}

// Whether the ledger's page runs (merged where they touch) hold these pages.
bool covers(const simfw::ledger& held, std::uint64_t start, std::uint64_t pages)
{
    // The range has to lie within a single run; one spread over two runs would not be found, which
    // is why the merging matters. For 0x40003000 and 0x2000 pages, one run must reach at least
    // 0x42003000.
    for (const auto& [at, entry] : held.pages) {
        if (start >= at && start + pages * 4096 <= at + entry.pages * 4096) {
            return true;
        }
    }
    return false;
}

// Keeps the terminating NUL, because a string property in a device tree stores it as part of its
// value and the comparison is over the whole property.
bytes text(const char* s)
{
    return bytes(s, s + std::strlen(s) + 1);
}

// Each test arranges the firmware with typical(), adjusts it, and calls run(). It then judges the
// result by the returned values, the console lines, the call counts and what the ledger still
// holds.
class Road : public RoadTest {
protected:
    const void* firmware_tree = nullptr;
    simfw::initrd_provider* provider = nullptr;

    // The firmware of a typical boot: its tree, an initrd, load options.
    void typical(const std::u16string& options, const char* tree = "firmware-tree.dtb")
    {
        // Everything here is attached to the current fw, so a test that calls use_firmware() must
        // call typical() after it, once for each new firmware.
        bytes blob = fixture_file(tree);
        firmware_tree = fw->guarded_copy(blob.data(), blob.size());
        fw->add_table(EFI_DTB_TABLE_GUID, const_cast<void*>(firmware_tree));
        provider = &simfw::install_initrd_provider(*fw, initrd_data(123457));
        fw->set_load_options(options);
        log_road(fw->boot(), fw->runtime());
    }

    const void* tree_of(const road_result& r) const
    {
        return reinterpret_cast<const void*>(std::uintptr_t(r.tree_address));
    }

    // After a return to the firmware only the tables the road keeps
    // installed remain: the processor-state table (and the memreserve
    // record once installed).
    void expect_only_kept_tables(bool memreserve)
    {
        // The tables found are counted and the pool must hold exactly that many blocks. A leaked
        // command line or map thus fails the size check even when both tables are in order, and no
        // pages at all may remain.
        simfw::ledger held = fw->outstanding();
        EXPECT_TRUE(held.pages.empty()) << held;
        std::size_t tables = 0;
        for (const auto& guid : {processor_state_table_guid, memreserve_config_guid}) {
            void* table = fw->table(guid);
            if (table != nullptr) {
                ++tables;
                EXPECT_EQ(held.pool.count(std::uintptr_t(table)), 1u) << guid_name(&guid);
            }
        }
        EXPECT_EQ(fw->table(processor_state_table_guid) != nullptr, true);
        EXPECT_EQ(fw->table(memreserve_config_guid) != nullptr, memreserve);
        EXPECT_EQ(fw->table(framebuffer_info_table_guid), nullptr);
        EXPECT_EQ(held.pool.size(), tables) << held;
        EXPECT_FALSE(fw->exited());
    }
};

// The whole log is compared, so an additional call to a wrapped service fails the test just as a
// missing or misplaced one does. Services without a wrapper, such as AllocatePool and
// GetMemoryMap, do not appear in it.
TEST_F(Road, TypicalBootInOrder)
{
    typical(u"console=ttyAMA0 root=/dev/vda");
    road_result r = run();
    ASSERT_TRUE(r.handed_over) << std::hex << r.status;

    EXPECT_EQ(road_log, (strings{
                            "Install processor-state",
                            "HandleProtocol loaded-image",
                            "LocateHandle graphics-output",
                            "AllocatePages kernel",
                            "LocateProtocol tcg2",
                            "LocateDevicePath load-file2",
                            "HandleProtocol load-file2",
                            "AllocatePages initrd",
                            "LocateProtocol rng",
                            "Install memreserve",
                            "AllocatePages tree",
                            "ExitBootServices",
                            "SetVirtualAddressMap",
                        }));
    EXPECT_EQ(lines(), (strings{
                           "EFI stub: Entering in SVC mode with MMU enabled",
                           "EFI stub: Booting Drovi Kernel...",
                           "EFI stub: Using DTB from configuration table",
                           "EFI stub: Loaded initrd from DROVI_EFI_INITRD_MEDIA_GUID device path",
                           "EFI stub: Exiting boot services...",
                       }));
}

TEST_F(Road, WhatIsHandedOverAndKept)
{
    typical(u"console=ttyAMA0 root=/dev/vda");
    road_result r = run();
    ASSERT_TRUE(r.handed_over);
    EXPECT_TRUE(fw->exited());

    // The kernel address, and the final tree with its packed size.
    EXPECT_EQ(r.kernel_address, 0x40008000u);
    const void* tree = tree_of(r);
    ASSERT_EQ(fdt::fdt_check_header(tree), 0);
    EXPECT_EQ(r.tree_size, fdt::fdt_totalsize(tree));
    // A different size and a different address together show that the kernel gets a newly built
    // tree, not the firmware's own copy edited in place.
    EXPECT_NE(r.tree_size, fdt::fdt_totalsize(firmware_tree));
    EXPECT_NE(tree, firmware_tree);
    EXPECT_EQ(chosen_property(tree, "bootargs"), text("console=ttyAMA0 root=/dev/vda"));
    std::uint64_t start = be_value(*chosen_property(tree, "drovi,initrd-start"));
    std::uint64_t end = be_value(*chosen_property(tree, "drovi,initrd-end"));
    // This must stop the test on a mismatch, because the next statement reads memory directly from
    // start to end and wrong addresses would send it astray.
    ASSERT_EQ(end - start, 123457u);
    bytes loaded(reinterpret_cast<const std::uint8_t*>(std::uintptr_t(start)),
                 reinterpret_cast<const std::uint8_t*>(std::uintptr_t(end)));
    EXPECT_EQ(loaded, initrd_data(123457));

    // Kept for the kernel, and nothing else: the reserve, the tree's block
    // and the initrd; the command line, both maps and the two tables.
    simfw::ledger held = fw->outstanding();
    // The reserve begins 0x5000 bytes below the kernel address 0x40008000. Of the 0x2200 pages
    // claimed for it, 0x2000 are still held here; the other 0x200 have been given back.
    EXPECT_TRUE(covers(held, 0x40003000, 0x2000));
    EXPECT_TRUE(covers(held, r.tree_address, 512));
    EXPECT_TRUE(covers(held, std::uint32_t(start), 31));
    // covers() shows only that the expected pages are present. The sum shows that no others are
    // held: 8192 + 512 + 31 = 8735 pages, where 31 is 123457 / 4096 rounded up.
    std::uint64_t pages = 0;
    for (const auto& [at, entry] : held.pages) {
        pages += entry.pages;
    }
    EXPECT_EQ(pages, 0x2000u + 512 + 31) << held;
    // The kernel reads the memory map after boot services are gone, so the address written in the
    // tree must be the start of a pool block that was not freed.
    std::uint64_t map = be_value(*chosen_property(tree, "drovi,uefi-mmap-start"));
    EXPECT_EQ(held.pool.count(std::uintptr_t(map)), 1u);
    EXPECT_EQ(held.pool.count(std::uintptr_t(fw->table(processor_state_table_guid))), 1u);
    EXPECT_EQ(held.pool.count(std::uintptr_t(fw->table(memreserve_config_guid))), 1u);
    EXPECT_EQ(held.pool.size(), 5u) << held;

    const auto* state = static_cast<const processor_state_table*>(
        fw->table(processor_state_table_guid));
    EXPECT_EQ(state->exit_cpsr, cpu_standin.exit_cpsr);
    EXPECT_EQ(state->exit_sctlr, cpu_standin.exit_sctlr);
    EXPECT_EQ(bytes(static_cast<const std::uint8_t*>(fw->table(memreserve_config_guid)),
                    static_cast<const std::uint8_t*>(fw->table(memreserve_config_guid)) + 16),
              bytes(16, 0));
}

TEST_F(Road, EnteredInHypMode)
{
    typical(u"");
    // The low five bits of CPSR give the processor mode: 0x600001da ends in 0x1a, which is HYP. In
    // that mode the control register that counts is HSCTLR, and its clear bit 0 means the MMU is
    // off. That is why entry_sctlr is expected to equal hsctlr below.
    cpu_standin.cpsr = cpu_standin.exit_cpsr = 0x600001da;
    cpu_standin.hsctlr = 0x30c50830;
    cpu_standin.exit_sctlr = 0x30c50830;
    road_result r = run();
    ASSERT_TRUE(r.handed_over);
    EXPECT_EQ(lines().front(), "EFI stub: Entering in HYP mode with MMU disabled");
    const auto* state = static_cast<const processor_state_table*>(
        fw->table(processor_state_table_guid));
    EXPECT_EQ(state->entry_sctlr, 0x30c50830u);
    EXPECT_EQ(state->exit_cpsr, 0x600001dau);
}

TEST_F(Road, WrongSignature)
{
    typical(u"x");
    fw->system_table()->Hdr.Signature ^= 1;
    // Cleared first, so that the check below proves this run stored the pointer, which it does
    // even though it then rejects the table. The empty call log shows that no service was called
    // through a table with a bad signature.
    firmware_system_table = nullptr;
    road_result r = run();
    EXPECT_FALSE(r.handed_over);
    EXPECT_EQ(r.status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(firmware_system_table, fw->system_table());
    EXPECT_TRUE(fw->call_log().empty());
}

// One injected failure and what must follow. nth counts the calls to that service from 1, which
// ties the cases to the road's order: a new AllocatePool early in the road shifts the later
// numbers. result can differ from injected where a step replaces the status, as tree_block turns
// EFI_OUT_OF_RESOURCES into EFI_LOAD_ERROR. memreserve says whether the record was already
// installed when the failure struck.
struct return_case {
    const char* name;
    const char* service;
    unsigned nth;
    EFI_STATUS injected;
    EFI_STATUS result;
    strings last_messages;
    bool memreserve;
};

TEST_F(Road, FailuresThatReturnToTheFirmware)
{
    const return_case cases[] = {
        {"loaded_image", "HandleProtocol", 1, EFI_UNSUPPORTED, EFI_UNSUPPORTED,
         {"EFI stub: ERROR: Failed to get loaded image protocol"}, false},
        // The command line's pool: the processor table took the first.
        {"command_line", "AllocatePool", 2, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
         {"EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL"}, false},
        // The option parser's own copy.
        {"options", "AllocatePool", 3, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
         {"EFI stub: ERROR: Failed to parse options"}, false},
        {"kernel_reserve", "AllocatePages", 1, EFI_NOT_FOUND, EFI_NOT_FOUND,
         {"EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.",
          "EFI stub: ERROR: Failed to relocate kernel"},
         false},
        {"kernel_reserve_map", "GetMemoryMap", 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR,
         {"EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.",
          "EFI stub: ERROR: Failed to relocate kernel"},
         false},
        // The tree's block is the third page claim, after the reserve and
        // the initrd.
        {"tree_block", "AllocatePages", 3, EFI_OUT_OF_RESOURCES, EFI_LOAD_ERROR,
         {"EFI stub: ERROR: Unable to allocate memory for new device tree.",
          "EFI stub: ERROR: Failed to update FDT and exit boot services"},
         true},
        {"first_exit_map", "GetMemoryMap", 2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR,
         {"EFI stub: ERROR: Unable to retrieve UEFI memory map.",
          "EFI stub: ERROR: Failed to update FDT and exit boot services"},
         true},
        {"final_map", "GetMemoryMap", 3, EFI_DEVICE_ERROR, EFI_LOAD_ERROR,
         {"EFI stub: ERROR: Exit boot services failed.",
          "EFI stub: ERROR: Failed to update FDT and exit boot services"},
         true},
    };
    for (const return_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh firmware starts the call counts again from 1, on which nth depends, and the two
        // resets stop one case from inheriting globals or option flags from the one before.
        use_firmware(road_config());
        reset_road_globals();
        reset_option_flags();
        typical(u"console=ttyAMA0");
        fw->fail(c.service, c.nth, c.injected);
        road_result r = run();
        ASSERT_FALSE(r.handed_over);
        EXPECT_EQ(r.status, c.result);
        strings got = lines();
        // With fewer lines than expected messages, the iterator arithmetic in the next check would
        // start before the beginning of the vector.
        ASSERT_GE(got.size(), c.last_messages.size());
        EXPECT_EQ(strings(got.end() - c.last_messages.size(), got.end()), c.last_messages);
        expect_only_kept_tables(c.memreserve);
    }
}

TEST_F(Road, ProcessorWithoutLongDescriptors)
{
    typical(u"x");
    // The lowest four bits of ID_MMFR0 describe the memory system, and long descriptors need a
    // value of at least 5; here they are 4. The check comes before the processor-state table is
    // installed, so, unlike the other failures, this one leaves nothing held.
    cpu_standin.id_mmfr0 = 0x10201104;
    road_result r = run();
    EXPECT_EQ(r.status, EFI_UNSUPPORTED);
    EXPECT_EQ(fw->calls("HandleProtocol"), 0u);
    EXPECT_TRUE(fw->outstanding().empty());
    EXPECT_EQ(fw->table(processor_state_table_guid), nullptr);
}

TEST_F(Road, ExitRefusedOnceThenTaken)
{
    typical(u"x");
    // The hook sees a count that already includes the current call, so the value 1 marks the first
    // exit. Changing the map at that moment makes the key just read stale; the retry reads the map
    // again and its key is accepted.
    fw->before_call = [this](const std::string& service) {
        if (service == "ExitBootServices" && fw->calls("ExitBootServices") == 1) {
            fw->change_map();
        }
    };
    road_result r = run();
    ASSERT_TRUE(r.handed_over);
    EXPECT_EQ(fw->calls("ExitBootServices"), 2u);
    EXPECT_TRUE(fw->virtual_map_set());
}

TEST_F(Road, ExitRefusedTwiceReturnsWithoutFurtherBootServices)
{
    typical(u"x");
    // Without a count condition the map changes before every exit attempt, so the retry is refused
    // as well.
    fw->before_call = [this](const std::string& service) {
        if (service == "ExitBootServices") {
            fw->change_map();
        }
    };
    road_result r = run();
    ASSERT_FALSE(r.handed_over);
    EXPECT_EQ(r.status, EFI_LOAD_ERROR);
    EXPECT_EQ(fw->calls("ExitBootServices"), 2u);
    // Once ExitBootServices has been called, even a refused call may have shut down part of the
    // firmware. The road therefore neither frees memory nor prints its usual error lines, and the
    // last line stays the one printed before the first attempt.
    EXPECT_EQ(fw->call_log().back(), "ExitBootServices");
    EXPECT_EQ(lines().back(), "EFI stub: Exiting boot services...");
}

TEST_F(Road, QuietShowsTheProcessorReportAndErrorsOnly)
{
    typical(u"quiet nodtb=1");
    // Secure Boot on, so the "dtb=" inside the word is refused.
    fw->set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1});
    road_result r = run();
    ASSERT_TRUE(r.handed_over);
    EXPECT_EQ(lines(), (strings{
                           "EFI stub: Entering in SVC mode with MMU enabled",
                           "EFI stub: ERROR: Ignoring DTB from command line.",
                       }));
}

TEST_F(Road, DtbWordRefusedWhileTheSecureBootStateIsUnknown)
{
    for (const char16_t* options : {u"dtb=board.dtb", u"nodtb=1 x"}) {
        use_firmware(road_config());
        typical(options);
        // A failed read leaves Secure Boot neither on nor off, and the road then refuses the word
        // as if it were on. The firmware's tree is used instead, and no volume is opened to look
        // for a file.
        fw->fail("GetVariable", 1, EFI_DEVICE_ERROR);
        road_result r = run();
        ASSERT_TRUE(r.handed_over);
        strings got = lines();
        EXPECT_EQ(got[2], "EFI stub: ERROR: Could not determine UEFI Secure Boot status.");
        EXPECT_EQ(got[3], "EFI stub: ERROR: Ignoring DTB from command line.");
        EXPECT_EQ(got[4], "EFI stub: Using DTB from configuration table");
        EXPECT_EQ(fw->calls("OpenVolume"), 0u);
    }
}

TEST_F(Road, EmptyLoadOptions)
{
    typical(u"", "no-chosen.dtb");
    // Replaces the empty string set by typical() with no options at all: a null pointer and size
    // 0. The tree without "/chosen" makes sure that a bootargs property could come only from the
    // road.
    fw->set_load_options(nullptr, 0);
    road_result r = run();
    ASSERT_TRUE(r.handed_over);
    EXPECT_FALSE(chosen_property(tree_of(r), "bootargs"));
    // The command line is "" with its NUL: one byte of pool kept.
    bool one_byte = false;
    for (const auto& [address, entry] : fw->outstanding().pool) {
        one_byte = one_byte || entry.bytes == 1;
    }
    EXPECT_TRUE(one_byte) << fw->outstanding();
}

TEST_F(Road, NoFirmwareTreeGivesAnEmptyOne)
{
    typical(u"x");
    // Withdraws the tree that typical() has just registered, so the lookup in the configuration
    // tables finds none.
    fw->add_table(EFI_DTB_TABLE_GUID, nullptr);
    road_result r = run();
    ASSERT_TRUE(r.handed_over);
    EXPECT_EQ(lines()[2], "EFI stub: Generating empty DTB");
    int length = 0;
    EXPECT_NE(fdt::fdt_getprop(tree_of(r), 0, "#address-cells", &length), nullptr);
}

TEST_F(Road, NoinitrdAndAFailingInitrd)
{
    typical(u"noinitrd", "no-chosen.dtb");
    road_result r = run();
    ASSERT_TRUE(r.handed_over);
    // The option stops the road before it even looks for a device path, so this is more than
    // ignoring a loaded initrd.
    EXPECT_EQ(fw->calls("LocateDevicePath"), 0u);
    EXPECT_FALSE(chosen_property(tree_of(r), "drovi,initrd-start"));
    for (const std::string& line : lines()) {
        EXPECT_EQ(line.find("initrd"), std::string::npos) << line;
    }

    use_firmware(road_config());
    reset_option_flags();
    typical(u"x", "no-chosen.dtb");
    // LoadFile2 is called twice: once without a buffer to learn the size, then again to read the
    // data. Failing the second call strikes after the initrd's pages were claimed, so the page sum
    // below also proves that they were released.
    fw->fail("LoadFile", 2, EFI_DEVICE_ERROR);
    r = run();
    ASSERT_TRUE(r.handed_over);
    EXPECT_EQ(lines()[3], "EFI stub: ERROR: Failed to load initrd!");
    EXPECT_FALSE(chosen_property(tree_of(r), "drovi,initrd-start"));
    std::uint64_t pages = 0;
    for (const auto& [start, entry] : fw->outstanding().pages) {
        pages += entry.pages;
    }
    EXPECT_EQ(pages, 0x2000u + 512) << "the reserve and the tree only";
}

TEST_F(Road, InitrdLimitFollowsTheKernelAddress)
{
    simfw::config setup = road_config();
    // The first free page above 0x40003000 moves the kernel to the next
    // window: kernel 0x40208000, initrd below 0x40000000 + 512 MiB.
    setup.memory[4] = {0x40004000, 0x5ffc, EfiConventionalMemory, EFI_MEMORY_WB, true};
    use_firmware(setup);
    typical(u"x");
    road_result r = run();
    ASSERT_TRUE(r.handed_over);
    EXPECT_EQ(r.kernel_address, 0x40208000u);
    // The limit is the last address allowed, not the first one past the window: 0x40000000 +
    // 0x20000000 - 1 = 0x5fffffff.
    EXPECT_EQ(initrd_claim_limit, 0x5fffffffu);
}

TEST_F(Road, PropertiesTables)
{
    // The first five fields after the name set the scene and the last two are the expected
    // outcome. In supported, bit 7 (0x80) stands for SetVirtualAddressMap, and 0x3f7f is 0x3fff
    // without it. In protection, bit 0 marks runtime data as non-executable, which asks for the
    // identity map; the value 2 leaves that bit clear.
    struct table_case {
        const char* name;
        bool rt_table;
        std::uint32_t supported;
        bool properties_table;
        std::uint64_t protection;
        bool novamap_option;
        bool set_map;
        bool identity;
    } cases[] = {
        {"none", false, 0, false, 0, false, true, false},
        {"rt_without_set_map", true, 0x3f7f, false, 0, false, false, false},
        {"rt_with_set_map", true, 0x80, false, 0, false, true, false},
        {"rt_does_not_clear_novamap", true, 0x80, false, 0, true, false, false},
        {"non_executable_data", false, 0, true, 1, false, true, true},
        {"protection_without_bit_0", false, 0, true, 2, false, true, false},
    };
    for (const table_case& c : cases) {
        SCOPED_TRACE(c.name);
        use_firmware(road_config());
        reset_road_globals();
        reset_option_flags();
        typical(c.novamap_option ? u"efi=novamap" : u"x");
        // The firmware keeps pointers to these tables beyond the end of the loop body, so they
        // need static storage; their contents are set anew for each case.
        static EFI_RT_PROPERTIES_TABLE rt;
        static EFI_PROPERTIES_TABLE properties;
        rt = {1, sizeof rt, c.supported};
        properties = {0x10000, sizeof properties, c.protection};
        if (c.rt_table) {
            fw->add_table(EFI_RT_PROPERTIES_TABLE_GUID, &rt);
        }
        if (c.properties_table) {
            fw->add_table(EFI_PROPERTIES_TABLE_GUID, &properties);
        }
        road_result r = run();
        ASSERT_TRUE(r.handed_over);
        EXPECT_EQ(fw->calls("SetVirtualAddressMap"), c.set_map ? 1u : 0u);
        EXPECT_EQ(identity_runtime_map_flag, c.identity ? 1 : 0);
        if (c.set_map) {
            for (const EFI_MEMORY_DESCRIPTOR& d : fw->virtual_map()) {
                // Without the identity map, every runtime region must have moved: a single one
                // left at its physical address fails the case.
                EXPECT_EQ(d.VirtualStart == d.PhysicalStart, c.identity) << std::hex << d.PhysicalStart;
            }
        } else {
            // No virtual map: the kernel's map shows the runtime regions at
            // their physical addresses.
            unsigned runtime = 0;
            for (const EFI_MEMORY_DESCRIPTOR& d : kernel_memory_map(tree_of(r))) {
                if ((d.Attribute & EFI_MEMORY_RUNTIME) != 0) {
                    ++runtime;
                    EXPECT_EQ(d.VirtualStart, d.PhysicalStart) << std::hex << d.PhysicalStart;
                }
            }
            // Keeps the loop above from passing without having checked a region, should the map
            // contain none with the runtime attribute.
            EXPECT_EQ(runtime, 3u);
        }
    }
}

TEST_F(Road, MemreserveFailuresOnlyReport)
{
    struct memreserve_case {
        const char* service;
        unsigned nth;
        const char* message;
    } cases[] = {
        // The record's pool is the fifth: processor table, command line,
        // options copy, the reserve's map.
        {"AllocatePool", 5, "EFI stub: ERROR: Failed to allocate memreserve entry!"},
        {"InstallConfigurationTable", 2, "EFI stub: ERROR: Failed to install memreserve config table!"},
    };
    for (const memreserve_case& c : cases) {
        SCOPED_TRACE(c.service);
        use_firmware(road_config());
        typical(u"x");
        fw->fail(c.service, c.nth, EFI_OUT_OF_RESOURCES);
        road_result r = run();
        ASSERT_TRUE(r.handed_over);
        strings got = lines();
        EXPECT_NE(std::find(got.begin(), got.end(), c.message), got.end());
        EXPECT_EQ(fw->table(memreserve_config_guid), nullptr);
        // The processor table and the memreserve record are both 16 bytes long, so one block of
        // that size means the record was freed, or not allocated in the first place, and two would
        // mean it leaked.
        std::size_t sixteen = 0;
        for (const auto& [address, entry] : fw->outstanding().pool) {
            sixteen += entry.bytes == 16;
        }
        EXPECT_EQ(sixteen, 1u) << "only the processor table";
    }
}

// A graphics output whose mode the stub cannot use: the record is created
// and released again.
TEST_F(Road, GraphicsOutputWithoutAUsableMode)
{
    typical(u"x");
    // PixelBltOnly means the mode offers no linear framebuffer to hand to the kernel.
    simfw::install_graphics_output(*fw, {simfw::graphics_mode(640, 480, PixelBltOnly)}, 0);
    road_result r = run();
    ASSERT_TRUE(r.handed_over);
    EXPECT_EQ(fw->table(framebuffer_info_table_guid), nullptr);
    EXPECT_NE(std::find(road_log.begin(), road_log.end(), "Install framebuffer"), road_log.end());
    EXPECT_NE(std::find(road_log.begin(), road_log.end(), "Remove framebuffer"), road_log.end());
    // The same five blocks as in a boot without graphics output, so the framebuffer record's
    // memory was freed and not merely removed from the configuration tables.
    EXPECT_EQ(fw->outstanding().pool.size(), 5u) << fw->outstanding();
}

}  // namespace
