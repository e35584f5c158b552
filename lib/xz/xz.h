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
// work_area_alloc; nullptr when one is refused, after giving back the rest,
// or for a mode other than XZ_SINGLE. dict_max has no use in that mode.
xz_dec* xz_dec_init(xz_mode mode, std::uint32_t dict_max);

// Decodes one whole stream from in[in_pos] to out[out_pos], in one call
// (xz_crc32_init must have run). XZ_STREAM_END: in_pos is just past the
// stream, whatever follows it unread, and out_pos past its last byte. Any
// other result leaves both positions as they were, though bytes may have
// been written to the output: XZ_FORMAT_ERROR for input that does not begin
// like a stream, XZ_OPTIONS_ERROR for a check other than none and CRC32 or a
// filter chain other than LZMA2 or ARM + LZMA2, XZ_DATA_ERROR for damage,
// XZ_BUF_ERROR when the input ends inside the stream or the output would
// pass out_size. No byte before in_pos or out_pos, or from in_size or
// out_size on, is touched; an out_size beyond the top of the address space
// ends there.
xz_ret xz_dec_run(xz_dec* decoder, xz_buf* buffer);

// Gives the three blocks back through work_area_free.
void xz_dec_end(xz_dec* decoder);

// The memory hooks, provided by the program that links the decoder (the
// image's work-area allocator, or a test's).
void* work_area_alloc(std::int32_t size);
void work_area_free(void* block);
}
