// A simulated UEFI firmware for host tests of the stub.
//
// It builds a real EFI_SYSTEM_TABLE with boot and runtime services, in the
// layout of the program it is built into (-m32 for the host tests, so the
// stub's 32-bit layout). Memory is a list of regions at the addresses a test
// chooses; regions marked backed are mapped at exactly those addresses, so
// the stub can use the pages it is given. Pool blocks come from the host
// heap with a guard behind each.
//
// Everything a test needs to judge the stub is kept: every call in order, a
// ledger of the pages and pool blocks outstanding, the console text call by
// call, the configuration tables, the handles and protocols, the events, the
// variables and the exit. Every service can be told to fail on its Nth call.
//
// One firmware exists at a time (the services are plain function pointers
// without a context); constructing a second one while the first lives is a
// fault of the test. Protocols of later components are added with
// install_protocol() and their services registered with register_service(),
// so that they count calls and take injected failures like the core ones.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "uefi/efi.h"

namespace simfw {

struct region {
    EFI_PHYSICAL_ADDRESS start;
    UINT64 pages;
    EFI_MEMORY_TYPE type = EfiConventionalMemory;
    UINT64 attribute = EFI_MEMORY_WB;
    // Mapped into the test program at start, so that its pages can be used.
    bool backed = false;
};

struct config {
    std::vector<region> memory;
    UINTN descriptor_size = 48;
    UINT32 descriptor_version = EFI_MEMORY_DESCRIPTOR_VERSION;
    // Whether a pool allocation or release changes the map key, as it does
    // in a firmware that takes pool from fresh pages.
    bool pool_changes_map = true;
    // Byte written over newly allocated pool and backed pages: firmware
    // memory is not cleared.
    std::uint8_t poison = 0xa5;
    // After a successful ExitBootServices UEFI has the firmware clear the boot
    // services and console members of the system table; off by default so
    // that a late call is recorded as a violation instead of crashing.
    bool clear_table_on_exit = false;
};

// What is outstanding: page runs (merged where they touch) and pool blocks.
struct ledger {
    struct pages_entry {
        UINT64 pages;
        EFI_MEMORY_TYPE type;
        bool operator==(const pages_entry&) const = default;
    };
    struct pool_entry {
        UINTN bytes;
        EFI_MEMORY_TYPE type;
        bool operator==(const pool_entry&) const = default;
    };
    std::map<EFI_PHYSICAL_ADDRESS, pages_entry> pages;
    std::map<std::uintptr_t, pool_entry> pool;
    bool operator==(const ledger&) const = default;
    bool empty() const { return pages.empty() && pool.empty(); }
};
std::ostream& operator<<(std::ostream& os, const ledger& l);

struct variable {
    UINT32 attributes;
    std::vector<std::uint8_t> data;
};

struct key_press {
    EFI_INPUT_KEY key;
    UINT64 at_microseconds;  // available from this time on
};

struct firmware {
    explicit firmware(const config& setup = standard());
    ~firmware();
    firmware(const firmware&) = delete;
    firmware& operator=(const firmware&) = delete;

    // 64 MiB of free memory at 0x40000000 (unbacked), with some boot and
    // runtime regions of the firmware around it.
    static config standard();

    EFI_SYSTEM_TABLE* system_table();
    EFI_BOOT_SERVICES& boot();
    EFI_RUNTIME_SERVICES& runtime();
    EFI_HANDLE image_handle() const;
    EFI_LOADED_IMAGE_PROTOCOL& loaded_image();

    // Calls and failures. Services are named as UEFI names them
    // ("AllocatePool", "OutputString", "GetVariable", ...).
    void fail(const std::string& service, unsigned nth, EFI_STATUS status);
    void fail_from(const std::string& service, unsigned nth, EFI_STATUS status);
    void clear_failures();
    unsigned calls(const std::string& service) const;
    const std::vector<std::string>& call_log() const;
    std::map<std::string, unsigned> call_counts() const;
    // Called before every service, before any injected failure.
    std::function<void(const std::string& service)> before_call;
    static void register_service(const std::string& name);
    // The start of every service: counts the call, runs before_call, notes a
    // call after the exit, and answers an injected failure.
    std::optional<EFI_STATUS> enter(const std::string& service);

    // Memory.
    ledger outstanding() const;
    // What stayed allocated because a release failed by an injected status:
    // the program under test cannot help these, and nothing else may remain.
    ledger refused_releases() const;
    // What the program under test still holds: the outstanding pool blocks
    // apart from those a refused release kept, and the outstanding pages
    // apart from those (counted, since page runs merge where they touch).
    ledger pool_held() const;
    UINT64 pages_held() const;
    UINTN map_key() const;
    // A change as a firmware event makes it: a new page of the firmware's
    // own, so the map grows and its key changes.
    void change_map();
    std::vector<EFI_MEMORY_DESCRIPTOR> memory_map() const;
    // Rearranges the descriptors GetMemoryMap reports (order, extras).
    std::function<void(std::vector<EFI_MEMORY_DESCRIPTOR>&)> shape_map;
    void set_descriptor_size(UINTN size);
    bool backed(EFI_PHYSICAL_ADDRESS start, UINT64 bytes) const;
    // A copy of bytes whose end abuts an inaccessible page, owned by the
    // firmware: a read past its end faults.
    void* guarded_copy(const void* data, std::size_t bytes);
    void set_load_options(const void* data, UINT32 bytes);
    void set_load_options(const std::u16string& text);  // without terminator

    // Console.
    const std::vector<std::u16string>& console_calls() const;
    std::u16string console_text() const;
    void clear_console();
    void press_key(EFI_INPUT_KEY key, UINT64 at_microseconds = 0);

    // Handles and protocols.
    EFI_HANDLE install_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);
    void uninstall_protocol(EFI_HANDLE handle, const EFI_GUID& guid);
    void* protocol(EFI_HANDLE handle, const EFI_GUID& guid) const;
    std::vector<EFI_HANDLE> handles_with(const EFI_GUID* guid) const;

    // Configuration tables.
    void add_table(const EFI_GUID& guid, void* table);
    void* table(const EFI_GUID& guid) const;

    // Time, events.
    UINT64 now_microseconds() const;
    UINT64 stalled_microseconds() const;
    std::size_t open_events() const;

    // Variables.
    void set_variable(const std::u16string& name, const EFI_GUID& guid, UINT32 attributes,
                      std::vector<std::uint8_t> data);
    std::optional<variable> get_variable(const std::u16string& name, const EFI_GUID& guid) const;

    // The exit and the runtime map.
    bool exited() const;
    unsigned refused_exits() const;
    EFI_HANDLE exit_handle() const;
    bool virtual_map_set() const;
    const std::vector<EFI_MEMORY_DESCRIPTOR>& virtual_map() const;

    // Faults of the program under test that no status reports: calls after
    // the exit, calls other than GetMemoryMap and ExitBootServices after a
    // refused exit, releases of what was never allocated, writes past a pool
    // block.
    std::vector<std::string> violations() const;

    // Everything the services work on; defined in simfw.cpp.
    struct state;
    state& inner() { return *state_; }

private:
    std::unique_ptr<state> state_;
};

// The firmware the services run on; aborts when there is none.
firmware& current();

std::string guid_text(const EFI_GUID& guid);
bool same_guid(const EFI_GUID& a, const EFI_GUID& b);

}  // namespace simfw
