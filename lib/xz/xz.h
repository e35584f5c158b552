// The XZ decoder's interface: single-call decoding of .xz streams with the
// LZMA2 filter, alone or behind the ARM BCJ filter, and the checks none and
// CRC32.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum xz_mode {
    XZ_SINGLE = 0,  // the whole input and the whole output in one call
};

enum xz_ret {
    XZ_OK = 0,
    XZ_STREAM_END = 1,
    XZ_UNSUPPORTED_CHECK = 2,
    XZ_MEM_ERROR = 3,
    XZ_MEMLIMIT_ERROR = 4,
    XZ_FORMAT_ERROR = 5,
    XZ_OPTIONS_ERROR = 6,
    XZ_DATA_ERROR = 7,
    XZ_BUF_ERROR = 8,
};

struct xz_buf {
    const std::uint8_t* in;
    std::size_t in_pos;
    std::size_t in_size;
    std::uint8_t* out;
    std::size_t out_pos;
    std::size_t out_size;
};

struct xz_dec;

// The CRC-32 table (reflected polynomial 0xEDB88320) that the decoder reads.
extern std::uint32_t xz_crc32_table[256];
void xz_crc32_init();

// Takes three blocks (decoder, BCJ and LZMA2 state, in that order) through
// work_area_alloc; nullptr when one is refused, after giving back the rest.
xz_dec* xz_dec_init(xz_mode mode, std::uint32_t dict_max);
xz_ret xz_dec_run(xz_dec* decoder, xz_buf* buffer);
void xz_dec_end(xz_dec* decoder);

// The memory hooks, provided by the program that links the decoder (the
// image's work-area allocator, or a test's).
void* work_area_alloc(std::int32_t size);
void work_area_free(void* block);
}
