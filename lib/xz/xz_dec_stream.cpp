// The .xz container in single-call mode: stream header, blocks with their
// headers, padding and checks, the index and the stream footer. The whole
// stream is in the input buffer, so headers are read where they lie.
#include "lib/xz/xz_private.h"

namespace {

using xz::check_crc32;
using xz::check_none;

constexpr std::uint8_t header_magic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr std::size_t stream_header_size = 12;
constexpr std::size_t stream_footer_size = 12;
constexpr std::size_t vli_bytes_max = 9;
constexpr std::uint64_t filter_arm = 0x07;
constexpr std::uint64_t filter_lzma2 = 0x21;
// A multiple of four, so that no branch instruction straddles two stretches.
constexpr std::size_t finish_stretch = 32 * 1024;

std::uint32_t read_le32(const std::uint8_t* p)
{
    return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// A variable-length integer: seven bits a byte, least significant first,
// at most nine bytes, and no byte of zero at the end of a longer one.
// XZ_BUF_ERROR when the input ends inside it.
xz_ret read_vli(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& value)
{
    value = 0;
    for (std::size_t i = 0; i < vli_bytes_max; ++i) {
        if (p == end) {
            return XZ_BUF_ERROR;
        }
        std::uint8_t byte = *p++;
        value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
        if ((byte & 0x80) == 0) {
            return byte == 0 && i != 0 ? XZ_DATA_ERROR : XZ_OK;
        }
    }
    return XZ_DATA_ERROR;
}

std::size_t write_vli(std::uint8_t* p, std::uint32_t value)
{
    std::size_t n = 0;
    while (value >= 0x80) {
        p[n++] = static_cast<std::uint8_t>(value | 0x80);
        value >>= 7;
    }
    p[n++] = static_cast<std::uint8_t>(value);
    return n;
}

// Adds a decoded block to what the index must agree with.
void note_block(xz_dec* s, std::uint32_t unpadded, std::uint32_t uncompressed)
{
    std::uint8_t record[10];
    std::size_t size = write_vli(record, unpadded);
    size += write_vli(record + size, uncompressed);
    s->record_crc = xz::crc32(record, size, s->record_crc);
    ++s->block_count;
    s->unpadded_total += unpadded;
    s->uncompressed_total += uncompressed;
}

xz_ret decode_stream_header(xz_dec* s, const std::uint8_t*& in, const std::uint8_t* in_end)
{
    std::size_t available = static_cast<std::size_t>(in_end - in);
    for (std::size_t i = 0; i < sizeof header_magic && i < available; ++i) {
        if (in[i] != header_magic[i]) {
            return XZ_FORMAT_ERROR;
        }
    }
    if (available < stream_header_size) {
        return XZ_BUF_ERROR;
    }
    if (xz::crc32(in + 6, 2, 0) != read_le32(in + 8)) {
        return XZ_DATA_ERROR;
    }
    // The first flag byte and the top half of the second are reserved.
    if (in[6] != 0 || (in[7] & 0xF0) != 0) {
        return XZ_OPTIONS_ERROR;
    }
    if (in[7] != check_none && in[7] != check_crc32) {
        return XZ_OPTIONS_ERROR;
    }
    s->check = in[7];
    in += stream_header_size;
    return XZ_OK;
}

// Header fields of a block that the decoding needs. A size of all ones
// stands for a size the header does not give.
struct block_header {
    std::size_t header_size;
    std::uint64_t compressed;
    std::uint64_t uncompressed;
    std::uint8_t dict_size_byte;
    bool arm;
};

constexpr std::uint64_t size_unknown = ~std::uint64_t{0};

// The header is checked by its CRC32 before anything in it is believed;
// after that, what is malformed or unknown counts as an unsupported option,
// since a later version of the format may give it a meaning.
xz_ret decode_block_header(const std::uint8_t* in, const std::uint8_t* in_end, block_header& h)
{
    h.header_size = (std::size_t{in[0]} + 1) * 4;
    if (h.header_size > static_cast<std::size_t>(in_end - in)) {
        return XZ_BUF_ERROR;
    }
    const std::uint8_t* end = in + h.header_size - 4;
    if (xz::crc32(in, h.header_size - 4, 0) != read_le32(end)) {
        return XZ_DATA_ERROR;
    }
    std::uint8_t flags = in[1];
    if ((flags & 0x3C) != 0) {
        return XZ_OPTIONS_ERROR;
    }
    const std::uint8_t* p = in + 2;
    h.compressed = size_unknown;
    h.uncompressed = size_unknown;
    if ((flags & 0x40) != 0) {
        if (read_vli(p, end, h.compressed) != XZ_OK || h.compressed == 0) {
            return XZ_DATA_ERROR;
        }
    }
    if ((flags & 0x80) != 0) {
        if (read_vli(p, end, h.uncompressed) != XZ_OK) {
            return XZ_DATA_ERROR;
        }
    }

    // LZMA2 alone, or the ARM converter without properties before it.
    std::size_t filters = (flags & 0x03) + 1u;
    if (filters > 2) {
        return XZ_OPTIONS_ERROR;
    }
    h.arm = false;
    for (std::size_t i = 0; i < filters; ++i) {
        std::uint64_t id;
        std::uint64_t props_size;
        if (read_vli(p, end, id) != XZ_OK || read_vli(p, end, props_size) != XZ_OK ||
            props_size > static_cast<std::uint64_t>(end - p)) {
            return XZ_DATA_ERROR;
        }
        bool last = i + 1 == filters;
        if (!last && id == filter_arm && props_size == 0) {
            h.arm = true;
        } else if (last && id == filter_lzma2 && props_size == 1) {
            // Dictionary sizes above 40 and the two top bits are undefined.
            if (*p > 40) {
                return XZ_OPTIONS_ERROR;
            }
            h.dict_size_byte = *p;
        } else {
            return XZ_OPTIONS_ERROR;
        }
        p += props_size;
    }
    for (; p != end; ++p) {
        if (*p != 0) {
            return XZ_OPTIONS_ERROR;
        }
    }
    return XZ_OK;
}

xz_ret decode_block(xz_dec* s, const std::uint8_t*& in, const std::uint8_t* in_end,
                    std::uint8_t*& out, std::uint8_t* out_end)
{
    block_header h;
    xz_ret ret = decode_block_header(in, in_end, h);
    if (ret != XZ_OK) {
        return ret;
    }
    const std::uint8_t* data = in + h.header_size;
    std::uint8_t* block_out = out;

    // Sizes that the header gives bound the data; running into such a
    // bound is damage, running into the buffers' ends is not.
    const std::uint8_t* data_end = in_end;
    xz_ret in_error = XZ_BUF_ERROR;
    if (h.compressed < static_cast<std::uint64_t>(in_end - data)) {
        data_end = data + h.compressed;
        in_error = XZ_DATA_ERROR;
    }
    std::uint8_t* block_out_end = out_end;
    xz_ret out_error = XZ_BUF_ERROR;
    if (h.uncompressed <= static_cast<std::uint64_t>(out_end - out)) {
        block_out_end = out + h.uncompressed;
        out_error = XZ_DATA_ERROR;
    }

    xz::lzma2_reset(s->lzma2, h.dict_size_byte);
    const std::uint8_t* p = data;
    ret = xz::lzma2_decode(s->lzma2, &p, data_end, in_error, &out, block_out_end, out_error);
    if (ret != XZ_OK) {
        return ret;
    }
    std::size_t compressed = static_cast<std::size_t>(p - data);
    std::size_t uncompressed = static_cast<std::size_t>(out - block_out);
    if ((h.compressed != size_unknown && h.compressed != compressed) ||
        (h.uncompressed != size_unknown && h.uncompressed != uncompressed)) {
        return XZ_DATA_ERROR;
    }

    // Zeros up to a multiple of four, then the check.
    std::size_t check_size = s->check == check_crc32 ? 4 : 0;
    std::size_t padding = (0u - compressed) & 3;
    if (padding + check_size > static_cast<std::size_t>(in_end - p)) {
        return XZ_BUF_ERROR;
    }
    for (std::size_t i = 0; i < padding; ++i) {
        if (*p++ != 0) {
            return XZ_DATA_ERROR;
        }
    }

    // The branch converter can only run once the whole block is out, since
    // LZMA2 matches copy the unconverted bytes. It and the CRC go over the
    // output in stretches that stay in the cache between the two.
    s->bcj->enabled = h.arm ? 1 : 0;
    s->bcj->position = 0;
    std::uint32_t crc = 0;
    for (std::size_t done = 0; done < uncompressed;) {
        std::size_t stretch = uncompressed - done < finish_stretch ? uncompressed - done : finish_stretch;
        if (s->bcj->enabled != 0) {
            xz::bcj_arm_decode(s->bcj, block_out + done, stretch);
        }
        if (check_size != 0) {
            crc = xz::crc32(block_out + done, stretch, crc);
        }
        done += stretch;
    }
    if (check_size != 0) {
        if (crc != read_le32(p)) {
            return XZ_DATA_ERROR;
        }
        p += check_size;
    }

    note_block(s, static_cast<std::uint32_t>(h.header_size + compressed + check_size),
               static_cast<std::uint32_t>(uncompressed));
    in = p;
    return XZ_OK;
}

// The index must list the blocks just decoded; on XZ_OK `index_size` is its
// size in bytes.
xz_ret decode_index(xz_dec* s, const std::uint8_t*& in, const std::uint8_t* in_end,
                    std::size_t& index_size)
{
    const std::uint8_t* start = in;
    const std::uint8_t* p = in + 1;  // the indicator byte, known to be zero
    std::uint64_t count;
    xz_ret ret = read_vli(p, in_end, count);
    if (ret != XZ_OK) {
        return ret;
    }
    if (count != s->block_count) {
        return XZ_DATA_ERROR;
    }
    // Valid records have the encoding note_block gave the blocks' sizes, so
    // equal sums and an equal CRC32 over the records stand for equal records.
    const std::uint8_t* records = p;
    std::uint64_t unpadded_total = 0;
    std::uint64_t uncompressed_total = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t unpadded;
        std::uint64_t uncompressed;
        ret = read_vli(p, in_end, unpadded);
        if (ret == XZ_OK) {
            ret = read_vli(p, in_end, uncompressed);
        }
        if (ret != XZ_OK) {
            return ret;
        }
        // Each is below 2^63, so the sums cannot wrap.
        unpadded_total += unpadded;
        uncompressed_total += uncompressed;
    }
    if (unpadded_total != s->unpadded_total || uncompressed_total != s->uncompressed_total ||
        xz::crc32(records, static_cast<std::size_t>(p - records), 0) != s->record_crc) {
        return XZ_DATA_ERROR;
    }
    while (((p - start) & 3) != 0) {
        if (p == in_end) {
            return XZ_BUF_ERROR;
        }
        if (*p++ != 0) {
            return XZ_DATA_ERROR;
        }
    }
    if (in_end - p < 4) {
        return XZ_BUF_ERROR;
    }
    if (xz::crc32(start, static_cast<std::size_t>(p - start), 0) != read_le32(p)) {
        return XZ_DATA_ERROR;
    }
    p += 4;
    index_size = static_cast<std::size_t>(p - start);
    in = p;
    return XZ_OK;
}

xz_ret decode_stream_footer(xz_dec* s, const std::uint8_t*& in, const std::uint8_t* in_end,
                            std::size_t index_size)
{
    if (static_cast<std::size_t>(in_end - in) < stream_footer_size) {
        return XZ_BUF_ERROR;
    }
    if (in[10] != 'Y' || in[11] != 'Z' || xz::crc32(in + 4, 6, 0) != read_le32(in)) {
        return XZ_DATA_ERROR;
    }
    // The backward size counts the index in words, less one.
    std::uint64_t backward = (std::uint64_t{read_le32(in + 4)} + 1) * 4;
    if (backward != index_size || in[8] != 0 || in[9] != s->check) {
        return XZ_DATA_ERROR;
    }
    in += stream_footer_size;
    return XZ_OK;
}

xz_ret decode_stream(xz_dec* s, const std::uint8_t*& in, const std::uint8_t* in_end,
                     std::uint8_t*& out, std::uint8_t* out_end)
{
    s->block_count = 0;
    s->unpadded_total = 0;
    s->uncompressed_total = 0;
    s->record_crc = 0;

    xz_ret ret = decode_stream_header(s, in, in_end);
    if (ret != XZ_OK) {
        return ret;
    }
    for (;;) {
        if (in == in_end) {
            return XZ_BUF_ERROR;
        }
        // A block header's size byte is never zero; the index's indicator is.
        if (*in == 0) {
            break;
        }
        ret = decode_block(s, in, in_end, out, out_end);
        if (ret != XZ_OK) {
            return ret;
        }
    }
    std::size_t index_size = 0;
    ret = decode_index(s, in, in_end, index_size);
    if (ret != XZ_OK) {
        return ret;
    }
    ret = decode_stream_footer(s, in, in_end, index_size);
    return ret != XZ_OK ? ret : XZ_STREAM_END;
}

}  // namespace

extern "C" {

xz_dec* xz_dec_init(xz_mode mode, std::uint32_t)
{
    // Only single-call decoding: the output buffer is the dictionary, so
    // the size limit for one has no use.
    if (mode != XZ_SINGLE) {
        return nullptr;
    }
    auto* s = static_cast<xz_dec*>(work_area_alloc(sizeof(xz_dec)));
    if (s == nullptr) {
        return nullptr;
    }
    s->bcj = static_cast<xz::bcj_state*>(work_area_alloc(sizeof(xz::bcj_state)));
    if (s->bcj == nullptr) {
        work_area_free(s);
        return nullptr;
    }
    s->lzma2 = static_cast<xz::lzma2_state*>(work_area_alloc(sizeof(xz::lzma2_state)));
    if (s->lzma2 == nullptr) {
        work_area_free(s->bcj);
        work_area_free(s);
        return nullptr;
    }
    s->bcj->enabled = 0;
    s->bcj->position = 0;
    s->check = check_none;
    return s;
}

// Decodes one whole stream from in[in_pos] to out[out_pos]. Bytes after the
// stream are left unread. The positions move only on XZ_STREAM_END.
xz_ret xz_dec_run(xz_dec* s, xz_buf* b)
{
    if (b->in_pos > b->in_size || b->out_pos > b->out_size) {
        return XZ_BUF_ERROR;
    }
    const std::uint8_t* in = b->in + b->in_pos;
    const std::uint8_t* in_end = b->in + b->in_size;
    std::uint8_t* out = b->out + b->out_pos;
    // An output size that reaches past the top of the address space (the
    // image passes all ones: "as much as the stream holds") ends there.
    std::size_t room = b->out_size - b->out_pos;
    std::uintptr_t top = ~std::uintptr_t{0} - reinterpret_cast<std::uintptr_t>(out);
    if (room > top) {
        room = top;
    }
    std::uint8_t* out_end = out + room;

    xz_ret ret = decode_stream(s, in, in_end, out, out_end);
    if (ret == XZ_STREAM_END) {
        b->in_pos = static_cast<std::size_t>(in - b->in);
        b->out_pos = static_cast<std::size_t>(out - b->out);
    }
    return ret;
}

void xz_dec_end(xz_dec* s)
{
    if (s == nullptr) {
        return;
    }
    work_area_free(s->lzma2);
    work_area_free(s->bcj);
    work_area_free(s);
}
}
