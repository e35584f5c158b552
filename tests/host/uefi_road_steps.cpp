// The road's steps in the forms they take while the firmware offers nothing
// for them: graphics record, "dtb=" files, Secure Boot state, PCI probe,
// random seed.
#include <string>
#include <vector>

#include "tests/host/uefi_road_fixture.h"
#include "uefi/files.h"
#include "uefi/framebuffer.h"
#include "uefi/pci.h"
#include "uefi/protocols.h"
#include "uefi/random_seed.h"
#include "uefi/secure_boot.h"

namespace {

// Tests call one step directly instead of running the whole entry, on the firmware that RoadTest
// sets up. A failure injected for call 1 therefore hits the step under test and not an earlier
// part of the road.
class Steps : public RoadTest {};

TEST_F(Steps, FramebufferRecordCreatedInstalledAndReleased)
{
    framebuffer_info_table* table = create_framebuffer_info_table();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(fw->table(framebuffer_info_table_guid), table);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(table);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 64),
              std::vector<std::uint8_t>(64, 0));
    // The type matters: runtime services data stays reserved after ExitBootServices, so the kernel
    // can still read the record.
    EXPECT_EQ(fw->outstanding().pool.at(std::uintptr_t(table)),
              (simfw::ledger::pool_entry{64, EfiRuntimeServicesData}));
    release_framebuffer_info_table(table);
    EXPECT_EQ(fw->table(framebuffer_info_table_guid), nullptr);
    EXPECT_TRUE(fw->outstanding().empty());

    // Releasing null must do nothing, so the FreePool count stays at the one call made for the
    // real record.
    release_framebuffer_info_table(nullptr);
    EXPECT_EQ(fw->calls("FreePool"), 1u);
}

TEST_F(Steps, FramebufferRecordFailures)
{
    fw->fail("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(create_framebuffer_info_table(), nullptr);
    // Here the allocation succeeds and only the installation fails, so the function has to free
    // the record itself before it returns null.
    fw->fail("InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(create_framebuffer_info_table(), nullptr);
    EXPECT_TRUE(fw->outstanding().empty());
    EXPECT_TRUE(lines().empty());
}

TEST_F(Steps, SecureBootStateUndetermined)
{
    // The variable exists, so the undetermined state comes from the failing read and not from a
    // missing variable.
    fw->set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS, {0});
    fw->fail("GetVariable", 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(classify_secure_boot(), secure_boot_undetermined);
}

struct files_case {
    const char* name;
    std::u16string options;
    bool named;
};

TEST_F(Steps, DtbFilesFindNoFileSystem)
{
    // The prefix is found anywhere in the options, even inside "xdtb=a", and a single unit after
    // it, even a space, counts as a name. With nothing after it, as in "quiet dtb=", no file is
    // named and the result is success with zeros.
    const files_case cases[] = {
        {"none", u"console=ttyAMA0", false},
        {"word", u"dtb=board.dtb", true},
        {"inside_a_word", u"xdtb=a", true},
        {"prefix_at_the_end", u"quiet dtb=", false},
        {"one_unit_after", u"dtb= ", true},
    };
    for (const files_case& c : cases) {
        SCOPED_TRACE(c.name);
        use_firmware(road_config());
        fw->set_load_options(c.options);
        std::uint32_t address = 7, size = 9;
        // The 8 is the prefix length in bytes, 4 UTF-16 units of 2 bytes. The starting values 7
        // and 9 show whether the outputs were written.
        EFI_STATUS status =
            load_option_files(&fw->loaded_image(), u"dtb=", 8, 0xffffffff, 0xffffffff, &address,
                              &size);
        if (c.named) {
            EXPECT_EQ(status, EFI_UNSUPPORTED);
            EXPECT_EQ(lines(), (std::vector<std::string>{"EFI stub: ERROR: Failed to handle fs_proto"}));
            EXPECT_EQ(address, 7u);
            EXPECT_EQ(size, 9u);
        } else {
            EXPECT_EQ(status, EFI_SUCCESS);
            EXPECT_EQ(address, 0u);
            EXPECT_EQ(size, 0u);
            EXPECT_TRUE(lines().empty());
        }
        EXPECT_TRUE(fw->outstanding().empty());
    }
    std::uint32_t size;
    EXPECT_EQ(load_option_files(&fw->loaded_image(), u"dtb=", 8, 0, 0, nullptr, &size),
              EFI_INVALID_PARAMETER);
}

TEST_F(Steps, PciProbe)
{
    quiesce_pci_dma();
    EXPECT_EQ(fw->calls("LocateHandle"), 1u);
    EXPECT_TRUE(lines().empty());

    // LocateHandle has already run once, yet the next call is the one that fails: the count starts
    // when the failure is injected.
    fw->fail("LocateHandle", 1, EFI_DEVICE_ERROR);
    quiesce_pci_dma();
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "EFI stub: ERROR: Failed to locate PCI I/O handles'"}));
    EXPECT_TRUE(fw->outstanding().empty());
}

TEST_F(Steps, NoRandomSource)
{
    EXPECT_EQ(install_boot_seed(), EFI_NOT_FOUND);
    EXPECT_TRUE(lines().empty());
    EXPECT_TRUE(fw->outstanding().empty());
    EXPECT_EQ(fw->table(boot_seed_config_guid), nullptr);
}

}  // namespace
