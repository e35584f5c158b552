// The decoder's three state blocks and the routines its files share.
//
// Every field is 32 bits or narrower, so the blocks need no more than the
// 4-byte alignment that the work area gives, and have the same layout in the
// image and in the 32-bit host tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/xz/xz.h"

// The image has its own memory routines; the host builds use the C library's.
#if __STDC_HOSTED__
#include <cstring>
#else
#include "lib/string/string.h"
#endif

namespace xz {

// Probability slots of the LZMA decoder, 11-bit each, in one array. The
// literal coder comes last, since its size depends on lc + lp (at most 4 in
// LZMA2, so at most 16 coders of 0x300 slots).
inline constexpr std::uint32_t lzma_states = 12;
inline constexpr std::uint32_t len_coder_size = 2 + 16 * 8 + 16 * 8 + 256;
inline constexpr std::uint32_t probs_is_match = 0;
inline constexpr std::uint32_t probs_is_rep = probs_is_match + lzma_states * 16;
inline constexpr std::uint32_t probs_is_rep0 = probs_is_rep + lzma_states;
inline constexpr std::uint32_t probs_is_rep1 = probs_is_rep0 + lzma_states;
inline constexpr std::uint32_t probs_is_rep2 = probs_is_rep1 + lzma_states;
inline constexpr std::uint32_t probs_is_rep0_long = probs_is_rep2 + lzma_states;
inline constexpr std::uint32_t probs_dist_slot = probs_is_rep0_long + lzma_states * 16;
inline constexpr std::uint32_t probs_dist_reverse = probs_dist_slot + 4 * 64;
inline constexpr std::uint32_t probs_dist_align = probs_dist_reverse + 114;
inline constexpr std::uint32_t probs_match_len = probs_dist_align + 16;
inline constexpr std::uint32_t probs_rep_len = probs_match_len + len_coder_size;
inline constexpr std::uint32_t probs_literal = probs_rep_len + len_coder_size;
inline constexpr std::uint32_t literal_coder_size = 0x300;
inline constexpr std::uint32_t probs_count = probs_literal + 16 * literal_coder_size;

// The LZMA2 state: what carries over from one chunk to the next. The
// dictionary is the output buffer itself, so it has no room here.
struct lzma2_state {
    std::uint32_t state;  // 0-6 after a literal, 7-11 after a match
    std::uint32_t rep0;   // the last four match distances, minus one
    std::uint32_t rep1;
    std::uint32_t rep2;
    std::uint32_t rep3;
    std::uint32_t lc;                // literal context bits
    std::uint32_t literal_pos_mask;  // (1 << lp) - 1
    std::uint32_t pos_mask;          // (1 << pb) - 1
    std::uint32_t dict_size;
    std::uint8_t need_dict_reset;  // the first chunk of a block resets it
    std::uint8_t need_props;       // after a dictionary reset
    std::uint16_t probs[probs_count];
};

// The ARM branch converter: whether the block's chain has it, and how far
// into the block's output it has got (branch targets are relative to the
// block's first byte).
struct bcj_state {
    std::uint32_t enabled;
    std::uint32_t position;
};

enum check_type : std::uint8_t {
    check_none = 0,
    check_crc32 = 1,
};

}  // namespace xz

// The decoder state proper: the other two blocks and what one stream's
// decode keeps between its blocks and its index.
struct xz_dec {
    xz::bcj_state* bcj;
    xz::lzma2_state* lzma2;
    std::uint32_t check;
    // The blocks as decoded, to compare with the index: their count, their
    // sizes added up, and the CRC32 of their index records.
    std::uint32_t block_count;
    std::uint32_t unpadded_total;
    std::uint32_t uncompressed_total;
    std::uint32_t record_crc;
};

namespace xz {

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc);

// Prepares the LZMA2 decoder for a new block with the dictionary size byte
// of its filter properties (already checked to be at most 40).
void lzma2_reset(lzma2_state* s, std::uint8_t dict_size_byte);

// Decodes the LZMA2 data of one block from `*in` up to its end marker,
// writing at `*out`. The input limit reports `in_error` when the data runs
// into it, the output limit `out_error`. On XZ_OK both pointers have moved
// past what was used.
xz_ret lzma2_decode(lzma2_state* s, const std::uint8_t** in, const std::uint8_t* in_end,
                    xz_ret in_error, std::uint8_t** out, std::uint8_t* out_end,
                    xz_ret out_error);

// Turns the absolute branch targets of ARM BL instructions back into
// relative ones, over the next `size` bytes of the block's output; a tail of
// fewer than four bytes is left as it is.
void bcj_arm_decode(bcj_state* s, std::uint8_t* data, std::size_t size);

}  // namespace xz
