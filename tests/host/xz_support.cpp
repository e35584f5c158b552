/*
 * Runs the XZ decoder under test on buffers that end at an inaccessible page, and uses liblzma
 * both as the reference to compare with and as the source of streams. Test streams are assembled
 * from separately encoded LZMA2 data, then headers, padding, checks, index and footer, so that
 * each part can be chosen or damaged alone. Layouts are found by reading a finished stream
 * backward from its footer to its index. After a test edits a header, index or footer, the
 * matching CRC helper has to run, or a decoder stops at the checksum instead of the edited field.
 * Most failures of setup are thrown as exceptions.
 */
#include "tests/host/xz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace xz_test {

bytes read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    return bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Places n bytes so that the last one lies directly before a page without access. With 4096-byte
// pages and n = 5000, two pages are usable and data begins 3192 bytes into them. The start
// therefore has no particular alignment. For n = 0 data points at the inaccessible page itself, so
// even one access faults.
guarded_buffer::guarded_buffer(std::size_t n)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t pages = (n + page - 1) / page;
    mapping_size = (pages + 1) * page;
    mapping = mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (mapping == MAP_FAILED) {
        throw std::runtime_error("mmap failed");
    }
    auto* base = static_cast<std::uint8_t*>(mapping);
    if (mprotect(base + pages * page, page, PROT_NONE) != 0) {
        throw std::runtime_error("mprotect failed");
    }
    data = base + pages * page - n;
    size = n;
}

guarded_buffer::~guarded_buffer()
{
    // Unmaps the guard page along with the data, so pointers into the buffer end here.
    munmap(mapping, mapping_size);
}

std::string fixture_path(const std::string& file)
{
    return std::string(XZ_FIXTURES) + "/" + file;
}

// GoogleTest finds this by argument type and prints the name of a fixture instead of its bytes.
void PrintTo(const fixture& f, std::ostream* out)
{
    *out << f.name;
}

// Reads one fixture per line from tab-separated columns in this order: name, stream file, data
// file, stream size, expected result. A line without a number in the size column makes the
// conversion throw.
std::vector<fixture> load_manifest()
{
    std::vector<fixture> fixtures;
    std::ifstream manifest(fixture_path("manifest.tsv"));
    std::string line;
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        fixture f;
        std::string size;
        std::getline(fields, f.name, '\t');
        std::getline(fields, f.stream_file, '\t');
        std::getline(fields, f.data_file, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, f.expected, '\t');
        f.stream_size = std::stoul(size);
        fixtures.push_back(f);
    }
    return fixtures;
}

// Decodes in a single call with buffers of exactly the given sizes, so reading past the input or
// writing past the output faults at once. The output size is thus part of the test, not just an
// upper bound.
decoded decode(const bytes& in, std::size_t out_size)
{
    guarded_buffer input(in.size());
    if (!in.empty()) {
        std::memcpy(input.data, in.data(), in.size());
    }
    guarded_buffer output(out_size);
    decoded result{};
    xz_dec* decoder = xz_dec_init(XZ_SINGLE, 0);
    if (decoder == nullptr) {
        ADD_FAILURE() << "xz_dec_init failed";
        // Differs from the decoder's own result codes, so a missing decoder cannot pass for a
        // decoding result.
        result.ret = -1;
        return result;
    }
    xz_buf buffer{input.data, 0, input.size, output.data, 0, output.size};
    result.ret = xz_dec_run(decoder, &buffer);
    xz_dec_end(decoder);
    result.in_pos = buffer.in_pos;
    result.out_pos = buffer.out_pos;
    // Only the bytes that the decoder claims to have written are kept, also when it failed.
    result.out.assign(output.data, output.data + buffer.out_pos);
    return result;
}

// Gives liblzma the same input and output limit as decode. Its result code belongs to liblzma,
// where success is LZMA_OK, so it cannot be compared by number with the one from decode. On
// failure liblzma leaves both positions at zero, and the output comes back empty.
decoded reference_decode(const bytes& in, std::size_t out_size)
{
    bytes out(out_size);
    std::uint64_t memlimit = UINT64_MAX;
    decoded result{};
    result.ret = lzma_stream_buffer_decode(&memlimit, 0, nullptr, in.data(), &result.in_pos,
                                           in.size(), out.data(), &result.out_pos, out.size());
    out.resize(result.out_pos);
    result.out = out;
    return result;
}

// Encodes to raw LZMA2 chunks without any container, the form that make_stream takes for a block.
bytes lzma2_encode(const bytes& data, const lzma2_options& options)
{
    lzma_options_lzma lzma2;
    if (lzma_lzma_preset(&lzma2, 6)) {
        throw std::runtime_error("no LZMA2 preset");
    }
    lzma2.lc = options.lc;
    lzma2.lp = options.lp;
    lzma2.pb = options.pb;
    lzma2.dict_size = options.dict_size;
    if (options.preset_dict != nullptr) {
        // The dictionary is only pointed to, so it has to outlive this call. A decoder needs the
        // same bytes to resolve matches that reach into it.
        lzma2.preset_dict = options.preset_dict->data();
        lzma2.preset_dict_size = static_cast<std::uint32_t>(options.preset_dict->size());
    }
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Incompressible data grows a little, so there is room for a sixteenth more and 1024 bytes:
    // 65,536 bytes of input get 70,656.
    bytes out(data.size() + data.size() / 16 + 1024);
    std::size_t size = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &size,
                               out.size()) != LZMA_OK) {
        throw std::runtime_error("LZMA2 encoding failed");
    }
    out.resize(size);
    return out;
}

void put_le32(std::uint8_t* p, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t get_le32(const std::uint8_t* p)
{
    return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

namespace {

void append(bytes& to, const std::uint8_t* p, std::size_t n)
{
    to.insert(to.end(), p, p + n);
}

// Appends an index with these records and a footer that points back to it. The records are not
// compared with the blocks already in the stream, which lets a test write an index that disagrees
// with them.
void append_index_and_footer(bytes& stream, const std::vector<index_record>& records,
                             lzma_check check)
{
    lzma_index* index = lzma_index_init(nullptr);
    for (const index_record& r : records) {
        if (lzma_index_append(index, nullptr, r.unpadded, r.uncompressed) != LZMA_OK) {
            throw std::runtime_error("lzma_index_append failed");
        }
    }
    std::size_t at = stream.size();
    stream.resize(at + lzma_index_size(index));
    if (lzma_index_buffer_encode(index, stream.data(), &at, stream.size()) != LZMA_OK) {
        throw std::runtime_error("lzma_index_buffer_encode failed");
    }
    lzma_stream_flags flags{};
    flags.check = check;
    // The footer stores the size of the index, which is how layout_of finds its start. It has to
    // be read before the index is freed.
    flags.backward_size = lzma_index_size(index);
    lzma_index_end(index, nullptr);
    std::uint8_t footer[LZMA_STREAM_HEADER_SIZE];
    if (lzma_stream_footer_encode(&flags, footer) != LZMA_OK) {
        throw std::runtime_error("lzma_stream_footer_encode failed");
    }
    append(stream, footer, sizeof footer);
}

}  // namespace

// Assembles a complete stream from prepared blocks. The compressed bytes and the plain data of a
// plan are not compared: the data supplies only the check and the sizes, so a block can be made
// that contradicts itself.
bytes make_stream(const std::vector<block_plan>& blocks, lzma_check check)
{
    lzma_stream_flags flags{};
    flags.check = check;
    bytes stream(LZMA_STREAM_HEADER_SIZE);
    if (lzma_stream_header_encode(&flags, stream.data()) != LZMA_OK) {
        throw std::runtime_error("lzma_stream_header_encode failed");
    }
    std::vector<index_record> records;
    for (const block_plan& plan : blocks) {
        lzma_options_lzma lzma2{};
        lzma2.dict_size = plan.dict_size;
        lzma_filter filters[3];
        int n = 0;
        if (plan.arm) {
            // The filter is only announced in the header here; the LZMA2 data must already hold
            // converted code. It has to come before LZMA2, which must be the last filter.
            filters[n++] = {LZMA_FILTER_ARM, nullptr};
        }
        filters[n++] = {LZMA_FILTER_LZMA2, &lzma2};
        filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
        lzma_block block{};
        block.check = check;
        block.filters = filters;
        // An unknown size leaves its field out of the block header, so both the long and the short
        // forms can be made.
        block.compressed_size = plan.store_sizes ? plan.lzma2.size() : LZMA_VLI_UNKNOWN;
        block.uncompressed_size = plan.store_sizes ? plan.data.size() : LZMA_VLI_UNKNOWN;
        std::uint8_t header[LZMA_BLOCK_HEADER_SIZE_MAX];
        // The size call fills in header_size, which the encoder needs, so the order matters.
        if (lzma_block_header_size(&block) != LZMA_OK ||
            lzma_block_header_encode(&block, header) != LZMA_OK) {
            throw std::runtime_error("block header encoding failed");
        }
        append(stream, header, block.header_size);
        append(stream, plan.lzma2.data(), plan.lzma2.size());
        // Pads the compressed data with zeros to a multiple of four: 5 bytes get 3, and 8 get
        // none. Block headers are already multiples of four.
        stream.resize(stream.size() + ((0u - plan.lzma2.size()) & 3), 0);
        std::size_t check_size = lzma_check_size(check);
        if (check == LZMA_CHECK_CRC32) {
            std::uint8_t crc[4];
            put_le32(crc, lzma_crc32(plan.data.data(), plan.data.size(), 0));
            append(stream, crc, 4);
        } else if (check != LZMA_CHECK_NONE) {
            throw std::runtime_error("make_stream makes no such check");
        }
        // The index records the size without padding. A 12-byte header, 5 bytes of data and a
        // 4-byte check give 21, though the block takes 24 bytes in the stream.
        records.push_back({block.header_size + plan.lzma2.size() + check_size, plan.data.size()});
    }
    append_index_and_footer(stream, records, check);
    return stream;
}

// Finds the parts of a stream from its end, so the footer and index must be intact and nothing may
// follow the footer. Take the layout before damaging those parts. The stream must hold at least
// the 12 bytes of a footer.
stream_layout layout_of(const bytes& stream)
{
    lzma_stream_flags footer;
    const std::uint8_t* end = stream.data() + stream.size();
    if (lzma_stream_footer_decode(&footer, end - LZMA_STREAM_HEADER_SIZE) != LZMA_OK) {
        throw std::runtime_error("no stream footer");
    }
    stream_layout layout{};
    layout.end = stream.size();
    layout.footer = stream.size() - LZMA_STREAM_HEADER_SIZE;
    layout.index = layout.footer - footer.backward_size;
    lzma_index* index = nullptr;
    std::uint64_t memlimit = UINT64_MAX;
    std::size_t pos = layout.index;
    if (lzma_index_buffer_decode(&index, &memlimit, nullptr, stream.data(), &pos,
                                 layout.footer) != LZMA_OK) {
        throw std::runtime_error("no index");
    }
    lzma_index_iter iter;
    lzma_index_iter_init(&iter, index);
    const std::size_t check_size = lzma_check_size(footer.check);
    // The iterator returns true when no block is left, hence the negation.
    while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
        block_layout b{};
        b.header = iter.block.compressed_file_offset;
        // The first byte of a block header holds its size in units of four, less one: 2 means 12
        // bytes.
        b.header_size = (stream[b.header] + 1u) * 4;
        b.data = b.header + b.header_size;
        b.end = b.header + iter.block.total_size;
        b.check = b.end - check_size;
        // The unpadded size counts the check but not the padding. For a block at 12 with a 12-byte
        // header, 5 data bytes and a 4-byte check, the padding begins at 12 + 21 - 4 = 29, the
        // check at 32, and the block ends at 36.
        b.padding = b.header + iter.block.unpadded_size - check_size;
        layout.blocks.push_back(b);
    }
    lzma_index_end(index, nullptr);
    return layout;
}

void fix_block_header_crc(bytes& stream, const block_layout& block)
{
    std::uint8_t* header = stream.data() + block.header;
    // The last four bytes of a block header are the CRC32 of everything before them, starting with
    // the size byte.
    put_le32(header + block.header_size - 4, lzma_crc32(header, block.header_size - 4, 0));
}

void fix_index_crc(bytes& stream, const stream_layout& layout)
{
    // The CRC32 closes the index, directly before the footer, and covers the index from its first
    // byte.
    std::size_t crc_at = layout.footer - 4;
    put_le32(stream.data() + crc_at, lzma_crc32(stream.data() + layout.index, crc_at - layout.index, 0));
}

void fix_footer_crc(bytes& stream, const stream_layout& layout)
{
    std::uint8_t* footer = stream.data() + layout.footer;
    // The footer begins with its CRC32, which covers the next six bytes, the backward size and the
    // stream flags, but not the two magic bytes at the end.
    put_le32(footer, lzma_crc32(footer + 4, 6, 0));
}

std::vector<index_record> index_records(const bytes& stream)
{
    stream_layout layout = layout_of(stream);
    std::vector<index_record> records;
    for (const block_layout& b : layout.blocks) {
        // Rebuilds the unpadded size from the layout: everything up to the padding, plus the
        // check. The zero is a placeholder until the loop below fills it in.
        records.push_back({b.padding - b.header + (b.end - b.check), 0});
    }
    // The uncompressed sizes come from the index itself.
    lzma_index* index = nullptr;
    std::uint64_t memlimit = UINT64_MAX;
    std::size_t pos = layout.index;
    if (lzma_index_buffer_decode(&index, &memlimit, nullptr, stream.data(), &pos,
                                 layout.footer) != LZMA_OK) {
        throw std::runtime_error("no index");
    }
    lzma_index_iter iter;
    lzma_index_iter_init(&iter, index);
    // Both passes follow the order of the blocks in the index, so the records and the iterator
    // stay in step.
    for (index_record& r : records) {
        if (lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
            throw std::runtime_error("index ends early");
        }
        r.uncompressed = iter.block.uncompressed_size;
    }
    lzma_index_end(index, nullptr);
    return records;
}

// Replaces the index and footer and keeps the header and blocks byte for byte. Starting from
// index_records and changing one value gives a stream that is wrong in just that value, with valid
// checksums.
bytes with_index(const bytes& stream, const std::vector<index_record>& records)
{
    stream_layout layout = layout_of(stream);
    bytes out(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(layout.index));
    // Byte 7 is the second of the stream flags, after the six magic bytes, and its low four bits
    // name the check. The new footer must repeat it to agree with the header.
    append_index_and_footer(out, records, static_cast<lzma_check>(stream[7] & 0x0F));
    return out;
}

}  // namespace xz_test
