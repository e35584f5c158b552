#include "lib/string/string.h"

#include <cstdint>

namespace {

// Word accesses into byte buffers: tell the compiler that they alias.
typedef std::uintptr_t __attribute__((may_alias)) word;

bool both_word_aligned(const void* a, const void* b)
{
    return ((reinterpret_cast<word>(a) | reinterpret_cast<word>(b)) & (sizeof(word) - 1)) == 0;
}

int sign_of_difference(unsigned char a, unsigned char b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

extern "C" {

void* memcpy(void* dest, const void* src, std::size_t n)
{
    auto* d = static_cast<unsigned char*>(dest);
    const auto* s = static_cast<const unsigned char*>(src);
    // Whole words only when both sides are aligned; bytes otherwise.
    if (both_word_aligned(d, s)) {
        for (; n >= sizeof(word); n -= sizeof(word), d += sizeof(word), s += sizeof(word)) {
            *reinterpret_cast<word*>(d) = *reinterpret_cast<const word*>(s);
        }
    }
    while (n-- != 0) {
        *d++ = *s++;
    }
    return dest;
}

void* memmove(void* dest, const void* src, std::size_t n)
{
    auto* d = static_cast<unsigned char*>(dest);
    const auto* s = static_cast<const unsigned char*>(src);
    if (d <= s || d >= s + n) {
        return memcpy(dest, src, n);
    }
    // Overlapping with the destination above: copy from the end down.
    d += n;
    s += n;
    while (n-- != 0) {
        *--d = *--s;
    }
    return dest;
}

void* memset(void* dest, int c, std::size_t n)
{
    auto* d = static_cast<unsigned char*>(dest);
    const auto byte = static_cast<unsigned char>(c);
    while (n != 0 && (reinterpret_cast<word>(d) & (sizeof(word) - 1)) != 0) {
        *d++ = byte;
        --n;
    }
    const word pattern = word{byte} * (~word{0} / 0xff);
    for (; n >= sizeof(word); n -= sizeof(word), d += sizeof(word)) {
        *reinterpret_cast<word*>(d) = pattern;
    }
    while (n-- != 0) {
        *d++ = byte;
    }
    return dest;
}

int memcmp(const void* a, const void* b, std::size_t n)
{
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (; n != 0; --n, ++x, ++y) {
        if (*x != *y) {
            return sign_of_difference(*x, *y);
        }
    }
    return 0;
}

void* memchr(const void* s, int c, std::size_t n)
{
    const auto* p = static_cast<const unsigned char*>(s);
    const auto byte = static_cast<unsigned char>(c);
    for (; n != 0; --n, ++p) {
        if (*p == byte) {
            return const_cast<unsigned char*>(p);
        }
    }
    return nullptr;
}

std::size_t strlen(const char* s)
{
    const char* p = s;
    while (*p != '\0') {
        ++p;
    }
    return static_cast<std::size_t>(p - s);
}

std::size_t strnlen(const char* s, std::size_t max)
{
    std::size_t n = 0;
    while (n < max && s[n] != '\0') {
        ++n;
    }
    return n;
}

int strcmp(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const auto x = static_cast<unsigned char>(*a);
        const auto y = static_cast<unsigned char>(*b);
        if (x != y) {
            return sign_of_difference(x, y);
        }
        if (x == '\0') {
            return 0;
        }
    }
}

int strncmp(const char* a, const char* b, std::size_t n)
{
    for (; n != 0; --n, ++a, ++b) {
        const auto x = static_cast<unsigned char>(*a);
        const auto y = static_cast<unsigned char>(*b);
        if (x != y) {
            return sign_of_difference(x, y);
        }
        if (x == '\0') {
            return 0;
        }
    }
    return 0;
}

char* strstr(const char* haystack, const char* needle)
{
    const std::size_t length = strlen(needle);
    for (; *haystack != '\0' || length == 0; ++haystack) {
        if (strncmp(haystack, needle, length) == 0) {
            return const_cast<char*>(haystack);
        }
    }
    return nullptr;
}

char* strrchr(const char* s, int c)
{
    const auto byte = static_cast<char>(c);
    const char* last = nullptr;
    for (;; ++s) {
        if (*s == byte) {
            last = s;
        }
        if (*s == '\0') {
            return const_cast<char*>(last);
        }
    }
}
}
