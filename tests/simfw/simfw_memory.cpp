// Pages, pool and the memory map.
#include <cstring>

#include "tests/simfw/simfw_state.h"

namespace simfw {

namespace {

// The end is exclusive: the first address behind the span.
UINT64 end_of(UINT64 start, const firmware::state::span& span)
{
    return start + span.pages * EFI_PAGE_SIZE;
}

// UEFI leaves the types from 0x70000000 up to OEMs and OS loaders, so these pass, while the gap
// between the defined types and that value is refused. The types that describe free, persistent or
// unaccepted memory cannot be asked for.
bool valid_allocation_type(EFI_MEMORY_TYPE type)
{
    if (type >= EfiMaxMemoryType && type < 0x70000000u) {
        return false;
    }
    return type != EfiConventionalMemory && type != EfiPersistentMemory &&
           type != EfiUnacceptedMemoryType;
}

void poison(firmware& fw, UINT64 start, UINT64 bytes, std::uint8_t value)
{
    // Unbacked regions exist only in the map; writing to their addresses would crash the test
    // program.
    if (fw.backed(start, bytes)) {
        std::memset(reinterpret_cast<void*>(std::uintptr_t(start)), value, std::size_t(bytes));
    }
}

EFI_STATUS EFIAPI allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                 EFI_PHYSICAL_ADDRESS* memory)
{
    SIMFW_ENTER("AllocatePages");
    if (type >= MaxAllocateType || !valid_allocation_type(memory_type) || memory == nullptr ||
        pages == 0) {
        return EFI_INVALID_PARAMETER;
    }
    // Keeps the byte count within 64 bits: 2^52 pages of 4096 bytes would be 2^64 and wrap to 0.
    if (UINT64(pages) > (~UINT64(0) >> 12)) {
        return EFI_OUT_OF_RESOURCES;
    }

    UINT64 start;
    if (type == AllocateAddress) {
        start = *memory;
        if (start % EFI_PAGE_SIZE != 0 || !s.in_free_memory(start, pages)) {
            return EFI_NOT_FOUND;
        }
    } else {
        // For AllocateMaxAddress the caller passes the last byte the run may use, inclusive. All
        // ones stands for no limit.
        UINT64 last = type == AllocateMaxAddress ? *memory : ~UINT64(0);
        std::optional<UINT64> found = s.highest_fit(pages, last);
        if (!found) {
            return EFI_OUT_OF_RESOURCES;
        }
        start = *found;
    }
    s.carve(start, pages, memory_type);
    poison(fw, start, UINT64(pages) * EFI_PAGE_SIZE, s.setup.poison);
    *memory = start;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages)
{
    firmware& fw = current();
    firmware::state& s = fw.inner();
    // The entry is written out here because a refused release has to be noted before the injected
    // status is returned. The pages stay allocated, and refused keeps them apart from pages the
    // program forgot.
    if (std::optional<EFI_STATUS> answer = fw.enter("FreePages")) {
        if (s.allocated_run(memory, pages)) {
            // allocated_run has just shown that a span covers this address, so stepping back from
            // upper_bound is valid.
            EFI_MEMORY_TYPE type = std::prev(s.map.upper_bound(memory))->second.type;
            s.refused.pages[memory] = {pages, type};
        }
        return *answer;
    }
    if (memory % EFI_PAGE_SIZE != 0 || pages == 0) {
        s.violation("FreePages of " + hex(memory) + " with " + std::to_string(pages) + " pages");
        return EFI_INVALID_PARAMETER;
    }
    if (!s.allocated_run(memory, pages)) {
        s.violation("FreePages of " + std::to_string(pages) + " pages at " + hex(memory) +
                    " that were not allocated");
        return EFI_NOT_FOUND;
    }
    s.release(memory, pages);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI get_memory_map(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                                 UINTN* descriptor_size, UINT32* descriptor_version)
{
    SIMFW_ENTER("GetMemoryMap");
    if (map_size == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    std::vector<EFI_MEMORY_DESCRIPTOR> descriptors = fw.memory_map();
    // Shaping comes before the size is computed, so descriptors added by a test count towards the
    // needed size.
    if (fw.shape_map) {
        fw.shape_map(descriptors);
    }
    UINTN stride = s.setup.descriptor_size;
    UINTN needed = descriptors.size() * stride;
    // Stride and version are reported even when the buffer proves too small, so that a caller can
    // add room for further descriptors before it tries again.
    if (descriptor_size != nullptr) {
        *descriptor_size = stride;
    }
    if (descriptor_version != nullptr) {
        *descriptor_version = s.setup.descriptor_version;
    }
    // This test precedes the one for a null map: the usual first call, with size 0 and no buffer,
    // learns the size here. Ten descriptors at a stride of 48 need 480 bytes.
    if (*map_size < needed) {
        *map_size = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (map == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    auto* out = reinterpret_cast<std::uint8_t*>(map);
    std::memset(out, 0, needed);
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        // Each descriptor starts a full stride after the last, and bytes beyond the structure stay
        // zero. A stride below the structure's size cuts the copy short, so that it cannot run
        // past the buffer.
        std::memcpy(out + i * stride, &descriptors[i],
                    stride < sizeof(EFI_MEMORY_DESCRIPTOR) ? stride : sizeof(EFI_MEMORY_DESCRIPTOR));
    }
    *map_size = needed;
    if (map_key != nullptr) {
        *map_key = s.map_key;
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void** buffer)
{
    SIMFW_ENTER("AllocatePool");
    if (buffer == nullptr || !valid_allocation_type(type)) {
        return EFI_INVALID_PARAMETER;
    }
    // The limit of 1 GiB also keeps the size plus the guard from wrapping in a 32-bit UINTN. Size
    // 0 is allowed and gives a block that consists of its guard alone.
    if (size > (UINTN(1) << 30)) {
        return EFI_OUT_OF_RESOURCES;
    }
    *buffer = s.allocate_pool(type, size);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI free_pool(void* buffer)
{
    firmware& fw = current();
    firmware::state& s = fw.inner();
    if (std::optional<EFI_STATUS> answer = fw.enter("FreePool")) {
        // As in free_pages, the refused block is noted and stays in the pool; a pointer that is no
        // block leaves no note.
        auto found = s.pool.find(std::uintptr_t(buffer));
        if (found != s.pool.end()) {
            s.refused.pool[found->first] = {found->second.bytes, found->second.type};
        }
        return *answer;
    }
    if (!s.free_pool(buffer)) {
        s.violation("FreePool of " + hex(std::uintptr_t(buffer)) + ", which is no pool block");
        return EFI_INVALID_PARAMETER;
    }
    return EFI_SUCCESS;
}

}  // namespace

// Merges neighbours that touch and agree in type, attribute and allocated flag. After a merge the
// iterator stays put, so that a run of three or more collapses into one. The borders between
// single allocations are lost, so FreePages may release part of one or several at once.
void firmware::state::normalise_map()
{
    auto it = map.begin();
    while (it != map.end()) {
        auto next = std::next(it);
        if (next == map.end()) {
            break;
        }
        if (end_of(it->first, it->second) == next->first && it->second.type == next->second.type &&
            it->second.attribute == next->second.attribute &&
            it->second.allocated == next->second.allocated) {
            it->second.pages += next->second.pages;
            map.erase(next);
        } else {
            it = next;
        }
    }
}

// Looking at one span is enough, since normalise_map has joined free neighbours of equal
// attribute. The last comparison refuses zero pages and an end that wraps.
bool firmware::state::in_free_memory(UINT64 start, UINT64 pages) const
{
    auto it = map.upper_bound(start);
    if (it == map.begin()) {
        return false;
    }
    --it;
    const span& s = it->second;
    return s.type == EfiConventionalMemory && !s.allocated &&
           start + pages * EFI_PAGE_SIZE <= end_of(it->first, s) &&
           start + pages * EFI_PAGE_SIZE > start;
}

// The run must lie within one free span, which in_free_memory or highest_fit has established.
// Taking 4 pages at 0x40004000 from 16 free pages at 0x40000000 leaves 4 free pages below and 8
// free pages from 0x40008000.
void firmware::state::carve(UINT64 start, UINT64 pages, EFI_MEMORY_TYPE type)
{
    auto it = std::prev(map.upper_bound(start));
    UINT64 from = it->first;
    span whole = it->second;
    UINT64 end = start + pages * EFI_PAGE_SIZE;
    UINT64 whole_end = end_of(from, whole);
    map.erase(it);
    if (from < start) {
        map[from] = {(start - from) / EFI_PAGE_SIZE, whole.type, whole.attribute, false};
    }
    map[start] = {pages, type, whole.attribute, true};
    if (end < whole_end) {
        map[end] = {(whole_end - end) / EFI_PAGE_SIZE, whole.type, whole.attribute, false};
    }
    normalise_map();
    ++map_key;
}

std::optional<UINT64> firmware::state::highest_fit(UINT64 pages, UINT64 last_byte) const
{
    UINT64 length = pages * EFI_PAGE_SIZE;
    // Walks from the highest span down and takes the top end of the first that fits.
    for (auto it = map.rbegin(); it != map.rend(); ++it) {
        const span& s = it->second;
        if (s.type != EfiConventionalMemory || s.allocated) {
            continue;
        }
        UINT64 top = end_of(it->first, s);
        // The limit is inclusive and rounded down to a page: 0x40002fff allows an end of
        // 0x40003000, but 0x40002ffe only 0x40002000. All ones is left out because adding 1 would
        // wrap to 0.
        if (last_byte != ~UINT64(0) && top > last_byte + 1) {
            top = (last_byte + 1) & ~(EFI_PAGE_SIZE - 1);
        }
        if (top >= it->first + length && top > it->first) {
            return top - length;
        }
    }
    return std::nullopt;
}

// The run may cross spans of different types, as long as they are allocated and adjoin without a
// gap. Zero pages and a wrapping end are refused first.
bool firmware::state::allocated_run(UINT64 start, UINT64 pages) const
{
    UINT64 end = start + pages * EFI_PAGE_SIZE;
    if (end <= start) {
        return false;
    }
    auto it = map.upper_bound(start);
    if (it == map.begin()) {
        return false;
    }
    --it;
    UINT64 covered = start;
    for (; it != map.end() && covered < end; ++it) {
        // If start lies behind the end of the first span, covered falls back to that end, and the
        // next span, which begins above start, fails here as a gap.
        if (it->first > covered || !it->second.allocated) {
            return false;
        }
        covered = end_of(it->first, it->second);
    }
    return covered >= end;
}

// The caller must have checked the run with allocated_run. Releasing 2 pages at 0x40002000 from 8
// allocated at 0x40000000 splits them into 2, 2 and 4 and frees the middle part.
void firmware::state::release(UINT64 start, UINT64 pages)
{
    UINT64 end = start + pages * EFI_PAGE_SIZE;
    // Split the spans at both ends, then hand back everything between.
    for (UINT64 cut : {start, end}) {
        auto it = map.upper_bound(cut);
        if (it == map.begin()) {
            continue;
        }
        --it;
        UINT64 from = it->first;
        UINT64 to = end_of(from, it->second);
        // A cut on the border of a span needs no split.
        if (from < cut && cut < to) {
            span tail = it->second;
            it->second.pages = (cut - from) / EFI_PAGE_SIZE;
            tail.pages = (to - cut) / EFI_PAGE_SIZE;
            map[cut] = tail;
        }
    }
    // After the first cut a span begins exactly at start, so find() succeeds. The attribute is
    // untouched, which lets normalise_map join the pages to the free span they were carved from.
    for (auto it = map.find(start); it != map.end() && it->first < end; ++it) {
        it->second.type = EfiConventionalMemory;
        it->second.allocated = false;
    }
    normalise_map();
    ++map_key;
}

void* firmware::state::allocate_pool(EFI_MEMORY_TYPE type, UINTN bytes)
{
    auto storage = std::make_unique<std::uint8_t[]>(bytes + pool_guard_bytes);
    std::memset(storage.get(), setup.poison, bytes);
    std::memset(storage.get() + bytes, pool_guard_byte, pool_guard_bytes);
    // Taken before the storage moves into the map; the move hands over ownership without moving
    // the bytes.
    void* address = storage.get();
    pool[std::uintptr_t(address)] = {bytes, type, std::move(storage)};
    if (setup.pool_changes_map) {
        ++map_key;
    }
    return address;
}

bool firmware::state::free_pool(void* buffer)
{
    auto found = pool.find(std::uintptr_t(buffer));
    if (found == pool.end()) {
        return false;
    }
    // The guard has to be checked before the erase below destroys the storage. An overrun is
    // recorded, yet the block is released and the call succeeds.
    if (std::optional<std::string> overrun = pool_overrun(found->first, found->second)) {
        violation(*overrun);
    }
    pool.erase(found);
    if (setup.pool_changes_map) {
        ++map_key;
    }
    return true;
}

std::optional<std::string> firmware::state::pool_overrun(std::uintptr_t address,
                                                         const pool_block& block) const
{
    // The guard begins right behind the requested bytes: for a block of 100 bytes, storage[100] is
    // the first one checked.
    for (std::size_t i = 0; i < pool_guard_bytes; ++i) {
        if (block.storage[block.bytes + i] != pool_guard_byte) {
            return "a write past the pool block of " + std::to_string(block.bytes) +
                   " bytes at " + hex(address);
        }
    }
    return std::nullopt;
}

void install_memory_services(EFI_BOOT_SERVICES& boot)
{
    boot.AllocatePages = allocate_pages;
    boot.FreePages = free_pages;
    boot.GetMemoryMap = get_memory_map;
    boot.AllocatePool = allocate_pool;
    boot.FreePool = free_pool;
}

}  // namespace simfw
