// A simple file system for the simulated firmware: EFI_SIMPLE_FILE_SYSTEM_PROTOCOL
// on a handle of the test's choosing (the loaded image's DeviceHandle, for
// files on the boot volume), with the files and directories the test puts
// in it. Its
// services count as "OpenVolume", "Open", "Close", "GetInfo" and "Read", so
// that a test can make any of them fail on its Nth call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/simfw/simfw.h"

namespace simfw {

// What a directory's GetInfo gives as FileSize when the test sets none: as
// EDK2's FAT driver reports a subdirectory of two clusters.
constexpr UINT64 default_directory_size = 8192;

struct sim_file {
    std::vector<std::uint8_t> data;
    // What GetInfo gives as FileSize; the data's size (a directory:
    // default_directory_size) when not set.
    std::optional<UINT64> reported_size;
    // A directory opens like a file; GetInfo gives EFI_FILE_DIRECTORY, and
    // each Read gives one entry (".", "..", then the files and directories
    // named under it), nothing after the last. data is not used.
    bool directory = false;
};

struct file_system {
    // By the full name under the root, as Open is given it ("efi\\x.dtb").
    std::map<std::u16string, sim_file> files;
    // The most bytes one Read transfers (0: all that is asked and left).
    UINTN read_chunk = 0;
    // Added to the count Read reports, beyond what it wrote.
    UINTN read_overreport = 0;

    struct open_call {
        std::u16string name;
        UINT64 mode;
        UINT64 attributes;
    };
    std::vector<open_call> opens;   // successful or not
    std::vector<UINTN> info_sizes;  // the buffer sizes GetInfo was given
    std::vector<UINTN> reads;       // the buffer sizes Read was given
    std::vector<std::u16string> directories_read;  // by name, per Read on one
    unsigned volumes_opened = 0;
    // Roots and files opened and not closed.
    unsigned open_handles() const;
    // Calls on closed or unknown handles, Open on a file rather than a root.
    std::vector<std::string> faults;
    EFI_HANDLE handle = nullptr;
};

// Installs a file system on handle (a new one when nullptr) of fw; one at a
// time (a later call replaces the earlier one).
file_system& install_file_system(firmware& fw, EFI_HANDLE handle);

}  // namespace simfw
