// LZMA2 and the LZMA decoder under it, for single-call decoding: the output
// buffer is the dictionary, and a whole chunk is in memory before it is
// decoded, so the decoder never stops in the middle of a symbol and keeps
// its working state in registers.
#include "lib/xz/xz_private.h"

namespace xz {
namespace {

constexpr std::uint32_t prob_bits = 11;
constexpr std::uint32_t prob_init = 1u << (prob_bits - 1);
constexpr std::uint32_t prob_move_bits = 5;
constexpr std::uint32_t range_top = 1u << 24;
constexpr std::uint32_t match_len_min = 2;
constexpr std::uint32_t literal_states = 7;  // states below this follow a literal

// The range decoder of one LZMA chunk. Past the chunk's last byte it reads
// zeros and notes the overrun, which refuses the chunk when it ends; the
// garbage in between stays inside the chunk's output.
struct range_decoder {
    std::uint32_t range;
    std::uint32_t code;
    const std::uint8_t* in;
    const std::uint8_t* in_end;
    std::uint32_t overrun;
};

[[gnu::always_inline]] inline void rc_normalize(range_decoder& rc)
{
    if (rc.range < range_top) {
        std::uint32_t byte = 0;
        if (rc.in != rc.in_end) {
            byte = *rc.in++;
        } else {
            rc.overrun = 1;
        }
        rc.range <<= 8;
        rc.code = (rc.code << 8) | byte;
    }
}

[[gnu::always_inline]] inline std::uint32_t rc_bit(range_decoder& rc, std::uint16_t* prob)
{
    rc_normalize(rc);
    std::uint32_t p = *prob;
    std::uint32_t bound = (rc.range >> prob_bits) * p;
    if (rc.code < bound) {
        rc.range = bound;
        *prob = static_cast<std::uint16_t>(p + (((1u << prob_bits) - p) >> prob_move_bits));
        return 0;
    }
    rc.range -= bound;
    rc.code -= bound;
    *prob = static_cast<std::uint16_t>(p - (p >> prob_move_bits));
    return 1;
}

// A bit tree of `bits` levels, most significant bit first.
[[gnu::always_inline]] inline std::uint32_t rc_tree(range_decoder& rc, std::uint16_t* probs,
                                                    std::uint32_t bits)
{
    std::uint32_t symbol = 1;
    for (std::uint32_t i = 0; i < bits; ++i) {
        symbol = (symbol << 1) | rc_bit(rc, &probs[symbol]);
    }
    return symbol - (1u << bits);
}

// A bit tree read least significant bit first.
[[gnu::always_inline]] inline std::uint32_t rc_reverse_tree(range_decoder& rc,
                                                            std::uint16_t* probs,
                                                            std::uint32_t bits)
{
    std::uint32_t node = 1;
    std::uint32_t result = 0;
    for (std::uint32_t i = 0; i < bits; ++i) {
        std::uint32_t bit = rc_bit(rc, &probs[node]);
        node = (node << 1) | bit;
        result |= bit << i;
    }
    return result;
}

// Bits of probability one half.
[[gnu::always_inline]] inline std::uint32_t rc_direct(range_decoder& rc, std::uint32_t bits)
{
    std::uint32_t result = 0;
    do {
        rc_normalize(rc);
        rc.range >>= 1;
        rc.code -= rc.range;
        // All ones when the subtraction went below zero: the bit is 0.
        std::uint32_t mask = 0u - (rc.code >> 31);
        rc.code += rc.range & mask;
        result = (result << 1) + (mask + 1);
    } while (--bits != 0);
    return result;
}

// Match length minus two, from the match or the repeat length coder.
[[gnu::always_inline]] inline std::uint32_t decode_len(range_decoder& rc, std::uint16_t* coder,
                                                       std::uint32_t pos_state)
{
    if (rc_bit(rc, &coder[0]) == 0) {
        return rc_tree(rc, coder + 2 + pos_state * 8, 3);
    }
    if (rc_bit(rc, &coder[1]) == 0) {
        return 8 + rc_tree(rc, coder + 2 + 16 * 8 + pos_state * 8, 3);
    }
    return 16 + rc_tree(rc, coder + 2 + 2 * 16 * 8, 8);
}

// Distance minus one of a new match of length `len` + 2.
[[gnu::always_inline]] inline std::uint32_t decode_distance(range_decoder& rc,
                                                            std::uint16_t* probs,
                                                            std::uint32_t len)
{
    std::uint32_t len_state = len < 3 ? len : 3;
    std::uint32_t slot = rc_tree(rc, probs + probs_dist_slot + len_state * 64, 6);
    if (slot < 4) {
        return slot;
    }
    std::uint32_t bits = (slot >> 1) - 1;
    std::uint32_t distance = (2 | (slot & 1)) << bits;
    if (slot < 14) {
        // Slots 4 to 13 own consecutive runs of the reverse bit trees, each
        // indexed from 1 by the tree.
        return distance +
               rc_reverse_tree(rc, probs + probs_dist_reverse + distance - slot - 1, bits);
    }
    distance += rc_direct(rc, bits - 4) << 4;
    return distance + rc_reverse_tree(rc, probs + probs_dist_align, 4);
}

void reset_state(lzma2_state* s)
{
    s->state = 0;
    s->rep0 = 0;
    s->rep1 = 0;
    s->rep2 = 0;
    s->rep3 = 0;
    // Only the literal coders that lc + lp can reach.
    std::uint32_t count = probs_literal + (literal_coder_size << s->lc)
                                              * (s->literal_pos_mask + 1);
    for (std::uint32_t i = 0; i < count; ++i) {
        s->probs[i] = prob_init;
    }
}

// Decodes one LZMA chunk of `out_end` - `out` bytes from [in, in_end).
// `dict_start` is where the dictionary was last reset: positions count from
// there, and no match may reach before it.
bool decode_chunk(lzma2_state* s, const std::uint8_t* in, const std::uint8_t* in_end,
                  std::uint8_t* out, std::uint8_t* out_end, const std::uint8_t* dict_start)
{
    // Five bytes begin the chunk's range coder, the first always zero.
    if (in_end - in < 5 || in[0] != 0) {
        return false;
    }
    range_decoder rc{0xFFFFFFFFu,
                     std::uint32_t{in[1]} << 24 | std::uint32_t{in[2]} << 16 |
                         std::uint32_t{in[3]} << 8 | in[4],
                     in + 5, in_end, 0};

    std::uint16_t* const probs = s->probs;
    std::uint32_t state = s->state;
    std::uint32_t rep0 = s->rep0;
    std::uint32_t rep1 = s->rep1;
    std::uint32_t rep2 = s->rep2;
    std::uint32_t rep3 = s->rep3;
    const std::uint32_t lc = s->lc;
    const std::uint32_t literal_pos_mask = s->literal_pos_mask;
    const std::uint32_t pos_mask = s->pos_mask;
    const std::uint32_t dict_size = s->dict_size;

    while (out != out_end) {
        std::size_t pos = static_cast<std::size_t>(out - dict_start);
        std::uint32_t pos_state = static_cast<std::uint32_t>(pos) & pos_mask;

        if (rc_bit(rc, &probs[probs_is_match + state * 16 + pos_state]) == 0) {
            // The coder is chosen by the low lp bits of the position and the
            // top lc bits of the previous byte (zero at a dictionary reset).
            std::uint32_t previous = pos != 0 ? out[-1] : 0;
            std::uint32_t literal_state =
                ((static_cast<std::uint32_t>(pos) & literal_pos_mask) << lc) + (previous >> (8 - lc));
            std::uint16_t* coder = probs + probs_literal + literal_coder_size * literal_state;
            std::uint32_t symbol = 1;
            if (state < literal_states) {
                for (int i = 0; i < 8; ++i) {
                    symbol = (symbol << 1) | rc_bit(rc, &coder[symbol]);
                }
                state = state < 4 ? 0 : state - 3;
            } else {
                // After a match the byte at rep0 steers the coder while the
                // decoded bits agree with it. rep0 was checked when it was
                // decoded, and the dictionary only grows until a reset,
                // which also resets the state.
                std::uint32_t match_byte = *(out - std::size_t{rep0} - 1);
                std::uint32_t offset = 0x100;
                do {
                    match_byte <<= 1;
                    std::uint32_t match_bit = match_byte & offset;
                    std::uint32_t bit = rc_bit(rc, &coder[offset + match_bit + symbol]);
                    symbol = (symbol << 1) | bit;
                    offset &= bit != 0 ? match_bit : ~match_bit;
                } while (symbol < 0x100);
                state = state < 10 ? state - 3 : state - 6;
            }
            *out++ = static_cast<std::uint8_t>(symbol);
            continue;
        }

        std::uint32_t len;
        if (rc_bit(rc, &probs[probs_is_rep + state]) == 0) {
            len = decode_len(rc, probs + probs_match_len, pos_state);
            state = state < literal_states ? 7 : 10;
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            // The end marker's distance (all ones) fails the test below:
            // a chunk of known size cannot end with one.
            rep0 = decode_distance(rc, probs, len);
        } else {
            if (rc_bit(rc, &probs[probs_is_rep0 + state]) == 0) {
                if (rc_bit(rc, &probs[probs_is_rep0_long + state * 16 + pos_state]) == 0) {
                    // One byte from rep0.
                    if (rep0 >= pos || rep0 >= dict_size) {
                        return false;
                    }
                    state = state < literal_states ? 9 : 11;
                    *out = *(out - std::size_t{rep0} - 1);
                    ++out;
                    continue;
                }
            } else {
                std::uint32_t distance;
                if (rc_bit(rc, &probs[probs_is_rep1 + state]) == 0) {
                    distance = rep1;
                } else {
                    if (rc_bit(rc, &probs[probs_is_rep2 + state]) == 0) {
                        distance = rep2;
                    } else {
                        distance = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = distance;
            }
            len = decode_len(rc, probs + probs_rep_len, pos_state);
            state = state < literal_states ? 8 : 11;
        }

        // Only what the dictionary holds may be referred to; a match may
        // not run past the chunk.
        if (rep0 >= pos || rep0 >= dict_size) {
            return false;
        }
        len += match_len_min;
        if (len > static_cast<std::size_t>(out_end - out)) {
            return false;
        }
        const std::uint8_t* from = out - std::size_t{rep0} - 1;
        // Byte by byte: a match may overlap its own output.
        std::uint8_t* end = out + len;
        do {
            *out++ = *from++;
        } while (out != end);
    }

    // The coder ends with one more normalisation; a chunk encoded in full
    // then leaves the code at zero with every byte used.
    rc_normalize(rc);
    if (rc.overrun != 0 || rc.code != 0 || rc.in != rc.in_end) {
        return false;
    }
    s->state = state;
    s->rep0 = rep0;
    s->rep1 = rep1;
    s->rep2 = rep2;
    s->rep3 = rep3;
    return true;
}

// lc, lp and pb from the properties byte of a chunk: (pb * 5 + lp) * 9 + lc,
// taken apart without a division.
bool set_props(lzma2_state* s, std::uint32_t props)
{
    if (props >= 9 * 5 * 5) {
        return false;
    }
    std::uint32_t pb = 0;
    while (props >= 9 * 5) {
        props -= 9 * 5;
        ++pb;
    }
    std::uint32_t lp = 0;
    while (props >= 9) {
        props -= 9;
        ++lp;
    }
    // LZMA2 allows at most 16 literal coders.
    if (props + lp > 4) {
        return false;
    }
    s->lc = props;
    s->literal_pos_mask = (1u << lp) - 1;
    s->pos_mask = (1u << pb) - 1;
    return true;
}

}  // namespace

void lzma2_reset(lzma2_state* s, std::uint8_t dict_size_byte)
{
    s->dict_size = dict_size_byte == 40
                       ? 0xFFFFFFFFu
                       : (2u | (dict_size_byte & 1u)) << (dict_size_byte / 2 + 11);
    s->need_dict_reset = 1;
    s->need_props = 1;
}

xz_ret lzma2_decode(lzma2_state* s, const std::uint8_t** in_pos, const std::uint8_t* in_end,
                    xz_ret in_error, std::uint8_t** out_pos, std::uint8_t* out_end,
                    xz_ret out_error)
{
    const std::uint8_t* in = *in_pos;
    std::uint8_t* out = *out_pos;
    // Where the dictionary starts: the block's first chunk resets it.
    std::uint8_t* dict_start = out;

    for (;;) {
        if (in == in_end) {
            return in_error;
        }
        std::uint32_t control = *in++;
        if (control == 0x00) {
            break;
        }

        // 0x01 and 0xE0-0xFF reset the dictionary; the next LZMA chunk must
        // then bring new properties.
        if (control >= 0xE0 || control == 0x01) {
            s->need_props = 1;
            s->need_dict_reset = 0;
            dict_start = out;
        } else if (s->need_dict_reset != 0) {
            return XZ_DATA_ERROR;
        }

        if (control < 0x80) {
            // An uncompressed chunk; 0x03-0x7F mean nothing.
            if (control > 0x02) {
                return XZ_DATA_ERROR;
            }
            if (in_end - in < 2) {
                return in_error;
            }
            std::size_t size = (std::size_t{in[0]} << 8 | in[1]) + 1;
            in += 2;
            if (size > static_cast<std::size_t>(in_end - in)) {
                return in_error;
            }
            if (size > static_cast<std::size_t>(out_end - out)) {
                return out_error;
            }
            memcpy(out, in, size);
            in += size;
            out += size;
            continue;
        }

        // An LZMA chunk: bits 0-4 are the top of its unpacked size minus one,
        // bits 5-6 what it resets (1 state, 2 state and properties, 3 also
        // the dictionary, handled above).
        if (in_end - in < 4) {
            return in_error;
        }
        std::size_t unpacked = ((std::size_t{control & 0x1F} << 16) |
                                std::size_t{in[0]} << 8 | in[1]) + 1;
        std::size_t packed = (std::size_t{in[2]} << 8 | in[3]) + 1;
        in += 4;
        if (control >= 0xC0) {
            if (in == in_end) {
                return in_error;
            }
            if (!set_props(s, *in++)) {
                return XZ_DATA_ERROR;
            }
            s->need_props = 0;
            reset_state(s);
        } else if (s->need_props != 0) {
            return XZ_DATA_ERROR;
        } else if (control >= 0xA0) {
            reset_state(s);
        }
        if (packed > static_cast<std::size_t>(in_end - in)) {
            return in_error;
        }
        if (unpacked > static_cast<std::size_t>(out_end - out)) {
            return out_error;
        }
        if (!decode_chunk(s, in, in + packed, out, out + unpacked, dict_start)) {
            return XZ_DATA_ERROR;
        }
        in += packed;
        out += unpacked;
    }

    *in_pos = in;
    *out_pos = out;
    return XZ_OK;
}

}  // namespace xz
