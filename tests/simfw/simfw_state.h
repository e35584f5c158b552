// The simulated firmware's inner state, shared by the files that implement
// its services. Not for tests: they use simfw.h.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/simfw/simfw.h"

namespace simfw {

struct firmware::state {
    firmware* owner = nullptr;
    config setup;

    EFI_SYSTEM_TABLE system{};
    EFI_BOOT_SERVICES boot{};
    EFI_RUNTIME_SERVICES runtime{};
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL console_out{};
    SIMPLE_TEXT_OUTPUT_MODE console_mode{};
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL console_in{};
    EFI_LOADED_IMAGE_PROTOCOL loaded_image{};
    EFI_HANDLE image_handle = nullptr;
    EFI_HANDLE console_handle = nullptr;
    CHAR16 vendor[16] = u"Drovi simfw";

    // Calls.
    struct injection {
        std::string service;
        unsigned remaining;  // calls until it fires; 0 once fired
        EFI_STATUS status;
        bool persistent;     // every call from the Nth on
    };
    std::vector<std::string> call_log;
    std::map<std::string, unsigned> calls;
    std::vector<injection> injections;
    std::vector<std::string> violations;
    bool in_hook = false;

    // Memory: the map as non-overlapping spans by start address.
    struct span {
        UINT64 pages;
        EFI_MEMORY_TYPE type;
        UINT64 attribute;
        bool allocated;  // by AllocatePages, so FreePages may return it
    };
    std::map<UINT64, span> map;
    UINTN map_key = 0x100;
    std::vector<std::pair<UINT64, UINT64>> backed;  // start, bytes
    struct mapping {
        void* address;
        std::size_t bytes;
    };
    std::vector<mapping> mappings;

    struct pool_block {
        UINTN bytes;
        EFI_MEMORY_TYPE type;
        std::unique_ptr<std::uint8_t[]> storage;
    };
    std::map<std::uintptr_t, pool_block> pool;
    ledger refused;

    // Console.
    std::vector<std::u16string> console_calls;
    std::deque<key_press> keys;

    // Handles and protocols, in the order they were made.
    struct protocol_entry {
        EFI_GUID guid;
        void* interface;
    };
    std::vector<std::unique_ptr<char>> handle_storage;
    std::vector<EFI_HANDLE> handle_order;
    std::map<EFI_HANDLE, std::vector<protocol_entry>> handles;

    // Configuration tables: the array the system table points at is made
    // anew on every change, as a firmware may move it.
    std::vector<EFI_CONFIGURATION_TABLE> tables;
    std::unique_ptr<EFI_CONFIGURATION_TABLE[]> published_tables;

    // Time in 100 ns units, and events.
    UINT64 now = 0;
    UINT64 stalled = 0;
    struct event {
        UINT32 type;
        EFI_TPL tpl;
        EFI_EVENT_NOTIFY notify;
        void* context;
        bool signalled = false;
        std::optional<UINT64> deadline;
        UINT64 period = 0;
    };
    std::map<EFI_EVENT, std::unique_ptr<event>> events;
    std::unique_ptr<event> key_event;  // the console's WaitForKey
    EFI_TPL tpl = TPL_APPLICATION;
    UINT64 monotonic = 0;

    // Variables by name and GUID text.
    std::map<std::pair<std::u16string, std::string>, variable> variables;

    // The exit.
    bool exited = false;
    unsigned refused_exits = 0;
    EFI_HANDLE exit_handle = nullptr;
    bool virtual_map_set = false;
    std::vector<EFI_MEMORY_DESCRIPTOR> virtual_map;

    void violation(std::string text) { violations.push_back(std::move(text)); }
    void publish_tables();
    void update_crc();
    EFI_HANDLE new_handle();

    // Memory operations shared by the page and pool services.
    void normalise_map();
    bool in_free_memory(UINT64 start, UINT64 pages) const;
    void carve(UINT64 start, UINT64 pages, EFI_MEMORY_TYPE type);
    std::optional<UINT64> highest_fit(UINT64 pages, UINT64 last_byte) const;
    bool allocated_run(UINT64 start, UINT64 pages) const;
    void release(UINT64 start, UINT64 pages);
    void* allocate_pool(EFI_MEMORY_TYPE type, UINTN bytes);
    bool free_pool(void* buffer);
    std::optional<std::string> pool_overrun(std::uintptr_t address, const pool_block& block) const;
    void advance_clock(UINT64 to);
};

constexpr std::size_t pool_guard_bytes = 16;
constexpr std::uint8_t pool_guard_byte = 0xfd;

std::string hex(UINT64 value);
std::string utf8(const std::u16string& text);

// The services, one per file by concern; filled into the tables by
// firmware's constructor.
void install_memory_services(EFI_BOOT_SERVICES& boot);
void install_protocol_services(EFI_BOOT_SERVICES& boot);
void install_event_services(EFI_BOOT_SERVICES& boot);
void install_console(firmware::state& s);
void install_runtime_services(EFI_BOOT_SERVICES& boot, EFI_RUNTIME_SERVICES& runtime);

UINT32 crc32(const void* data, std::size_t bytes);

}  // namespace simfw

// The opening line of every service: counts the call and answers an
// injected failure (or the refusal of a service that is gone).
#define SIMFW_ENTER(name)                                                      \
    ::simfw::firmware& fw = ::simfw::current();                                \
    ::simfw::firmware::state& s = fw.inner();                                  \
    (void)s;                                                                   \
    if (std::optional<EFI_STATUS> answer = fw.enter(name)) {                   \
        return *answer;                                                        \
    }

// The same for a service without a result.
#define SIMFW_ENTER_VOID(name)                                                 \
    ::simfw::firmware& fw = ::simfw::current();                                \
    ::simfw::firmware::state& s = fw.inner();                                  \
    (void)s;                                                                   \
    if (fw.enter(name)) {                                                      \
        return;                                                                \
    }
