// The Secure Boot state from "SecureBoot", "SetupMode" and "MokSBStateRT",
// against the simulated firmware's variable store.
#include <optional>
#include <string>
#include <vector>

#include "tests/host/uefi_fixture.h"
#include "uefi/secure_boot.h"

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr UINT32 volatile_access = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Differs from volatile_access by the non-volatile bit alone, the bit that decides whether a
// MokSBStateRT of 1 counts.
constexpr UINT32 stored_access = EFI_VARIABLE_NON_VOLATILE | volatile_access;

const std::string enabled_text = "EFI stub: UEFI Secure Boot is enabled.\r\n";
const std::string unknown_text = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n";

// One variable as the store holds it. stored{{1}} is a single byte 1 with the non-volatile
// default, stored{{1, 0}} has two bytes, and an attribute set after the data replaces the default.
struct stored {
    bytes data;
    UINT32 attributes = stored_access;
};

// What GetVariable was asked.
struct variable_call {
    std::u16string name;
    std::string guid;
    bool attributes_asked;
    // The buffer size before the call; GetVariable overwrites it with the size of the data.
    UINTN size_in;
};
// These two are globals because the service table holds plain function pointers, so the
// replacement below cannot capture anything.
std::vector<variable_call> variable_calls;
decltype(EFI_RUNTIME_SERVICES::GetVariable) original_get_variable;

class SecureBoot : public StubTest {
protected:
    void SetUp() override
    {
        // The base class has to come first: watch_variables() changes the service table of the
        // firmware in fw.
        StubTest::SetUp();
        watch_variables();
    }

    // Puts a recording wrapper in front of the firmware's GetVariable. It belongs once on each
    // firmware: a second call on the same one would save the wrapper as the original, and the
    // wrapper would then call itself without end.
    void watch_variables()
    {
        variable_calls.clear();
        original_get_variable = fw->runtime().GetVariable;
        fw->runtime().GetVariable = [](CHAR16* name, EFI_GUID* guid, UINT32* attributes,
                                       UINTN* size, void* data) -> EFI_STATUS {
            // Recorded before the call is passed on, while *size still holds what the caller asked
            // for.
            variable_calls.push_back({name, simfw::guid_text(*guid), attributes != nullptr,
                                      size != nullptr ? *size : 0});
            return original_get_variable(name, guid, attributes, size, data);
        };
    }

    // An empty optional stores nothing, so that reading the variable ends in EFI_NOT_FOUND.
    void store(const char16_t* name, const EFI_GUID& guid, const std::optional<stored>& value)
    {
        if (value) {
            fw->set_variable(name, guid, value->attributes, value->data);
        }
    }
};

struct state_case {
    const char* what;
    std::optional<stored> secure_boot;
    std::optional<stored> setup_mode;
    std::optional<stored> mok_state;
    secure_boot_state state;
    // Shows where the decision stops: 1 after SecureBoot, 2 after SetupMode, 3 when the shim's
    // variable was needed as well.
    unsigned reads;  // GetVariable calls
};

// A SecureBoot that is absent ends the decision at once. A value of 0, or a SetupMode of exactly
// 1, ends it after the second read. What is left is enabled unless MokSBStateRT is a single byte 1
// without the non-volatile bit. A two-byte variable does not fit the one-byte buffer: for
// SecureBoot this leaves the state undetermined, for SetupMode it counts as 0, and for
// MokSBStateRT it leaves Secure Boot enabled.
const std::vector<state_case> state_cases = {
    {"SecureBoot absent", {}, stored{{1}}, stored{{1}, volatile_access}, secure_boot_disabled, 1},
    {"SecureBoot 0, setup mode 0", stored{{0}}, stored{{0}}, {}, secure_boot_disabled, 2},
    {"SecureBoot 0, setup mode 1", stored{{0}}, stored{{1}}, {}, secure_boot_disabled, 2},
    {"SecureBoot 1, setup mode 1", stored{{1}}, stored{{1}}, {}, secure_boot_disabled, 2},
    {"SecureBoot 1, SetupMode and MokSBStateRT absent", stored{{1}}, {}, {}, secure_boot_enabled,
     3},
    {"SecureBoot 1, setup mode 0, MokSBStateRT absent", stored{{1}}, stored{{0}}, {},
     secure_boot_enabled, 3},
    {"MokSBStateRT 1 volatile", stored{{1}}, stored{{0}}, stored{{1}, volatile_access},
     secure_boot_disabled, 3},
    {"MokSBStateRT 1 for boot services only", stored{{1}}, stored{{0}},
     stored{{1}, EFI_VARIABLE_BOOTSERVICE_ACCESS}, secure_boot_disabled, 3},
    {"MokSBStateRT 1 non-volatile", stored{{1}}, stored{{0}}, stored{{1}, stored_access},
     secure_boot_enabled, 3},
    {"MokSBStateRT 0", stored{{1}}, stored{{0}}, stored{{0}, volatile_access},
     secure_boot_enabled, 3},
    {"MokSBStateRT 2", stored{{1}}, stored{{0}}, stored{{2}, volatile_access},
     secure_boot_enabled, 3},
    {"MokSBStateRT two bytes", stored{{1}}, stored{{0}}, stored{{1, 0}, volatile_access},
     secure_boot_enabled, 3},
    {"SecureBoot 2 counts as 1", stored{{2}}, stored{{0}}, {}, secure_boot_enabled, 3},
    {"SecureBoot 0xff counts as 1", stored{{0xff}}, {}, {}, secure_boot_enabled, 3},
    {"SetupMode 2 is no setup mode", stored{{1}}, stored{{2}}, {}, secure_boot_enabled, 3},
    {"SetupMode two bytes reads as 0", stored{{1}}, stored{{1, 1}}, {}, secure_boot_enabled, 3},
    {"SecureBoot two bytes", stored{{1, 0}}, stored{{1}}, {}, secure_boot_undetermined, 1},
};

TEST_F(SecureBoot, StateFromTheVariables)
{
    for (const state_case& c : state_cases) {
        SCOPED_TRACE(c.what);
        use_firmware(simfw::firmware::standard());
        // The new firmware has its own GetVariable, so without wrapping it again the reads would
        // not be counted.
        watch_variables();
        store(u"SecureBoot", EFI_GLOBAL_VARIABLE, c.secure_boot);
        store(u"SetupMode", EFI_GLOBAL_VARIABLE, c.setup_mode);
        store(u"MokSBStateRT", mok_vendor_guid, c.mok_state);

        EXPECT_EQ(classify_secure_boot(), c.state);
        EXPECT_EQ(variable_calls.size(), c.reads);
        // The disabled state prints nothing, so the console has to stay empty for it.
        std::string text = c.state == secure_boot_enabled      ? enabled_text
                           : c.state == secure_boot_undetermined ? unknown_text
                                                                 : "";
        EXPECT_EQ(fw->console_text(), units(text));
        EXPECT_TRUE(fw->outstanding().empty());
    }
}

TEST_F(SecureBoot, EachVariableOneByteUnderItsOwnVendor)
{
    store(u"SecureBoot", EFI_GLOBAL_VARIABLE, stored{{1}});
    store(u"SetupMode", EFI_GLOBAL_VARIABLE, stored{{0}});
    EXPECT_EQ(classify_secure_boot(), secure_boot_enabled);
    const std::string global = simfw::guid_text(EFI_GLOBAL_VARIABLE);
    // Written out rather than taken from mok_vendor_guid, so that a mistake in that constant shows
    // up here.
    const std::string mok = "605dab50-e046-4300-abb6-3dd810dd8b23";
    ASSERT_EQ(variable_calls.size(), 3u);
    EXPECT_EQ(variable_calls[0].name, u"SecureBoot");
    EXPECT_EQ(variable_calls[0].guid, global);
    EXPECT_FALSE(variable_calls[0].attributes_asked);
    EXPECT_EQ(variable_calls[1].name, u"SetupMode");
    EXPECT_EQ(variable_calls[1].guid, global);
    EXPECT_FALSE(variable_calls[1].attributes_asked);
    EXPECT_EQ(variable_calls[2].name, u"MokSBStateRT");
    EXPECT_EQ(variable_calls[2].guid, mok);
    // Only this variable's attributes matter to the result, so the other two reads pass a null
    // pointer for them.
    EXPECT_TRUE(variable_calls[2].attributes_asked);
    for (const variable_call& call : variable_calls) {
        // With room for one byte, a longer variable makes the read fail instead of being judged by
        // its first byte.
        EXPECT_EQ(call.size_in, 1u);
    }
}

TEST_F(SecureBoot, VariablesUnderAnotherVendorDoNotCount)
{
    // "SecureBoot" under the shim's GUID is no Secure Boot state, and a
    // "MokSBStateRT" under the global one does not switch it off.
    store(u"SecureBoot", mok_vendor_guid, stored{{1}});
    // Under the global GUID the variable is not found, which counts as disabled and not as an
    // error.
    EXPECT_EQ(classify_secure_boot(), secure_boot_disabled);

    // A fresh store without the variable set above, so that the second half tests the misplaced
    // MokSBStateRT alone.
    use_firmware(simfw::firmware::standard());
    store(u"SecureBoot", EFI_GLOBAL_VARIABLE, stored{{1}});
    store(u"MokSBStateRT", EFI_GLOBAL_VARIABLE, stored{{1}, volatile_access});
    EXPECT_EQ(classify_secure_boot(), secure_boot_enabled);
}

struct failure_case {
    const char* what;
    unsigned nth;  // which GetVariable call fails
    EFI_STATUS status;
    secure_boot_state state;
    std::string text;
};

TEST_F(SecureBoot, FailedReads)
{
    // Secure Boot on, not in setup mode, the shim's validation off: only a
    // read that fails changes the answer.
    const std::vector<failure_case> cases = {
        {"SecureBoot unreadable", 1, EFI_DEVICE_ERROR, secure_boot_undetermined, unknown_text},
        {"SecureBoot refused as too large", 1, EFI_BUFFER_TOO_SMALL, secure_boot_undetermined,
         unknown_text},
        {"SecureBoot not found", 1, EFI_NOT_FOUND, secure_boot_disabled, ""},
        {"SetupMode unreadable, the shim's state still read", 2, EFI_DEVICE_ERROR, secure_boot_disabled, ""},
        {"MokSBStateRT unreadable keeps it enforced", 3, EFI_DEVICE_ERROR, secure_boot_enabled,
         enabled_text},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        use_firmware(simfw::firmware::standard());
        store(u"SecureBoot", EFI_GLOBAL_VARIABLE, stored{{1}});
        store(u"SetupMode", EFI_GLOBAL_VARIABLE, stored{{0}});
        store(u"MokSBStateRT", mok_vendor_guid, stored{{1}, volatile_access});
        fw->fail("GetVariable", c.nth, c.status);
        EXPECT_EQ(classify_secure_boot(), c.state);
        EXPECT_EQ(fw->console_text(), units(c.text));
    }

    // A SetupMode read that fails leaves its byte 0, even with 1 stored.
    use_firmware(simfw::firmware::standard());
    store(u"SecureBoot", EFI_GLOBAL_VARIABLE, stored{{1}});
    store(u"SetupMode", EFI_GLOBAL_VARIABLE, stored{{1}});
    fw->fail("GetVariable", 2, EFI_DEVICE_ERROR);
    // Had the stored 1 been read, the answer would be disabled. With the byte at 0 the decision
    // goes on to MokSBStateRT, which is absent here, and ends in enabled.
    EXPECT_EQ(classify_secure_boot(), secure_boot_enabled);
}

TEST_F(SecureBoot, QuietHidesTheReportButNotTheError)
{
    // At this limit the "enabled" line is dropped, while the error line is still printed.
    verbosity_limit = 4;
    store(u"SecureBoot", EFI_GLOBAL_VARIABLE, stored{{1}});
    EXPECT_EQ(classify_secure_boot(), secure_boot_enabled);
    EXPECT_EQ(fw->console_text(), u"");

    // The count starts when the failure is set up: the reads of the call above do not use it up,
    // and the next SecureBoot read is the one that fails.
    fw->fail("GetVariable", 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(classify_secure_boot(), secure_boot_undetermined);
    EXPECT_EQ(fw->console_text(), units(unknown_text));
}

}  // namespace
