// The bump allocator over the work area above the stack, through which the
// XZ decoder gets all of its memory.
#pragma once

#include <cstdint>

extern "C" {

extern std::uintptr_t work_area_start;
extern std::uintptr_t work_area_end;        // 0 bounds nothing
extern std::uintptr_t work_area_next;       // 0: nothing placed yet
extern std::int32_t work_area_live_count;

// A 4-byte-aligned block of `size` bytes, or nullptr.
void* work_area_alloc(std::int32_t size);

// The address is not used: memory comes back only when every block handed
// out has been released.
void work_area_free(void* block);
}
