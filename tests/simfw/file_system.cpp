/*
 * Simulates UEFI file access over an in-memory map from full names to contents. A volume protocol
 * yields root handles, a root handle opens files and directories by name, and reads and info
 * queries look the name up in the map again at each call. All services share the global the_fs, so
 * install_file_system has to run before any of them. Open, GetInfo and Read record their arguments
 * before current().enter can answer in their place, which keeps calls that were made to fail
 * visible to the test.
 */
#include "tests/simfw/file_system.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "uefi/file_system.h"

namespace simfw {

namespace {

// One opened root or file. The protocol comes first, so that This leads
// back to the record. Records live until the file system goes, so a call on
// a closed handle is seen rather than crashing.
struct open_handle {
    EFI_FILE_PROTOCOL protocol;
    bool root;
    bool directory;
    bool closed = false;
    // The key into files; empty for a root.
    std::u16string name;
    // For a file, the byte offset at which the next Read starts.
    UINT64 position = 0;  // a directory: the next entry's index
};

// Callers hold pointers to the protocols in here, so addresses must not change: each handle has
// its own allocation, which stays put when the vector grows.
struct installed {
    file_system fs;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol;
    std::vector<std::unique_ptr<open_handle>> handles;
};
std::unique_ptr<installed> the_fs;

// Declared ahead because new_handle needs it, while its definition needs services that themselves
// call new_handle.
void install_file_services(EFI_FILE_PROTOCOL& p);

// Compares addresses without dereferencing self, so a stale or foreign pointer ends as a recorded
// fault. A closed handle is still returned after its fault is noted, and the service then carries
// on as usual; only an unknown one gives nullptr.
open_handle* handle_of(EFI_FILE_PROTOCOL* self, const char* service)
{
    for (const auto& h : the_fs->handles) {
        if (&h->protocol == self) {
            if (h->closed) {
                the_fs->fs.faults.push_back(std::string(service) + " on a closed handle");
            }
            return h.get();
        }
    }
    the_fs->fs.faults.push_back(std::string(service) + " on an unknown handle");
    return nullptr;
}

open_handle* new_handle(bool root, bool directory, std::u16string name)
{
    auto h = std::make_unique<open_handle>();
    h->root = root;
    h->directory = directory;
    h->name = std::move(name);
    install_file_services(h->protocol);
    the_fs->handles.push_back(std::move(h));
    return the_fs->handles.back().get();
}

EFI_STATUS EFIAPI open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root)
{
    if (std::optional<EFI_STATUS> answer = current().enter("OpenVolume")) {
        return *answer;
    }
    if (!the_fs || self != &the_fs->protocol || root == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    ++the_fs->fs.volumes_opened;
    *root = &new_handle(true, true, u"")->protocol;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** file, CHAR16* name,
                            UINT64 mode, UINT64 attributes)
{
    std::u16string text = name != nullptr ? std::u16string(name) : std::u16string();
    the_fs->fs.opens.push_back({text, mode, attributes});
    if (std::optional<EFI_STATUS> answer = current().enter("Open")) {
        return *answer;
    }
    open_handle* h = handle_of(self, "Open");
    if (h == nullptr || file == nullptr || name == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    // Names are looked up as full paths from the root, so a directory handle is refused here just
    // like a file's.
    if (!h->root) {
        the_fs->fs.faults.push_back("Open under a file");
        return EFI_NOT_FOUND;
    }
    // An exact comparison: read combined with write or create is refused too. It comes before the
    // lookup, so a missing name opened for writing gives EFI_WRITE_PROTECTED, not EFI_NOT_FOUND.
    if (mode != EFI_FILE_MODE_READ) {
        return EFI_WRITE_PROTECTED;
    }
    // The match is literal. With the key efi\x.dtb, neither \efi\x.dtb nor EFI\X.DTB is found.
    if (the_fs->fs.files.count(text) == 0) {
        return EFI_NOT_FOUND;
    }
    *file = &new_handle(false, the_fs->fs.files.at(text).directory, text)->protocol;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_close(EFI_FILE_PROTOCOL* self)
{
    if (std::optional<EFI_STATUS> answer = current().enter("Close")) {
        // The handle is gone whatever Close answers.
        if (open_handle* h = handle_of(self, "Close")) {
            h->closed = true;
        }
        return *answer;
    }
    open_handle* h = handle_of(self, "Close");
    if (h == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    // Closing twice also gets here and succeeds; the second call shows only in faults.
    h->closed = true;
    return EFI_SUCCESS;
}

// For efi\x.dtb the separator is at 3, so the result is x.dtb; a name without a separator comes
// back whole.
std::u16string leaf_of(const std::u16string& name)
{
    std::size_t separator = name.rfind(u'\\');
    return separator == std::u16string::npos ? name : name.substr(separator + 1);
}

// What GetInfo and a directory's Read give for an entry.
struct entry_info {
    std::u16string leaf;
    UINT64 file_size;
    UINT64 physical_size;
    UINT64 attribute;
};

// A file's name must still be in files, since at() throws otherwise. A directory that is not
// there, such as the root, falls back on the default size.
entry_info info_of(const std::u16string& name, bool directory)
{
    if (directory) {
        UINT64 size = default_directory_size;
        auto f = the_fs->fs.files.find(name);
        if (f != the_fs->fs.files.end() && f->second.reported_size) {
            size = *f->second.reported_size;
        }
        // The root reports zero sizes whatever the map says.
        return {leaf_of(name), name.empty() ? 0 : size, name.empty() ? 0 : size,
                EFI_FILE_DIRECTORY};
    }
    const sim_file& f = the_fs->fs.files.at(name);
    // Rounds up to whole 512-byte blocks: 0 stays 0, 1 gives 512 and 513 gives 1024. A
    // reported_size changes only the first figure, so the two can disagree.
    return {leaf_of(name), f.reported_size.value_or(f.data.size()),
            (f.data.size() + 511) / 512 * 512, EFI_FILE_READ_ONLY};
}

// An EFI_FILE_INFO with the leaf name after it, or EFI_BUFFER_TOO_SMALL
// with the size it needs.
EFI_STATUS write_info(const entry_info& entry, UINTN* size, void* buffer)
{
    // The terminator counts: x.dtb adds (5 + 1) * 2 = 12 bytes to the structure.
    UINTN needed = sizeof(EFI_FILE_INFO) + (entry.leaf.size() + 1) * sizeof(CHAR16);
    if (*size < needed || buffer == nullptr) {
        *size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    // Filled locally and copied out, so buffer need not be aligned for the structure. Fields not
    // set below reach the caller as zero.
    EFI_FILE_INFO info{};
    info.Size = needed;
    info.FileSize = entry.file_size;
    info.PhysicalSize = entry.physical_size;
    info.Attribute = entry.attribute;
    std::memcpy(buffer, &info, sizeof info);
    std::memcpy(static_cast<std::uint8_t*>(buffer) + sizeof info, entry.leaf.c_str(),
                (entry.leaf.size() + 1) * sizeof(CHAR16));
    *size = needed;
    return EFI_SUCCESS;
}

// A directory's entries in the order Read gives them: "." and ".." (not
// in the root), then what is named directly under it.
std::vector<entry_info> entries_of(const std::u16string& directory)
{
    std::vector<entry_info> entries;
    if (!directory.empty()) {
        entries.push_back(info_of(directory, true));
        // info_of names the entry after the directory itself, so the leaf is replaced.
        entries.back().leaf = u".";
        entries.push_back(info_of(u"", true));
        entries.back().leaf = u"..";
    }
    // The trailing separator keeps efi from also matching names under efi2.
    const std::u16string prefix = directory.empty() ? u"" : directory + u"\\";
    for (const auto& [name, f] : the_fs->fs.files) {
        // For the directory efi, efi\x.dtb passes, while efi\boot\a has a further separator and is
        // left out. A directory is listed only if it has its own key, not because some file's name
        // runs through it.
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            name.find(u'\\', prefix.size()) == std::u16string::npos) {
            entries.push_back(info_of(name, f.directory));
        }
    }
    return entries;
}

EFI_STATUS EFIAPI file_get_info(EFI_FILE_PROTOCOL* self, EFI_GUID* type, UINTN* size, void* buffer)
{
    the_fs->fs.info_sizes.push_back(size != nullptr ? *size : 0);
    if (std::optional<EFI_STATUS> answer = current().enter("GetInfo")) {
        return *answer;
    }
    open_handle* h = handle_of(self, "GetInfo");
    if (h == nullptr || type == nullptr || size == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    if (!same_guid(*type, EFI_FILE_INFO_ID)) {
        return EFI_UNSUPPORTED;
    }
    return write_info(info_of(h->name, h->directory), size, buffer);
}

// Reading a directory gives its next entry, or nothing after the last; a
// buffer too small for the entry is refused with the size it needs.
EFI_STATUS read_directory(open_handle* h, UINTN* size, void* buffer)
{
    the_fs->fs.directories_read.push_back(h->name);
    // Built afresh on each Read, so position indexes the map as it is now; changing files halfway
    // through a listing can shift or shorten it, hence the >= below.
    std::vector<entry_info> entries = entries_of(h->name);
    if (h->position >= entries.size()) {
        *size = 0;
        return EFI_SUCCESS;
    }
    EFI_STATUS status = write_info(entries[h->position], size, buffer);
    // A refused entry stays the next one, so the caller can retry with a larger buffer and lose
    // nothing.
    if (status == EFI_SUCCESS) {
        ++h->position;
    }
    return status;
}

EFI_STATUS EFIAPI file_read(EFI_FILE_PROTOCOL* self, UINTN* size, void* buffer)
{
    the_fs->fs.reads.push_back(size != nullptr ? *size : 0);
    if (std::optional<EFI_STATUS> answer = current().enter("Read")) {
        return *answer;
    }
    open_handle* h = handle_of(self, "Read");
    // A null buffer is accepted with size 0. On a directory with entries left, that is how a
    // caller learns the size it needs.
    if (h == nullptr || size == nullptr || (*size != 0 && buffer == nullptr)) {
        return EFI_INVALID_PARAMETER;
    }
    if (h->directory) {
        return read_directory(h, size, buffer);
    }
    const std::vector<std::uint8_t>& data = the_fs->fs.files.at(h->name).data;
    // At or past the end a read succeeds with nothing.
    UINT64 left = h->position < data.size() ? data.size() - h->position : 0;
    // With 1000 bytes of data, position 900 and 512 asked, left is 100 and so is n; a read_chunk
    // of 64 cuts it to 64, and the next Read starts at 964.
    UINTN n = UINTN(std::min<UINT64>(*size, left));
    if (the_fs->fs.read_chunk != 0) {
        n = std::min(n, the_fs->fs.read_chunk);
    }
    // memcpy must not be given null pointers even for zero bytes, and both can be null here.
    if (n != 0) {
        std::memcpy(buffer, data.data() + h->position, n);
    }
    // Moves by what was copied, without read_overreport, so an inflated count does not make later
    // reads skip data.
    h->position += n;
    *size = n + the_fs->fs.read_overreport;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_unused(EFI_FILE_PROTOCOL*)
{
    return EFI_UNSUPPORTED;
}

void install_file_services(EFI_FILE_PROTOCOL& p)
{
    // Services not assigned below stay null.
    p = {};
    p.Revision = EFI_FILE_PROTOCOL_REVISION;
    p.Open = file_open;
    p.Close = file_close;
    p.Delete = file_unused;
    p.Read = file_read;
    p.GetInfo = file_get_info;
    p.Flush = file_unused;
}

}  // namespace

// Counts the handles of the installed file system through the_fs, not through this object; zero
// when none is installed.
unsigned file_system::open_handles() const
{
    unsigned open = 0;
    if (the_fs) {
        for (const auto& h : the_fs->handles) {
            open += h->closed ? 0 : 1;
        }
    }
    return open;
}

file_system& install_file_system(firmware& fw, EFI_HANDLE handle)
{
    for (const char* service : {"OpenVolume", "Open", "Close", "GetInfo", "Read"}) {
        firmware::register_service(service);
    }
    // Destroys the earlier file system with its handles, so references and protocol pointers
    // obtained from it must no longer be used.
    the_fs = std::make_unique<installed>();
    the_fs->protocol.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
    the_fs->protocol.OpenVolume = open_volume;
    the_fs->fs.handle =
        fw.install_protocol(handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &the_fs->protocol);
    return the_fs->fs;
}

}  // namespace simfw
