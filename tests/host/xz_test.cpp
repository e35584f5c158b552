// The XZ decoder against liblzma: streams made by xz, decoded byte for byte
// alike; damaged and unsupported streams, each refused with its result and
// without a byte read or written past the buffers (this binary runs under
// AddressSanitizer, and its buffers end at an inaccessible page); LZMA2's
// chunk kinds; and the decoder's memory, which it takes only through the
// two hooks.
#include "lib/xz/xz.h"
#include "lib/xz/xz_private.h"
#include "tests/host/xz_support.h"

#include <gtest/gtest.h>

#include <lzma.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace xz_test;

namespace {

// The memory hooks: every call recorded, and one request refused on demand.
struct hook_record {
    std::vector<std::int32_t> sizes;
    std::vector<void*> blocks;
    std::vector<void*> freed;
    int refuse = -1;  // index of the request to refuse
};
hook_record hooks;

void reset_hooks()
{
    hooks = hook_record{};
}

}  // namespace

extern "C" void* work_area_alloc(std::int32_t size)
{
    int index = static_cast<int>(hooks.sizes.size());
    hooks.sizes.push_back(size);
    void* block = index == hooks.refuse || size < 0
                      ? nullptr
                      : std::malloc(static_cast<std::size_t>(size));
    hooks.blocks.push_back(block);
    return block;
}

extern "C" void work_area_free(void* block)
{
    hooks.freed.push_back(block);
    std::free(block);
}

namespace {

// The table the decoder reads, filled before any test runs.
const bool crc_table_ready = (xz_crc32_init(), true);

bool accepted(int reference_ret)
{
    return reference_ret == LZMA_OK;
}

// --- CRC-32 -------------------------------------------------------------

TEST(XzCrc32, AgreesWithLiblzmaAtEverySizeOffsetAndStart)
{
    std::mt19937 random(7);
    bytes data(300000);
    for (auto& b : data) {
        b = static_cast<std::uint8_t>(random());
    }
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n <= 1100; ++n) {
        sizes.push_back(n);
    }
    sizes.insert(sizes.end(), {4095, 4096, 65537, 299997});
    for (std::size_t size : sizes) {
        for (std::size_t offset = 0; offset < 4; ++offset) {
            std::uint32_t start = static_cast<std::uint32_t>(random());
            ASSERT_EQ(xz::crc32(data.data() + offset, size, start),
                      lzma_crc32(data.data() + offset, size, start))
                << "size " << size << " offset " << offset;
        }
    }
}

// --- streams made by xz -------------------------------------------------

class XzFixture : public ::testing::TestWithParam<fixture> {};

TEST_P(XzFixture, DecodesAsLiblzmaDoes)
{
    const fixture& f = GetParam();
    const bytes stream = read_file(fixture_path(f.stream_file));
    const bytes data = read_file(fixture_path(f.data_file));

    if (f.expected == "options") {
        EXPECT_EQ(decode(stream, data.size() + 4096).ret, XZ_OPTIONS_ERROR);
        // A valid stream, refused only for a check or filter not supported.
        EXPECT_TRUE(accepted(reference_decode(stream, data.size() + 4096).ret));
        return;
    }
    if (f.expected == "format") {
        EXPECT_EQ(decode(stream, data.size() + 4096).ret, XZ_FORMAT_ERROR);
        EXPECT_EQ(reference_decode(stream, data.size() + 4096).ret, LZMA_FORMAT_ERROR);
        return;
    }

    // Exactly the room needed: the output ends at the guard page.
    decoded mine = decode(stream, data.size());
    ASSERT_EQ(mine.ret, XZ_STREAM_END);
    EXPECT_EQ(mine.in_pos, f.stream_size) << "bytes after the stream must stay unread";
    ASSERT_EQ(mine.out_pos, data.size());
    EXPECT_TRUE(mine.out == data);

    decoded reference = reference_decode(stream, data.size());
    ASSERT_TRUE(accepted(reference.ret));
    EXPECT_EQ(mine.in_pos, reference.in_pos);
    EXPECT_TRUE(mine.out == reference.out);

    // With room to spare the result is the same.
    decoded roomy = decode(stream, data.size() + 4099);
    EXPECT_EQ(roomy.ret, XZ_STREAM_END);
    EXPECT_EQ(roomy.out_pos, data.size());

    if (!data.empty()) {
        decoded tight = decode(stream, data.size() - 1);
        EXPECT_EQ(tight.ret, XZ_BUF_ERROR) << "one byte of output too few";
        EXPECT_EQ(tight.in_pos, 0u);
        EXPECT_EQ(tight.out_pos, 0u) << "positions move only on success";
    }
}

// A case's name as a test name: gtest allows letters, digits and '_'.
std::string test_name(std::string name)
{
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

std::string fixture_name(const ::testing::TestParamInfo<fixture>& info)
{
    return test_name(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Xz, XzFixture, ::testing::ValuesIn(load_manifest()), fixture_name);

TEST(XzPositions, StartsAtInPosAndOutPos)
{
    const bytes stream = read_file(fixture_path("arm-size5.xz"));
    const bytes data = read_file(fixture_path("data-arm-5.bin"));
    bytes in(7, 0x55);
    in.insert(in.end(), stream.begin(), stream.end());
    bytes out(3 + data.size(), 0xAA);
    xz_dec* decoder = xz_dec_init(XZ_SINGLE, 0);
    ASSERT_NE(decoder, nullptr);
    xz_buf buffer{in.data(), 7, in.size(), out.data(), 3, out.size()};
    EXPECT_EQ(xz_dec_run(decoder, &buffer), XZ_STREAM_END);
    EXPECT_EQ(buffer.in_pos, in.size());
    EXPECT_EQ(buffer.out_pos, out.size());
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_TRUE(bytes(out.begin() + 3, out.end()) == data);

    // A position past the size is refused without a read.
    buffer = {in.data(), in.size() + 1, in.size(), out.data(), 0, out.size()};
    EXPECT_EQ(xz_dec_run(decoder, &buffer), XZ_BUF_ERROR);
    xz_dec_end(decoder);
}

TEST(XzPositions, OneDecoderRunsStreamAfterStream)
{
    const bytes a = read_file(fixture_path("arm-blocks-odd.xz"));
    const bytes b = read_file(fixture_path("text-sized-blocks.xz"));
    const bytes data_a = read_file(fixture_path("data-arm-204800.bin"));
    const bytes data_b = read_file(fixture_path("data-text-307200.bin"));
    xz_dec* decoder = xz_dec_init(XZ_SINGLE, 0);
    ASSERT_NE(decoder, nullptr);
    for (int round = 0; round < 2; ++round) {
        for (const auto* pair : {&a, &b}) {
            const bytes& expect = pair == &a ? data_a : data_b;
            bytes out(expect.size());
            xz_buf buffer{pair->data(), 0, pair->size(), out.data(), 0, out.size()};
            EXPECT_EQ(xz_dec_run(decoder, &buffer), XZ_STREAM_END);
            EXPECT_TRUE(out == expect);
        }
    }
    xz_dec_end(decoder);
}

// --- damaged streams ----------------------------------------------------

// Small streams whose every byte the tests below damage: several blocks,
// the ARM filter, sizes in the block headers, and a stream without check.
const char* const damage_streams[] = {"damage-arm-blocks", "damage-sized-blocks",
                                      "damage-no-check"};

struct damage_case {
    bytes stream;
    bytes data;
    stream_layout layout;
    bool checked;
};

damage_case load_damage(const std::string& name)
{
    damage_case c;
    c.stream = read_file(fixture_path(name + ".xz"));
    c.layout = layout_of(c.stream);
    decoded reference = reference_decode(c.stream, 1 << 20);
    c.data = reference.out;
    c.checked = (c.stream[7] & 0x0F) != LZMA_CHECK_NONE;
    return c;
}

// The results a damaged byte at `at` may give.
std::set<int> allowed_results(const damage_case& c, std::size_t at)
{
    const stream_layout& l = c.layout;
    if (at < 6) {
        return {XZ_FORMAT_ERROR};
    }
    if (at < LZMA_STREAM_HEADER_SIZE || at >= l.footer) {
        return {XZ_DATA_ERROR};  // every field here is under a CRC32
    }
    for (const block_layout& b : l.blocks) {
        if (at < b.header || at >= b.end) {
            continue;
        }
        if (at == b.header) {
            return {XZ_DATA_ERROR, XZ_BUF_ERROR};  // the header's size byte
        }
        if (at < b.data) {
            return {XZ_DATA_ERROR};
        }
        if (at >= b.padding && at < b.end) {
            return {XZ_DATA_ERROR};
        }
    }
    // Compressed data and the index: damage may also claim more bytes than
    // the input has; without a check, LZMA2 data may still decode.
    std::set<int> allowed{XZ_DATA_ERROR, XZ_BUF_ERROR};
    if (!c.checked && at < l.index) {
        allowed.insert(XZ_STREAM_END);
    }
    return allowed;
}

class XzDamage : public ::testing::TestWithParam<const char*> {};

TEST_P(XzDamage, TruncatedAtEveryLength)
{
    const damage_case c = load_damage(GetParam());
    for (std::size_t length = 0; length < c.stream.size(); ++length) {
        const bytes cut(c.stream.begin(), c.stream.begin() + static_cast<std::ptrdiff_t>(length));
        ASSERT_EQ(decode(cut, c.data.size()).ret, XZ_BUF_ERROR) << "length " << length;
        ASSERT_FALSE(accepted(reference_decode(cut, c.data.size()).ret)) << "length " << length;
    }
}

TEST_P(XzDamage, EveryByteFlipped)
{
    const damage_case c = load_damage(GetParam());
    for (std::size_t at = 0; at < c.stream.size(); ++at) {
        for (std::uint8_t mask : {0x01, 0x10, 0x80, 0xFF}) {
            bytes damaged = c.stream;
            damaged[at] ^= mask;
            const decoded mine = decode(damaged, c.data.size());
            const std::set<int> allowed = allowed_results(c, at);
            ASSERT_TRUE(allowed.count(mine.ret) != 0)
                << "byte " << at << " ^ " << int{mask} << " gave " << mine.ret;
            const decoded reference = reference_decode(damaged, c.data.size());
            ASSERT_EQ(mine.ret == XZ_STREAM_END, accepted(reference.ret))
                << "byte " << at << " ^ " << int{mask};
            if (mine.ret == XZ_STREAM_END) {
                ASSERT_TRUE(mine.out == reference.out) << "byte " << at;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Xz, XzDamage, ::testing::ValuesIn(damage_streams),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return test_name(info.param);
                         });

struct edit_case {
    const char* name;
    std::function<void(bytes&, const stream_layout&)> edit;
    int expected;
};

// Each edit applied to a stream of two blocks with sizes in their headers.
void run_edits(const std::vector<edit_case>& cases, const char* base)
{
    const damage_case c = load_damage(base);
    ASSERT_GE(c.layout.blocks.size(), 2u);
    for (const edit_case& e : cases) {
        bytes stream = c.stream;
        e.edit(stream, c.layout);
        ASSERT_NE(stream, c.stream) << e.name;
        const decoded mine = decode(stream, c.data.size() + 100);
        EXPECT_EQ(mine.ret, e.expected) << e.name;
        EXPECT_FALSE(accepted(reference_decode(stream, c.data.size() + 100).ret)) << e.name;
    }
}

TEST(XzDamage, WrongCrc)
{
    run_edits({
        {"stream header", [](bytes& s, const stream_layout&) { s[8] ^= 1; }, XZ_DATA_ERROR},
        {"block header",
         [](bytes& s, const stream_layout& l) { s[l.blocks[1].data - 1] ^= 1; }, XZ_DATA_ERROR},
        {"block check", [](bytes& s, const stream_layout& l) { s[l.blocks[0].check] ^= 1; },
         XZ_DATA_ERROR},
        {"index", [](bytes& s, const stream_layout& l) { s[l.footer - 2] ^= 1; }, XZ_DATA_ERROR},
        {"stream footer", [](bytes& s, const stream_layout& l) { s[l.footer + 1] ^= 1; },
         XZ_DATA_ERROR},
    }, "damage-sized-blocks");
}

// Sets the byte at `offset` of block `block`'s header and fixes its CRC.
std::function<void(bytes&, const stream_layout&)> header_byte(std::size_t block,
                                                              std::size_t offset,
                                                              std::uint8_t value)
{
    return [=](bytes& s, const stream_layout& l) {
        s[l.blocks[block].header + offset] = value;
        fix_block_header_crc(s, l.blocks[block]);
    };
}

TEST(XzDamage, BlockHeaderFields)
{
    // damage-sized-blocks' headers: size byte, flags 0xC0 (both sizes, one
    // filter), compressed and uncompressed size (two bytes each), the LZMA2
    // filter 21 01 and its dictionary byte, padding, CRC32.
    const damage_case c = load_damage("damage-sized-blocks");
    const std::uint8_t* h = c.stream.data() + c.layout.blocks[0].header;
    ASSERT_EQ(h[1], 0xC0);
    ASSERT_EQ(h[6], 0x21);
    ASSERT_EQ(h[7], 0x01);
    // Low bytes of two-byte sizes, away from the ends of their seven bits,
    // so that a change of one keeps the field's length.
    const std::uint8_t compressed_low = h[2];
    const std::uint8_t uncompressed_low = h[4];
    for (std::uint8_t low : {compressed_low, uncompressed_low}) {
        ASSERT_EQ(low & 0x80, 0x80);
        ASSERT_GT(low & 0x7F, 0);
        ASSERT_LT(low & 0x7F, 0x7F);
    }
    run_edits({
        {"reserved flag bit", header_byte(0, 1, 0xC4), XZ_OPTIONS_ERROR},
        {"three filters", header_byte(0, 1, 0xC2), XZ_OPTIONS_ERROR},
        {"compressed size one more", header_byte(0, 2, compressed_low + 1), XZ_DATA_ERROR},
        {"compressed size one less", header_byte(0, 2, compressed_low - 1), XZ_DATA_ERROR},
        {"uncompressed size one more", header_byte(0, 4, uncompressed_low + 1), XZ_DATA_ERROR},
        {"uncompressed size one less", header_byte(0, 4, uncompressed_low - 1), XZ_DATA_ERROR},
        {"unknown filter", header_byte(0, 6, 0x22), XZ_OPTIONS_ERROR},
        {"delta filter", header_byte(0, 6, 0x03), XZ_OPTIONS_ERROR},
        {"LZMA2 with two property bytes", header_byte(0, 7, 0x02), XZ_OPTIONS_ERROR},
        {"dictionary byte 41", header_byte(0, 8, 41), XZ_OPTIONS_ERROR},
        {"dictionary byte with top bit", header_byte(0, 8, 0x80 | h[8]), XZ_OPTIONS_ERROR},
        {"padding not zero", header_byte(0, 9, 0x01), XZ_OPTIONS_ERROR},
    }, "damage-sized-blocks");
}

TEST(XzDamage, StreamFlagsAndFooter)
{
    auto header_flags = [](std::uint8_t first, std::uint8_t second) {
        return [=](bytes& s, const stream_layout&) {
            s[6] = first;
            s[7] = second;
            put_le32(s.data() + 8, lzma_crc32(s.data() + 6, 2, 0));
        };
    };
    run_edits({
        {"magic", [](bytes& s, const stream_layout&) { s[3] = 'x'; }, XZ_FORMAT_ERROR},
        {"reserved flag byte", header_flags(0x01, 0x01), XZ_OPTIONS_ERROR},
        {"reserved check bits", header_flags(0x00, 0x11), XZ_OPTIONS_ERROR},
        {"footer flags differ from header", [](bytes& s, const stream_layout& l) {
             s[l.footer + 9] = 0x00;
             fix_footer_crc(s, l);
         }, XZ_DATA_ERROR},
        {"backward size one word more", [](bytes& s, const stream_layout& l) {
             put_le32(s.data() + l.footer + 4, get_le32(s.data() + l.footer + 4) + 1);
             fix_footer_crc(s, l);
         }, XZ_DATA_ERROR},
        {"footer magic", [](bytes& s, const stream_layout& l) { s[l.footer + 11] = 'Y'; },
         XZ_DATA_ERROR},
        {"index padding not zero", [](bytes& s, const stream_layout& l) {
             s[l.footer - 5] = 0x01;  // damage-sized-blocks' index has padding
             fix_index_crc(s, l);
         }, XZ_DATA_ERROR},
    }, "damage-sized-blocks");

    // Every check type but none and CRC32 is an option the decoder lacks.
    for (std::uint8_t check = 2; check < 16; ++check) {
        bytes s = read_file(fixture_path("damage-no-check.xz"));
        s[7] = check;
        put_le32(s.data() + 8, lzma_crc32(s.data() + 6, 2, 0));
        EXPECT_EQ(decode(s, 1 << 20).ret, XZ_OPTIONS_ERROR) << "check " << int{check};
    }
}

TEST(XzDamage, IndexThatDisagreesWithTheBlocks)
{
    const bytes stream = read_file(fixture_path("damage-arm-blocks.xz"));
    const std::vector<index_record> records = index_records(stream);
    ASSERT_GE(records.size(), 2u);
    ASSERT_NE(records[0].uncompressed, records[1].uncompressed);
    struct change {
        const char* name;
        std::function<void(std::vector<index_record>&)> edit;
    };
    const change changes[] = {
        {"uncompressed size one more", [](auto& r) { r[0].uncompressed += 1; }},
        {"uncompressed size one less", [](auto& r) { r[1].uncompressed -= 1; }},
        {"uncompressed sizes moved between blocks",
         [](auto& r) { r[0].uncompressed += 1; r[1].uncompressed -= 1; }},
        {"unpadded size four more", [](auto& r) { r[0].unpadded += 4; }},
        {"records swapped", [](auto& r) { std::swap(r[0], r[1]); }},
        {"record missing", [](auto& r) { r.pop_back(); }},
        {"record added", [](auto& r) { r.push_back(r[0]); }},
    };
    // The untouched records rebuild the same stream.
    ASSERT_EQ(with_index(stream, records), stream);
    for (const change& c : changes) {
        std::vector<index_record> r = records;
        c.edit(r);
        const bytes damaged = with_index(stream, r);
        EXPECT_EQ(decode(damaged, 1 << 20).ret, XZ_DATA_ERROR) << c.name;
        EXPECT_FALSE(accepted(reference_decode(damaged, 1 << 20).ret)) << c.name;
    }
}

// --- LZMA2 chunks -------------------------------------------------------

bytes sample_text(std::size_t size, std::uint32_t seed)
{
    const bytes text = read_file(fixture_path("data-text-307200.bin"));
    std::size_t start = (seed * 7919u) % (text.size() - size);
    return bytes(text.begin() + static_cast<std::ptrdiff_t>(start),
                 text.begin() + static_cast<std::ptrdiff_t>(start + size));
}

bytes concat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// An uncompressed chunk of `data`, with or without a dictionary reset.
bytes stored_chunk(const bytes& data, bool reset)
{
    bytes chunk{static_cast<std::uint8_t>(reset ? 0x01 : 0x02),
                static_cast<std::uint8_t>((data.size() - 1) >> 8),
                static_cast<std::uint8_t>(data.size() - 1)};
    chunk.insert(chunk.end(), data.begin(), data.end());
    return chunk;
}

// LZMA chunks of `data` as liblzma writes them (the first one resets the
// dictionary and sets the properties), without the end marker.
bytes lzma_chunks(const bytes& data, const lzma2_options& options = {0, 0, 0})
{
    bytes raw = lzma2_encode(data, options);
    EXPECT_EQ(raw.back(), 0x00);
    raw.pop_back();
    return raw;
}

// The first chunk's control byte given another reset kind: 0xE0 resets the
// dictionary, 0xC0 keeps it, 0xA0 also keeps the properties (and drops their
// byte).
bytes with_control(bytes chunks, std::uint8_t kind)
{
    EXPECT_GE(chunks[0], 0xC0);
    chunks[0] = static_cast<std::uint8_t>(kind | (chunks[0] & 0x1F));
    if (kind < 0xC0) {
        chunks.erase(chunks.begin() + 5);
    }
    return chunks;
}

struct chunk_case {
    const char* name;
    bytes lzma2;  // without the end marker
    bytes data;   // what it decodes to; for a refused case, what it claims
    int expected;
};

std::vector<chunk_case> chunk_cases()
{
    // With lc = lp = pb = 0 a chunk that resets the state decodes alike
    // wherever it stands, so liblzma's chunks can be moved around.
    const bytes a = sample_text(3000, 1);
    const bytes b = sample_text(5000, 2);
    const bytes c = sample_text(200000, 3);  // more than one chunk of 64 KiB packed
    const bytes big = lzma_chunks(c);
    const bytes with_a = concat({a, b});
    // A chunk whose matches reach into a dictionary it did not write
    // (liblzma starts it with 0xC0, keeping the dictionary).
    lzma2_options preset{0, 0, 0};
    preset.preset_dict = &a;
    const bytes b_after_a = lzma_chunks(b, preset);
    EXPECT_EQ(b_after_a[0] & 0xE0, 0xC0);

    std::vector<chunk_case> cases = {
        {"end marker only", {}, {}, XZ_STREAM_END},
        {"uncompressed, dictionary reset", stored_chunk(a, true), a, XZ_STREAM_END},
        {"uncompressed with and without reset",
         concat({stored_chunk(a, true), stored_chunk(b, false)}), with_a, XZ_STREAM_END},
        {"LZMA, dictionary reset", lzma_chunks(a), a, XZ_STREAM_END},
        {"LZMA, new properties after uncompressed",
         concat({stored_chunk(a, true), with_control(lzma_chunks(b), 0xC0)}), with_a,
         XZ_STREAM_END},
        {"LZMA, state reset only",
         concat({lzma_chunks(a), with_control(lzma_chunks(b), 0xA0)}), with_a, XZ_STREAM_END},
        {"LZMA, second dictionary reset", concat({lzma_chunks(a), lzma_chunks(b)}), with_a,
         XZ_STREAM_END},
        {"LZMA, chunks without reset", big, c, XZ_STREAM_END},
        {"LZMA, matches into an uncompressed chunk", concat({stored_chunk(a, true), b_after_a}),
         with_a, XZ_STREAM_END},

        {"first chunk keeps the dictionary", stored_chunk(a, false), a, XZ_DATA_ERROR},
        {"first chunk without dictionary reset", with_control(lzma_chunks(a), 0xC0), a,
         XZ_DATA_ERROR},
        {"no properties after a dictionary reset",
         concat({stored_chunk(a, true), with_control(lzma_chunks(b), 0xA0)}), with_a,
         XZ_DATA_ERROR},
        {"matches before a dictionary reset",
         concat({stored_chunk(a, true), with_control(b_after_a, 0xE0)}), with_a, XZ_DATA_ERROR},
        {"matches into less dictionary than written",
         concat({stored_chunk(bytes(a.begin() + 1000, a.end()), true), b_after_a}),
         concat({bytes(a.begin() + 1000, a.end()), b}), XZ_DATA_ERROR},
        {"control byte 0x03", concat({stored_chunk(a, true), {0x03, 0x00, 0x00, 0x41}}), a,
         XZ_DATA_ERROR},
        {"control byte 0x7F", concat({stored_chunk(a, true), {0x7F, 0x00, 0x00, 0x41}}), a,
         XZ_DATA_ERROR},
    };

    bytes props = lzma_chunks(a);
    props[5] = 225;
    cases.push_back({"properties byte 225", props, a, XZ_DATA_ERROR});
    props[5] = 13;  // lc 4, lp 1
    cases.push_back({"lc + lp above 4", props, a, XZ_DATA_ERROR});

    // The packed size (bytes 3-4, minus one) and unpacked size (bytes 1-2).
    bytes chunk = lzma_chunks(a);
    auto set16 = [](bytes& ch, std::size_t at, int delta) {
        unsigned value = (ch[at] << 8 | ch[at + 1]) + delta;
        ch[at] = static_cast<std::uint8_t>(value >> 8);
        ch[at + 1] = static_cast<std::uint8_t>(value);
    };
    bytes shorter = chunk;
    set16(shorter, 3, -1);
    shorter.pop_back();
    cases.push_back({"packed data one byte short", shorter, a, XZ_DATA_ERROR});
    bytes longer = chunk;
    set16(longer, 3, +1);
    longer.push_back(0x00);
    cases.push_back({"packed data one byte long", longer, a, XZ_DATA_ERROR});
    bytes fewer = chunk;
    set16(fewer, 1, -1);
    cases.push_back({"unpacked size one byte less", fewer, bytes(a.begin(), a.end() - 1),
                     XZ_DATA_ERROR});
    bytes more = chunk;
    set16(more, 1, +1);
    cases.push_back({"unpacked size one byte more", more, concat({a, {0x20}}), XZ_DATA_ERROR});
    bytes garbled = chunk;
    garbled[chunk.size() / 2] ^= 0x40;
    cases.push_back({"range coder data changed", garbled, a, XZ_DATA_ERROR});
    return cases;
}

TEST(XzLzma2, ChunkKinds)
{
    for (const chunk_case& c : chunk_cases()) {
        for (lzma_check check : {LZMA_CHECK_NONE, LZMA_CHECK_CRC32}) {
            block_plan block;
            block.lzma2 = concat({c.lzma2, {0x00}});
            block.data = c.data;
            const bytes stream = make_stream({block}, check);
            const decoded mine = decode(stream, c.data.size() + 64);
            EXPECT_EQ(mine.ret, c.expected) << c.name;
            const decoded reference = reference_decode(stream, c.data.size() + 64);
            EXPECT_EQ(accepted(reference.ret), c.expected == XZ_STREAM_END) << c.name;
            if (c.expected == XZ_STREAM_END) {
                EXPECT_TRUE(mine.out == c.data) << c.name;
            }
        }
    }
}

TEST(XzLzma2, DistanceBeyondTheDictionarySize)
{
    // Matches 96 KiB back, in a block whose header then claims 64 KiB.
    const bytes chunk_data = read_file(fixture_path("data-random-65537.bin"));
    const bytes data = concat({chunk_data, bytes(chunk_data.begin(), chunk_data.begin() + 32768), chunk_data});
    lzma2_options options;
    options.dict_size = 1 << 20;
    block_plan block;
    block.lzma2 = lzma2_encode(data, options);
    block.data = data;
    block.dict_size = 1 << 20;
    bytes stream = make_stream({block}, LZMA_CHECK_CRC32);
    ASSERT_EQ(decode(stream, data.size()).ret, XZ_STREAM_END);

    stream_layout layout = layout_of(stream);
    std::uint8_t& dict_byte = stream[layout.blocks[0].header + 4];
    ASSERT_EQ(dict_byte, 16);  // 1 MiB
    dict_byte = 8;             // 64 KiB
    fix_block_header_crc(stream, layout.blocks[0]);
    EXPECT_EQ(decode(stream, data.size()).ret, XZ_DATA_ERROR);
    EXPECT_FALSE(accepted(reference_decode(stream, data.size()).ret));
}

// --- memory -------------------------------------------------------------

TEST(XzMemory, ThreeBlocksAtInitNothingWhileDecodingAllBackAtEnd)
{
    reset_hooks();
    xz_dec* decoder = xz_dec_init(XZ_SINGLE, 0);
    ASSERT_NE(decoder, nullptr);
    ASSERT_EQ(hooks.sizes.size(), 3u);
    const std::int32_t expected[] = {static_cast<std::int32_t>(sizeof(xz_dec)),
                                     static_cast<std::int32_t>(sizeof(xz::bcj_state)),
                                     static_cast<std::int32_t>(sizeof(xz::lzma2_state))};
    std::int32_t total = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(hooks.sizes[i], expected[i]);
        total += hooks.sizes[i];
    }
    EXPECT_EQ(static_cast<void*>(decoder), hooks.blocks[0]);
    std::printf("decoder state %d bytes, BCJ state %d bytes, LZMA2 state %d bytes: %d in all\n",
                hooks.sizes[0], hooks.sizes[1], hooks.sizes[2], total);
    RecordProperty("decoder_state_bytes", hooks.sizes[0]);
    RecordProperty("bcj_state_bytes", hooks.sizes[1]);
    RecordProperty("lzma2_state_bytes", hooks.sizes[2]);
    // At most what the work area's reference decoder takes, and with four
    // bytes of alignment between blocks, well inside the 64 KiB area.
    EXPECT_LE(total, 29720);

    const bytes stream = read_file(fixture_path("arm-blocks-odd.xz"));
    bytes out(300 * 1024);
    xz_buf buffer{stream.data(), 0, stream.size(), out.data(), 0, out.size()};
    EXPECT_EQ(xz_dec_run(decoder, &buffer), XZ_STREAM_END);
    EXPECT_EQ(hooks.sizes.size(), 3u) << "no allocation while decoding";
    EXPECT_TRUE(hooks.freed.empty());

    xz_dec_end(decoder);
    ASSERT_EQ(hooks.freed.size(), 3u);
    EXPECT_EQ(std::set<void*>(hooks.freed.begin(), hooks.freed.end()),
              std::set<void*>(hooks.blocks.begin(), hooks.blocks.end()));
}

TEST(XzMemory, RefusedBlockReleasesTheOthers)
{
    for (int refused = 0; refused < 3; ++refused) {
        reset_hooks();
        hooks.refuse = refused;
        EXPECT_EQ(xz_dec_init(XZ_SINGLE, 0), nullptr) << "block " << refused;
        EXPECT_EQ(hooks.sizes.size(), static_cast<std::size_t>(refused + 1));
        std::set<void*> granted(hooks.blocks.begin(), hooks.blocks.begin() + refused);
        EXPECT_EQ(std::set<void*>(hooks.freed.begin(), hooks.freed.end()), granted)
            << "block " << refused;
    }
    reset_hooks();
}

TEST(XzMemory, OnlySingleCallMode)
{
    reset_hooks();
    EXPECT_EQ(xz_dec_init(static_cast<xz_mode>(1), 0), nullptr);
    EXPECT_TRUE(hooks.sizes.empty());
}

}  // namespace
