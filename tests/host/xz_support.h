// What the XZ decoder's host tests share: buffers that end at an
// inaccessible page, the fixture manifest, runs of the decoder and of
// liblzma, and streams put together from LZMA2 data.
#pragma once

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "lib/xz/xz.h"

namespace xz_test {

using bytes = std::vector<std::uint8_t>;

bytes read_file(const std::string& path);

// A buffer whose last byte lies directly below a page that faults on any
// access, so that one byte read or written past the end stops the test.
struct guarded_buffer {
    explicit guarded_buffer(std::size_t size);
    guarded_buffer(const guarded_buffer&) = delete;
    guarded_buffer& operator=(const guarded_buffer&) = delete;
    ~guarded_buffer();

    std::uint8_t* data;
    std::size_t size;
    void* mapping;
    std::size_t mapping_size;
};

struct fixture {
    std::string name;
    std::string stream_file;
    std::string data_file;
    std::size_t stream_size;  // without the bytes that follow the stream
    std::string expected;     // "end", "options" or "format"
};

// gtest shows a fixture by its name, not by the bytes of the record.
void PrintTo(const fixture& f, std::ostream* out);

std::string fixture_path(const std::string& file);
std::vector<fixture> load_manifest();

struct decoded {
    int ret;
    std::size_t in_pos;
    std::size_t out_pos;
    bytes out;  // the bytes up to out_pos
};

// The decoder over `in` in a guarded buffer of exactly its size, writing
// to a guarded buffer of `out_size` bytes.
decoded decode(const bytes& in, std::size_t out_size);
// liblzma's single-call stream decoder over the same.
decoded reference_decode(const bytes& in, std::size_t out_size);

// Raw LZMA2 data of `data`, from liblzma's encoder.
struct lzma2_options {
    std::uint32_t lc = 3;
    std::uint32_t lp = 0;
    std::uint32_t pb = 2;
    std::uint32_t dict_size = 1 << 20;
    const bytes* preset_dict = nullptr;
};
bytes lzma2_encode(const bytes& data, const lzma2_options& options);

// One block of a stream: its LZMA2 data and what it decodes to.
struct block_plan {
    bytes lzma2;
    bytes data;
    bool arm = false;
    std::uint32_t dict_size = 1 << 20;
    bool store_sizes = false;
};
bytes make_stream(const std::vector<block_plan>& blocks, lzma_check check);

// Where the parts of a stream lie, from liblzma's reading of its index.
struct block_layout {
    std::size_t header;       // offset of the block header
    std::size_t header_size;
    std::size_t data;         // offset of the compressed data
    std::size_t padding;      // offset of the block padding
    std::size_t check;        // offset of the check
    std::size_t end;          // offset after the check
};
struct stream_layout {
    std::vector<block_layout> blocks;
    std::size_t index;
    std::size_t footer;
    std::size_t end;
};
stream_layout layout_of(const bytes& stream);

void put_le32(std::uint8_t* p, std::uint32_t value);
std::uint32_t get_le32(const std::uint8_t* p);
// Recomputes the CRC32 fields after a test has changed what they cover.
void fix_block_header_crc(bytes& stream, const block_layout& block);
void fix_index_crc(bytes& stream, const stream_layout& layout);
void fix_footer_crc(bytes& stream, const stream_layout& layout);
// Replaces the index with one of the given records and fixes the footer.
struct index_record {
    std::uint64_t unpadded;
    std::uint64_t uncompressed;
};
std::vector<index_record> index_records(const bytes& stream);
bytes with_index(const bytes& stream, const std::vector<index_record>& records);

}  // namespace xz_test
