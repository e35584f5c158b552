// The image's own string and memory routines: small, freestanding, and
// correct at every alignment without unaligned accesses, since parts of the
// image run with the MMU off, where an unaligned access faults.
#pragma once

#include <cstddef>

extern "C" {

void* memcpy(void* dest, const void* src, std::size_t n);
void* memmove(void* dest, const void* src, std::size_t n);
void* memset(void* dest, int c, std::size_t n);
int memcmp(const void* a, const void* b, std::size_t n);
void* memchr(const void* s, int c, std::size_t n);
std::size_t strlen(const char* s);
std::size_t strnlen(const char* s, std::size_t max);
// The comparisons return -1, 0 or 1, by unsigned byte order.
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, std::size_t n);
char* strstr(const char* haystack, const char* needle);
char* strrchr(const char* s, int c);
}
