// Files named by a prefix in the load options, loaded from the image's own
// volume into one page block: the scan of the options, the block's growth,
// the limits, and every failure with its message and what it releases.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/uefi_fixture.h"
#include "tests/simfw/file_system.h"
#include "uefi/file_system.h"
#include "uefi/files.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using names = std::vector<std::u16string>;

// Runs load_option_files on a simulated firmware whose volume holds the files a test put there,
// then checks the block against the files' bytes and the firmware's ledger against what should
// still be held. fresh() builds that firmware anew and drops files and injected failures, so a
// test sets both after fresh() and before load(). load() leaves its results in address and size,
// from which block() and expect_only_the_block() work. An AllocatePages hook notes the limit of
// each claim in claim_limits, which the tests on soft and hard limits read back.
constexpr std::uint32_t no_limit = 0xffffffff;

// The seed tells files apart and the i >> 8 term tells 256-byte stretches apart, so a chunk copied
// to the wrong place shows up. With seed 0, byte 0 is 0 and byte 256 is 1792 + 1, which is 1
// modulo 256; without the last term both would be 0.
bytes pattern(std::size_t size, unsigned seed)
{
    bytes data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = std::uint8_t(i * 7 + seed * 31 + (i >> 8));
    }
    return data;
}

// Two backed stretches of free memory: 4 MiB at 0x40000000, 8 MiB at
// 0x48000000, so that a limit between them tells where a claim went.
simfw::config file_memory()
{
    simfw::config setup;
    // No conventional memory lies below 0x40000000, so a claim limited to 0x3fffffff finds no
    // room. The conventional stretches must be backed, because block() reads the loaded bytes
    // straight through their address.
    setup.memory = {
        {0x3f000000, 0x10, EfiRuntimeServicesCode, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME},
        {0x40000000, 0x400, EfiConventionalMemory, EFI_MEMORY_WB, true},
        {0x48000000, 0x800, EfiConventionalMemory, EFI_MEMORY_WB, true},
    };
    return setup;
}

// The limits AllocatePages was given.
std::vector<std::uint32_t> claim_limits;
// Kept at namespace scope because the hook becomes a plain function pointer and so can capture
// nothing.
decltype(EFI_BOOT_SERVICES::AllocatePages) original_allocate_pages;

class Files : public StubTest {
protected:
    void SetUp() override
    {
        StubTest::SetUp();
        fresh();
    }

    // Gives the next load a new firmware, volume and claim log. The order matters: the volume goes
    // on the device of the new firmware's image, and the original AllocatePages is saved before
    // the hook replaces it, or the hook would call itself without end. The members address and
    // size are not reset here.
    void fresh()
    {
        use_firmware(file_memory());
        fs = &simfw::install_file_system(*fw, fw->loaded_image().DeviceHandle);
        claim_limits.clear();
        original_allocate_pages = fw->boot().AllocatePages;
        fw->boot().AllocatePages = [](EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory, UINTN pages,
                                      EFI_PHYSICAL_ADDRESS* address) -> EFI_STATUS {
            // Noted before the call, because *address is both input and output: it brings the
            // limit in and takes the claimed address out.
            claim_limits.push_back(std::uint32_t(*address));
            return original_allocate_pages(type, memory, pages, address);
        };
    }

    EFI_STATUS load(const std::u16string& options, std::uint32_t soft = no_limit,
                    std::uint32_t hard = no_limit)
    {
        fw->set_load_options(options);
        // The 8 is the prefix length in bytes, four UTF-16 units of two bytes each.
        return load_option_files(&fw->loaded_image(), u"dtb=", 8, soft, hard, &address, &size);
    }

    // Copies the bytes out of simulated memory, so the copy outlives a later fresh(). Call it
    // after a load that succeeded; after a failed one, address may still hold its starting value,
    // which points at no block.
    bytes block() const
    {
        const auto* at = reinterpret_cast<const std::uint8_t*>(std::uintptr_t(address));
        return bytes(at, at + size);
    }

    names opened() const
    {
        names got;
        for (const auto& call : fs->opens) {
            got.push_back(call.name);
        }
        return got;
    }

    // Exactly one run of pages, covering the block.
    void expect_only_the_block() const
    {
        simfw::ledger held = fw->outstanding();
        EXPECT_TRUE(held.pool.empty()) << held;
        // Fatal, since begin() of an empty map must not be dereferenced below.
        ASSERT_EQ(held.pages.size(), 1u) << held;
        EXPECT_EQ(held.pages.begin()->first, address);
        // The size is rounded up to whole pages: 6000 bytes give 10095 / 4096 = 2, and exactly
        // 4096 give 1. A size of 0 would give no pages, so this helper is for loads that produced
        // a block.
        EXPECT_EQ(held.pages.begin()->second,
                  (simfw::ledger::pages_entry{(size + 4095) / 4096, EfiLoaderData}));
    }

    simfw::file_system* fs = nullptr;
    // Starting values that no load produces, so a test can tell outputs that were left alone from
    // outputs set to 0.
    std::uint32_t address = 7;
    std::uint32_t size = 9;
};

struct scan_case {
    const char* what;
    std::u16string options;
    names opens;
};

TEST_F(Files, NamesFoundInTheOptions)
{
    const std::u16string long_name(300, u'n');
    // Leading separators are dropped and later slashes turned into backslashes. A name is consumed
    // before the search resumes, so the second prefix in "dtb=dtb=a" is part of the name. The
    // options with a NUL inside carry an explicit length (5 + 1 + 5 = 11), because the constructor
    // would otherwise stop at the NUL. In the last row the name is cut after 255 units and the
    // search resumes right there, where it meets "dtb=c".
    const std::vector<scan_case> cases = {
        {"a word", u"console=ttyAMA0 dtb=board.dtb quiet", {u"board.dtb"}},
        {"backslashes skipped", u"dtb=\\efi\\boards\\x.dtb", {u"efi\\boards\\x.dtb"}},
        {"slashes skipped and turned", u"dtb=/efi/boards/x.dtb", {u"efi\\boards\\x.dtb"}},
        {"mixed separators skipped", u"dtb=/\\/a/b", {u"a\\b"}},
        {"inside a longer word", u"xdtb=a", {u"a"}},
        {"two words", u"dtb=a dtb=b", {u"a", u"b"}},
        {"ended by a line feed", u"dtb=a\ndtb=b", {u"a", u"b"}},
        {"ended by a NUL, the scan goes on", std::u16string(u"dtb=a\0dtb=b", 11), {u"a", u"b"}},
        {"a blank after the prefix", u"dtb= x", {u""}},
        {"a line feed after the prefix", u"dtb=\nx", {u""}},
        {"a NUL after the prefix", std::u16string(u"dtb=\0x", 6), {u""}},
        {"nothing but separators", u"dtb=//", {u""}},
        {"the prefix twice in a word", u"dtb=dtb=a", {u"dtb=a"}},
        {"upper case is no prefix", u"DTB=a dtb=b", {u"b"}},
        {"300 units: 255 form the name, the rest is searched",
         u"dtb=" + long_name.substr(0, 255) + u"dtb=c" + long_name.substr(0, 40),
         {long_name.substr(0, 255), u"c" + long_name.substr(0, 40)}},
    };
    for (const scan_case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        // An empty expected name gets a file too, so that its open succeeds and the row tests the
        // scan alone.
        for (const std::u16string& name : c.opens) {
            fs->files[name].data = pattern(10, 1);
        }
        EXPECT_EQ(load(c.options), EFI_SUCCESS);
        EXPECT_EQ(opened(), c.opens);
        for (const auto& call : fs->opens) {
            EXPECT_EQ(call.mode, EFI_FILE_MODE_READ);
            EXPECT_EQ(call.attributes, 0u);
        }
        // The files hold 10 bytes each, so the total shows that none was left out or loaded twice.
        EXPECT_EQ(size, 10 * c.opens.size());
        // One OpenVolume serves all the names in the options.
        EXPECT_EQ(fs->volumes_opened, 1u);
        EXPECT_EQ(fs->open_handles(), 0u);
        expect_only_the_block();
    }
}

TEST_F(Files, NoNameTouchesNothing)
{
    // A prefix at the very end, as in "quiet dtb=", names nothing. That differs from "dtb= x" in
    // the test above, where a unit follows the prefix and an empty name is opened.
    const std::vector<std::u16string> cases = {
        u"", u"console=ttyAMA0", u"quiet dtb=", u"dtb", u"dt b=a",
    };
    for (const std::u16string& options : cases) {
        SCOPED_TRACE(std::string(options.begin(), options.end()));
        fresh();
        EXPECT_EQ(load(options), EFI_SUCCESS);
        // Success without a file writes 0 to both outputs, whereas a failed load leaves them as
        // they were.
        EXPECT_EQ(address, 0u);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(fw->calls("HandleProtocol"), 0u);
        EXPECT_EQ(fw->calls("OpenVolume"), 0u);
        EXPECT_TRUE(fw->outstanding().empty());
        EXPECT_EQ(fw->console_text(), u"");
    }

    fresh();
    fw->set_load_options(nullptr, 0);
    EXPECT_EQ(load_option_files(&fw->loaded_image(), u"dtb=", 8, no_limit, no_limit, &address,
                                &size),
              EFI_SUCCESS);
    EXPECT_EQ(address, 0u);
}

TEST_F(Files, OddLastByteIsNoUnit)
{
    // "dtb=ab" in 11 bytes: the last unit is cut, so the name is "a".
    fs->files[u"a"].data = pattern(5, 2);
    std::u16string text = u"dtb=ab";
    fw->set_load_options(text.data(), 11);
    EXPECT_EQ(load_option_files(&fw->loaded_image(), u"dtb=", 8, no_limit, no_limit, &address,
                                &size),
              EFI_SUCCESS);
    EXPECT_EQ(opened(), names{u"a"});
}

TEST_F(Files, BlockHoldsTheFilesBackToBack)
{
    struct growth_case {
        const char* what;
        std::vector<std::size_t> sizes;
        // A new claim is due only when the running total outgrows the pages held. For 5000, 3000
        // and 100 the first file takes two pages, 8192 bytes, and the totals 8000 and 8100 still
        // fit: one claim. For 5000, 4000 and 100 the total of 9000 needs a third page, and 9100
        // then fits within 12288: two claims.
        std::size_t claims;
    } cases[] = {
        {"within one page", {100, 200}, 1},
        {"the second needs a second page", {3000, 3000}, 2},
        {"a page exactly, then one byte", {4096, 1}, 2},
        {"later files within the pages held", {5000, 3000, 100}, 1},
        {"three files, the last within the pages held", {5000, 4000, 100}, 2},
        {"an empty first file claims nothing", {0, 300}, 1},
        {"a larger file read in several calls", {70000}, 1},
    };
    for (const growth_case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        std::u16string options;
        bytes expected;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            // A single digit forms the name, which holds for up to ten files in a row.
            std::u16string name = u"f" + std::u16string(1, char16_t(u'0' + i));
            fs->files[name].data = pattern(c.sizes[i], unsigned(i));
            expected.insert(expected.end(), fs->files[name].data.begin(),
                            fs->files[name].data.end());
            options += u"dtb=" + name + u" ";
        }
        // Caps what one Read gives, so 70000 bytes arrive as four reads of 16384 and one of 4464.
        fs->read_chunk = 16384;
        EXPECT_EQ(load(options), EFI_SUCCESS);
        EXPECT_EQ(size, expected.size());
        EXPECT_EQ(block(), expected);
        EXPECT_EQ(fw->calls("AllocatePages"), c.claims);
        EXPECT_EQ(fs->open_handles(), 0u);
        // Where the block had to grow, this also shows that the smaller run of pages was given
        // back after the move.
        expect_only_the_block();
        for (UINTN info_size : fs->info_sizes) {
            EXPECT_EQ(info_size, 592u);
        }
    }
}

TEST_F(Files, ReadsAskForWhatRemains)
{
    fs->files[u"a"].data = pattern(10000, 3);
    fs->read_chunk = 4000;
    EXPECT_EQ(load(u"dtb=a"), EFI_SUCCESS);
    // Each request is the rest of the file, 10000 - 4000 = 6000 and then 2000, so no Read is
    // allowed to write past the file's place in the block.
    EXPECT_EQ(fs->reads, (std::vector<UINTN>{10000, 6000, 2000}));
    EXPECT_EQ(block(), fs->files[u"a"].data);
}

TEST_F(Files, EmptyFilesOnlyGiveNoBlock)
{
    fs->files[u"a"].data = {};
    fs->files[u"b"].data = {};
    EXPECT_EQ(load(u"dtb=a dtb=b"), EFI_SUCCESS);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(size, 0u);
    // An empty file is opened and closed like the others but needs neither memory nor a Read.
    EXPECT_EQ(fw->calls("AllocatePages"), 0u);
    EXPECT_EQ(fw->calls("Read"), 0u);
    EXPECT_EQ(fs->volumes_opened, 1u);
    EXPECT_EQ(fs->open_handles(), 0u);
    EXPECT_TRUE(fw->outstanding().empty());
}

TEST_F(Files, SizeBeyond32BitsKeepsItsLowHalf)
{
    fs->files[u"a"].data = pattern(16, 4);
    // The low 32 bits of this value are 0x10, the 16 bytes that the file really holds.
    fs->files[u"a"].reported_size = 0x100000010ull;
    EXPECT_EQ(load(u"dtb=a"), EFI_SUCCESS);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(block(), fs->files[u"a"].data);
}

TEST_F(Files, Limits)
{
    struct limit_case {
        const char* what;
        std::uint32_t soft, hard;
        std::vector<std::uint32_t> limits;  // as AllocatePages is given them
        bool low;                           // block in the lower stretch
    } cases[] = {
        {"soft below hard goes first", 0x43ffffff, no_limit, {0x43ffffff}, true},
        {"soft with no room falls back to hard", 0x3fffffff, no_limit, {0x3fffffff, 0xffffffff},
         false},
        {"soft equal to hard: one claim", 0x43ffffff, 0x43ffffff, {0x43ffffff}, true},
        {"soft above hard: the hard one", no_limit, 0x43ffffff, {0x43ffffff}, true},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        fs->files[u"a"].data = pattern(6000, 5);
        EXPECT_EQ(load(u"dtb=a", c.soft, c.hard), EFI_SUCCESS);
        EXPECT_EQ(claim_limits, c.limits);
        EXPECT_EQ(address < 0x48000000, c.low) << std::hex << address;
        EXPECT_EQ(block(), fs->files[u"a"].data);
    }

    // Only EFI_OUT_OF_RESOURCES sends a claim on to the hard limit.
    fresh();
    fs->files[u"a"].data = pattern(6000, 5);
    fw->fail("AllocatePages", 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(load(u"dtb=a", 0x43ffffff, no_limit), EFI_DEVICE_ERROR);
    EXPECT_EQ(claim_limits, (std::vector<std::uint32_t>{0x43ffffff}));
    EXPECT_TRUE(fw->outstanding().empty());

    // Every claim of a growing block follows the rule.
    fresh();
    fs->files[u"a"].data = pattern(100, 5);
    fs->files[u"b"].data = pattern(6000, 6);
    // The first file takes one page and the total of 6100 bytes needs two, so the block is claimed
    // twice. Both times the soft limit is tried first and fails, which makes four entries.
    EXPECT_EQ(load(u"dtb=a dtb=b", 0x3fffffff, no_limit), EFI_SUCCESS);
    EXPECT_EQ(claim_limits,
              (std::vector<std::uint32_t>{0x3fffffff, 0xffffffff, 0x3fffffff, 0xffffffff}));
    expect_only_the_block();
}

struct failure_row {
    const char* service;
    // Counted from 1 within the calls to that one service, so Open 2 is the second file's open.
    unsigned nth;
    std::string message;
};

TEST_F(Files, FailuresReleaseEverything)
{
    // Two files, the second large enough to move the block: a failure on
    // the second releases what the first loaded.
    const std::vector<failure_row> rows = {
        {"HandleProtocol", 1, "ERROR: Failed to handle fs_proto"},
        {"OpenVolume", 1, "ERROR: Failed to open volume"},
        {"Open", 1, "ERROR: Failed to open file: a"},
        {"Open", 2, "ERROR: Failed to open file: efi\\b.dtb"},
        {"GetInfo", 1, "ERROR: Failed to get file info"},
        {"GetInfo", 2, "ERROR: Failed to get file info"},
        {"AllocatePages", 1, "ERROR: Failed to allocate memory for files"},
        {"AllocatePages", 2, "ERROR: Failed to allocate memory for files"},
        {"Read", 1, "ERROR: Failed to read file"},
        {"Read", 2, "ERROR: Failed to read file"},
    };
    // EFI_OUT_OF_RESOURCES can stand beside the others because load() passes equal soft and hard
    // limits here: there is no second claim to fall back on, so the status comes straight back.
    for (EFI_STATUS status : {EFI_DEVICE_ERROR, EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES}) {
        for (const failure_row& row : rows) {
            SCOPED_TRACE(std::string(row.service) + " " + std::to_string(row.nth) + " status " +
                         std::to_string(status & 0xff));
            fresh();
            fs->files[u"a"].data = pattern(3000, 1);
            fs->files[u"efi\\b.dtb"].data = pattern(9000, 2);
            fw->fail(row.service, row.nth, status);
            // Set again for each row, so that the checks after the load prove a failure writes
            // neither output.
            address = 7;
            size = 9;
            EXPECT_EQ(load(u"dtb=a dtb=/efi/b.dtb"), status);
            EXPECT_EQ(address, 7u);
            EXPECT_EQ(size, 9u);
            EXPECT_EQ(fw->console_text(), units("EFI stub: " + row.message + "\r\n"));
            EXPECT_TRUE(fw->outstanding().empty()) << fw->outstanding();
            EXPECT_EQ(fs->open_handles(), 0u);
            EXPECT_TRUE(fs->faults.empty());
        }
    }
}

TEST_F(Files, EveryCallFailingInTurn)
{
    // Closes and releases whose results are ignored do not fail the load;
    // every other call does, with nothing held but what the firmware
    // refused to take back.
    auto prepare = [this] {
        fs->files[u"a"].data = pattern(3000, 1);
        fs->files[u"b"].data = pattern(9000, 2);
        fs->files[u"c"].data = {};
        // Splits the files over several reads, 2048 + 952 for the first and five for the second,
        // so that failures also strike in the middle of a file.
        fs->read_chunk = 2048;
    };
    const std::u16string options = u"dtb=a dtb=c dtb=b";
    prepare();
    // An undisturbed run comes first. It supplies the expected bytes and the number of calls to
    // each service, which bounds the loops below. Both are copied, because fresh() replaces the
    // firmware they came from.
    ASSERT_EQ(load(options), EFI_SUCCESS);
    const bytes expected = block();
    const std::map<std::string, unsigned> counts = fw->call_counts();

    for (EFI_STATUS status : {EFI_DEVICE_ERROR, EFI_NOT_FOUND, EFI_INVALID_PARAMETER}) {
        for (const auto& [service, count] : counts) {
            for (unsigned nth = 1; nth <= count; ++nth) {
                fresh();
                prepare();
                // Has to follow fresh(), which would discard it, and come before the load whose
                // calls it counts.
                fw->fail(service, nth, status);
                address = 7;
                size = 9;
                EFI_STATUS got = load(options);
                std::ostringstream why;
                bool harmless = service == "Close" || service == "FreePages" ||
                                service == "OutputString";
                if (harmless) {
                    // The status is tested first so that block() is not reached after a failure,
                    // when address is still 7.
                    if (got != EFI_SUCCESS || block() != expected) {
                        why << "load spoilt; ";
                    }
                } else if (got != status || address != 7 || size != 9) {
                    why << "status " << std::hex << got << std::dec << " or outputs written; ";
                }
                simfw::ledger held = fw->outstanding();
                // Pages that the firmware refused to take back stay in its ledger though the
                // loader did try to free them, so they are struck out before the check.
                for (const auto& [at, entry] : fw->refused_releases().pages) {
                    held.pages.erase(at);
                }
                // After a success the block belongs to the caller and may remain. It is cleared
                // only when it is the sole run of pages, so a stray second run is still reported.
                if (got == EFI_SUCCESS && held.pages.size() == 1 &&
                    held.pages.begin()->first == address) {
                    held.pages.clear();
                }
                if (!held.empty()) {
                    why << "held: " << held << "; ";
                }
                if (fs->open_handles() != 0 || !fs->faults.empty()) {
                    why << "handles left open or misused; ";
                }
                // Flaws are gathered into one text, so a failing combination is reported once,
                // with its service and call number.
                EXPECT_TRUE(why.str().empty())
                    << service << " call " << nth << " failing: " << why.str();
            }
        }
    }
}

TEST_F(Files, UntrustworthyFilesDoNotOverrunTheBlock)
{
    // A file shorter than its size: Read succeeds with nothing at its end.
    fs->files[u"a"].data = pattern(40, 1);
    fs->files[u"a"].reported_size = 100;
    EXPECT_EQ(load(u"dtb=a"), EFI_LOAD_ERROR);
    EXPECT_EQ(fw->console_text(), units("EFI stub: ERROR: Failed to read file\r\n"));
    EXPECT_TRUE(fw->outstanding().empty());
    EXPECT_EQ(fs->open_handles(), 0u);
    // The first Read gives the 40 bytes there are and the second gives 0. That 0 has to end the
    // load, since asking again for the missing 60 would go on for ever.
    EXPECT_EQ(fw->calls("Read"), 2u);

    // A Read that reports more than it was asked for.
    fresh();
    fs->files[u"a"].data = pattern(40, 1);
    // The Read claims 41 bytes where 40 were asked for; taken from an unsigned remainder of 40,
    // that would wrap to a huge count.
    fs->read_overreport = 1;
    EXPECT_EQ(load(u"dtb=a"), EFI_LOAD_ERROR);
    EXPECT_EQ(fw->console_text(), units("EFI stub: ERROR: Failed to read file\r\n"));
    EXPECT_TRUE(fw->outstanding().empty());

    // A total past 4 GiB would wrap to fewer pages than are held: no Read
    // of the second file may follow.
    fresh();
    fs->files[u"a"].data = pattern(0x2000, 1);
    fs->files[u"b"].data = pattern(16, 2);
    // 0x2000 + 0xffffff00 is 0x100001f00, which in 32 bits leaves 0x1f00. That would seem to fit
    // in the two pages already held for the first file.
    fs->files[u"b"].reported_size = 0xffffff00;
    EXPECT_EQ(load(u"dtb=a dtb=b"), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(fw->console_text(),
              units("EFI stub: ERROR: Failed to allocate memory for files\r\n"));
    // The one Read is the first file's.
    EXPECT_EQ(fs->reads.size(), 1u);
    EXPECT_TRUE(fw->outstanding().empty());
    EXPECT_EQ(fs->open_handles(), 0u);
}

TEST_F(Files, DirectoryIsRefused)
{
    // A directory opens like a file and its GetInfo gives a size, but each
    // Read gives one of its entries: refused before any Read, and the scan
    // ends there like any load that fails.
    struct directory_case {
        const char* what;
        std::u16string options;
        std::u16string directory;
        std::optional<UINT64> size;  // its FileSize, when not the default
        std::string shown_name;
        names opens;
    } cases[] = {
        {"the only name", u"dtb=boards", u"boards", {}, "boards", {u"boards"}},
        {"named with slashes", u"dtb=/efi/boards", u"efi\\boards", {}, "efi\\boards",
         {u"efi\\boards"}},
        {"after a file, whose block goes back", u"dtb=a dtb=boards", u"boards", {}, "boards",
         {u"a", u"boards"}},
        {"before a file, which is not opened", u"dtb=boards dtb=a", u"boards", {}, "boards",
         {u"boards"}},
        {"a size of one page", u"dtb=boards", u"boards", 4096, "boards", {u"boards"}},
        {"a size of 0", u"dtb=a dtb=boards", u"boards", 0, "boards", {u"a", u"boards"}},
    };
    for (const directory_case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        fs->files[u"a"].data = pattern(3000, 1);
        fs->files[c.directory].directory = true;
        fs->files[c.directory].reported_size = c.size;
        // Gives the directory an entry, so that a Read of it would have something to return.
        fs->files[c.directory + u"\\x.dtb"].data = pattern(100, 2);
        address = 7;
        size = 9;
        EXPECT_EQ(load(c.options), EFI_LOAD_ERROR);
        EXPECT_EQ(address, 7u);
        EXPECT_EQ(size, 9u);
        EXPECT_EQ(fw->console_text(), units("EFI stub: ERROR: Failed to read file: " +
                                            c.shown_name + " is a directory\r\n"));
        EXPECT_EQ(opened(), c.opens);
        EXPECT_TRUE(fs->directories_read.empty());
        EXPECT_TRUE(fw->outstanding().empty()) << fw->outstanding();
        EXPECT_EQ(fs->open_handles(), 0u);
        EXPECT_TRUE(fs->faults.empty());
    }
}

TEST_F(Files, SimulatedDirectoryReadsEntries)
{
    // What the refusal guards against: the size a directory reports is no
    // count of bytes that Read gives.
    fs->files[u"boards"].directory = true;
    fs->files[u"boards\\x.dtb"].data = pattern(100, 2);
    EFI_FILE_PROTOCOL* root;
    EFI_FILE_PROTOCOL* dir;
    auto* sfs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(
        fw->protocol(fs->handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID));
    ASSERT_NE(sfs, nullptr);
    ASSERT_EQ(sfs->OpenVolume(sfs, &root), EFI_SUCCESS);
    CHAR16 name[] = u"boards";
    ASSERT_EQ(root->Open(root, &dir, name, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    // Aligned because the buffer is read through an EFI_FILE_INFO pointer, whose leading members
    // are 64-bit.
    alignas(8) std::uint8_t buffer[600];
    UINTN length = sizeof buffer;
    ASSERT_EQ(dir->GetInfo(dir, const_cast<EFI_GUID*>(&EFI_FILE_INFO_ID), &length, buffer),
              EFI_SUCCESS);
    const auto* info = reinterpret_cast<const EFI_FILE_INFO*>(buffer);
    EXPECT_EQ(info->Attribute & EFI_FILE_DIRECTORY, EFI_FILE_DIRECTORY);
    EXPECT_EQ(info->FileSize, simfw::default_directory_size);
    std::vector<std::u16string> leaves;
    for (;;) {
        // Length goes in as the room offered and comes out as the bytes given or needed, so it is
        // set anew each round. 10 bytes are too few for an entry: the first Read reports the size
        // needed and the second fetches the entry. A length of 0 on success marks the end of the
        // directory.
        length = 10;
        EFI_STATUS status = dir->Read(dir, &length, buffer);
        if (status == EFI_BUFFER_TOO_SMALL) {
            EXPECT_GT(length, sizeof(EFI_FILE_INFO));
            status = dir->Read(dir, &length, buffer);
        }
        ASSERT_EQ(status, EFI_SUCCESS);
        if (length == 0) {
            break;
        }
        // The entry's name follows the fixed part of the structure and ends with a NUL, which is
        // where this constructor stops.
        leaves.emplace_back(reinterpret_cast<const char16_t*>(buffer + sizeof(EFI_FILE_INFO)));
    }
    EXPECT_EQ(leaves, (names{u".", u"..", u"x.dtb"}));
    dir->Close(dir);
    root->Close(root);
    EXPECT_EQ(fs->open_handles(), 0u);
}

TEST_F(Files, OutputsRequired)
{
    fs->files[u"a"].data = pattern(10, 1);
    fw->set_load_options(std::u16string(u"dtb=a"));
    EXPECT_EQ(load_option_files(&fw->loaded_image(), u"dtb=", 8, no_limit, no_limit, nullptr,
                                &size),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(load_option_files(&fw->loaded_image(), u"dtb=", 8, no_limit, no_limit, &address,
                                nullptr),
              EFI_INVALID_PARAMETER);
    // Missing outputs are refused before any firmware call, so there is nothing to undo.
    EXPECT_EQ(fw->call_log().size(), 0u);
}

TEST_F(Files, AnotherPrefix)
{
    // The prefix is the caller's: its length in bytes gives its units.
    fs->files[u"x.bin"].data = pattern(10, 1);
    fw->set_load_options(std::u16string(u"dtb=no initrd=x.bin"));
    // "initrd=" is 7 units, hence 14 bytes. The "dtb=no" word ahead of it must be passed over.
    EXPECT_EQ(load_option_files(&fw->loaded_image(), u"initrd=", 14, no_limit, no_limit,
                                &address, &size),
              EFI_SUCCESS);
    EXPECT_EQ(opened(), names{u"x.bin"});
}

}  // namespace
