/*
 * Builds one simulated UEFI firmware at a time and gives a test the means to set it up, disturb it
 * and inspect it. The constructor lays out memory, fills the service tables and publishes itself
 * through a static pointer, which the service functions reach with current(). A service announces
 * itself with enter, which counts and logs the call, applies the ExitBootServices rules and hands
 * out injected failures. The other methods read or change the shared state directly, without being
 * counted. A change to a table must be followed by new header checksums.
 */
#include "tests/simfw/simfw.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>

#include "tests/simfw/simfw_state.h"

namespace simfw {

namespace {

firmware* the_firmware = nullptr;

// The names that fail and fail_from accept. The set is static, so a name added under one firmware
// stays known to later ones.
std::set<std::string>& known_services()
{
    static std::set<std::string> names = {
        // Boot services.
        "RaiseTPL", "RestoreTPL", "AllocatePages", "FreePages", "GetMemoryMap", "AllocatePool",
        "FreePool", "CreateEvent", "SetTimer", "WaitForEvent", "SignalEvent", "CloseEvent",
        "CheckEvent", "InstallProtocolInterface", "ReinstallProtocolInterface",
        "UninstallProtocolInterface", "HandleProtocol", "RegisterProtocolNotify", "LocateHandle",
        "LocateDevicePath", "InstallConfigurationTable", "LoadImage", "StartImage", "Exit",
        "UnloadImage", "ExitBootServices", "GetNextMonotonicCount", "Stall", "SetWatchdogTimer",
        "ConnectController", "DisconnectController", "OpenProtocol", "CloseProtocol",
        "OpenProtocolInformation", "ProtocolsPerHandle", "LocateHandleBuffer", "LocateProtocol",
        "InstallMultipleProtocolInterfaces", "UninstallMultipleProtocolInterfaces",
        "CalculateCrc32", "CopyMem", "SetMem", "CreateEventEx",
        // Console.
        "OutputString", "TestString", "QueryMode", "SetMode", "SetAttribute", "ClearScreen",
        "SetCursorPosition", "EnableCursor", "Reset", "ReadKeyStroke",
        // Runtime services.
        "GetTime", "SetTime", "GetWakeupTime", "SetWakeupTime", "SetVirtualAddressMap",
        "ConvertPointer", "GetVariable", "GetNextVariableName", "SetVariable",
        "GetNextHighMonotonicCount", "ResetSystem", "UpdateCapsule", "QueryCapsuleCapabilities",
        "QueryVariableInfo"};
    return names;
}

// Services still allowed after a successful ExitBootServices. enter treats a name not listed here
// as a boot service, and that includes names added with register_service.
const std::set<std::string>& runtime_services()
{
    static const std::set<std::string> names = {
        "GetTime", "SetTime", "GetWakeupTime", "SetWakeupTime", "SetVirtualAddressMap",
        "ConvertPointer", "GetVariable", "GetNextVariableName", "SetVariable",
        "GetNextHighMonotonicCount", "ResetSystem", "UpdateCapsule", "QueryCapsuleCapabilities",
        "QueryVariableInfo"};
    return names;
}

}  // namespace

firmware& current()
{
    if (the_firmware == nullptr) {
        std::fprintf(stderr, "simfw: a firmware service was called with no firmware\n");
        std::abort();
    }
    return *the_firmware;
}

std::string hex(UINT64 value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string utf8(const std::u16string& text)
{
    std::string out;
    for (char16_t unit : text) {
        if (unit < 0x80) {
            out += char(unit);
        } else {
            out += "\\u" + hex(unit).substr(2);
        }
    }
    return out;
}

// The text is also half of the key under which variables are stored, so a change of format has to
// apply to set_variable and get_variable alike. It takes 36 characters and the terminator.
std::string guid_text(const EFI_GUID& guid)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  unsigned(guid.Data1), unsigned(guid.Data2), unsigned(guid.Data3),
                  guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                  guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

bool same_guid(const EFI_GUID& a, const EFI_GUID& b)
{
    // A bytewise comparison is enough because the 16 bytes of a GUID have no padding between the
    // fields.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

UINT32 crc32(const void* data, std::size_t bytes)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    UINT32 crc = 0xffffffff;
    for (std::size_t i = 0; i < bytes; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit) {
            // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied only for a set bit. This is the common reflected CRC-32 that
            // UEFI table headers use.
            crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
        }
    }
    return ~crc;
}

std::ostream& operator<<(std::ostream& os, const ledger& l)
{
    os << "{pages:";
    for (const auto& [start, entry] : l.pages) {
        os << " " << hex(start) << "+" << entry.pages << "p/t" << entry.type;
    }
    os << "; pool:";
    for (const auto& [address, entry] : l.pool) {
        os << " " << hex(address) << ":" << entry.bytes << "/t" << entry.type;
    }
    return os << "}";
}

// The checksum covers the header that contains it, so each field is zeroed before its table is
// summed; otherwise the old checksum would enter the new one. Code that replaces a service pointer
// has to call this afterwards.
void firmware::state::update_crc()
{
    system.Hdr.CRC32 = 0;
    system.Hdr.CRC32 = crc32(&system, sizeof system);
    boot.Hdr.CRC32 = 0;
    boot.Hdr.CRC32 = crc32(&boot, sizeof boot);
    runtime.Hdr.CRC32 = 0;
    runtime.Hdr.CRC32 = crc32(&runtime, sizeof runtime);
}

void firmware::state::publish_tables()
{
    // The array is built anew each time and the old one is freed, so a ConfigurationTable pointer
    // read before this call must not be used after it. The extra element keeps the array from
    // being empty when there are no tables.
    published_tables.reset(new EFI_CONFIGURATION_TABLE[tables.size() + 1]);
    std::copy(tables.begin(), tables.end(), published_tables.get());
    system.NumberOfTableEntries = tables.size();
    system.ConfigurationTable = published_tables.get();
    update_crc();
}

EFI_HANDLE firmware::state::new_handle()
{
    // A handle is the address of a one-byte allocation, unique because handle_storage keeps every
    // allocation. The order list lets searches answer in order of creation.
    handle_storage.push_back(std::make_unique<char>('h'));
    EFI_HANDLE handle = handle_storage.back().get();
    handle_order.push_back(handle);
    // Creates an empty protocol list, which is what makes the handle known to install_protocol.
    handles[handle];
    return handle;
}

config firmware::standard()
{
    config setup;
    // The regions follow each other without gaps: 0x3f200000 plus 0xe00 pages of 4096 bytes ends
    // at 0x40000000, and the 0x4000 free pages from there end at 0x44000000. A changed size must
    // keep the next start in step, or the constructor reports an overlap or the map gets a hole.
    setup.memory = {
        {0x3f000000, 0x100, EfiRuntimeServicesCode, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME},
        {0x3f100000, 0x100, EfiRuntimeServicesData, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME},
        {0x3f200000, 0xe00, EfiBootServicesData},
        {0x40000000, 0x4000, EfiConventionalMemory},
        {0x44000000, 0x10, EfiACPIReclaimMemory},
    };
    return setup;
}

firmware::firmware(const config& setup) : state_(std::make_unique<state>())
{
    // Services find their firmware through one static pointer, so two at once could not be told
    // apart.
    if (the_firmware != nullptr) {
        std::fprintf(stderr, "simfw: a second firmware while the first one lives\n");
        std::abort();
    }
    state& s = *state_;
    s.owner = this;
    s.setup = setup;

    for (const region& r : setup.memory) {
        UINT64 bytes = r.pages * EFI_PAGE_SIZE;
        if (r.start % EFI_PAGE_SIZE != 0 || r.pages == 0) {
            throw std::invalid_argument("simfw: a region must be whole pages: " + hex(r.start));
        }
        // next is the first region at or above r.start, so two neighbours are enough to check.
        // With 0x4000 pages at 0x40000000 already there, a region at 0x43fff000 is refused because
        // the one before it ends at 0x44000000.
        auto next = s.map.lower_bound(r.start);
        if ((next != s.map.end() && next->first < r.start + bytes) ||
            (next != s.map.begin() &&
             std::prev(next)->first + std::prev(next)->second.pages * EFI_PAGE_SIZE > r.start)) {
            throw std::invalid_argument("simfw: regions overlap at " + hex(r.start));
        }
        s.map[r.start] = {r.pages, r.type, r.attribute, false};
        if (r.backed) {
            // Memory is mapped at the very address the map names, so the program under test can
            // use a physical address as a pointer.
            void* want = reinterpret_cast<void*>(std::uintptr_t(r.start));
            void* got = mmap(want, bytes, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1,
                             0);
            // A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a hint and may
            // map elsewhere, so the result is compared and a stray mapping is given back.
            if (got != want) {
                if (got != MAP_FAILED) {
                    munmap(got, bytes);
                }
                throw std::runtime_error("simfw: cannot back memory at " + hex(r.start));
            }
            s.mappings.push_back({got, std::size_t(bytes)});
            s.backed.push_back({r.start, bytes});
        }
    }
    s.normalise_map();

    // The last two header values, checksum and reserved, start at 0; publish_tables fills in the
    // checksums at the end.
    s.system.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, (2u << 16) | 100, sizeof(EFI_SYSTEM_TABLE), 0, 0};
    s.boot.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, (2u << 16) | 100, sizeof(EFI_BOOT_SERVICES), 0, 0};
    s.runtime.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, (2u << 16) | 100,
                     sizeof(EFI_RUNTIME_SERVICES), 0, 0};
    s.system.FirmwareVendor = s.vendor;
    s.system.FirmwareRevision = 0x10000;
    s.system.BootServices = &s.boot;
    s.system.RuntimeServices = &s.runtime;

    install_memory_services(s.boot);
    install_protocol_services(s.boot);
    install_event_services(s.boot);
    install_runtime_services(s.boot, s.runtime);

    // From here current() finds this object. A bad region throws before this line, so it leaves no
    // pointer to a firmware that was never finished.
    the_firmware = this;
    install_console(s);

    s.loaded_image.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    s.loaded_image.SystemTable = &s.system;
    s.loaded_image.ImageCodeType = EfiLoaderCode;
    s.loaded_image.ImageDataType = EfiLoaderData;
    s.image_handle = s.new_handle();
    s.handles[s.image_handle].push_back({EFI_LOADED_IMAGE_PROTOCOL_GUID, &s.loaded_image});
    // The device handle starts without protocols, so handles_with passes over it until a test
    // installs one.
    s.loaded_image.DeviceHandle = s.new_handle();

    // Comes last because the checksums must cover the service pointers and everything else placed
    // in the tables above.
    s.publish_tables();
}

// Releases both the backed regions and the guarded copies, so pointers into either end here.
// Clearing the static pointer allows the next firmware to be built.
firmware::~firmware()
{
    state& s = *state_;
    for (const auto& m : s.mappings) {
        munmap(m.address, m.bytes);
    }
    the_firmware = nullptr;
}

EFI_SYSTEM_TABLE* firmware::system_table() { return &state_->system; }
EFI_BOOT_SERVICES& firmware::boot() { return state_->boot; }
EFI_RUNTIME_SERVICES& firmware::runtime() { return state_->runtime; }
EFI_HANDLE firmware::image_handle() const { return state_->image_handle; }
EFI_LOADED_IMAGE_PROTOCOL& firmware::loaded_image() { return state_->loaded_image; }

void firmware::register_service(const std::string& name)
{
    known_services().insert(name);
}

// Counting starts at this call, not at the start of the firmware: after three calls of a service,
// nth 1 fails the fourth. An unknown name throws, so a misspelt service cannot pass as a failure
// that never came.
void firmware::fail(const std::string& service, unsigned nth, EFI_STATUS status)
{
    if (known_services().count(service) == 0 || nth == 0) {
        throw std::invalid_argument("simfw: no such service or call: " + service);
    }
    state_->injections.push_back({service, nth, status, false});
}

// Counts like fail, but the nth call and the ones after it fail until clear_failures.
void firmware::fail_from(const std::string& service, unsigned nth, EFI_STATUS status)
{
    if (known_services().count(service) == 0 || nth == 0) {
        throw std::invalid_argument("simfw: no such service or call: " + service);
    }
    state_->injections.push_back({service, nth, status, true});
}

void firmware::clear_failures()
{
    state_->injections.clear();
}

unsigned firmware::calls(const std::string& service) const
{
    auto found = state_->calls.find(service);
    // Looks the name up without inserting it, so asking about a service that was not called adds
    // no zero entry to call_counts.
    return found == state_->calls.end() ? 0 : found->second;
}

const std::vector<std::string>& firmware::call_log() const
{
    return state_->call_log;
}

std::map<std::string, unsigned> firmware::call_counts() const
{
    return state_->calls;
}

// Returns the status the service must give at once, or nothing when it should do its normal work.
// The call is counted and logged in either case, refused calls included.
std::optional<EFI_STATUS> firmware::enter(const std::string& service)
{
    state& s = *state_;
    known_services().insert(service);
    ++s.calls[service];
    s.call_log.push_back(service);
    // in_hook keeps a hook that itself calls services from being entered again; those inner calls
    // are still counted and logged. The hook runs before the injections are read, so a failure it
    // sets with nth 1 can hit the call that triggered it.
    if (before_call && !s.in_hook) {
        s.in_hook = true;
        before_call(service);
        s.in_hook = false;
    }

    bool runtime = runtime_services().count(service) != 0;
    // A boot service after the exit is refused before the injections are looked at, so such a call
    // does not use up a pending failure.
    if (s.exited && !runtime) {
        s.violation(service + " after ExitBootServices");
        return EFI_UNSUPPORTED;
    }
    // After a refused exit only GetMemoryMap, another ExitBootServices and the runtime services
    // are accepted without complaint. Others are recorded as violations but carry on, so the test
    // sees the violation beside the usual result.
    if (!s.exited && s.refused_exits > 0 && !runtime && service != "GetMemoryMap" &&
        service != "ExitBootServices") {
        s.violation(service + " after a refused ExitBootServices");
    }

    // Each matching injection counts down on its own. With nth 2 the first call lowers remaining
    // to 1 and passes, the second sets it to 0 and fails; after that a single failure is spent,
    // while a persistent one keeps answering. The first injection that fires ends the loop, so
    // later ones for the same service do not count that call.
    for (auto& injection : s.injections) {
        if (injection.service != service) {
            continue;
        }
        if (injection.remaining > 1) {
            --injection.remaining;
        } else if (injection.remaining == 1) {
            injection.remaining = 0;
            return injection.status;
        } else if (injection.persistent) {
            return injection.status;
        }
    }
    return std::nullopt;
}

// A snapshot built from the live map and pool. Only spans marked allocated count, so the
// firmware's own regions stay out of it.
ledger firmware::outstanding() const
{
    ledger result;
    for (const auto& [start, span] : state_->map) {
        if (span.allocated) {
            result.pages[start] = {span.pages, span.type};
        }
    }
    for (const auto& [address, block] : state_->pool) {
        result.pool[address] = {block.bytes, block.type};
    }
    return result;
}

ledger firmware::refused_releases() const
{
    return state_->refused;
}

// Pool blocks whose release was refused are still outstanding, so they are taken out here: the
// program tried to free them and does not count as holding them.
ledger firmware::pool_held() const
{
    ledger held = outstanding();
    for (const auto& [at, entry] : state_->refused.pool) {
        held.pool.erase(at);
    }
    return held;
}

// The page counterpart of pool_held, as a total: 5 pages outstanding with a refused release of 2
// gives 3.
UINT64 firmware::pages_held() const
{
    UINT64 pages = 0;
    for (const auto& [at, entry] : outstanding().pages) {
        pages += entry.pages;
    }
    for (const auto& [at, entry] : state_->refused.pages) {
        pages -= entry.pages;
    }
    return pages;
}

UINTN firmware::map_key() const { return state_->map_key; }
void firmware::change_map()
{
    // As a firmware event does: the firmware takes a page for itself from
    // the middle of a free region, which splits it in three, so the map
    // grows by two descriptors. The page is the firmware's own, outside the
    // ledger of what the program under test holds.
    state& s = *state_;
    std::optional<UINT64> page;
    for (const auto& [start, span] : s.map) {
        // Three pages are the least that leave a free page on both sides. In a region of 3 pages
        // the offset is 3 / 2 = 1, the middle page; in 0x4000 pages at 0x40000000 it is the page
        // at 0x42000000.
        if (span.type == EfiConventionalMemory && !span.allocated && span.pages >= 3) {
            page = start + span.pages / 2 * EFI_PAGE_SIZE;
            break;
        }
    }
    // With no region to split, the map stays as it is and only the key changes, which still makes
    // a key read earlier stale.
    if (!page) {
        ++s.map_key;
        return;
    }
    // Done after the loop has ended, since carving changes the map the loop walks over.
    s.carve(*page, 1, EfiBootServicesData);
    // Keeps the page out of outstanding(), which goes by this flag.
    s.map[*page].allocated = false;
}
void firmware::set_descriptor_size(UINTN size) { state_->setup.descriptor_size = size; }

// One descriptor for each span, in address order, with VirtualStart left at 0. The elements have
// the size of the structure, whatever set_descriptor_size was given.
std::vector<EFI_MEMORY_DESCRIPTOR> firmware::memory_map() const
{
    std::vector<EFI_MEMORY_DESCRIPTOR> descriptors;
    for (const auto& [start, span] : state_->map) {
        EFI_MEMORY_DESCRIPTOR d{};
        d.Type = span.type;
        d.PhysicalStart = start;
        d.NumberOfPages = span.pages;
        d.Attribute = span.attribute;
        descriptors.push_back(d);
    }
    return descriptors;
}

// The range must lie within one backed region; a range across the border of two neighbouring ones
// gives false.
bool firmware::backed(EFI_PHYSICAL_ADDRESS start, UINT64 bytes) const
{
    for (const auto& [from, length] : state_->backed) {
        if (start >= from && start + bytes <= from + length) {
            return true;
        }
    }
    return false;
}

// Places the copy so that its last byte touches an inaccessible page, and reading one byte too far
// faults at once. For 10 bytes, room is 4096 and the copy starts at offset 4086. The start is
// therefore only as aligned as the size allows. The copy lives until the firmware is destroyed.
void* firmware::guarded_copy(const void* data, std::size_t bytes)
{
    std::size_t page = 4096;
    std::size_t room = (bytes + page - 1) / page * page;
    void* area = mmap(nullptr, room + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                      -1, 0);
    if (area == MAP_FAILED) {
        throw std::runtime_error("simfw: cannot map a guarded copy");
    }
    auto* base = static_cast<std::uint8_t*>(area);
    mprotect(base + room, page, PROT_NONE);
    state_->mappings.push_back({area, room + page});
    // With 0 bytes room is 0 as well, so the pointer returned is the start of the inaccessible
    // page and even a first read faults.
    std::uint8_t* copy = base + room - bytes;
    if (bytes != 0) {
        std::memcpy(copy, data, bytes);
    }
    return copy;
}

void firmware::set_load_options(const void* data, UINT32 bytes)
{
    // A new copy does not free the earlier one, so a LoadOptions pointer the program already took
    // stays readable.
    state_->loaded_image.LoadOptions = data == nullptr ? nullptr : guarded_copy(data, bytes);
    state_->loaded_image.LoadOptionsSize = bytes;
}

void firmware::set_load_options(const std::u16string& text)
{
    // The size leaves out the string's terminator: two characters make 4 bytes. A program that
    // looks for a terminator past them runs into the guard page, so a test that wants one puts it
    // in the text.
    set_load_options(text.data(), UINT32(text.size() * sizeof(char16_t)));
}

const std::vector<std::u16string>& firmware::console_calls() const
{
    return state_->console_calls;
}

std::u16string firmware::console_text() const
{
    std::u16string text;
    for (const auto& call : state_->console_calls) {
        text += call;
    }
    return text;
}

void firmware::clear_console() { state_->console_calls.clear(); }

void firmware::press_key(EFI_INPUT_KEY key, UINT64 at_microseconds)
{
    state_->keys.push_back({key, at_microseconds});
}

// A null handle asks for a new one, and the handle used is returned in both cases. The interface
// pointer is stored as given, so what it points to must outlive its use through the firmware.
EFI_HANDLE firmware::install_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface)
{
    state& s = *state_;
    if (handle == nullptr) {
        handle = s.new_handle();
    } else if (s.handles.count(handle) == 0) {
        throw std::invalid_argument("simfw: no such handle");
    }
    for (const auto& entry : s.handles[handle]) {
        if (same_guid(entry.guid, guid)) {
            throw std::invalid_argument("simfw: protocol already installed: " + guid_text(guid));
        }
    }
    s.handles[handle].push_back({guid, interface});
    return handle;
}

void firmware::uninstall_protocol(EFI_HANDLE handle, const EFI_GUID& guid)
{
    // An unknown handle throws from at(). When the last protocol goes, the handle stays known and
    // can take protocols again, though handles_with no longer lists it.
    auto& list = state_->handles.at(handle);
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (same_guid(it->guid, guid)) {
            list.erase(it);
            return;
        }
    }
    throw std::invalid_argument("simfw: protocol not installed: " + guid_text(guid));
}

void* firmware::protocol(EFI_HANDLE handle, const EFI_GUID& guid) const
{
    auto found = state_->handles.find(handle);
    if (found == state_->handles.end()) {
        return nullptr;
    }
    for (const auto& entry : found->second) {
        if (same_guid(entry.guid, guid)) {
            return entry.interface;
        }
    }
    return nullptr;
}

std::vector<EFI_HANDLE> firmware::handles_with(const EFI_GUID* guid) const
{
    std::vector<EFI_HANDLE> result;
    // Walks handle_order so that the result follows creation and not the addresses of the handles.
    // A null guid asks for the handles that carry at least one protocol.
    for (EFI_HANDLE handle : state_->handle_order) {
        auto found = state_->handles.find(handle);
        if (found == state_->handles.end() || found->second.empty()) {
            continue;
        }
        if (guid == nullptr || protocol(handle, *guid) != nullptr) {
            result.push_back(handle);
        }
    }
    return result;
}

void firmware::add_table(const EFI_GUID& guid, void* table)
{
    // One entry for each GUID: a second table under the same GUID takes the place of the first.
    // Either way the published array is rebuilt, so the count, the pointer and the checksum agree.
    for (auto& entry : state_->tables) {
        if (same_guid(entry.VendorGuid, guid)) {
            entry.VendorTable = table;
            state_->publish_tables();
            return;
        }
    }
    state_->tables.push_back({guid, table});
    state_->publish_tables();
}

void* firmware::table(const EFI_GUID& guid) const
{
    for (const auto& entry : state_->tables) {
        if (same_guid(entry.VendorGuid, guid)) {
            return entry.VendorTable;
        }
    }
    return nullptr;
}

// The simulated clock counts in units of 100 nanoseconds, ten to the microsecond, and the rest is
// dropped: 25 units give 2.
UINT64 firmware::now_microseconds() const { return state_->now / 10; }
UINT64 firmware::stalled_microseconds() const { return state_->stalled / 10; }
std::size_t firmware::open_events() const { return state_->events.size(); }

void firmware::set_variable(const std::u16string& name, const EFI_GUID& guid, UINT32 attributes,
                            std::vector<std::uint8_t> data)
{
    // An existing variable of the same name and GUID is replaced, attributes included. This goes
    // straight to the store, so it is not counted as SetVariable and no injected failure can stop
    // it.
    state_->variables[{name, guid_text(guid)}] = {attributes, std::move(data)};
}

std::optional<variable> firmware::get_variable(const std::u16string& name,
                                               const EFI_GUID& guid) const
{
    auto found = state_->variables.find({name, guid_text(guid)});
    if (found == state_->variables.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool firmware::exited() const { return state_->exited; }
unsigned firmware::refused_exits() const { return state_->refused_exits; }
EFI_HANDLE firmware::exit_handle() const { return state_->exit_handle; }
bool firmware::virtual_map_set() const { return state_->virtual_map_set; }
const std::vector<EFI_MEMORY_DESCRIPTOR>& firmware::virtual_map() const
{
    return state_->virtual_map;
}

std::vector<std::string> firmware::violations() const
{
    // Works on a copy, so an overrun found in a live pool block is reported by each query without
    // piling up in the stored list. Blocks are checked as they are at the time of the query.
    std::vector<std::string> result = state_->violations;
    for (const auto& [address, block] : state_->pool) {
        if (std::optional<std::string> overrun = state_->pool_overrun(address, block)) {
            result.push_back(*overrun);
        }
    }
    return result;
}

}  // namespace simfw
