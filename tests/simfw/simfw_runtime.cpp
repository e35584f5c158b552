// The exit from boot services and the runtime services: variables, the
// virtual address map, time.
#include <cstdio>
#include <cstring>

#include "tests/simfw/simfw_state.h"

namespace simfw {

namespace {

// Makes an owned string, as the variables map needs for its key; null becomes an empty name.
std::u16string name_of(const CHAR16* name)
{
    return name == nullptr ? std::u16string() : std::u16string(name);
}

// The access bit that counts changes at the exit. A variable with only
// EFI_VARIABLE_BOOTSERVICE_ACCESS can be read before it and is hidden afterwards, though it stays
// in the map.
bool visible(const firmware::state& s, const variable& v)
{
    UINT32 needed = s.exited ? EFI_VARIABLE_RUNTIME_ACCESS : EFI_VARIABLE_BOOTSERVICE_ACCESS;
    return (v.attributes & needed) != 0;
}

// The key must equal the current map_key, which shows that the caller's memory map is up to date.
// A refusal is counted and changes nothing else, so the caller can fetch the map again and retry.
EFI_STATUS EFIAPI exit_boot_services(EFI_HANDLE image, UINTN key)
{
    SIMFW_ENTER("ExitBootServices");
    if (key != s.map_key) {
        ++s.refused_exits;
        return EFI_INVALID_PARAMETER;
    }
    // Set before the callbacks run, so a notify function that calls back into the firmware already
    // finds boot services gone and sees runtime variables only.
    s.exited = true;
    s.exit_handle = image;
    for (auto& [handle, e] : s.events) {
        // Events of this exact type are notified directly, without a look at the task priority
        // level. Their order is that of the event handles in the map, not of creation.
        if (e->type == EVT_SIGNAL_EXIT_BOOT_SERVICES && e->notify != nullptr) {
            e->notify(handle, e->context);
        }
    }
    // Clears the system table's boot-time fields when the setup asks for it. The checksum has to
    // be renewed last, since it covers the fields just cleared.
    if (s.setup.clear_table_on_exit) {
        s.system.ConsoleInHandle = nullptr;
        s.system.ConIn = nullptr;
        s.system.ConsoleOutHandle = nullptr;
        s.system.ConOut = nullptr;
        s.system.StandardErrorHandle = nullptr;
        s.system.StdErr = nullptr;
        s.system.BootServices = nullptr;
        s.update_crc();
    }
    return EFI_SUCCESS;
}

// A variable that is hidden in the current phase looks the same as a missing one. *size gives the
// room on entry and the true size on return, also when the buffer is too small; attributes are
// written on success only.
EFI_STATUS EFIAPI get_variable(CHAR16* name, EFI_GUID* guid, UINT32* attributes, UINTN* size,
                               void* data)
{
    SIMFW_ENTER("GetVariable");
    if (name == nullptr || guid == nullptr || size == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    auto found = s.variables.find({name_of(name), guid_text(*guid)});
    if (found == s.variables.end() || !visible(s, found->second)) {
        return EFI_NOT_FOUND;
    }
    const variable& v = found->second;
    // Tested before the null check on data, so a caller can ask for the size with *size 0 and no
    // buffer.
    if (*size < v.data.size()) {
        *size = v.data.size();
        return EFI_BUFFER_TOO_SMALL;
    }
    if (data == nullptr && !v.data.empty()) {
        return EFI_INVALID_PARAMETER;
    }
    if (!v.data.empty()) {
        std::memcpy(data, v.data.data(), v.data.size());
    }
    *size = v.data.size();
    if (attributes != nullptr) {
        *attributes = v.attributes;
    }
    return EFI_SUCCESS;
}

// Keeps no cursor: the caller hands back the last name and GUID, and the walk resumes after that
// key. Keys are sorted by name and then GUID text. An empty name starts from the beginning, and
// EFI_NOT_FOUND marks the end.
EFI_STATUS EFIAPI get_next_variable_name(UINTN* size, CHAR16* name, EFI_GUID* guid)
{
    SIMFW_ENTER("GetNextVariableName");
    if (size == nullptr || name == nullptr || guid == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    auto it = s.variables.begin();
    if (name[0] != 0) {
        it = s.variables.find({name_of(name), guid_text(*guid)});
        // The key to resume from must still exist, so a caller that deletes the variable it has
        // just listed has to start again.
        if (it == s.variables.end()) {
            return EFI_INVALID_PARAMETER;
        }
        ++it;
    }
    while (it != s.variables.end() && !visible(s, it->second)) {
        ++it;
    }
    if (it == s.variables.end()) {
        return EFI_NOT_FOUND;
    }
    // Sizes are in bytes and include the terminating null: "Boot" needs (4 + 1) * 2 = 10. When the
    // buffer is too small, name and guid stay as they were, so the same call can be repeated with
    // more room.
    UINTN needed = (it->first.first.size() + 1) * sizeof(CHAR16);
    if (*size < needed) {
        *size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(name, it->first.first.c_str(), needed);
    *size = needed;
    // The GUID comes back from its text.
    unsigned parts[11];
    // The field widths split the text into eleven numbers: three for Data1 to Data3 and eight
    // single bytes for Data4. A fourth group of "a1b2" gives parts[3] = 0xa1 and parts[4] = 0xb2.
    // %x stores an unsigned int, hence the wide array and the narrowing below.
    std::sscanf(it->first.second.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &parts[0],
                &parts[1], &parts[2], &parts[3], &parts[4], &parts[5], &parts[6], &parts[7],
                &parts[8], &parts[9], &parts[10]);
    guid->Data1 = parts[0];
    guid->Data2 = UINT16(parts[1]);
    guid->Data3 = UINT16(parts[2]);
    for (int i = 0; i < 8; ++i) {
        guid->Data4[i] = UINT8(parts[3 + i]);
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI set_variable(CHAR16* name, EFI_GUID* guid, UINT32 attributes, UINTN size,
                               void* data)
{
    SIMFW_ENTER("SetVariable");
    if (name == nullptr || name[0] == 0 || guid == nullptr || (size != 0 && data == nullptr)) {
        return EFI_INVALID_PARAMETER;
    }
    auto key = std::make_pair(name_of(name), guid_text(*guid));
    // Either a zero size or zero attributes means delete. erase returns the number of keys
    // removed, so 0 tells that the variable did not exist.
    if (size == 0 || attributes == 0) {
        return s.variables.erase(key) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
    }
    auto* bytes = static_cast<const std::uint8_t*>(data);
    // Replaces the data and attributes of an existing variable as a whole. The bytes are copied,
    // so the caller may reuse its buffer.
    s.variables[key] = {attributes, std::vector<std::uint8_t>(bytes, bytes + size)};
    return EFI_SUCCESS;
}

// Works once, and only after the exit. The new map is stored only when all checks have passed, so
// a refused call can be repeated with a corrected map.
EFI_STATUS EFIAPI set_virtual_address_map(UINTN map_size, UINTN descriptor_size, UINT32 version,
                                          EFI_MEMORY_DESCRIPTOR* map)
{
    SIMFW_ENTER("SetVirtualAddressMap");
    if (!s.exited || s.virtual_map_set) {
        return EFI_UNSUPPORTED;
    }
    if (version != s.setup.descriptor_version || descriptor_size < sizeof(EFI_MEMORY_DESCRIPTOR) ||
        map_size % descriptor_size != 0 || (map_size != 0 && map == nullptr)) {
        return EFI_INVALID_PARAMETER;
    }
    std::vector<EFI_MEMORY_DESCRIPTOR> entries;
    // Steps by the caller's descriptor_size, which may be larger than the structure, and copies
    // only the known part. With a size of 48 and a 40-byte structure, the second entry is read
    // from offset 48, not 40.
    for (UINTN offset = 0; offset < map_size; offset += descriptor_size) {
        EFI_MEMORY_DESCRIPTOR d;
        std::memcpy(&d, reinterpret_cast<const std::uint8_t*>(map) + offset, sizeof d);
        entries.push_back(d);
    }
    // Every entry names a runtime region of the map, and every runtime
    // region gets an entry.
    std::vector<EFI_MEMORY_DESCRIPTOR> regions = current().memory_map();
    if (current().shape_map) {
        current().shape_map(regions);
    }
    for (const auto& entry : entries) {
        bool known = false;
        for (const auto& region : regions) {
            // Start and page count must both match one region exactly, so an entry that splits or
            // joins runtime regions is refused.
            known = known || ((region.Attribute & EFI_MEMORY_RUNTIME) != 0 &&
                              region.PhysicalStart == entry.PhysicalStart &&
                              region.NumberOfPages == entry.NumberOfPages);
        }
        if (!known) {
            return EFI_NOT_FOUND;
        }
    }
    for (const auto& region : regions) {
        if ((region.Attribute & EFI_MEMORY_RUNTIME) == 0) {
            continue;
        }
        bool mapped = false;
        for (const auto& entry : entries) {
            // The start alone is enough here, because the loop above has already matched every
            // entry to a runtime region in full.
            mapped = mapped || entry.PhysicalStart == region.PhysicalStart;
        }
        if (!mapped) {
            return EFI_NO_MAPPING;
        }
    }
    s.virtual_map = entries;
    s.virtual_map_set = true;
    return EFI_SUCCESS;
}

// Depends on the map stored by set_virtual_address_map. The offset within the region is kept: with
// a one-page entry from 0x1000 mapped to 0x9000, 0x1234 becomes 0x9234, while 0x2000 lies just
// past the end and does not match.
EFI_STATUS EFIAPI convert_pointer(UINTN, void** address)
{
    SIMFW_ENTER("ConvertPointer");
    if (address == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    if (!s.virtual_map_set) {
        return EFI_UNSUPPORTED;
    }
    UINT64 physical = std::uintptr_t(*address);
    for (const auto& entry : s.virtual_map) {
        UINT64 bytes = entry.NumberOfPages * EFI_PAGE_SIZE;
        if (physical >= entry.PhysicalStart && physical < entry.PhysicalStart + bytes) {
            *address = reinterpret_cast<void*>(
                std::uintptr_t(entry.VirtualStart + (physical - entry.PhysicalStart)));
            return EFI_SUCCESS;
        }
    }
    return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI get_time(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities)
{
    SIMFW_ENTER("GetTime");
    if (time == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    *time = {2024, 1, 1, 0, 0, 0, 0, 0, 0x7ff, 0, 0};
    // Only the seconds follow the simulated clock, which counts 100 ns units: a now of 650000000
    // is 65 seconds and gives 5. The minute never moves, so the time jumps back at each full
    // minute.
    time->Second = UINT8((s.now / 10000000) % 60);
    if (capabilities != nullptr) {
        *capabilities = {1, 50000000, 0};
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI set_time(EFI_TIME*)
{
    SIMFW_ENTER("SetTime");
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI get_wakeup_time(BOOLEAN*, BOOLEAN*, EFI_TIME*)
{
    SIMFW_ENTER("GetWakeupTime");
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI set_wakeup_time(BOOLEAN, EFI_TIME*)
{
    SIMFW_ENTER("SetWakeupTime");
    return EFI_UNSUPPORTED;
}

// Raises the upper 32 bits by one and clears the lower half. From 0 the caller gets 1, and the
// counter becomes 0x100000000.
EFI_STATUS EFIAPI get_next_high_monotonic_count(UINT32* count)
{
    SIMFW_ENTER("GetNextHighMonotonicCount");
    if (count == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    *count = UINT32(s.monotonic >> 32) + 1;
    s.monotonic = UINT64(*count) << 32;
    return EFI_SUCCESS;
}

void EFIAPI reset_system(EFI_RESET_TYPE, EFI_STATUS, UINTN, void*)
{
    // A real reset does not return; the test sees the call in the log.
    SIMFW_ENTER_VOID("ResetSystem");
}

EFI_STATUS EFIAPI update_capsule(EFI_CAPSULE_HEADER**, UINTN, EFI_PHYSICAL_ADDRESS)
{
    SIMFW_ENTER("UpdateCapsule");
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI query_capsule_capabilities(EFI_CAPSULE_HEADER**, UINTN, UINT64*,
                                             EFI_RESET_TYPE*)
{
    SIMFW_ENTER("QueryCapsuleCapabilities");
    return EFI_UNSUPPORTED;
}

// The figures are fixed: they do not depend on the attributes asked about or shrink as variables
// are stored.
EFI_STATUS EFIAPI query_variable_info(UINT32, UINT64* maximum_storage, UINT64* remaining,
                                      UINT64* maximum_variable)
{
    SIMFW_ENTER("QueryVariableInfo");
    if (maximum_storage == nullptr || remaining == nullptr || maximum_variable == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    *maximum_storage = 0x10000;
    *remaining = 0x8000;
    *maximum_variable = 0x1000;
    return EFI_SUCCESS;
}

}  // namespace

// The boot table is passed in only for ExitBootServices, which sits there although its code shares
// the exit state with the runtime services.
void install_runtime_services(EFI_BOOT_SERVICES& boot, EFI_RUNTIME_SERVICES& runtime)
{
    boot.ExitBootServices = exit_boot_services;
    runtime.GetTime = get_time;
    runtime.SetTime = set_time;
    runtime.GetWakeupTime = get_wakeup_time;
    runtime.SetWakeupTime = set_wakeup_time;
    runtime.SetVirtualAddressMap = set_virtual_address_map;
    runtime.ConvertPointer = convert_pointer;
    runtime.GetVariable = get_variable;
    runtime.GetNextVariableName = get_next_variable_name;
    runtime.SetVariable = set_variable;
    runtime.GetNextHighMonotonicCount = get_next_high_monotonic_count;
    runtime.ResetSystem = reset_system;
    runtime.UpdateCapsule = update_capsule;
    runtime.QueryCapsuleCapabilities = query_capsule_capabilities;
    runtime.QueryVariableInfo = query_variable_info;
}

}  // namespace simfw
