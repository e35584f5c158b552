// The exit from boot services: the runtime virtual map, the exit callback
// and ExitBootServices with its single retry.
#include <cstring>
#include <string>
#include <vector>

#include "lib/fdt/fdt.h"
#include "tests/host/uefi_road_fixture.h"
#include "uefi/exit.h"
#include "uefi/options.h"

namespace {

constexpr UINTN stride = 48;  // wider than the structure, as firmware may report
constexpr std::uint64_t B = 0x20000000;
constexpr std::uint64_t MiB = 0x100000;
constexpr std::uint64_t KiB = 0x400;

struct descriptor_row {
    std::uint64_t phys;
    std::uint64_t pages;
    bool runtime;
    std::uint64_t packed = 0;  // the VirtualStart the packed way gives
};

// A map with the firmware's stride; the bytes past the structure carry a
// pattern, so that a copy of the wrong length shows.
std::vector<std::uint8_t> build_map(const std::vector<descriptor_row>& rows)
{
    std::vector<std::uint8_t> map(rows.size() * stride);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EFI_MEMORY_DESCRIPTOR d{};
        d.Type = rows[i].runtime ? EfiRuntimeServicesData : EfiBootServicesData;
        d.PhysicalStart = rows[i].phys;
        d.VirtualStart = 0x5a5a5a5a5a5a5a5a;
        d.NumberOfPages = rows[i].pages;
        d.Attribute = EFI_MEMORY_WB | (rows[i].runtime ? EFI_MEMORY_RUNTIME : 0);
        std::memcpy(&map[i * stride], &d, sizeof d);
        std::memset(&map[i * stride + sizeof d], int(0xc0 + i), stride - sizeof d);
    }
    return map;
}

EFI_MEMORY_DESCRIPTOR descriptor(const std::vector<std::uint8_t>& map, std::size_t i)
{
    EFI_MEMORY_DESCRIPTOR d;
    std::memcpy(&d, &map[i * stride], sizeof d);
    return d;
}

// The five runtime regions of the packing's worked example, with ordinary
// regions between them, and three more for the rules the five leave open:
// a large region off the 2 MiB grid, and one whose offset within its
// 64 KiB window carries it past the window, with a region after it.
const std::vector<descriptor_row> worked_example = {
    {0x40000000, 0x100, false},
    {0x80000000, 1024, true, B},                      // a multiple of 2 MiB, 4 MiB
    {0x80400000, 0x100, false},
    {0x80501000, 3, true, B + 4 * MiB + 0x1000},      // 0x1000 above a multiple of 64 KiB
    {0x80610000, 16, true, B + 4 * MiB + 64 * KiB},   // a multiple of 64 KiB, not of 2 MiB
    {0x80800000, 512, true, B + 6 * MiB},             // a multiple of 2 MiB, 2 MiB
    {0x80c00000, 16, true, B + 8 * MiB},              // a multiple of 2 MiB, but only 64 KiB
    // 3 MiB on a 64 KiB boundary only: no 2 MiB alignment, base B + 8 MiB + 64 KiB.
    {0x81010000, 768, true, B + 8 * MiB + 64 * KiB},
    // 0xf000 into its window, 8 KiB: it takes 68 KiB, into the next window.
    {0x8140f000, 2, true, B + 11 * MiB + 64 * KiB + 0xf000},
    // So the base after it is B + 11 MiB + 132 KiB, aligned up to 192 KiB.
    {0x81610000, 16, true, B + 11 * MiB + 192 * KiB},
    {0x90000000, 0x10, false},
};

std::size_t runtime_regions(const std::vector<descriptor_row>& rows)
{
    std::size_t n = 0;
    for (const descriptor_row& row : rows) {
        n += row.runtime;
    }
    return n;
}

const std::size_t example_runtime = runtime_regions(worked_example);

class RuntimeMap : public RoadTest {
protected:
    std::vector<std::uint8_t> map = build_map(worked_example);
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(map.size(), 0xee);
    UINTN count = 99;

    void assign()
    {
        assign_runtime_virtual_addresses(map.data(), map.size(), stride, out.data(), &count);
    }
};

TEST_F(RuntimeMap, WorkedExampleOfThePackedWay)
{
    assign();
    ASSERT_EQ(count, example_runtime);
    std::size_t copied = 0;
    for (std::size_t i = 0; i < worked_example.size(); ++i) {
        EFI_MEMORY_DESCRIPTOR d = descriptor(map, i);
        if (!worked_example[i].runtime) {
            EXPECT_EQ(d.VirtualStart, 0x5a5a5a5a5a5a5a5au) << "ordinary region " << i << " changed";
            continue;
        }
        EXPECT_EQ(d.VirtualStart, worked_example[i].packed) << "region " << i;
        // The copy is the whole descriptor at the firmware's stride.
        EXPECT_EQ(0, std::memcmp(&out[copied * stride], &map[i * stride], stride)) << i;
        ++copied;
    }
    EXPECT_EQ(out[example_runtime * stride], 0xee) << "written past the copies";
    EXPECT_EQ(runtime_map_base, B) << "the base is never written back";
}

TEST_F(RuntimeMap, EveryRunStartsAfresh)
{
    assign();
    std::vector<std::uint8_t> first = out;
    assign();
    EXPECT_EQ(count, example_runtime);
    EXPECT_EQ(out, first);
}

TEST_F(RuntimeMap, AnotherBase)
{
    runtime_map_base = 0x30010000;
    assign();
    EXPECT_EQ(descriptor(map, 1).VirtualStart, 0x30200000u);  // 2 MiB rule moves the base
    EXPECT_EQ(descriptor(map, 3).VirtualStart, 0x30600000u + 0x1000);
}

TEST_F(RuntimeMap, KeepPhysicalCopiesNothing)
{
    keep_physical_runtime = 1;
    assign();
    EXPECT_EQ(count, 0u);
    for (std::size_t i = 0; i < worked_example.size(); ++i) {
        EFI_MEMORY_DESCRIPTOR d = descriptor(map, i);
        EXPECT_EQ(d.VirtualStart, worked_example[i].runtime ? d.PhysicalStart : 0x5a5a5a5a5a5a5a5a);
    }
    EXPECT_EQ(out, std::vector<std::uint8_t>(map.size(), 0xee));
}

TEST_F(RuntimeMap, IdentityFlagCopiesWithPhysicalAddresses)
{
    identity_runtime_map_flag = 1;
    assign();
    EXPECT_EQ(count, example_runtime);
    std::size_t copied = 0;
    for (std::size_t i = 0; i < worked_example.size(); ++i) {
        if (worked_example[i].runtime) {
            EXPECT_EQ(descriptor(map, i).VirtualStart, worked_example[i].phys);
            EXPECT_EQ(0, std::memcmp(&out[copied++ * stride], &map[i * stride], stride));
        }
    }
}

// A final tree with "/chosen" and the placeholders, for the callback.
std::vector<std::uint8_t> placeholder_tree(bool chosen, int size_length = 4)
{
    std::vector<std::uint8_t> tree(0x2000);
    fdt::fdt_create_empty_tree(tree.data(), int(tree.size()));
    if (chosen) {
        int node = fdt::fdt_add_subnode(tree.data(), 0, "chosen");
        std::uint8_t ff[8];
        std::memset(ff, 0xff, sizeof ff);
        fdt::fdt_setprop(tree.data(), node, "drovi,uefi-mmap-start", ff, 8);
        fdt::fdt_setprop(tree.data(), node, "drovi,uefi-mmap-size", ff, size_length);
        fdt::fdt_setprop(tree.data(), node, "drovi,uefi-mmap-desc-size", ff, 4);
        fdt::fdt_setprop(tree.data(), node, "drovi,uefi-mmap-desc-ver", ff, 4);
    }
    return tree;
}

class ExitCallback : public RoadTest {
protected:
    std::vector<std::uint8_t> map = build_map(worked_example);
    void* map_buffer = map.data();
    UINTN map_bytes = map.size();
    UINTN descriptor_size = stride;
    UINT32 version = 1;
    UINTN key = 0;
    UINTN buffer_bytes = map.size();
    memory_map_request request = {&map_buffer, &map_bytes, &descriptor_size,
                                  &version,    &key,       &buffer_bytes};
    std::vector<std::uint8_t> virtual_map = std::vector<std::uint8_t>(map.size());
    UINTN count = 0;
};

TEST_F(ExitCallback, RewritesThePlaceholdersInPlace)
{
    std::vector<std::uint8_t> tree = placeholder_tree(true);
    std::uint32_t size_before = fdt::fdt_totalsize(tree.data());
    exit_callback_context context = {virtual_map.data(), &count, tree.data(), virtual_map.size()};
    ASSERT_EQ(patch_chosen_memory_map(&request, &context), EFI_SUCCESS);
    EXPECT_EQ(count, example_runtime);
    EXPECT_EQ(be_value(*chosen_property(tree.data(), "drovi,uefi-mmap-start")),
              std::uint64_t(reinterpret_cast<std::uintptr_t>(map.data())));
    EXPECT_EQ(be_value(*chosen_property(tree.data(), "drovi,uefi-mmap-size")), map.size());
    EXPECT_EQ(be_value(*chosen_property(tree.data(), "drovi,uefi-mmap-desc-size")), stride);
    EXPECT_EQ(be_value(*chosen_property(tree.data(), "drovi,uefi-mmap-desc-ver")), 1u);
    EXPECT_EQ(fdt::fdt_totalsize(tree.data()), size_before);
    EXPECT_TRUE(fw->call_log().empty()) << "the callback calls no firmware service";
}

TEST_F(ExitCallback, NoChosenOrAPropertyOfAnotherLength)
{
    std::vector<std::uint8_t> tree = placeholder_tree(false);
    exit_callback_context context = {virtual_map.data(), &count, tree.data(), virtual_map.size()};
    EXPECT_EQ(patch_chosen_memory_map(&request, &context), EFI_LOAD_ERROR);

    // An 8-byte size property cannot be rewritten with 4 bytes; the
    // properties after it are left alone.
    tree = placeholder_tree(true, 8);
    context.final_tree = tree.data();
    EXPECT_EQ(patch_chosen_memory_map(&request, &context), EFI_LOAD_ERROR);
    EXPECT_EQ(be_value(*chosen_property(tree.data(), "drovi,uefi-mmap-desc-size")), 0xffffffffu);
}

TEST_F(ExitCallback, VirtualMapThatWouldNotFitIsRefused)
{
    std::vector<std::uint8_t> tree = placeholder_tree(true);
    // Room for all runtime descriptors but one.
    std::vector<std::uint8_t> small(example_runtime * stride - 1, 0xee);
    exit_callback_context context = {small.data(), &count, tree.data(), small.size()};
    EXPECT_NE(patch_chosen_memory_map(&request, &context), EFI_SUCCESS);
    EXPECT_EQ(small, std::vector<std::uint8_t>(small.size(), 0xee));

    // With the runtime regions kept physical nothing is copied: no room needed.
    keep_physical_runtime = 1;
    context.virtual_map_capacity = 0;
    EXPECT_EQ(patch_chosen_memory_map(&request, &context), EFI_SUCCESS);
}

// final_map_and_exit with a recording callback.
struct callback_record {
    unsigned calls = 0;
    std::vector<void*> buffers;
    std::vector<UINTN> map_bytes;
    EFI_STATUS answer_from_call[4] = {EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS};
};

EFI_STATUS recording_callback(const memory_map_request* request, void* context)
{
    auto* record = static_cast<callback_record*>(context);
    record->buffers.push_back(*request->map_buffer);
    record->map_bytes.push_back(*request->map_bytes);
    return record->answer_from_call[record->calls++];
}

class ExitRetry : public RoadTest {
protected:
    void* exit_map = nullptr;
    UINTN map_bytes = 0;
    UINTN descriptor_size = 0;
    UINT32 version = 0;
    UINTN key = 0;
    UINTN buffer_bytes = 0;
    memory_map_request request = {&exit_map, &map_bytes, &descriptor_size,
                                  &version,  &key,       &buffer_bytes};
    callback_record record;

    // The map changes just before the first `times` ExitBootServices calls,
    // as a firmware event could change it.
    void change_map_before_exits(unsigned times)
    {
        fw->before_call = [this, times](const std::string& service) {
            if (service == "ExitBootServices" && fw->calls("ExitBootServices") <= times) {
                fw->change_map();
            }
        };
    }

    EFI_STATUS exit() { return final_map_and_exit(fw->image_handle(), &request, &record, recording_callback); }
};

TEST_F(ExitRetry, FirstCallSucceeds)
{
    EXPECT_EQ(exit(), EFI_SUCCESS);
    EXPECT_TRUE(fw->exited());
    EXPECT_EQ(record.calls, 1u);
    EXPECT_EQ(fw->calls("ExitBootServices"), 1u);
    EXPECT_EQ(fw->exit_handle(), fw->image_handle());
}

TEST_F(ExitRetry, RefusedOnceTheMapIsReadAgainIntoTheSameBuffer)
{
    change_map_before_exits(1);
    EXPECT_EQ(exit(), EFI_SUCCESS);
    EXPECT_TRUE(fw->exited());
    EXPECT_EQ(fw->calls("ExitBootServices"), 2u);
    ASSERT_EQ(record.calls, 2u);
    EXPECT_EQ(record.buffers[0], record.buffers[1]);
    // Into the same buffer, with the buffer's whole size offered: the map
    // grew since the first read.
    EXPECT_GT(record.map_bytes[1], record.map_bytes[0]);
    EXPECT_EQ(fw->calls("AllocatePool"), 1u);
    EXPECT_EQ(exit_map, record.buffers[0]);
    EXPECT_TRUE(fw->violations().empty());
}

TEST_F(ExitRetry, RefusedTwiceThereIsNoThirdAttempt)
{
    change_map_before_exits(2);
    EXPECT_EQ(exit(), EFI_INVALID_PARAMETER);
    EXPECT_FALSE(fw->exited());
    EXPECT_EQ(fw->calls("ExitBootServices"), 2u);
    EXPECT_EQ(record.calls, 2u);
    // Nothing is freed after the first call: the buffer is still held.
    EXPECT_EQ(fw->calls("FreePool"), 0u);
    EXPECT_EQ(exit_boot_services_called, 1u);
}

TEST_F(ExitRetry, FailuresOnTheWay)
{
    struct failure_case {
        const char* name;
        const char* service;
        unsigned nth;
        EFI_STATUS status;
        unsigned callback_answers_fail_at;  // 0: never
        EFI_STATUS result;
        unsigned exits;
        bool exit_map_held;
    } cases[] = {
        // The final capture fails: nothing held, no callback.
        {"final_capture", "GetMemoryMap", 1, EFI_DEVICE_ERROR, 0, EFI_DEVICE_ERROR, 0, false},
        // The first callback fails: the exit map is freed.
        {"first_callback", nullptr, 0, 0, 1, EFI_LOAD_ERROR, 0, false},
        // ExitBootServices fails other than with EFI_INVALID_PARAMETER.
        {"exit_device_error", "ExitBootServices", 1, EFI_DEVICE_ERROR, 0, EFI_DEVICE_ERROR, 1, true},
        // The retry's read fails, or its callback, or the second exit.
        {"retry_read", "GetMemoryMap", 2, EFI_BUFFER_TOO_SMALL, 0, EFI_BUFFER_TOO_SMALL, 1, true},
        {"retry_callback", nullptr, 0, 0, 2, EFI_LOAD_ERROR, 1, true},
        {"second_exit", "ExitBootServices", 2, EFI_DEVICE_ERROR, 0, EFI_DEVICE_ERROR, 2, true},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        use_firmware(road_config());
        reset_road_globals();
        record = {};
        bool retried = std::string(c.name).rfind("retry", 0) == 0 || c.nth == 2;
        if (retried) {
            change_map_before_exits(1);
        }
        if (c.service != nullptr) {
            fw->fail(c.service, c.nth, c.status);
        }
        if (c.callback_answers_fail_at != 0) {
            record.answer_from_call[c.callback_answers_fail_at - 1] = EFI_LOAD_ERROR;
        }
        EXPECT_EQ(exit(), c.result);
        EXPECT_FALSE(fw->exited());
        EXPECT_EQ(fw->calls("ExitBootServices"), c.exits);
        EXPECT_EQ(fw->outstanding().pool.size(), c.exit_map_held ? 1u : 0u) << fw->outstanding();
        EXPECT_TRUE(fw->violations().empty());
    }
}

// The retry's read reports this descriptor size instead of the firmware's.
decltype(EFI_BOOT_SERVICES::GetMemoryMap) original_get_memory_map;
UINTN retry_descriptor_size;

EFI_STATUS EFIAPI get_memory_map_resized_on_retry(UINTN* size, EFI_MEMORY_DESCRIPTOR* map,
                                                 UINTN* key, UINTN* descriptor_size,
                                                 UINT32* version)
{
    EFI_STATUS status = original_get_memory_map(size, map, key, descriptor_size, version);
    if (simfw::current().calls("GetMemoryMap") == 2 && descriptor_size != nullptr) {
        *descriptor_size = retry_descriptor_size;
    }
    return status;
}

// A descriptor size below the structure's on the retry: 0 would walk the
// map forever, 1 to 39 would read each descriptor's fields past its
// stride. It is refused as the first read refuses it, before the callback.
TEST_F(ExitRetry, RetryWithADescriptorTooSmallIsRefused)
{
    struct size_case {
        UINTN size;
        bool taken;
    } cases[] = {{0, false}, {1, false}, {39, false}, {40, true}};
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.size);
        use_firmware(road_config());
        reset_road_globals();
        record = {};
        change_map_before_exits(1);
        original_get_memory_map = fw->boot().GetMemoryMap;
        fw->boot().GetMemoryMap = get_memory_map_resized_on_retry;
        retry_descriptor_size = c.size;
        EFI_STATUS status = exit();
        EXPECT_EQ(status == EFI_SUCCESS, c.taken);
        EXPECT_EQ(fw->exited(), c.taken);
        EXPECT_EQ(record.calls, c.taken ? 2u : 1u) << "the callback saw the retry's map";
        EXPECT_EQ(fw->calls("ExitBootServices"), c.taken ? 2u : 1u);
        EXPECT_TRUE(fw->violations().empty());
    }
}

TEST_F(ExitRetry, PciQuiescedOnceBeforeTheFinalMap)
{
    quiesce_pci_flag = 1;
    change_map_before_exits(1);
    EXPECT_EQ(exit(), EFI_SUCCESS);
    const std::vector<std::string>& log = fw->call_log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "LocateHandle");
    EXPECT_EQ(fw->calls("LocateHandle"), 1u);
}

}  // namespace
