// The boot road with a "dtb=" file: the Secure Boot state opening or
// closing the way to it, the file's tree handed over, a failed load, and a
// failure after it that returns exactly the file's block.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "lib/fdt/fdt.h"
#include "tests/host/uefi_road_fixture.h"
#include "tests/simfw/file_system.h"
#include "tests/simfw/load_file2.h"
#include "uefi/arm.h"
#include "uefi/file_system.h"
#include "uefi/protocols.h"
#include "uefi/secure_boot.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using strings = std::vector<std::string>;

// Runs the whole boot road with options that may name a tree file, then looks at which tree was
// handed over, which lines were printed and which pages are still held. prepare() sets up two
// trees with different compatible strings, one in the firmware's table and one on the volume, so
// the result shows which was used. It also hooks the page services, which log to claimed and
// freed; file_block() searches the first for the file's claim. A test calls prepare() for each
// row, then sets variables, failures and options, and calls run() last.
constexpr UINT32 volatile_access = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// With this attribute set MokSBStateRT is not believed: Secure Boot still counts as enabled,
// whereas the same value under volatile_access turns it off.
constexpr UINT32 stored_access = EFI_VARIABLE_NON_VOLATILE | volatile_access;

// Equality covers both address and page count, so a search in freed matches just a release of the
// exact run that was claimed.
struct page_call {
    std::uint32_t address;
    UINTN pages;
    bool operator==(const page_call&) const = default;
};
std::vector<page_call> claimed;
std::vector<page_call> freed;
bool refuse_tree_block;
decltype(EFI_BOOT_SERVICES::AllocatePages) original_allocate_pages;
decltype(EFI_BOOT_SERVICES::FreePages) original_free_pages;

// The hook knows the final tree's claim by this page count alone, so no other claim on the road
// may have the same size if refuse_tree_block is to hit the right one.
constexpr UINTN tree_block_pages = 512;

class FileRoad : public RoadTest {
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        prepare();
    }

    // A firmware with its own tree, an initrd, a file system on the image's
    // device holding board.dtb, and the page calls watched.
    void prepare()
    {
        // Comes first because it replaces the firmware; the tables, providers and hooks that
        // follow must be set on the new one.
        fresh_road();
        firmware_blob = fixture_file("firmware.dtb");
        fw->add_table(EFI_DTB_TABLE_GUID,
                      fw->guarded_copy(firmware_blob.data(), firmware_blob.size()));
        simfw::install_initrd_provider(*fw, bytes(5000, 0x3c));
        fs = &simfw::install_file_system(*fw, fw->loaded_image().DeviceHandle);
        fs->files[u"dtbs\\board.dtb"].data = fixture_file("board.dtb");

        claimed.clear();
        freed.clear();
        refuse_tree_block = false;
        original_allocate_pages = fw->boot().AllocatePages;
        fw->boot().AllocatePages = [](EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory, UINTN pages,
                                      EFI_PHYSICAL_ADDRESS* address) -> EFI_STATUS {
            // Refused without asking the firmware, so the attempt appears neither in claimed nor
            // in the ledger.
            if (refuse_tree_block && pages == tree_block_pages) {
                return EFI_OUT_OF_RESOURCES;
            }
            EFI_STATUS status = original_allocate_pages(type, memory, pages, address);
            if (status == EFI_SUCCESS) {
                // Logged after the call, because *address holds the claimed place only then, and
                // only for a success, so claimed lists pages that were really given.
                claimed.push_back({std::uint32_t(*address), pages});
            }
            return status;
        };
        original_free_pages = fw->boot().FreePages;
        fw->boot().FreePages = [](EFI_PHYSICAL_ADDRESS address, UINTN pages) -> EFI_STATUS {
            freed.push_back({std::uint32_t(address), pages});
            return original_free_pages(address, pages);
        };
    }

    // Widens char by char, which is right for ASCII text only.
    void options(const std::string& text)
    {
        fw->set_load_options(std::u16string(text.begin(), text.end()));
    }

    // An argument left empty leaves its variable unset, which is a different case from a value of
    // 0. MokSBStateRT always holds 1 here; what varies is its attributes.
    void secure_boot(std::optional<std::uint8_t> value, std::optional<std::uint8_t> setup = {},
                     std::optional<UINT32> mok_attributes = {})
    {
        if (value) {
            fw->set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, volatile_access, {*value});
        }
        if (setup) {
            fw->set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, volatile_access, {*setup});
        }
        if (mok_attributes) {
            fw->set_variable(u"MokSBStateRT", mok_vendor_guid, *mok_attributes, {1});
        }
    }

    // The claim of the file's block: one page for the fixture.
    std::optional<page_call> file_block() const
    {
        // The claim is recognised by its size, and the first match is taken. The size comes from
        // the file's present contents, so it stays right when a test replaces them. With no such
        // claim the result is empty, which the refusal test uses as proof that nothing was loaded.
        std::size_t file_pages = (fs->files.at(u"dtbs\\board.dtb").data.size() + 4095) / 4096;
        for (const page_call& c : claimed) {
            if (c.pages == file_pages) {
                return c;
            }
        }
        return std::nullopt;
    }

    std::uint64_t pages_held() const
    {
        std::uint64_t pages = 0;
        for (const auto& [at, entry] : fw->outstanding().pages) {
            pages += entry.pages;
        }
        return pages;
    }

    static std::string compatible(const void* tree)
    {
        const char* value =
            static_cast<const char*>(fdt::fdt_getprop(tree, 0, "compatible", nullptr));
        // A missing property becomes an empty string, so the comparison fails cleanly instead of
        // building a string from a null pointer.
        return value != nullptr ? value : "";
    }

    bool shown(const std::string& line) const
    {
        strings got = lines();
        // Compares the whole line, prefix included; a line that merely contains the text does not
        // count.
        return std::find(got.begin(), got.end(), "EFI stub: " + line) != got.end();
    }

    // A return to the firmware keeps only the processor-state table, and
    // the memreserve record once the road has installed it.
    void expect_everything_returned(bool memreserve) const
    {
        simfw::ledger held = fw->outstanding();
        EXPECT_TRUE(held.pages.empty()) << held;
        void* state = fw->table(processor_state_table_guid);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(held.pool.count(std::uintptr_t(state)), 1u) << held;
        void* record = fw->table(memreserve_config_guid);
        EXPECT_EQ(record != nullptr, memreserve);
        if (record != nullptr) {
            EXPECT_EQ(held.pool.count(std::uintptr_t(record)), 1u) << held;
        }
        // The exact count shows that no other pool memory is left besides the one or two records
        // checked above.
        EXPECT_EQ(held.pool.size(), memreserve ? 2u : 1u) << held;
        EXPECT_EQ(fw->table(framebuffer_info_table_guid), nullptr);
        EXPECT_EQ(fs->open_handles(), 0u);
        EXPECT_FALSE(fw->exited());
    }

    bytes firmware_blob;
    simfw::file_system* fs = nullptr;
};

struct disabled_case {
    const char* what;
    std::optional<std::uint8_t> secure_boot, setup_mode;
    std::optional<UINT32> mok_attributes;
};

TEST_F(FileRoad, FileTreeHandedOverWhileSecureBootIsOff)
{
    // Secure Boot counts as off in four ways: no variable, a value of 0, setup mode despite a
    // value of 1, or the shim's variable with volatile access.
    const disabled_case cases[] = {
        {"SecureBoot absent", {}, {}, {}},
        {"SecureBoot 0", 0, {}, {}},
        {"setup mode", 1, 1, {}},
        {"the shim's validation off", 1, 0, volatile_access},
    };
    for (const disabled_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A row sets variables in the firmware, and these would carry over into the next row
        // without a new one.
        prepare();
        secure_boot(c.secure_boot, c.setup_mode, c.mok_attributes);
        options("console=ttyAMA0 dtb=/dtbs/board.dtb");
        road_result r = run();
        // Fatal, because the tree address is dereferenced next and means something only after a
        // handover.
        ASSERT_TRUE(r.handed_over) << std::hex << r.status;
        const void* tree = reinterpret_cast<const void*>(std::uintptr_t(r.tree_address));
        EXPECT_EQ(compatible(tree), "drovi,board-from-file");
        EXPECT_EQ(fdt::fdt_num_mem_rsv(tree), 0);
        auto bootargs = chosen_property(tree, "bootargs");
        ASSERT_TRUE(bootargs);
        EXPECT_STREQ(reinterpret_cast<const char*>(bootargs->data()),
                     "console=ttyAMA0 dtb=/dtbs/board.dtb");
        EXPECT_TRUE(shown("Using DTB from command line"));
        EXPECT_FALSE(shown("Using DTB from configuration table"));
        EXPECT_FALSE(shown("UEFI Secure Boot is enabled."));

        // The file's block stays for the kernel, next to the reserve, the
        // tree's block and the initrd's page pair.
        std::optional<page_call> block = file_block();
        ASSERT_TRUE(block);
        EXPECT_TRUE(std::find(freed.begin(), freed.end(), *block) == freed.end());
        // The initrd's 5000 bytes round up to the 2 pages. With a one-page file the sum is 8192 +
        // 512 + 2 + 1 = 8707.
        EXPECT_EQ(pages_held(), 0x2000u + tree_block_pages + 2 + block->pages);
        EXPECT_EQ(fs->open_handles(), 0u);
    }
}

TEST_F(FileRoad, NoDtbWordWhileSecureBootIsOff)
{
    options("console=ttyAMA0");
    road_result r = run();
    ASSERT_TRUE(r.handed_over);
    EXPECT_EQ(compatible(reinterpret_cast<const void*>(std::uintptr_t(r.tree_address))),
              "drovi,board-from-firmware");
    EXPECT_TRUE(shown("Using DTB from configuration table"));
    EXPECT_EQ(fw->calls("OpenVolume"), 0u);
}

TEST_F(FileRoad, FileRefusedUnlessSecureBootIsOff)
{
    struct refused_case {
        const char* what;
        std::optional<std::uint8_t> secure_boot;
        bool unreadable;
        std::optional<UINT32> mok_attributes;
        const char* state_line;
    } cases[] = {
        {"enabled", 1, false, {}, "UEFI Secure Boot is enabled."},
        {"enabled, the shim's variable non-volatile", 1, false, stored_access,
         "UEFI Secure Boot is enabled."},
        {"undetermined", 1, true, {}, "ERROR: Could not determine UEFI Secure Boot status."},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare();
        secure_boot(c.secure_boot, 0, c.mok_attributes);
        if (c.unreadable) {
            // The first variable read fails, so the state stays unknown, and unknown is treated
            // like enabled: the file is ignored and the firmware's tree used.
            fw->fail("GetVariable", 1, EFI_DEVICE_ERROR);
        }
        options("dtb=/dtbs/board.dtb");
        road_result r = run();
        ASSERT_TRUE(r.handed_over);
        EXPECT_EQ(compatible(reinterpret_cast<const void*>(std::uintptr_t(r.tree_address))),
                  "drovi,board-from-firmware");
        strings got = lines();
        auto state = std::find(got.begin(), got.end(), std::string("EFI stub: ") + c.state_line);
        ASSERT_NE(state, got.end());
        // Makes sure that two more lines follow before state[1] and state[2] are read.
        ASSERT_LT(state + 2, got.end());
        EXPECT_EQ(state[1], "EFI stub: ERROR: Ignoring DTB from command line.");
        EXPECT_EQ(state[2], "EFI stub: Using DTB from configuration table");
        EXPECT_EQ(fw->calls("OpenVolume"), 0u);
        EXPECT_FALSE(file_block());
    }
}

TEST_F(FileRoad, FailedLoadReturnsToTheFirmware)
{
    struct load_failure {
        const char* what;
        const char* options;
        bool file_system;
        const char* service;  // made to fail on its first call, or nullptr
        // Both the status injected into the service, if one is named, and the status that the road
        // must return unchanged.
        EFI_STATUS status;
        const char* message;
    } cases[] = {
        {"no such file", "dtb=missing.dtb", true, nullptr, EFI_NOT_FOUND,
         "ERROR: Failed to open file: missing.dtb"},
        {"no file system on the image's device", "dtb=/dtbs/board.dtb", false, nullptr,
         EFI_UNSUPPORTED, "ERROR: Failed to handle fs_proto"},
        {"the second file missing", "dtb=/dtbs/board.dtb dtb=other.dtb", true, nullptr,
         EFI_NOT_FOUND, "ERROR: Failed to open file: other.dtb"},
        {"the volume", "dtb=/dtbs/board.dtb", true, "OpenVolume", EFI_DEVICE_ERROR,
         "ERROR: Failed to open volume"},
        {"its size", "dtb=/dtbs/board.dtb", true, "GetInfo", EFI_DEVICE_ERROR,
         "ERROR: Failed to get file info"},
        {"its read", "dtb=/dtbs/board.dtb", true, "Read", EFI_DEVICE_ERROR,
         "ERROR: Failed to read file"},
        {"a directory", "dtb=/dtbs", true, nullptr, EFI_LOAD_ERROR,
         "ERROR: Failed to read file: dtbs is a directory"},
    };
    for (const load_failure& c : cases) {
        SCOPED_TRACE(c.what);
        prepare();
        if (!c.file_system) {
            fw->uninstall_protocol(fw->loaded_image().DeviceHandle,
                                   EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID);
        }
        if (c.service != nullptr) {
            fw->fail(c.service, 1, c.status);
        }
        // Set for all the rows but opened by the last one only; board.dtb is found under its full
        // name and is not affected.
        fs->files[u"dtbs"].directory = true;
        options(c.options);
        road_result r = run();
        ASSERT_FALSE(r.handed_over);
        EXPECT_EQ(r.status, c.status);
        strings got = lines();
        // Guards the index below, since size() - 2 would wrap for fewer than two lines.
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[got.size() - 2], std::string("EFI stub: ") + c.message);
        EXPECT_EQ(got.back(), "EFI stub: ERROR: Failed to load device tree!");
        // The load fails before the memreserve record is installed, so the processor-state table
        // is all that may remain.
        expect_everything_returned(false);
        // The road stops there: no initrd, no tree block, no exit.
        EXPECT_EQ(fw->calls("LoadFile"), 0u);
        EXPECT_EQ(fw->calls("ExitBootServices"), 0u);
    }
}

TEST_F(FileRoad, LaterFailureReturnsTheFileBlockOnce)
{
    struct late_failure {
        const char* what;
        bool refuse_tree;      // the final tree's block cannot be had
        const char* contents;  // the file holds this instead of a tree
        const char* message;
    } cases[] = {
        {"no block for the final tree", true, nullptr,
         "ERROR: Unable to allocate memory for new device tree."},
        {"the file is no tree", false, "not a device tree at all",
         "ERROR: Device Tree header not valid!"},
    };
    for (const late_failure& c : cases) {
        SCOPED_TRACE(c.what);
        prepare();
        if (c.contents != nullptr) {
            // The 24 bytes of text still take one page, as the real file does. The load itself
            // succeeds, and the fault is found only when the tree is used.
            fs->files[u"dtbs\\board.dtb"].data.assign(c.contents,
                                                       c.contents + std::strlen(c.contents));
        }
        // Set after prepare(), which clears it.
        refuse_tree_block = c.refuse_tree;
        options("dtb=/dtbs/board.dtb");
        road_result r = run();
        ASSERT_FALSE(r.handed_over);
        EXPECT_TRUE(shown("Using DTB from command line"));
        EXPECT_TRUE(shown(c.message));
        EXPECT_EQ(lines().back(), "EFI stub: ERROR: Failed to update FDT and exit boot services");

        std::optional<page_call> block = file_block();
        ASSERT_TRUE(block);
        // Exactly one release is wanted: 0 would leak the block, and 2 would free pages that may
        // by then belong to someone else. The next check goes by address alone, so it also catches
        // a release with a different page count.
        EXPECT_EQ(std::count(freed.begin(), freed.end(), *block), 1);
        // Nothing else is freed at the file block's address.
        EXPECT_EQ(std::count_if(freed.begin(), freed.end(),
                                [&](const page_call& f) { return f.address == block->address; }),
                  1);
        // These failures come after the memreserve record was installed, so it remains beside the
        // processor-state table.
        expect_everything_returned(true);
    }
}

}  // namespace
