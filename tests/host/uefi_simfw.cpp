// The simulated firmware itself: the rules the stub's tests rely on it to
// enforce, checked through its services as the stub would call them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/simfw/simfw.h"

namespace {

using simfw::firmware;

// Replaces only the memory layout and leaves the other settings at their defaults. A region gives
// its start and its number of 4 KiB pages, then optionally type, attributes and whether it is
// backed; without a type it is free memory.
simfw::config memory(std::vector<simfw::region> regions)
{
    simfw::config setup;
    setup.memory = std::move(regions);
    return setup;
}

TEST(Simfw, PagesAnyBelowAndAt)
{
    // Two free regions of 0x100 pages, 1 MiB each, ending at 0x40100000 and 0x50100000.
    firmware fw(memory({{0x40000000, 0x100}, {0x50000000, 0x100}}));
    EFI_BOOT_SERVICES& bs = fw.boot();
    EFI_PHYSICAL_ADDRESS a = 0;
    ASSERT_EQ(bs.AllocatePages(AllocateAnyPages, EfiLoaderData, 2, &a), EFI_SUCCESS);
    // Pages are taken from the top of the highest region: 0x50100000 less two pages of 0x1000 is
    // 0x500fe000.
    EXPECT_EQ(a, 0x500fe000u);
    a = 0x40080fff;
    ASSERT_EQ(bs.AllocatePages(AllocateMaxAddress, EfiLoaderData, 1, &a), EFI_SUCCESS);
    // The limit is the last byte the block may use. The page at 0x40080000 ends at 0x40080fff and
    // so just fits.
    EXPECT_EQ(a, 0x40080000u);
    // One byte below the lowest region, so no page can end at or under it.
    a = 0x3fffffff;
    EXPECT_EQ(bs.AllocatePages(AllocateMaxAddress, EfiLoaderData, 1, &a), EFI_OUT_OF_RESOURCES);
    a = 0x40001000;
    // Occupies 0x40001000 to 0x40003fff, which is what makes 0x40002000 taken in the loop below.
    ASSERT_EQ(bs.AllocatePages(AllocateAddress, EfiBootServicesData, 3, &a), EFI_SUCCESS);
    // Taken, straddling free memory, unaligned, outside memory.
    for (EFI_PHYSICAL_ADDRESS at : {0x40002000ull, 0x400ff000ull, 0x40000800ull, 0x30000000ull}) {
        a = at;
        EXPECT_EQ(bs.AllocatePages(AllocateAddress, EfiLoaderData, 2, &a), EFI_NOT_FOUND) << at;
    }
    // EfiConventionalMemory is the type of free memory, so it cannot be asked for as the type of
    // an allocation.
    EXPECT_EQ(bs.AllocatePages(AllocateAnyPages, EfiConventionalMemory, 1, &a),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs.AllocatePages(AllocateAnyPages, EfiLoaderData, 0, &a), EFI_INVALID_PARAMETER);

    simfw::ledger l = fw.outstanding();
    // Only the three successful requests are booked, keyed by start address; the refused ones
    // leave no entry.
    ASSERT_EQ(l.pages.size(), 3u);
    EXPECT_EQ(l.pages.at(0x40001000).pages, 3u);
    EXPECT_EQ(l.pages.at(0x40001000).type, EfiBootServicesData);
}

TEST(Simfw, PartialReleasesAndForeignPages)
{
    // The second region belongs to the firmware from the start, so it is neither free nor an
    // allocation of the caller.
    firmware fw(memory({{0x40000000, 0x100}, {0x41000000, 0x10, EfiBootServicesData}}));
    EFI_BOOT_SERVICES& bs = fw.boot();
    EFI_PHYSICAL_ADDRESS a = 0x40000000;
    ASSERT_EQ(bs.AllocatePages(AllocateAddress, EfiLoaderData, 16, &a), EFI_SUCCESS);
    // The head and the tail of one block, as a kernel reserve returns them.
    EXPECT_EQ(bs.FreePages(0x40000000, 3), EFI_SUCCESS);
    EXPECT_EQ(bs.FreePages(0x4000c000, 4), EFI_SUCCESS);
    simfw::ledger l = fw.outstanding();
    ASSERT_EQ(l.pages.size(), 1u);
    // The block had 16 pages up to 0x4000ffff. Without 3 at the head and 4 from 0x4000c000 on, 9
    // remain, from 0x40003000 to 0x4000bfff, and the ledger entry moves to the new start.
    EXPECT_EQ(l.pages.at(0x40003000).pages, 9u);
    EXPECT_TRUE(fw.violations().empty());
    // Pages never allocated, or the firmware's own.
    EXPECT_EQ(bs.FreePages(0x40000000, 1), EFI_NOT_FOUND);
    EXPECT_EQ(bs.FreePages(0x41000000, 1), EFI_NOT_FOUND);
    // The address lies inside the block still held, but it is not on a page boundary, and that
    // gives a different status from a page not owned.
    EXPECT_EQ(bs.FreePages(0x40003800, 1), EFI_INVALID_PARAMETER);
    // Each refused release is also recorded as a violation, so a caller that ignores the status is
    // still caught.
    EXPECT_EQ(fw.violations().size(), 3u);
    EXPECT_EQ(bs.FreePages(0x40003000, 9), EFI_SUCCESS);
    EXPECT_TRUE(fw.outstanding().empty());
    // Free memory merges back into one descriptor.
    EXPECT_EQ(fw.memory_map().size(), 2u);
}

TEST(Simfw, MemoryMapAndItsKey)
{
    firmware fw(memory({{0x40000000, 0x100}, {0x50000000, 0x10, EfiRuntimeServicesData,
                                              EFI_MEMORY_WB | EFI_MEMORY_RUNTIME}}));
    EFI_BOOT_SERVICES& bs = fw.boot();
    UINTN size = 0, key = 0, descriptor_size = 0;
    UINT32 version = 0;
    // The usual size probe: a zero size and no buffer fail, but still report the bytes needed and
    // the descriptor size.
    EXPECT_EQ(bs.GetMemoryMap(&size, nullptr, &key, &descriptor_size, &version),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 2u * 48);
    // Larger than the 40 bytes of EFI_MEMORY_DESCRIPTOR itself, so code that steps through the map
    // by sizeof goes wrong here as it would on real firmware.
    EXPECT_EQ(descriptor_size, 48u);

    std::vector<std::uint8_t> buffer(4096);
    size = buffer.size();
    auto* map = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data());
    ASSERT_EQ(bs.GetMemoryMap(&size, map, &key, &descriptor_size, &version), EFI_SUCCESS);
    EXPECT_EQ(size, 96u);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(map->Type, EfiConventionalMemory);
    // Reached by the reported 48 bytes; map + 1 would land 8 bytes short.
    auto* second = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data() + 48);
    EXPECT_EQ(second->PhysicalStart, 0x50000000u);
    EXPECT_EQ(second->Attribute & EFI_MEMORY_RUNTIME, EFI_MEMORY_RUNTIME);

    // Every change of the map changes the key; a read does not.
    UINTN last = key;
    // Compares with the key seen at the previous call and then remembers the new one, so each
    // check covers just the step before it.
    auto changed = [&] {
        UINTN now = fw.map_key();
        bool different = now != last;
        last = now;
        return different;
    };
    EFI_PHYSICAL_ADDRESS a;
    ASSERT_EQ(bs.AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &a), EFI_SUCCESS);
    EXPECT_TRUE(changed());
    size = buffer.size();
    bs.GetMemoryMap(&size, map, &key, &descriptor_size, &version);
    EXPECT_FALSE(changed());
    void* pool;
    ASSERT_EQ(bs.AllocatePool(EfiLoaderData, 10, &pool), EFI_SUCCESS);
    // Pool counts as well: an allocation of 10 bytes already makes an earlier key stale.
    EXPECT_TRUE(changed());
    bs.FreePool(pool);
    EXPECT_TRUE(changed());
    bs.FreePages(a, 1);
    EXPECT_TRUE(changed());
}

// A change of the map takes a firmware page out of free memory: the map
// grows, as after a real firmware event, and the page is not the caller's.
TEST(Simfw, MapChangeGrowsTheMap)
{
    firmware fw;
    UINTN key = fw.map_key();
    std::size_t before = fw.memory_map().size();
    fw.change_map();
    EXPECT_NE(fw.map_key(), key);
    std::vector<EFI_MEMORY_DESCRIPTOR> after = fw.memory_map();
    // A page taken from the middle of a free range splits one descriptor into three: free,
    // firmware, free.
    EXPECT_EQ(after.size(), before + 2);
    std::size_t firmware_pages = 0;
    for (const EFI_MEMORY_DESCRIPTOR& d : after) {
        // The condition adds 1 for each single-page boot services descriptor and 0 for the others.
        firmware_pages += d.Type == EfiBootServicesData && d.NumberOfPages == 1;
    }
    EXPECT_GE(firmware_pages, 1u);
    EXPECT_TRUE(fw.outstanding().empty());
}

TEST(Simfw, ExitBootServicesRefusesAStaleKey)
{
    firmware fw;
    EFI_BOOT_SERVICES& bs = fw.boot();
    UINTN key = fw.map_key();
    void* pool;
    // Allocating after the key was read is what makes that key stale.
    bs.AllocatePool(EfiLoaderData, 16, &pool);
    EXPECT_EQ(bs.ExitBootServices(fw.image_handle(), key), EFI_INVALID_PARAMETER);
    EXPECT_EQ(fw.refused_exits(), 1u);
    EXPECT_FALSE(fw.exited());
    // After a refusal only GetMemoryMap and ExitBootServices are proper.
    UINTN size = 0, descriptor_size;
    UINT32 version;
    bs.GetMemoryMap(&size, nullptr, &key, &descriptor_size, &version);
    // The probe above failed for want of a buffer, but calling it at this stage breaks no rule.
    EXPECT_TRUE(fw.violations().empty());
    ASSERT_EQ(bs.ExitBootServices(fw.image_handle(), fw.map_key()), EFI_SUCCESS);
    EXPECT_TRUE(fw.exited());
    EXPECT_EQ(fw.exit_handle(), fw.image_handle());
    // Boot services are gone; runtime services stay.
    EXPECT_EQ(bs.FreePool(pool), EFI_UNSUPPORTED);
    EXPECT_EQ(fw.system_table()->ConOut->OutputString(fw.system_table()->ConOut,
                                                       const_cast<CHAR16*>(u"late")),
              EFI_UNSUPPORTED);
    EFI_TIME time;
    EXPECT_EQ(fw.runtime().GetTime(&time, nullptr), EFI_SUCCESS);
    // Violations are listed in call order. GetTime is absent, because runtime services remain
    // allowed after the exit.
    EXPECT_EQ(fw.violations(),
              (std::vector<std::string>{"FreePool after ExitBootServices",
                                        "OutputString after ExitBootServices"}));
}

TEST(Simfw, PoolLedgerAndOverruns)
{
    firmware fw;
    EFI_BOOT_SERVICES& bs = fw.boot();
    void* a;
    void* b;
    ASSERT_EQ(bs.AllocatePool(EfiLoaderData, 24, &a), EFI_SUCCESS);
    // A request for zero bytes succeeds and yields a pointer of its own, which has to be released
    // like any other.
    ASSERT_EQ(bs.AllocatePool(EfiRuntimeServicesData, 0, &b), EFI_SUCCESS);
    EXPECT_NE(a, b);
    simfw::ledger l = fw.outstanding();
    ASSERT_EQ(l.pool.size(), 2u);
    EXPECT_EQ(l.pool.at(std::uintptr_t(a)).bytes, 24u);
    EXPECT_EQ(l.pool.at(std::uintptr_t(b)).type, EfiRuntimeServicesData);
    // Pool is not cleared.
    EXPECT_EQ(static_cast<std::uint8_t*>(a)[0], 0xa5);
    // Index 24 is the first byte past the 24 requested.
    static_cast<char*>(a)[24] = 0;
    // The overrun is found on asking, while the block is still held; releasing the block does not
    // report it again.
    EXPECT_EQ(fw.violations().size(), 1u);
    EXPECT_EQ(bs.FreePool(a), EFI_SUCCESS);
    EXPECT_EQ(bs.FreePool(a), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs.FreePool(b), EFI_SUCCESS);
    EXPECT_TRUE(fw.outstanding().empty());
    EXPECT_EQ(fw.violations().size(), 2u);  // the overrun and the second release
}

TEST(Simfw, FailureOnTheNthCall)
{
    firmware fw;
    EFI_BOOT_SERVICES& bs = fw.boot();
    // This failure strikes once, on the second call, whereas fail_from below also refuses every
    // call after the third.
    fw.fail("AllocatePool", 2, EFI_OUT_OF_RESOURCES);
    fw.fail_from("Stall", 3, EFI_DEVICE_ERROR);
    void* p[4];
    EXPECT_EQ(bs.AllocatePool(EfiLoaderData, 8, &p[0]), EFI_SUCCESS);
    EXPECT_EQ(bs.AllocatePool(EfiLoaderData, 8, &p[1]), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(bs.AllocatePool(EfiLoaderData, 8, &p[2]), EFI_SUCCESS);
    // The refused call booked nothing, so p[1] holds no block and is not released at the end.
    EXPECT_EQ(fw.outstanding().pool.size(), 2u);
    EXPECT_EQ(bs.Stall(1), EFI_SUCCESS);
    EXPECT_EQ(bs.Stall(1), EFI_SUCCESS);
    EXPECT_EQ(bs.Stall(1), EFI_DEVICE_ERROR);
    EXPECT_EQ(bs.Stall(1), EFI_DEVICE_ERROR);
    // Only the two successful stalls advance the clock.
    EXPECT_EQ(fw.stalled_microseconds(), 2u);
    // Refused calls are counted along with the successful ones.
    EXPECT_EQ(fw.calls("AllocatePool"), 3u);
    // An unknown service name throws, so a misspelt one cannot leave a test passing without its
    // failure ever happening.
    EXPECT_THROW(fw.fail("NoSuchService", 1, EFI_DEVICE_ERROR), std::invalid_argument);
    // A refused release is booked apart.
    fw.fail("FreePool", 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(bs.FreePool(p[0]), EFI_DEVICE_ERROR);
    // The failure applied to one call only, so the same block can be released again below.
    EXPECT_EQ(fw.refused_releases().pool.count(std::uintptr_t(p[0])), 1u);
    bs.FreePool(p[0]);
    bs.FreePool(p[2]);
}

TEST(Simfw, ConsoleRecordsEachCall)
{
    firmware fw;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = fw.system_table()->ConOut;
    out->OutputString(out, const_cast<CHAR16*>(u"ab"));
    // Text is kept as given: a line end neither splits the entry nor starts a new one.
    out->OutputString(out, const_cast<CHAR16*>(u"\u00e9\r\n"));
    EXPECT_EQ(fw.console_calls(), (std::vector<std::u16string>{u"ab", u"\u00e9\r\n"}));
    EXPECT_EQ(fw.console_text(), u"ab\u00e9\r\n");
    EXPECT_EQ(out->OutputString(nullptr, const_cast<CHAR16*>(u"x")), EFI_INVALID_PARAMETER);
}

TEST(Simfw, TimersKeysAndStall)
{
    firmware fw;
    EFI_BOOT_SERVICES& bs = fw.boot();
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = fw.system_table()->ConIn;
    EFI_EVENT timer;
    ASSERT_EQ(bs.CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
    // SetTimer takes units of 100 ns, so 10000000 is one second; the simulated clock is read in
    // microseconds.
    ASSERT_EQ(bs.SetTimer(timer, TimerRelative, 10000000), EFI_SUCCESS);  // one second
    EFI_EVENT both[] = {in->WaitForKey, timer};
    // Not a valid index for two events, so the check below proves that WaitForEvent wrote it.
    UINTN index = 9;
    ASSERT_EQ(bs.WaitForEvent(2, both, &index), EFI_SUCCESS);
    EXPECT_EQ(index, 1u);
    // Nothing really waits: the clock jumps to the moment the first event is due.
    EXPECT_EQ(fw.now_microseconds(), 1000000u);

    // The key is due at 1.5 s on the simulated clock. The timer, set again at 1 s, is due at 2 s,
    // so the key comes first.
    fw.press_key({0, u'y'}, 1500000);
    ASSERT_EQ(bs.SetTimer(timer, TimerRelative, 10000000), EFI_SUCCESS);
    ASSERT_EQ(bs.WaitForEvent(2, both, &index), EFI_SUCCESS);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(fw.now_microseconds(), 1500000u);
    EFI_INPUT_KEY key;
    ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
    EXPECT_EQ(key.UnicodeChar, u'y');
    // Reading a key consumes it.
    EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_NOT_READY);

    bs.Stall(250);
    EXPECT_EQ(fw.now_microseconds(), 1500250u);
    // The timer set at 1 s for one second is not due yet.
    EXPECT_EQ(bs.CheckEvent(timer), EFI_NOT_READY);
    // Moves the clock from 1500250 to 2500250 microseconds, past the timer's due time of 2000000.
    bs.Stall(1000000);
    EXPECT_EQ(bs.CheckEvent(timer), EFI_SUCCESS);
    // The successful check cleared the signal, and a relative timer fires only once.
    EXPECT_EQ(bs.CheckEvent(timer), EFI_NOT_READY);

    // Only the timer created here counts; the console's own WaitForKey event does not.
    EXPECT_EQ(fw.open_events(), 1u);
    EXPECT_EQ(bs.CloseEvent(timer), EFI_SUCCESS);
    EXPECT_EQ(bs.CloseEvent(timer), EFI_INVALID_PARAMETER);
    EXPECT_EQ(fw.open_events(), 0u);

    // Waiting on what nothing will signal is reported, not hung.
    EFI_EVENT key_only[] = {in->WaitForKey};
    // The timer is closed and no key is due, so a real wait would never return.
    EXPECT_EQ(bs.WaitForEvent(1, key_only, &index), EFI_DEVICE_ERROR);
    EXPECT_EQ(fw.violations().size(), 1u);
}

constexpr EFI_GUID test_protocol = {0xabcdef01, 0x1234, 0x5678, {1, 1, 2, 3, 5, 8, 13, 21}};

TEST(Simfw, HandlesAndProtocols)
{
    firmware fw;
    EFI_BOOT_SERVICES& bs = fw.boot();
    // Only the addresses of these serve, as two distinct interfaces; their values are never read.
    int first, second;
    EFI_HANDLE h1 = fw.install_protocol(nullptr, test_protocol, &first);
    // A null handle asks for a new one, which is written back to h2.
    EFI_HANDLE h2 = nullptr;
    EFI_GUID guid = test_protocol;
    ASSERT_EQ(bs.InstallProtocolInterface(&h2, &guid, EFI_NATIVE_INTERFACE, &second), EFI_SUCCESS);
    // A handle carries a given protocol at most once, so installing it again is refused.
    EXPECT_EQ(bs.InstallProtocolInterface(&h2, &guid, EFI_NATIVE_INTERFACE, &second),
              EFI_INVALID_PARAMETER);

    UINTN size = 0;
    EXPECT_EQ(bs.LocateHandle(ByProtocol, &guid, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    // The size is in bytes, not handles, and it is passed on unchanged to the second call.
    EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
    EFI_HANDLE list[2];
    ASSERT_EQ(bs.LocateHandle(ByProtocol, &guid, nullptr, &size, list), EFI_SUCCESS);
    // Handles come back in the order in which they were installed.
    EXPECT_EQ(list[0], h1);
    EXPECT_EQ(list[1], h2);

    void* interface = nullptr;
    ASSERT_EQ(bs.HandleProtocol(h2, &guid, &interface), EFI_SUCCESS);
    EXPECT_EQ(interface, &second);
    ASSERT_EQ(bs.LocateProtocol(&guid, nullptr, &interface), EFI_SUCCESS);
    // With two providers, the one installed first is returned.
    EXPECT_EQ(interface, &first);
    EFI_GUID loaded = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    // The handle is valid but lacks this protocol, which is EFI_UNSUPPORTED rather than
    // EFI_NOT_FOUND.
    EXPECT_EQ(bs.HandleProtocol(h1, &loaded, &interface), EFI_UNSUPPORTED);
    ASSERT_EQ(bs.HandleProtocol(fw.image_handle(), &loaded, &interface), EFI_SUCCESS);
    EXPECT_EQ(interface, &fw.loaded_image());

    ASSERT_EQ(bs.UninstallProtocolInterface(h1, &guid, &first), EFI_SUCCESS);
    EXPECT_EQ(bs.LocateProtocol(&guid, nullptr, &interface), EFI_SUCCESS);
    EXPECT_EQ(interface, &second);
    EXPECT_EQ(fw.handles_with(&guid), std::vector<EFI_HANDLE>{h2});

    EFI_HANDLE* buffer;
    UINTN count;
    ASSERT_EQ(bs.LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &buffer), EFI_SUCCESS);
    EXPECT_EQ(count, 1u);
    // The handle list is pool that now belongs to the caller, who has to free it.
    EXPECT_EQ(fw.outstanding().pool.size(), 1u);
    bs.FreePool(buffer);
}

// A vendor media device path: one vendor node (4 + 16 bytes) and the end.
struct vendor_path {
    // The members lie at offsets 0, 4 and 20 without padding, so the struct can be passed as the
    // raw bytes of a path.
    EFI_DEVICE_PATH_PROTOCOL vendor;
    EFI_GUID guid;
    EFI_DEVICE_PATH_PROTOCOL end;
};

TEST(Simfw, LocateDevicePathMatchesAPrefix)
{
    firmware fw;
    EFI_BOOT_SERVICES& bs = fw.boot();
    vendor_path own = {{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {20, 0}},
                       test_protocol,
                       {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
    int provider;
    // The path and the protocol must sit on the same handle, since the search looks for a handle
    // that has both.
    EFI_HANDLE handle = fw.install_protocol(nullptr, EFI_DEVICE_PATH_PROTOCOL_GUID, &own);
    fw.install_protocol(handle, test_protocol, &provider);

    // A copy at another address shows that paths are matched by content, not by pointer.
    vendor_path asked = own;
    auto* path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(&asked);
    EFI_HANDLE found = nullptr;
    EFI_GUID guid = test_protocol;
    ASSERT_EQ(bs.LocateDevicePath(&guid, &path, &found), EFI_SUCCESS);
    EXPECT_EQ(found, handle);
    // On success the path is moved past the matched nodes; here the whole path matched and only
    // the end node remains.
    EXPECT_EQ(path, &asked.end);

    asked.guid.Data1 ^= 1;
    // The successful call moved the pointer to the end node, so it is set back to the start.
    path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(&asked);
    EXPECT_EQ(bs.LocateDevicePath(&guid, &path, &found), EFI_NOT_FOUND);
}

TEST(Simfw, ConfigurationTables)
{
    firmware fw;
    EFI_BOOT_SERVICES& bs = fw.boot();
    EFI_GUID guid = test_protocol;
    int a, b;
    ASSERT_EQ(bs.InstallConfigurationTable(&guid, &a), EFI_SUCCESS);
    ASSERT_EQ(bs.InstallConfigurationTable(&guid, &b), EFI_SUCCESS);
    EFI_SYSTEM_TABLE* st = fw.system_table();
    // The second install under the same GUID replaced the pointer instead of adding an entry.
    ASSERT_EQ(st->NumberOfTableEntries, 1u);
    EXPECT_EQ(st->ConfigurationTable[0].VendorTable, &b);
    // Installing a null table removes the entry; once it is gone, a second removal finds nothing.
    ASSERT_EQ(bs.InstallConfigurationTable(&guid, nullptr), EFI_SUCCESS);
    EXPECT_EQ(st->NumberOfTableEntries, 0u);
    EXPECT_EQ(bs.InstallConfigurationTable(&guid, nullptr), EFI_NOT_FOUND);
}

TEST(Simfw, Variables)
{
    firmware fw;
    EFI_RUNTIME_SERVICES& rt = fw.runtime();
    EFI_GUID global = EFI_GLOBAL_VARIABLE;
    fw.set_variable(u"SecureBoot", global,
                    EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, {1});
    fw.set_variable(u"BootOnly", global, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1, 2});
    UINT8 data[2];
    UINTN size = 0;
    UINT32 attributes = 0;
    EXPECT_EQ(rt.GetVariable(const_cast<CHAR16*>(u"BootOnly"), &global, &attributes, &size, data),
              EFI_BUFFER_TOO_SMALL);
    // The failed call reports the size needed, which the next call uses as it stands.
    EXPECT_EQ(size, 2u);
    ASSERT_EQ(rt.GetVariable(const_cast<CHAR16*>(u"BootOnly"), &global, &attributes, &size, data),
              EFI_SUCCESS);
    EXPECT_EQ(data[1], 2);
    EXPECT_EQ(attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
    EXPECT_EQ(rt.GetVariable(const_cast<CHAR16*>(u"Missing"), &global, nullptr, &size, data),
              EFI_NOT_FOUND);

    ASSERT_EQ(fw.boot().ExitBootServices(fw.image_handle(), fw.map_key()), EFI_SUCCESS);
    // The size is both input and output, so it is set to the buffer's full length again after the
    // exit.
    size = 2;
    EXPECT_EQ(rt.GetVariable(const_cast<CHAR16*>(u"BootOnly"), &global, nullptr, &size, data),
              EFI_NOT_FOUND);
    ASSERT_EQ(rt.GetVariable(const_cast<CHAR16*>(u"SecureBoot"), &global, nullptr, &size, data),
              EFI_SUCCESS);
    // The size shrinks from the 2 bytes offered to the 1 byte stored.
    EXPECT_EQ(size, 1u);
}

TEST(Simfw, SetVirtualAddressMap)
{
    firmware fw(memory({{0x40000000, 0x100},
                        {0x50000000, 0x10, EfiRuntimeServicesCode,
                         EFI_MEMORY_WB | EFI_MEMORY_RUNTIME}}));
    EFI_MEMORY_DESCRIPTOR entry{};
    entry.Type = EfiRuntimeServicesCode;
    entry.PhysicalStart = 0x50000000;
    entry.VirtualStart = 0x20000000;
    entry.NumberOfPages = 0x10;
    entry.Attribute = EFI_MEMORY_WB | EFI_MEMORY_RUNTIME;
    EFI_RUNTIME_SERVICES& rt = fw.runtime();
    // Refused because boot services have not been left yet.
    EXPECT_EQ(rt.SetVirtualAddressMap(sizeof entry, sizeof entry, 1, &entry), EFI_UNSUPPORTED);
    ASSERT_EQ(fw.boot().ExitBootServices(fw.image_handle(), fw.map_key()), EFI_SUCCESS);
    EXPECT_EQ(rt.SetVirtualAddressMap(0, sizeof entry, 1, &entry), EFI_NO_MAPPING);
    // The version passed is 2, while GetMemoryMap reports descriptors of version 1.
    EXPECT_EQ(rt.SetVirtualAddressMap(sizeof entry, sizeof entry, 2, &entry),
              EFI_INVALID_PARAMETER);
    ASSERT_EQ(rt.SetVirtualAddressMap(sizeof entry, sizeof entry, 1, &entry), EFI_SUCCESS);
    // The refused attempts above neither stored anything nor used up the one call that is
    // accepted.
    ASSERT_EQ(fw.virtual_map().size(), 1u);
    EXPECT_EQ(fw.virtual_map()[0].VirtualStart, 0x20000000u);
    // The map can be set only once, even with the same entries.
    EXPECT_EQ(rt.SetVirtualAddressMap(sizeof entry, sizeof entry, 1, &entry), EFI_UNSUPPORTED);
    EXPECT_TRUE(fw.violations().empty());
}

TEST(Simfw, BackedMemoryAtTheChosenAddress)
{
    // The final true asks for real host memory at this address, so that the test can dereference
    // the allocated address directly.
    firmware fw(memory({{0x70000000, 0x10, EfiConventionalMemory, EFI_MEMORY_WB, true}}));
    EXPECT_TRUE(fw.backed(0x70000000, 0x10000));
    // The region is 0x10 pages, or 0x10000 bytes, so one byte more reaches past its end.
    EXPECT_FALSE(fw.backed(0x70000000, 0x10001));
    EFI_PHYSICAL_ADDRESS a = 0x70004000;
    ASSERT_EQ(fw.boot().AllocatePages(AllocateAddress, EfiLoaderData, 1, &a), EFI_SUCCESS);
    auto* page = reinterpret_cast<std::uint8_t*>(std::uintptr_t(a));
    EXPECT_EQ(page[0], 0xa5);  // not cleared
    std::memset(page, 0, 4096);
    fw.boot().FreePages(a, 1);
}

TEST(SimfwDeathTest, AGuardedCopyFaultsPastItsEnd)
{
    firmware fw;
    const char text[] = "abc";
    // Only the three letters are copied, without the terminator, so the copy must be read with an
    // explicit length.
    const char* copy = static_cast<const char*>(fw.guarded_copy(text, 3));
    EXPECT_EQ(std::string(copy, 3), "abc");
    // The volatile variable keeps the compiler from dropping a read whose result is unused.
    EXPECT_DEATH({ volatile char c = copy[3]; (void)c; }, "");
}

TEST(SimfwDeathTest, OneFirmwareAtATime)
{
    firmware fw;
    // The first firmware is still alive here, and a second one must end the process with a message
    // that names the cause.
    EXPECT_DEATH(firmware second, "second firmware");
}

}  // namespace
