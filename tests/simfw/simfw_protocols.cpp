// Handles, protocols, device paths and configuration tables.
#include <cstdarg>
#include <cstring>

#include "tests/simfw/simfw_state.h"

namespace simfw {

namespace {

using protocol_list = std::vector<firmware::state::protocol_entry>;

// Null means the handle has no record in s.handles at all. A known handle whose protocols were all
// uninstalled still gives a pointer, to an empty list, so callers can tell an unknown handle from
// a bare one.
protocol_list* protocols_of(firmware::state& s, EFI_HANDLE handle)
{
    auto found = s.handles.find(handle);
    return found == s.handles.end() ? nullptr : &found->second;
}

// An unknown handle and a known handle without this GUID both come back as null, so a caller that
// must tell them apart asks protocols_of first, as open and close_protocol do. The pointer goes
// into the handle's vector and lasts only until an entry is added to or removed from that handle.
firmware::state::protocol_entry* find_protocol(firmware::state& s, EFI_HANDLE handle,
                                               const EFI_GUID& guid)
{
    protocol_list* list = protocols_of(s, handle);
    if (list == nullptr) {
        return nullptr;
    }
    for (auto& entry : *list) {
        if (same_guid(entry.guid, guid)) {
            return &entry;
        }
    }
    return nullptr;
}

// Results follow handle_order rather than the order of the handles map, whose keys are pointer
// values, so a search gives the same sequence however the addresses fall.
std::vector<EFI_HANDLE> matching_handles(firmware::state& s, EFI_LOCATE_SEARCH_TYPE type,
                                         const EFI_GUID* guid)
{
    std::vector<EFI_HANDLE> result;
    for (EFI_HANDLE handle : s.handle_order) {
        protocol_list* list = protocols_of(s, handle);
        // Uninstalling the last protocol leaves an empty list behind. Such a handle is skipped
        // here, even for AllHandles.
        if (list == nullptr || list->empty()) {
            continue;
        }
        // The test for AllHandles has to come first: guid may be null for that search, and the
        // short circuit keeps it from being dereferenced.
        if (type == AllHandles || find_protocol(s, handle, *guid) != nullptr) {
            result.push_back(handle);
        }
    }
    return result;
}

// Shared by the single and the multiple install. A null *handle asks for a new handle, which is
// written back through the pointer; otherwise the handle must already be known and must not yet
// carry this GUID. The checks run before anything changes, so a refused call leaves both the
// handle and the state as they were.
EFI_STATUS install(firmware::state& s, EFI_HANDLE* handle, EFI_GUID* guid, void* interface)
{
    if (*handle != nullptr && protocols_of(s, *handle) == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    if (*handle != nullptr && find_protocol(s, *handle, *guid) != nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    if (*handle == nullptr) {
        *handle = s.new_handle();
    }
    // The GUID is copied into the entry, so the caller's GUID need not outlive the call. The
    // interface is kept as a bare pointer and stays the caller's; null is accepted as well.
    s.handles[*handle].push_back({*guid, interface});
    return EFI_SUCCESS;
}

// Both the GUID and the interface pointer must match, so a caller holding the wrong interface gets
// EFI_NOT_FOUND and removes nothing. The handle keeps its record even when its list becomes empty,
// so install can still add to it.
EFI_STATUS uninstall(firmware::state& s, EFI_HANDLE handle, EFI_GUID* guid, void* interface)
{
    protocol_list* list = protocols_of(s, handle);
    if (list == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    for (auto it = list->begin(); it != list->end(); ++it) {
        if (same_guid(it->guid, *guid) && it->interface == interface) {
            // Erasing invalidates the iterator, so the loop must be left at once. Nothing further
            // needs searching, as install allows one entry per GUID on a handle.
            list->erase(it);
            return EFI_SUCCESS;
        }
    }
    return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI install_protocol_interface(EFI_HANDLE* handle, EFI_GUID* guid,
                                             EFI_INTERFACE_TYPE type, void* interface)
{
    // The macro declares s, which the rest of the body uses, and may return early with an injected
    // status. It stands before the argument checks so that calls with bad arguments are counted
    // too.
    SIMFW_ENTER("InstallProtocolInterface");
    if (handle == nullptr || guid == nullptr || type != EFI_NATIVE_INTERFACE) {
        return EFI_INVALID_PARAMETER;
    }
    return install(s, handle, guid, interface);
}

// Swaps the pointer inside the existing entry, so the protocol keeps its place in the handle's
// list. The old pointer must be the current one; an unknown handle, a missing GUID and a stale old
// pointer all give EFI_NOT_FOUND.
EFI_STATUS EFIAPI reinstall_protocol_interface(EFI_HANDLE handle, EFI_GUID* guid, void* old,
                                               void* replacement)
{
    SIMFW_ENTER("ReinstallProtocolInterface");
    if (guid == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    firmware::state::protocol_entry* entry = find_protocol(s, handle, *guid);
    if (entry == nullptr || entry->interface != old) {
        return EFI_NOT_FOUND;
    }
    entry->interface = replacement;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI uninstall_protocol_interface(EFI_HANDLE handle, EFI_GUID* guid, void* interface)
{
    SIMFW_ENTER("UninstallProtocolInterface");
    if (guid == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    return uninstall(s, handle, guid, interface);
}

// The common body of HandleProtocol and OpenProtocol. An unknown handle is an invalid parameter,
// while a known handle without the protocol is EFI_UNSUPPORTED. On either failure *interface is
// left untouched.
EFI_STATUS open(firmware::state& s, EFI_HANDLE handle, EFI_GUID* guid, void** interface,
                bool interface_optional)
{
    if (guid == nullptr || (interface == nullptr && !interface_optional)) {
        return EFI_INVALID_PARAMETER;
    }
    if (protocols_of(s, handle) == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    firmware::state::protocol_entry* entry = find_protocol(s, handle, *guid);
    if (entry == nullptr) {
        return EFI_UNSUPPORTED;
    }
    // Only a caller with interface_optional set can get here with a null pointer. One that passes
    // a pointer anyway still receives the interface.
    if (interface != nullptr) {
        *interface = entry->interface;
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI handle_protocol(EFI_HANDLE handle, EFI_GUID* guid, void** interface)
{
    SIMFW_ENTER("HandleProtocol");
    return open(s, handle, guid, interface, false);
}

// The agent and controller handles are ignored and no record of the open is kept. The attributes
// matter only for TEST_PROTOCOL, which asks whether the protocol is there and so may pass a null
// interface.
EFI_STATUS EFIAPI open_protocol(EFI_HANDLE handle, EFI_GUID* guid, void** interface, EFI_HANDLE,
                                EFI_HANDLE, UINT32 attributes)
{
    SIMFW_ENTER("OpenProtocol");
    return open(s, handle, guid, interface, attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

// As opens are not recorded, there is nothing to undo: the call only checks that the handle is
// known and carries the protocol, and it succeeds however often it is repeated.
EFI_STATUS EFIAPI close_protocol(EFI_HANDLE handle, EFI_GUID* guid, EFI_HANDLE, EFI_HANDLE)
{
    SIMFW_ENTER("CloseProtocol");
    if (guid == nullptr || protocols_of(s, handle) == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    return find_protocol(s, handle, *guid) != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Callers usually call twice, first to learn the size and then to fetch the handles. *buffer_size
// is in bytes, not handles, and is set to the exact need both on success and on
// EFI_BUFFER_TOO_SMALL.
EFI_STATUS EFIAPI locate_handle(EFI_LOCATE_SEARCH_TYPE type, EFI_GUID* guid, void*,
                                UINTN* buffer_size, EFI_HANDLE* buffer)
{
    SIMFW_ENTER("LocateHandle");
    if (buffer_size == nullptr || (type == ByProtocol && guid == nullptr)) {
        return EFI_INVALID_PARAMETER;
    }
    if (type == ByRegisterNotify) {
        return EFI_UNSUPPORTED;
    }
    if (type != AllHandles && type != ByProtocol) {
        return EFI_INVALID_PARAMETER;
    }
    std::vector<EFI_HANDLE> found = matching_handles(s, type, guid);
    if (found.empty()) {
        return EFI_NOT_FOUND;
    }
    UINTN needed = found.size() * sizeof(EFI_HANDLE);
    // With three matches and 8-byte handles, needed is 24; a caller passing 0 gets 24 back. This
    // check precedes the one for a null buffer, so a size query may pass null, and null is refused
    // only when the stated size would have been enough.
    if (*buffer_size < needed) {
        *buffer_size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (buffer == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    std::memcpy(buffer, found.data(), needed);
    *buffer_size = needed;
    return EFI_SUCCESS;
}

// The one-call form of LocateHandle: the array comes from the simulated pool and belongs to the
// caller, who returns it with FreePool. *count is a number of handles, not bytes, and neither
// output is written on failure.
EFI_STATUS EFIAPI locate_handle_buffer(EFI_LOCATE_SEARCH_TYPE type, EFI_GUID* guid, void*,
                                       UINTN* count, EFI_HANDLE** buffer)
{
    SIMFW_ENTER("LocateHandleBuffer");
    if (count == nullptr || buffer == nullptr || (type == ByProtocol && guid == nullptr)) {
        return EFI_INVALID_PARAMETER;
    }
    if (type == ByRegisterNotify) {
        return EFI_UNSUPPORTED;
    }
    std::vector<EFI_HANDLE> found = matching_handles(s, type, guid);
    if (found.empty()) {
        return EFI_NOT_FOUND;
    }
    void* pool = s.allocate_pool(EfiBootServicesData, found.size() * sizeof(EFI_HANDLE));
    std::memcpy(pool, found.data(), found.size() * sizeof(EFI_HANDLE));
    *buffer = static_cast<EFI_HANDLE*>(pool);
    *count = found.size();
    return EFI_SUCCESS;
}

// Takes the first handle in handle_order that carries the GUID, so with several providers the
// earliest in that order wins. Unlike open, it clears *interface when nothing is found.
EFI_STATUS EFIAPI locate_protocol(EFI_GUID* guid, void*, void** interface)
{
    SIMFW_ENTER("LocateProtocol");
    if (guid == nullptr || interface == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    for (EFI_HANDLE handle : s.handle_order) {
        if (firmware::state::protocol_entry* entry = find_protocol(s, handle, *guid)) {
            *interface = entry->interface;
            return EFI_SUCCESS;
        }
    }
    *interface = nullptr;
    return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI protocols_per_handle(EFI_HANDLE handle, EFI_GUID*** buffer, UINTN* count)
{
    SIMFW_ENTER("ProtocolsPerHandle");
    protocol_list* list = protocols_of(s, handle);
    if (list == nullptr || buffer == nullptr || count == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    // Only the array of pointers is pool memory for the caller to free. The GUIDs it points at are
    // those inside the handle's entries, so they must not be freed and hold only while that
    // handle's list is unchanged.
    auto** guids = static_cast<EFI_GUID**>(
        s.allocate_pool(EfiBootServicesData, list->size() * sizeof(EFI_GUID*)));
    for (std::size_t i = 0; i < list->size(); ++i) {
        guids[i] = &(*list)[i].guid;
    }
    *buffer = guids;
    *count = list->size();
    return EFI_SUCCESS;
}

// The arguments after handle are GUID and interface pairs closed by a null GUID. With a null
// *handle the first install creates the handle and the later pairs join it; with no pairs at all
// the call succeeds and makes no handle.
EFI_STATUS EFIAPI install_multiple(EFI_HANDLE* handle, ...)
{
    SIMFW_ENTER("InstallMultipleProtocolInterfaces");
    if (handle == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    std::vector<std::pair<EFI_GUID*, void*>> pairs;
    va_list args;
    va_start(args, handle);
    // The null is looked for only in the GUID position, so a null interface does not end the list.
    // The interface is read in a statement of its own, after the GUID, which keeps the two va_arg
    // calls in order.
    while (EFI_GUID* guid = va_arg(args, EFI_GUID*)) {
        pairs.push_back({guid, va_arg(args, void*)});
    }
    va_end(args);
    // All or nothing.
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // Pairs are checked against the handle and against each other before the first install,
        // since a clash found halfway would leave earlier pairs in place. An unknown handle passes
        // this loop, but install then refuses the very first pair, so nothing has been added by
        // then either.
        if (*handle != nullptr && find_protocol(s, *handle, *pairs[i].first) != nullptr) {
            return EFI_INVALID_PARAMETER;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (same_guid(*pairs[i].first, *pairs[j].first)) {
                return EFI_INVALID_PARAMETER;
            }
        }
    }
    for (auto& [guid, interface] : pairs) {
        EFI_STATUS status = install(s, handle, guid, interface);
        if (status != EFI_SUCCESS) {
            return status;
        }
    }
    return EFI_SUCCESS;
}

// Works in two passes: every pair must match an entry by GUID and interface before the first is
// removed, so a mismatch in the last pair leaves the earlier ones installed.
EFI_STATUS EFIAPI uninstall_multiple(EFI_HANDLE handle, ...)
{
    SIMFW_ENTER("UninstallMultipleProtocolInterfaces");
    std::vector<std::pair<EFI_GUID*, void*>> pairs;
    va_list args;
    va_start(args, handle);
    while (EFI_GUID* guid = va_arg(args, EFI_GUID*)) {
        pairs.push_back({guid, va_arg(args, void*)});
    }
    va_end(args);
    for (auto& [guid, interface] : pairs) {
        firmware::state::protocol_entry* entry = find_protocol(s, handle, *guid);
        if (entry == nullptr || entry->interface != interface) {
            return EFI_INVALID_PARAMETER;
        }
    }
    for (auto& [guid, interface] : pairs) {
        uninstall(s, handle, guid, interface);
    }
    return EFI_SUCCESS;
}

// The bytes of a device path up to its end node, or none when it is
// malformed within a sane length.
std::optional<std::size_t> path_bytes(const EFI_DEVICE_PATH_PROTOCOL* path)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(path);
    std::size_t offset = 0;
    while (offset < 0x10000) {
        // A node starts with type, subtype and a 16-bit little-endian length that includes this
        // 4-byte header. Bytes 0x0c 0x00 give 12, so the next node begins 12 bytes on. Nodes of 12
        // and 6 bytes before the end node make the result 18; the end node itself is not counted.
        std::size_t length = p[offset + 2] | (p[offset + 3] << 8);
        if (p[offset] == END_DEVICE_PATH_TYPE && p[offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
            return offset;
        }
        // A length below 4 cannot cover the node's own header, and a length of 0 would keep the
        // loop on the same node for ever.
        if (length < 4) {
            return std::nullopt;
        }
        offset += length;
    }
    return std::nullopt;
}

// Whether the first bytes of path, up to a node boundary, are prefix.
bool path_starts_with(const EFI_DEVICE_PATH_PROTOCOL* path, const std::uint8_t* prefix,
                      std::size_t prefix_bytes)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(path);
    std::size_t offset = 0;
    // Walks node by node, so a match always ends on a node boundary. An empty prefix skips the
    // loop and matches every path.
    while (offset < prefix_bytes) {
        // The path has ended while prefix bytes remain, so the prefix is the longer of the two.
        if (p[offset] == END_DEVICE_PATH_TYPE && p[offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
            return false;
        }
        std::size_t length = p[offset + 2] | (p[offset + 3] << 8);
        // The bound on offset + length comes before memcmp so that a long node in path cannot make
        // the comparison read beyond the prefix.
        if (length < 4 || offset + length > prefix_bytes ||
            std::memcmp(p + offset, prefix + offset, length) != 0) {
            return false;
        }
        offset += length;
    }
    return true;
}

// Finds the handle that has both the protocol and a device path of its own which is the longest
// prefix of *path. On success *path is moved on to the first node not covered by that handle; on
// failure neither output changes.
EFI_STATUS EFIAPI locate_device_path(EFI_GUID* guid, EFI_DEVICE_PATH_PROTOCOL** path,
                                     EFI_HANDLE* device)
{
    SIMFW_ENTER("LocateDevicePath");
    if (guid == nullptr || path == nullptr || *path == nullptr || device == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    EFI_HANDLE best = nullptr;
    std::size_t best_bytes = 0;
    for (EFI_HANDLE handle : s.handle_order) {
        if (find_protocol(s, handle, *guid) == nullptr) {
            continue;
        }
        firmware::state::protocol_entry* entry =
            find_protocol(s, handle, EFI_DEVICE_PATH_PROTOCOL_GUID);
        if (entry == nullptr) {
            continue;
        }
        auto* own = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(entry->interface);
        std::optional<std::size_t> bytes = path_bytes(own);
        if (!bytes) {
            continue;
        }
        // The null test lets a match of 0 bytes count when it is the first. Later matches must be
        // strictly longer, so among equals the earliest in handle_order stays. For prefixes of 12
        // and 18 bytes the second wins, and *path advances by 18.
        if (path_starts_with(*path, reinterpret_cast<const std::uint8_t*>(own), *bytes) &&
            (best == nullptr || *bytes > best_bytes)) {
            best = handle;
            best_bytes = *bytes;
        }
    }
    if (best == nullptr) {
        return EFI_NOT_FOUND;
    }
    *device = best;
    *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<std::uint8_t*>(*path) +
                                                        best_bytes);
    return EFI_SUCCESS;
}

// One call adds, replaces or removes, depending on whether the GUID is present and table is null.
// Removing an absent GUID gives EFI_NOT_FOUND. Each change to s.tables must be followed by
// publish_tables, because the system table points at a separate array, not at this vector.
EFI_STATUS EFIAPI install_configuration_table(EFI_GUID* guid, void* table)
{
    SIMFW_ENTER("InstallConfigurationTable");
    if (guid == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    for (auto it = s.tables.begin(); it != s.tables.end(); ++it) {
        if (same_guid(it->VendorGuid, *guid)) {
            if (table == nullptr) {
                // The iterator is dead after this, which is why the branch publishes and returns
                // instead of going on with the loop.
                s.tables.erase(it);
            } else {
                it->VendorTable = table;
            }
            s.publish_tables();
            return EFI_SUCCESS;
        }
    }
    if (table == nullptr) {
        return EFI_NOT_FOUND;
    }
    s.tables.push_back({*guid, table});
    s.publish_tables();
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI register_protocol_notify(EFI_GUID*, EFI_EVENT, void**)
{
    SIMFW_ENTER("RegisterProtocolNotify");
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI open_protocol_information(EFI_HANDLE, EFI_GUID*,
                                            EFI_OPEN_PROTOCOL_INFORMATION_ENTRY**, UINTN*)
{
    SIMFW_ENTER("OpenProtocolInformation");
    return EFI_UNSUPPORTED;
}

// No drivers are modelled, so no controller ever finds one to connect. Disconnecting, by contrast,
// reports success, as there is nothing to take down.
EFI_STATUS EFIAPI connect_controller(EFI_HANDLE, EFI_HANDLE*, EFI_DEVICE_PATH_PROTOCOL*, BOOLEAN)
{
    SIMFW_ENTER("ConnectController");
    return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI disconnect_controller(EFI_HANDLE, EFI_HANDLE, EFI_HANDLE)
{
    SIMFW_ENTER("DisconnectController");
    return EFI_SUCCESS;
}

// Images cannot be loaded, started, left or unloaded here. The four services still pass through
// SIMFW_ENTER, so the calls are counted and a test can inject another answer.
EFI_STATUS EFIAPI load_image(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*, void*, UINTN,
                             EFI_HANDLE*)
{
    SIMFW_ENTER("LoadImage");
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI start_image(EFI_HANDLE, UINTN*, CHAR16**)
{
    SIMFW_ENTER("StartImage");
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI exit_image(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16*)
{
    SIMFW_ENTER("Exit");
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI unload_image(EFI_HANDLE)
{
    SIMFW_ENTER("UnloadImage");
    return EFI_UNSUPPORTED;
}

}  // namespace

// ExitBootServices also lives in the boot table but is filled in by install_runtime_services.
void install_protocol_services(EFI_BOOT_SERVICES& boot)
{
    boot.InstallProtocolInterface = install_protocol_interface;
    boot.ReinstallProtocolInterface = reinstall_protocol_interface;
    boot.UninstallProtocolInterface = uninstall_protocol_interface;
    boot.HandleProtocol = handle_protocol;
    boot.RegisterProtocolNotify = register_protocol_notify;
    boot.LocateHandle = locate_handle;
    boot.LocateDevicePath = locate_device_path;
    boot.InstallConfigurationTable = install_configuration_table;
    boot.LoadImage = load_image;
    boot.StartImage = start_image;
    boot.Exit = exit_image;
    boot.UnloadImage = unload_image;
    boot.ConnectController = connect_controller;
    boot.DisconnectController = disconnect_controller;
    boot.OpenProtocol = open_protocol;
    boot.CloseProtocol = close_protocol;
    boot.OpenProtocolInformation = open_protocol_information;
    boot.ProtocolsPerHandle = protocols_per_handle;
    boot.LocateHandleBuffer = locate_handle_buffer;
    boot.LocateProtocol = locate_protocol;
    boot.InstallMultipleProtocolInterfaces = install_multiple;
    boot.UninstallMultipleProtocolInterfaces = uninstall_multiple;
}

}  // namespace simfw
