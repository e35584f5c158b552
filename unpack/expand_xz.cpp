#include "unpack/expand_xz.h"

#include "lib/xz/xz.h"

extern "C" {

const char* xz_result_message(int result)
{
    switch (result) {
    case XZ_STREAM_END:
        return nullptr;
    case XZ_MEM_ERROR:
        return "XZ decompressor ran out of memory";
    case XZ_FORMAT_ERROR:
        return "Input is not in the XZ format (wrong magic bytes)";
    case XZ_OPTIONS_ERROR:
        return "Input was encoded with settings that are not supported by this XZ decoder";
    case XZ_DATA_ERROR:
    case XZ_BUF_ERROR:
        return "XZ-compressed data is corrupt";
    default:
        // XZ_OK, XZ_UNSUPPORTED_CHECK and XZ_MEMLIMIT_ERROR cannot come out
        // of a single call that has the whole stream.
        return "Bug in the XZ decompressor";
    }
}

std::int32_t expand_xz_stream(const std::uint8_t* input, std::uint32_t input_size,
                              std::uint8_t* output, std::uint32_t output_size,
                              unpack_error_callback error)
{
    xz_crc32_init();
    xz_dec* decoder = xz_dec_init(XZ_SINGLE, 0);
    if (decoder == nullptr) {
        error("XZ decompressor ran out of memory");
        return -1;
    }
    // Bounded, so that a damaged stream that claims more than the room it
    // is given is refused before it writes past it.
    xz_buf buffer{input, 0, input_size, output, 0, output_size};
    xz_ret result = xz_dec_run(decoder, &buffer);
    xz_dec_end(decoder);

    const char* message = xz_result_message(result);
    if (message == nullptr) {
        return 0;
    }
    error(message);
    return -1;
}
}
