// The unpack driver.
#pragma once

#include <cstdint>

extern "C" {

// The XZ stream and the size word behind it, placed by the image builder.
extern const std::uint8_t payload_start[];
extern const std::uint8_t payload_end[];
// The unpacked size, little-endian, at whatever alignment the stream's end
// gives. Hidden, so that it is reached PC-relatively, without a GOT slot.
[[gnu::visibility("hidden")]] extern const std::uint8_t payload_size_word[4];

// Unpacks the payload to `kernel` with the decoder's memory from
// [work_start, work_end). Returns only when the whole kernel is unpacked.
void unpack_payload(std::uintptr_t kernel, std::uintptr_t work_start, std::uintptr_t work_end);
}
