// The bounded formatter on arbitrary formats: never a byte stored at or past
// the size, the result always the length of the whole output, and what a
// small buffer holds is the whole output's beginning (up to a UTF-8
// sequence that would not fit whole).
//
// Input: one byte choosing the buffer size, then the format. Every argument
// is a pointer that reads as a byte string and as a UTF-16 string (or
// NULL), so any conversion the format asks for finds a valid argument.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "uefi/format.h"

namespace {

constexpr std::size_t format_limit = 48;  // at most 3 argument slots per byte: below 160

alignas(4) const char16_t wide_text[] = {u'A', 0xe9, 0x20ac, 0xd83d, 0xde00, 0xd800, u'Z', 0};

std::uint32_t run(char* buffer, std::uint32_t size, const char* format)
{
    const void* t = wide_text;
    const void* n = nullptr;
#define EIGHT t, t, t, n, t, t, t, t
#define SIXTY_FOUR EIGHT, EIGHT, EIGHT, EIGHT, EIGHT, EIGHT, EIGHT, EIGHT
    return format_string(buffer, size, format, SIXTY_FOUR, SIXTY_FOUR, SIXTY_FOUR);
#undef SIXTY_FOUR
#undef EIGHT
}

unsigned sequence_length(unsigned char lead)
{
    return lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    std::uint32_t buffer_size = data[0];
    std::size_t format_bytes = size - 1 < format_limit ? size - 1 : format_limit;
    std::vector<char> format(data + 1, data + 1 + format_bytes);
    format.push_back('\0');

    // The buffer is exactly buffer_size bytes, so a store past it is caught.
    char* small = buffer_size != 0 ? static_cast<char*>(std::malloc(buffer_size)) : nullptr;
    if (small != nullptr) {
        std::memset(small, 0xbe, buffer_size);
    }
    std::uint32_t length = run(small, buffer_size, format.data());

    if (length < (1u << 20)) {
        std::vector<char> whole(length + 1, '\x77');
        if (run(whole.data(), length + 1, format.data()) != length || whole[length] != '\0') {
            std::abort();
        }
        if (buffer_size != 0) {
            std::uint32_t end = length < buffer_size - 1 ? length : buffer_size - 1;
            if (small[end] != '\0') {
                std::abort();
            }
            for (std::uint32_t i = 0; i < end; ++i) {
                if (small[i] == whole[i]) {
                    continue;
                }
                // Only a UTF-8 sequence that would reach the last byte may be
                // missing: a NUL in its place, nothing stored after it.
                unsigned char lead = static_cast<unsigned char>(whole[i]);
                if (small[i] != '\0' || lead < 0xc0 || i + sequence_length(lead) < buffer_size) {
                    std::abort();
                }
                for (std::uint32_t j = i + 1; j < end; ++j) {
                    if (static_cast<unsigned char>(small[j]) != 0xbe) {
                        std::abort();
                    }
                }
                break;
            }
        }
    }
    std::free(small);
    return 0;
}
