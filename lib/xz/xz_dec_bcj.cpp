// The ARM branch converter of the .xz format (filter 0x07), decoding side.
//
// The encoder replaced the 24-bit word offset of every BL instruction (a
// little-endian word whose top byte is 0xEB) by the absolute target, counted
// from the block's first byte; the decoder subtracts the position again.
// Every multiple of four is tested; nothing else in the data is touched.
#include "lib/xz/xz_private.h"

namespace xz {

void bcj_arm_decode(bcj_state* s, std::uint8_t* data, std::size_t size)
{
    std::uint32_t position = s->position;
    std::size_t i = 0;
    for (; size - i >= 4; i += 4) {
        if (data[i + 3] != 0xEB) {
            continue;
        }
        std::uint32_t target = data[i] | std::uint32_t{data[i + 1]} << 8 |
                               std::uint32_t{data[i + 2]} << 16;
        // The PC reads 8 bytes past the instruction; all of it modulo 2^32,
        // as the encoder computed it.
        std::uint32_t offset =
            ((target << 2) - (position + static_cast<std::uint32_t>(i) + 8)) >> 2;
        data[i] = static_cast<std::uint8_t>(offset);
        data[i + 1] = static_cast<std::uint8_t>(offset >> 8);
        data[i + 2] = static_cast<std::uint8_t>(offset >> 16);
    }
    s->position = position + static_cast<std::uint32_t>(i);
}

}  // namespace xz
