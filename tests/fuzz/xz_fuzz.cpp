// Differential fuzzing of the XZ decoder against liblzma.
//
// The first byte chooses how the rest is used:
//   even: the rest is the input, as the image would hand it over;
//   odd:  the second byte chooses the filters, the check and the dictionary,
//         and the rest is LZMA2 data, which the target wraps in a valid
//         container (CRCs, index and footer from liblzma's own decode of the
//         data), so that mutations reach the LZMA2 and LZMA decoders
//         instead of failing a CRC.
// Both decoders get the same buffers. Where the decoder accepts, liblzma must
// accept with the same bytes and positions; where it refuses, liblzma must
// refuse too, except for a check or filter chain it does not support. An
// accepted stream must also decode with no byte of room to spare, and fail
// with XZ_BUF_ERROR with one byte of input or output fewer.
#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/xz/xz.h"

extern "C" void* work_area_alloc(std::int32_t size)
{
    return size < 0 ? nullptr : std::malloc(static_cast<std::size_t>(size));
}

extern "C" void work_area_free(void* block)
{
    std::free(block);
}

namespace {

constexpr std::size_t output_room = 1 << 20;
constexpr std::uint64_t reference_memlimit = 96u << 20;

struct result {
    int ret;
    std::size_t in_pos;
    std::size_t out_pos;
};

void fail(const char* what, int mine, int reference)
{
    std::fprintf(stderr, "xz_fuzz: %s (decoder %d, liblzma %d)\n", what, mine, reference);
    std::abort();
}

result run_decoder(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
                   std::size_t out_size)
{
    xz_dec* decoder = xz_dec_init(XZ_SINGLE, 0);
    if (decoder == nullptr) {
        std::abort();
    }
    xz_buf buffer{in, 0, in_size, out, 0, out_size};
    xz_ret ret = xz_dec_run(decoder, &buffer);
    xz_dec_end(decoder);
    return {ret, buffer.in_pos, buffer.out_pos};
}

result run_reference(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
                     std::size_t out_size)
{
    std::uint64_t memlimit = reference_memlimit;
    std::size_t in_pos = 0;
    std::size_t out_pos = 0;
    lzma_ret ret = lzma_stream_buffer_decode(&memlimit, 0, nullptr, in, &in_pos, in_size, out,
                                             &out_pos, out_size);
    return {ret, in_pos, out_pos};
}

bool supported_chain(const lzma_filter* filters)
{
    if (filters[0].id == LZMA_FILTER_LZMA2) {
        return filters[1].id == LZMA_VLI_UNKNOWN;
    }
    return filters[0].id == LZMA_FILTER_ARM && filters[0].options == nullptr &&
           filters[1].id == LZMA_FILTER_LZMA2 && filters[2].id == LZMA_VLI_UNKNOWN;
}

// Whether a stream that liblzma decoded uses a check or a filter chain that
// the decoder refuses by design.
bool uses_unsupported_option(const std::uint8_t* in, std::size_t stream_size)
{
    if ((in[7] & 0x0F) > LZMA_CHECK_CRC32) {
        return true;
    }
    lzma_stream_flags footer;
    if (lzma_stream_footer_decode(&footer, in + stream_size - LZMA_STREAM_HEADER_SIZE) != LZMA_OK) {
        std::abort();
    }
    lzma_index* index = nullptr;
    std::uint64_t memlimit = UINT64_MAX;
    std::size_t pos = stream_size - LZMA_STREAM_HEADER_SIZE - footer.backward_size;
    if (lzma_index_buffer_decode(&index, &memlimit, nullptr, in, &pos, stream_size) != LZMA_OK) {
        std::abort();
    }
    bool unsupported = false;
    lzma_index_iter iter;
    lzma_index_iter_init(&iter, index);
    while (!unsupported && !lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
        const std::uint8_t* header = in + iter.block.compressed_file_offset;
        lzma_filter filters[LZMA_FILTERS_MAX + 1];
        lzma_block block{};
        block.version = 1;
        block.check = static_cast<lzma_check>(in[7] & 0x0F);
        block.header_size = lzma_block_header_size_decode(header[0]);
        block.filters = filters;
        if (lzma_block_header_decode(&block, nullptr, header) != LZMA_OK) {
            std::abort();
        }
        unsupported = !supported_chain(filters);
        for (int i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) {
            std::free(filters[i].options);
        }
    }
    lzma_index_end(index, nullptr);
    return unsupported;
}

// `sound`: the container was made around data that liblzma decoded, so
// liblzma must accept it.
void compare(const std::uint8_t* in, std::size_t in_size, bool sound)
{
    static std::uint8_t* mine_out = static_cast<std::uint8_t*>(std::malloc(output_room));
    static std::uint8_t* reference_out = static_cast<std::uint8_t*>(std::malloc(output_room));

    result mine = run_decoder(in, in_size, mine_out, output_room);
    result reference = run_reference(in, in_size, reference_out, output_room);
    if (reference.ret == LZMA_MEMLIMIT_ERROR || reference.ret == LZMA_MEM_ERROR) {
        return;
    }
    if (sound && reference.ret != LZMA_OK) {
        fail("liblzma refuses a container made from its own decode", mine.ret, reference.ret);
    }
    // liblzma looks at the magic bytes only once it has the whole header.
    if (in_size >= LZMA_STREAM_HEADER_SIZE &&
        (mine.ret == XZ_FORMAT_ERROR) != (reference.ret == LZMA_FORMAT_ERROR)) {
        fail("one calls it not .xz, the other does not", mine.ret, reference.ret);
    }
    if (mine.ret != XZ_STREAM_END) {
        if (reference.ret == LZMA_OK &&
            !(mine.ret == XZ_OPTIONS_ERROR && uses_unsupported_option(in, reference.in_pos))) {
            fail("refused a stream that liblzma decodes", mine.ret, reference.ret);
        }
        return;
    }
    if (reference.ret != LZMA_OK) {
        fail("accepted a stream that liblzma refuses", mine.ret, reference.ret);
    }
    if (mine.in_pos != reference.in_pos || mine.out_pos != reference.out_pos ||
        std::memcmp(mine_out, reference_out, mine.out_pos) != 0) {
        fail("decoded differently", mine.ret, reference.ret);
    }

    // Exactly the room needed, and one byte fewer, of input and of output;
    // heap copies of exact size, so that AddressSanitizer sees any byte past.
    std::vector<std::uint8_t> exact_in(in, in + mine.in_pos);
    std::uint8_t* exact_out = static_cast<std::uint8_t*>(std::malloc(mine.out_pos + 1));
    result again = run_decoder(exact_in.data(), exact_in.size(), exact_out, mine.out_pos);
    if (again.ret != XZ_STREAM_END || again.out_pos != mine.out_pos ||
        std::memcmp(exact_out, mine_out, mine.out_pos) != 0) {
        fail("exact buffers decode differently", again.ret, reference.ret);
    }
    if (mine.out_pos != 0 &&
        run_decoder(exact_in.data(), exact_in.size(), exact_out, mine.out_pos - 1).ret !=
            XZ_BUF_ERROR) {
        fail("one byte of output short is not XZ_BUF_ERROR", again.ret, reference.ret);
    }
    std::free(exact_out);
    exact_in.pop_back();
    std::vector<std::uint8_t> short_in(exact_in);
    if (run_decoder(short_in.data(), short_in.size(), mine_out, output_room).ret != XZ_BUF_ERROR) {
        fail("one byte of input short is not XZ_BUF_ERROR", again.ret, reference.ret);
    }
}

void append(std::vector<std::uint8_t>& v, const std::uint8_t* p, std::size_t n)
{
    v.insert(v.end(), p, p + n);
}

// LZMA2 data in a container of one block; the sizes and the check come from
// liblzma's raw decode of the data when it succeeds.
void compare_wrapped(std::uint8_t selector, const std::uint8_t* data, std::size_t size)
{
    static std::uint8_t* raw_out = static_cast<std::uint8_t*>(std::malloc(output_room));

    bool arm = (selector & 1) != 0;
    lzma_check check = (selector & 2) != 0 ? LZMA_CHECK_CRC32 : LZMA_CHECK_NONE;
    std::uint32_t dict_byte = (selector >> 2) % 41;
    lzma_options_lzma lzma2{};
    lzma2.dict_size = dict_byte == 40 ? UINT32_MAX : (2u | (dict_byte & 1u)) << (dict_byte / 2 + 11);
    if (lzma2.dict_size > (64u << 20)) {
        return;
    }
    lzma_filter filters[3];
    int n = 0;
    if (arm) {
        filters[n++] = {LZMA_FILTER_ARM, nullptr};
    }
    filters[n++] = {LZMA_FILTER_LZMA2, &lzma2};
    filters[n] = {LZMA_VLI_UNKNOWN, nullptr};

    std::size_t used = 0;
    std::size_t unpacked = 0;
    bool valid = lzma_raw_buffer_decode(filters, nullptr, data, &used, size, raw_out, &unpacked,
                                        output_room) == LZMA_OK;
    if (!valid) {
        used = size;
        unpacked = 0;
    }

    lzma_stream_flags flags{};
    flags.version = 0;
    flags.check = check;
    std::vector<std::uint8_t> stream(LZMA_STREAM_HEADER_SIZE);
    if (lzma_stream_header_encode(&flags, stream.data()) != LZMA_OK) {
        std::abort();
    }
    lzma_block block{};
    block.version = 0;
    block.check = check;
    block.compressed_size = LZMA_VLI_UNKNOWN;
    block.uncompressed_size = LZMA_VLI_UNKNOWN;
    block.filters = filters;
    if (lzma_block_header_size(&block) != LZMA_OK) {
        std::abort();
    }
    std::uint8_t header[LZMA_BLOCK_HEADER_SIZE_MAX];
    if (lzma_block_header_encode(&block, header) != LZMA_OK) {
        std::abort();
    }
    append(stream, header, block.header_size);
    append(stream, data, used);
    stream.resize(stream.size() + ((0u - used) & 3), 0);
    if (check == LZMA_CHECK_CRC32) {
        std::uint32_t crc = lzma_crc32(raw_out, unpacked, 0);
        std::uint8_t bytes[4] = {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
                                 static_cast<std::uint8_t>(crc >> 16),
                                 static_cast<std::uint8_t>(crc >> 24)};
        append(stream, bytes, 4);
    }
    lzma_index* index = lzma_index_init(nullptr);
    std::uint64_t unpadded = block.header_size + used + lzma_check_size(check);
    if (index == nullptr || lzma_index_append(index, nullptr, unpadded, unpacked) != LZMA_OK) {
        std::abort();
    }
    std::size_t index_start = stream.size();
    stream.resize(index_start + lzma_index_size(index));
    std::size_t index_pos = index_start;
    if (lzma_index_buffer_encode(index, stream.data(), &index_pos, stream.size()) != LZMA_OK) {
        std::abort();
    }
    flags.backward_size = lzma_index_size(index);
    lzma_index_end(index, nullptr);
    std::size_t footer = stream.size();
    stream.resize(footer + LZMA_STREAM_HEADER_SIZE);
    if (lzma_stream_footer_encode(&flags, stream.data() + footer) != LZMA_OK) {
        std::abort();
    }

    compare(stream.data(), stream.size(), valid);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    xz_crc32_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    if ((data[0] & 1) == 0) {
        compare(data + 1, size - 1, false);
    } else if (size >= 2) {
        compare_wrapped(data[1], data + 2, size - 2);
    }
    return 0;
}
