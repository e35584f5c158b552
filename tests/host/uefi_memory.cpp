// The memory map, page and configuration-table routines against the
// simulated firmware, and a failure of every firmware call they make.
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/host/uefi_fixture.h"
#include "uefi/memory.h"

namespace {

// Records the requests that reach the firmware's page and pool services,
// then hands them on.
struct page_request {
    EFI_ALLOCATE_TYPE type;
    EFI_MEMORY_TYPE memory;
    UINTN pages;
    EFI_PHYSICAL_ADDRESS address;  // as passed in
};
std::vector<page_request> page_requests;
std::vector<UINTN> pool_requests;
std::vector<std::pair<EFI_PHYSICAL_ADDRESS, UINTN>> page_releases;
decltype(EFI_BOOT_SERVICES::AllocatePages) firmware_allocate_pages;
decltype(EFI_BOOT_SERVICES::AllocatePool) firmware_allocate_pool;
decltype(EFI_BOOT_SERVICES::FreePages) firmware_free_pages;

EFI_STATUS EFIAPI record_allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory,
                                        UINTN pages, EFI_PHYSICAL_ADDRESS* address)
{
    page_requests.push_back({type, memory, pages, *address});
    return firmware_allocate_pages(type, memory, pages, address);
}

EFI_STATUS EFIAPI record_allocate_pool(EFI_MEMORY_TYPE type, UINTN bytes, void** buffer)
{
    pool_requests.push_back(bytes);
    return firmware_allocate_pool(type, bytes, buffer);
}

EFI_STATUS EFIAPI record_free_pages(EFI_PHYSICAL_ADDRESS address, UINTN pages)
{
    page_releases.push_back({address, pages});
    return firmware_free_pages(address, pages);
}

// A map of separate one-page free regions (gaps keep them from merging).
simfw::config map_of(std::size_t descriptors, UINTN descriptor_size)
{
    simfw::config setup;
    setup.descriptor_size = descriptor_size;
    for (std::size_t i = 0; i < descriptors; ++i) {
        setup.memory.push_back({0x50000000 + i * 0x2000, 1});
    }
    return setup;
}

class Memory : public StubTest {
protected:
    void SetUp() override
    {
        StubTest::SetUp();
        page_requests.clear();
        pool_requests.clear();
        page_releases.clear();
    }

    void use(const simfw::config& setup)
    {
        use_firmware(setup);
        firmware_allocate_pages = fw->boot().AllocatePages;
        firmware_allocate_pool = fw->boot().AllocatePool;
        firmware_free_pages = fw->boot().FreePages;
        fw->boot().AllocatePages = record_allocate_pages;
        fw->boot().AllocatePool = record_allocate_pool;
        fw->boot().FreePages = record_free_pages;
    }

    struct captured {
        EFI_STATUS status;
        void* map = nullptr;
        UINTN map_bytes = 0, descriptor_size = 0, buffer_bytes = 0, key = 0xdead;
        UINT32 version = 0xbeef;
    };

    captured capture()
    {
        captured c;
        memory_map_request request = {&c.map,    &c.map_bytes, &c.descriptor_size,
                                      &c.version, &c.key,       &c.buffer_bytes};
        c.status = capture_memory_map(&request);
        return c;
    }
};

TEST_F(Memory, TwentyFourDescriptorsFitTheFirstBuffer)
{
    use(map_of(24, 40));
    captured c = capture();
    ASSERT_EQ(c.status, EFI_SUCCESS);
    EXPECT_EQ(c.map_bytes, 960u);
    EXPECT_EQ(c.descriptor_size, 40u);
    EXPECT_EQ(c.buffer_bytes, 1280u);
    EXPECT_EQ(c.key, fw->map_key());
    EXPECT_EQ(c.version, 1u);
    EXPECT_EQ(pool_requests, std::vector<UINTN>{1280});
    EXPECT_EQ(fw->calls("GetMemoryMap"), 1u);

    auto expected = fw->memory_map();
    ASSERT_EQ(expected.size(), 24u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto* d = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(
            static_cast<char*>(c.map) + i * c.descriptor_size);
        EXPECT_EQ(d->PhysicalStart, expected[i].PhysicalStart);
        EXPECT_EQ(d->NumberOfPages, expected[i].NumberOfPages);
    }
    // The caller owns the buffer, which is the only thing left.
    simfw::ledger left = fw->outstanding();
    ASSERT_EQ(left.pool.size(), 1u);
    EXPECT_EQ(left.pool.begin()->first, std::uintptr_t(c.map));
    EXPECT_EQ(left.pool.begin()->second.bytes, 1280u);
    EXPECT_EQ(left.pool.begin()->second.type, EfiLoaderData);
    fw->boot().FreePool(c.map);
}

TEST_F(Memory, TwentyFiveDescriptorsLeaveSevenSpareAndGrow)
{
    use(map_of(25, 40));
    captured c = capture();
    ASSERT_EQ(c.status, EFI_SUCCESS);
    EXPECT_EQ(c.map_bytes, 1000u);
    EXPECT_EQ(c.buffer_bytes, 1320u);
    EXPECT_EQ(pool_requests, (std::vector<UINTN>{1280, 1320}));
    EXPECT_EQ(fw->calls("GetMemoryMap"), 2u);
    EXPECT_EQ(fw->calls("FreePool"), 1u);
    fw->boot().FreePool(c.map);
    EXPECT_TRUE(fw->outstanding().empty());
}

decltype(EFI_BOOT_SERVICES::GetMemoryMap) firmware_get_memory_map;

EFI_STATUS EFIAPI too_small_once(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key,
                                 UINTN* descriptor_size, UINT32* version)
{
    if (simfw::current().calls("GetMemoryMap") == 0) {
        simfw::current().enter("GetMemoryMap");
        *size = 2000;
        *descriptor_size = 48;
        return EFI_BUFFER_TOO_SMALL;
    }
    return firmware_get_memory_map(size, map, key, descriptor_size, version);
}

TEST_F(Memory, TooSmallAsksForTheNeededSizeAndEightMore)
{
    use(map_of(3, 48));
    firmware_get_memory_map = fw->boot().GetMemoryMap;
    fw->boot().GetMemoryMap = too_small_once;
    captured c = capture();
    ASSERT_EQ(c.status, EFI_SUCCESS);
    EXPECT_EQ(pool_requests, (std::vector<UINTN>{1280, 2384}));
    EXPECT_EQ(c.buffer_bytes, 2384u);
    EXPECT_EQ(c.map_bytes, 3u * 48);
    fw->boot().FreePool(c.map);
}

TEST_F(Memory, OtherMapFailuresEndAtOnce)
{
    use(map_of(3, 48));
    fw->fail("GetMemoryMap", 1, EFI_INVALID_PARAMETER);
    captured c = capture();
    EXPECT_EQ(c.status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(fw->calls("GetMemoryMap"), 1u);
    EXPECT_EQ(fw->calls("FreePool"), 1u);
    EXPECT_EQ(c.key, 0xdeadu);
    EXPECT_EQ(c.version, 0xbeefu);
    EXPECT_EQ(c.map, nullptr);
    EXPECT_TRUE(fw->outstanding().empty());
}

// The key and the version each go where asked for, whatever the other;
// without them the rest of the result is the same.
TEST_F(Memory, OptionalKeyAndVersion)
{
    struct optional_case {
        bool key;
        bool version;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const optional_case& o : cases) {
        SCOPED_TRACE(testing::Message() << "key " << o.key << ", version " << o.version);
        use(map_of(3, 48));
        void* map = nullptr;
        UINTN map_bytes = 0, descriptor_size = 0, buffer_bytes = 0, key = 0xdead;
        UINT32 version = 0xbeef;
        memory_map_request request = {&map, &map_bytes, &descriptor_size,
                                      o.version ? &version : nullptr,
                                      o.key ? &key : nullptr, &buffer_bytes};
        ASSERT_EQ(capture_memory_map(&request), EFI_SUCCESS);
        EXPECT_EQ(map_bytes, 3u * 48);
        EXPECT_EQ(descriptor_size, 48u);
        EXPECT_EQ(buffer_bytes, 1280u);
        EXPECT_EQ(key, o.key ? fw->map_key() : 0xdead);
        EXPECT_EQ(version, o.version ? 1u : 0xbeefu);
        simfw::ledger left = fw->outstanding();
        ASSERT_EQ(left.pool.size(), 1u);
        EXPECT_EQ(left.pool.begin()->first, std::uintptr_t(map));
        EXPECT_EQ(static_cast<const EFI_MEMORY_DESCRIPTOR*>(map)->PhysicalStart, 0x50000000u);
        fw->boot().FreePool(map);
    }
}

TEST_F(Memory, ADescriptorTooSmallToReadIsRefused)
{
    // A size of 0 would divide by zero; one below the descriptor's own
    // size would put its fields past the stride.
    for (UINTN size : {UINTN(0), UINTN(32)}) {
        use(map_of(3, 48));
        fw->set_descriptor_size(size);
        captured c = capture();
        EXPECT_EQ(c.status, EFI_UNSUPPORTED) << size;
        EXPECT_TRUE(fw->outstanding().empty()) << size;
    }
}

TEST_F(Memory, ClaimPagesBelowALimit)
{
    struct {
        std::uint32_t bytes;
        std::uint32_t limit;
        UINTN pages;
        EFI_PHYSICAL_ADDRESS highest;
    } cases[] = {
        {0x200000, 0xffffffff, 512, 0xffffffff},
        {5000, 0x60000000, 2, 0x5fffffff},
        {4096, 0x40001fff, 1, 0x40001fff},
        {4096, 0x40001ffe, 1, 0x40000fff},
        {0xfffff001, 0xffffffff, 0x100000, 0xffffffff},  // no 32-bit wrap of the count
    };
    for (const auto& c : cases) {
        use(simfw::firmware::standard());
        std::uint32_t address = 0x12345;
        EFI_STATUS status = claim_pages_below(c.bytes, &address, c.limit);
        ASSERT_EQ(page_requests.size(), 1u);
        EXPECT_EQ(page_requests[0].type, AllocateMaxAddress);
        EXPECT_EQ(page_requests[0].memory, EfiLoaderData);
        EXPECT_EQ(page_requests[0].pages, c.pages);
        EXPECT_EQ(page_requests[0].address, c.highest);
        if (status == EFI_SUCCESS) {
            EXPECT_LE(address + c.pages * 4096 - 1, c.highest);
            EXPECT_EQ(fw->outstanding().pages.count(address), 1u);
            return_pages(c.bytes, address);
        } else {
            EXPECT_EQ(address, 0x12345u);
        }
        EXPECT_TRUE(fw->outstanding().empty());
        page_requests.clear();
    }
}

TEST_F(Memory, ClaimFailuresLeaveTheAddressAlone)
{
    use(simfw::firmware::standard());
    std::uint32_t address = 0x12345;
    // Nothing of the standard memory lies below 16 MiB.
    EXPECT_EQ(claim_pages_below(4096, &address, 0x1000000), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(address, 0x12345u);
    // No whole page ends below a limit under 4 KiB.
    EXPECT_EQ(claim_pages_below(1, &address, 0xffe), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(address, 0x12345u);
    EXPECT_EQ(page_requests.size(), 1u);
    EXPECT_TRUE(fw->outstanding().empty());
}

TEST_F(Memory, ReturnPages)
{
    use(simfw::firmware::standard());
    return_pages(0, 0x40000000);
    EXPECT_EQ(fw->calls("FreePages"), 0u);

    std::uint32_t address;
    ASSERT_EQ(claim_pages_below(1, &address, 0xffffffff), EFI_SUCCESS);
    return_pages(1, address);
    EXPECT_EQ(page_releases, (std::vector<std::pair<EFI_PHYSICAL_ADDRESS, UINTN>>{{address, 1}}));
    EXPECT_TRUE(fw->outstanding().empty());

    // A refused release is not reported.
    ASSERT_EQ(claim_pages_below(8192, &address, 0xffffffff), EFI_SUCCESS);
    fw->fail("FreePages", 1, EFI_DEVICE_ERROR);
    return_pages(8192, address);
    EXPECT_EQ(fw->outstanding(), fw->refused_releases());
    fw->boot().FreePages(address, 2);
}

simfw::config free_at(std::vector<simfw::region> regions)
{
    simfw::config setup;
    setup.memory = std::move(regions);
    return setup;
}

std::vector<EFI_PHYSICAL_ADDRESS> tried_addresses()
{
    std::vector<EFI_PHYSICAL_ADDRESS> tried;
    for (const page_request& r : page_requests) {
        EXPECT_EQ(r.type, AllocateAddress);
        EXPECT_EQ(r.memory, EfiLoaderData);
        tried.push_back(r.address);
    }
    return tried;
}

TEST_F(Memory, FirstFitAlignsTheStart)
{
    struct {
        std::uint32_t alignment;
        EFI_PHYSICAL_ADDRESS tried;
    } cases[] = {{0x200000, 0x80200000}, {0, 0x80001000}, {1, 0x80001000}, {0x1000, 0x80001000},
                 {0x2000, 0x80002000}};
    for (const auto& c : cases) {
        use(free_at({{0x80001000, 0x1000}}));
        std::uint32_t address = 0;
        ASSERT_EQ(first_fit_pages_above(0x100000, c.alignment, &address, 0), EFI_SUCCESS);
        EXPECT_EQ(tried_addresses(), std::vector<EFI_PHYSICAL_ADDRESS>{c.tried});
        EXPECT_EQ(address, c.tried);
        simfw::ledger left = fw->outstanding();
        EXPECT_TRUE(left.pool.empty());
        ASSERT_EQ(left.pages.size(), 1u);
        EXPECT_EQ(left.pages.begin()->second.pages, 256u);
        return_pages(0x100000, address);
        page_requests.clear();
    }
}

TEST_F(Memory, FirstFitSkipsWhatCannotTakeTheBlock)
{
    use(free_at({
        {0x10000000, 0x10, EfiBootServicesData},  // not free
        {0x20000000, 0x10},                       // too few pages
        {0x30000000, 0x100},                      // ends below the minimum
        {0x40101000, 0x100},  // enough pages, but aligned up too little room is left
        {0x50000000, 0x200},
    }));
    std::uint32_t address = 0;
    ASSERT_EQ(first_fit_pages_above(0x100000, 0x100000, &address, 0x30200000), EFI_SUCCESS);
    EXPECT_EQ(tried_addresses(), std::vector<EFI_PHYSICAL_ADDRESS>{0x50000000});
    EXPECT_EQ(address, 0x50000000u);
    return_pages(0x100000, address);
}

TEST_F(Memory, FirstFitMovesOnAfterARefusal)
{
    use(free_at({{0x60000000, 0x100}, {0x70000000, 0x100}}));
    fw->fail("AllocatePages", 1, EFI_OUT_OF_RESOURCES);
    std::uint32_t address = 0;
    ASSERT_EQ(first_fit_pages_above(0x1000, 0, &address, 0), EFI_SUCCESS);
    EXPECT_EQ(tried_addresses(), (std::vector<EFI_PHYSICAL_ADDRESS>{0x60000000, 0x70000000}));
    EXPECT_EQ(address, 0x70000000u);
    return_pages(0x1000, address);
}

TEST_F(Memory, FirstFitTakesTheFirstInMapOrder)
{
    use(free_at({{0x60000000, 0x100}, {0x70000000, 0x100}}));
    // The firmware lists the higher region first.
    fw->shape_map = [](std::vector<EFI_MEMORY_DESCRIPTOR>& map) { std::swap(map[0], map[1]); };
    std::uint32_t address = 0;
    ASSERT_EQ(first_fit_pages_above(0x1000, 0, &address, 0), EFI_SUCCESS);
    EXPECT_EQ(address, 0x70000000u);
    return_pages(0x1000, address);
}

TEST_F(Memory, FirstFitNotFound)
{
    use(free_at({{0x60000000, 0x100}, {0x70000000, 0x100}}));
    fw->fail_from("AllocatePages", 1, EFI_OUT_OF_RESOURCES);
    std::uint32_t address = 0x12345;
    EXPECT_EQ(first_fit_pages_above(0x1000, 0, &address, 0), EFI_NOT_FOUND);
    EXPECT_EQ(address, 0x12345u);
    EXPECT_EQ(page_requests.size(), 2u);
    // Nothing fits at all: no attempt.
    EXPECT_EQ(first_fit_pages_above(0x200000, 0, &address, 0), EFI_NOT_FOUND);
    EXPECT_EQ(page_requests.size(), 2u);
    EXPECT_TRUE(fw->outstanding().empty());
}

TEST_F(Memory, FirstFitStaysBelowFourGiB)
{
    use(free_at({{0xfff00000, 0x100}, {0x100000000, 0x1000}}));
    std::uint32_t address = 0;
    ASSERT_EQ(first_fit_pages_above(0x100000, 0, &address, 0), EFI_SUCCESS);
    EXPECT_EQ(address, 0xfff00000u);
    return_pages(0x100000, address);
    page_requests.clear();
    // A block that would cross 4 GiB, or lie above it, is not tried.
    EXPECT_EQ(first_fit_pages_above(0x200000, 0, &address, 0), EFI_NOT_FOUND);
    EXPECT_TRUE(page_requests.empty());
}

// move_image_to_new_pages works on real memory: a backed region at an
// address the test chooses.
constexpr EFI_PHYSICAL_ADDRESS backed_base = 0x70000000;

TEST_F(Memory, MoveImageToThePreferredAddress)
{
    use(free_at({{backed_base, 0x40, EfiConventionalMemory, EFI_MEMORY_WB, true}}));
    std::vector<std::uint8_t> image(5000);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = std::uint8_t(i * 7);
    }
    std::uint32_t address = std::uint32_t(reinterpret_cast<std::uintptr_t>(image.data()));
    ASSERT_EQ(move_image_to_new_pages(&address, 5000, 0x3000, backed_base + 0x4000, 0x1000, 0),
              EFI_SUCCESS);
    EXPECT_EQ(address, backed_base + 0x4000);
    EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(std::uintptr_t(address)), image.data(), 5000),
              0);
    simfw::ledger left = fw->outstanding();
    ASSERT_EQ(left.pages.size(), 1u);
    EXPECT_EQ(left.pages.begin()->first, backed_base + 0x4000);
    EXPECT_EQ(left.pages.begin()->second.pages, 3u);
    return_pages(0x3000, address);
}

TEST_F(Memory, MoveImageFallsBackToTheFirstFit)
{
    use(free_at({{backed_base, 0x40, EfiConventionalMemory, EFI_MEMORY_WB, true}}));
    std::vector<std::uint8_t> image(100, 0x5c);
    std::uint32_t address = std::uint32_t(reinterpret_cast<std::uintptr_t>(image.data()));
    // The preferred address is no free memory.
    ASSERT_EQ(move_image_to_new_pages(&address, 100, 0x2000, 0x10000000, 0x10000, backed_base + 1),
              EFI_SUCCESS);
    EXPECT_EQ(address, backed_base + 0x10000);
    EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(std::uintptr_t(address)), image.data(), 100), 0);
    return_pages(0x2000, address);
}

TEST_F(Memory, MoveImageFailures)
{
    use(free_at({{backed_base, 0x4, EfiConventionalMemory, EFI_MEMORY_WB, true}}));
    std::uint32_t address = 0x1000;
    EXPECT_EQ(move_image_to_new_pages(nullptr, 1, 1, 0, 0, 0), EFI_INVALID_PARAMETER);
    EXPECT_EQ(move_image_to_new_pages(&address, 0, 1, 0, 0, 0), EFI_INVALID_PARAMETER);
    EXPECT_EQ(move_image_to_new_pages(&address, 1, 0, 0, 0, 0), EFI_INVALID_PARAMETER);
    EXPECT_EQ(move_image_to_new_pages(&address, 2, 1, 0, 0, 0), EFI_INVALID_PARAMETER);
    EXPECT_EQ(fw->call_log().size(), 0u);

    EXPECT_EQ(move_image_to_new_pages(&address, 1, 0x10000, 0, 0, 0), EFI_NOT_FOUND);
    EXPECT_EQ(address, 0x1000u);
    EXPECT_EQ(fw->console_text(),
              units("EFI stub: ERROR: Failed to allocate usable memory for kernel.\r\n"));
    EXPECT_TRUE(fw->outstanding().empty());
}

// vendor_table_by_guid over a configuration table the test lays out.
constexpr EFI_GUID guid_a = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID guid_b = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};

TEST_F(Memory, VendorTableByGuid)
{
    int first, second, other;
    EFI_CONFIGURATION_TABLE tables[] = {{guid_b, &other}, {guid_a, &first}, {guid_a, &second}};
    EFI_SYSTEM_TABLE* system = fw->system_table();
    system->NumberOfTableEntries = 3;
    system->ConfigurationTable = tables;
    EXPECT_EQ(vendor_table_by_guid(guid_a), &first);
    EXPECT_EQ(vendor_table_by_guid(guid_b), &other);
    EXPECT_EQ(vendor_table_by_guid(EFI_GLOBAL_VARIABLE), nullptr);
    system->NumberOfTableEntries = 0;
    EXPECT_EQ(vendor_table_by_guid(guid_a), nullptr);
}

TEST_F(Memory, VendorTableInstalledSinceTheLastLookIsFound)
{
    EXPECT_EQ(vendor_table_by_guid(guid_a), nullptr);
    int table;
    EFI_GUID guid = guid_a;
    ASSERT_EQ(fw->boot().InstallConfigurationTable(&guid, &table), EFI_SUCCESS);
    EXPECT_EQ(vendor_table_by_guid(guid_a), &table);
}

// Every firmware call of every routine, made to fail in turn: the routine
// returns the status it is given for that call and leaves the ledger as it
// was (but for a release the firmware itself refused).
struct operation {
    const char* name;
    simfw::config setup;
    // Runs the routine, cleans up what it handed out, returns its status.
    std::function<EFI_STATUS(simfw::firmware&)> run;
    // The status the routine returns when the call fails with status.
    std::function<EFI_STATUS(const std::string& service, EFI_STATUS status)> expected;
};

EFI_STATUS capture_and_free(simfw::firmware& fw)
{
    void* map = nullptr;
    UINTN map_bytes, descriptor_size, buffer_bytes, key = 0xdead;
    UINT32 version = 0xbeef;
    memory_map_request request = {&map, &map_bytes, &descriptor_size,
                                  &version, &key, &buffer_bytes};
    EFI_STATUS status = capture_memory_map(&request);
    if (status == EFI_SUCCESS) {
        fw.boot().FreePool(map);
    } else {
        EXPECT_EQ(key, 0xdeadu);
        EXPECT_EQ(version, 0xbeefu);
    }
    return status;
}

EFI_STATUS release_status(const std::string& service, EFI_STATUS status)
{
    // A refused release does not fail the routine.
    return service == "FreePool" || service == "FreePages" ? EFI_SUCCESS : status;
}

std::vector<operation> operations()
{
    simfw::config two_free = free_at({{0x60000000, 0x100}, {0x70000000, 0x100}});
    two_free.descriptor_size = 40;
    return {
        {"capture_memory_map, first pass", map_of(3, 48), capture_and_free, release_status},
        {"capture_memory_map, growing", map_of(25, 40), capture_and_free, release_status},
        {"claim_pages_below", simfw::firmware::standard(),
         [](simfw::firmware&) {
             std::uint32_t address = 7;
             EFI_STATUS status = claim_pages_below(0x3000, &address, 0x7fffffff);
             if (status == EFI_SUCCESS) {
                 return_pages(0x3000, address);
             } else {
                 EXPECT_EQ(address, 7u);
             }
             return status;
         },
         release_status},
        {"first_fit_pages_above", two_free,
         [](simfw::firmware&) {
             std::uint32_t address = 7;
             EFI_STATUS status = first_fit_pages_above(0x1000, 0, &address, 0);
             if (status == EFI_SUCCESS) {
                 return_pages(0x1000, address);
             } else {
                 EXPECT_EQ(address, 7u);
             }
             return status;
         },
         [](const std::string& service, EFI_STATUS status) {
             // A refused attempt moves on to the next region, which takes it.
             return service == "AllocatePages" ? EFI_SUCCESS : release_status(service, status);
         }},
        {"first_fit_pages_above, one region", free_at({{0x60000000, 0x100}}),
         [](simfw::firmware&) {
             std::uint32_t address = 7;
             EFI_STATUS status = first_fit_pages_above(0x1000, 0, &address, 0);
             if (status == EFI_SUCCESS) {
                 return_pages(0x1000, address);
             } else {
                 EXPECT_EQ(address, 7u);
             }
             return status;
         },
         [](const std::string& service, EFI_STATUS status) {
             return service == "AllocatePages" ? EFI_NOT_FOUND : release_status(service, status);
         }},
        {"move_image_to_new_pages", free_at({{backed_base, 0x40, EfiConventionalMemory,
                                              EFI_MEMORY_WB, true}}),
         [](simfw::firmware& fw) {
             static std::uint8_t image[64] = {1, 2, 3};
             std::uint32_t address = std::uint32_t(reinterpret_cast<std::uintptr_t>(image));
             std::uint32_t old = address;
             EFI_STATUS status =
                 move_image_to_new_pages(&address, sizeof image, 0x1000, backed_base, 0, 0);
             if (status == EFI_SUCCESS) {
                 return_pages(0x1000, address);
             } else {
                 EXPECT_EQ(address, old);
             }
             fw.clear_console();
             return status;
         },
         [](const std::string& service, EFI_STATUS status) {
             if (service == "AllocatePages") {
                 // The preferred address, then the first fit: the same place.
                 return EFI_SUCCESS;
             }
             return release_status(service, status);
         }},
    };
}

TEST_F(Memory, EveryFirmwareCallFailing)
{
    for (const operation& op : operations()) {
        SCOPED_TRACE(op.name);
        use_firmware(op.setup);
        ASSERT_EQ(op.run(*fw), EFI_SUCCESS);
        std::map<std::string, unsigned> counts = fw->call_counts();
        // Releases are refused in turn below: the routine cannot help those.
        counts.erase("FreePool");
        counts.erase("FreePages");
        ASSERT_FALSE(counts.empty());

        for (const auto& [service, count] : counts) {
            for (unsigned nth = 1; nth <= count; ++nth) {
                SCOPED_TRACE(service + " call " + std::to_string(nth));
                use_firmware(op.setup);
                simfw::ledger before = fw->outstanding();
                fw->fail(service, nth, EFI_DEVICE_ERROR);
                EXPECT_EQ(op.run(*fw), op.expected(service, EFI_DEVICE_ERROR));
                EXPECT_EQ(fw->outstanding(), before);
                EXPECT_TRUE(fw->violations().empty());
            }
        }
        // The routines' own releases refused in turn.
        for (const char* release : {"FreePool", "FreePages"}) {
            use_firmware(op.setup);
            op.run(*fw);
            unsigned count = fw->calls(release);
            for (unsigned nth = 1; nth <= count; ++nth) {
                SCOPED_TRACE(std::string(release) + " call " + std::to_string(nth));
                use_firmware(op.setup);
                fw->fail(release, nth, EFI_DEVICE_ERROR);
                EXPECT_EQ(op.run(*fw), EFI_SUCCESS);
                EXPECT_EQ(fw->outstanding(), fw->refused_releases());
            }
        }
    }
}

}  // namespace
