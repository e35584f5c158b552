#include "unpack/work_area.h"

extern "C" {

std::uintptr_t work_area_start;
std::uintptr_t work_area_end;
std::uintptr_t work_area_next;
std::int32_t work_area_live_count;

void* work_area_alloc(std::int32_t size)
{
    if (size < 0) {
        return nullptr;
    }
    std::uintptr_t base = work_area_next != 0 ? work_area_next : work_area_start;
    std::uintptr_t block = (base + 3) & ~std::uintptr_t{3};
    std::uintptr_t length = static_cast<std::uintptr_t>(size);
    // The pointer moves even for a refused request, so that every later
    // request is refused too until all blocks have come back.
    work_area_next = block + length;
    // A block may not end at the area's end, and an end of 0 makes the
    // limit the top of the address space. Tested as a distance so that a
    // block that would wrap past the top is refused too.
    std::uintptr_t limit = work_area_end - 1;
    if (block > limit || length > limit - block) {
        return nullptr;
    }
    ++work_area_live_count;
    return reinterpret_cast<void*>(block);
}

void work_area_free(void*)
{
    if (--work_area_live_count == 0) {
        work_area_next = work_area_start;
    }
}
}
