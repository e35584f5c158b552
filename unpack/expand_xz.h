// The wrapper around the XZ decoder in single-call mode.
#pragma once

#include <cstdint>

extern "C" {

using unpack_error_callback = void (*)(const char* message);

// Decodes the XZ stream at `input` (at most `input_size` bytes are read) to
// `output`, writing at most `output_size` bytes. Returns 0 when the stream
// was decoded to its end, -1 when it was not and `error` returned.
std::int32_t expand_xz_stream(const std::uint8_t* input, std::uint32_t input_size,
                              std::uint8_t* output, std::uint32_t output_size,
                              unpack_error_callback error);

// The message for a decoder result; nullptr for XZ_STREAM_END.
const char* xz_result_message(int result);
}
