// What the stub's host tests share: a simulated firmware behind
// firmware_system_table, option flags at their defaults, and a check at the
// end that the stub broke none of the firmware's rules.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/simfw/simfw.h"
#include "uefi/firmware.h"
#include "uefi/options.h"

inline void reset_option_flags()
{
    verbosity_limit = 7;
    skip_randomised_base = 1;
    skip_initrd = 0;
    keep_physical_runtime = 0;
    quiesce_pci_flag = 0;
    unchunked_read_flag = 0;
    spare_efi_flag = 0;
}

class StubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_option_flags();
        use_firmware(simfw::firmware::standard());
    }

    void TearDown() override
    {
        if (fw) {
            for (const std::string& violation : fw->violations()) {
                ADD_FAILURE() << "firmware rule broken: " << violation;
            }
        }
        fw.reset();
        firmware_system_table = nullptr;
        reset_option_flags();
    }

    // Replaces the firmware (the old one goes first: one lives at a time).
    void use_firmware(const simfw::config& setup)
    {
        fw.reset();
        fw = std::make_unique<simfw::firmware>(setup);
        firmware_system_table = fw->system_table();
    }

    std::unique_ptr<simfw::firmware> fw;
};

// UTF-16 console text from ASCII, for expectations.
inline std::u16string units(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}
