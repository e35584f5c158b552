// CRC-32 of IEEE 802.3 in its reflected form, as the .xz format uses it.
#include "lib/xz/xz_private.h"

extern "C" {

// Filled at run time so that the image carries no 1 KiB table.
std::uint32_t xz_crc32_table[256];

void xz_crc32_init()
{
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value >> 1) ^ (0xEDB88320u & (0u - (value & 1)));
        }
        xz_crc32_table[i] = value;
    }
}
}

namespace xz {
namespace {

constexpr std::uint32_t polynomial = 0xEDB88320u;
constexpr std::size_t lanes = 4;
constexpr std::size_t lanes_min_size = 256;

// Products modulo the polynomial, in the reflected order where bit 31 is
// the coefficient of x^0.
std::uint32_t multiply(std::uint32_t a, std::uint32_t b)
{
    std::uint32_t product = 0;
    for (std::uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
        if ((a & bit) != 0) {
            product ^= b;
        }
        b = (b >> 1) ^ (polynomial & (0u - (b & 1)));
    }
    return product;
}

// x^(8 * bytes): what appending that many zero bytes multiplies a CRC
// register by.
std::uint32_t zero_bytes_factor(std::size_t bytes)
{
    std::uint32_t factor = 1u << 31;
    std::uint32_t power = 1u << (31 - 8);  // x^8, squared for each bit of bytes
    for (; bytes != 0; bytes >>= 1) {
        if ((bytes & 1) != 0) {
            factor = multiply(factor, power);
        }
        power = multiply(power, power);
    }
    return factor;
}

}  // namespace

// A byte at a time through the one table, but over four stretches of the
// data at once: the table lookups of one stretch do not wait for those of
// another. The CRC is linear, so the stretches' registers are joined by
// shifting each one past the bytes that follow it.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc)
{
    const std::uint32_t* table = xz_crc32_table;
    std::uint32_t r0 = ~crc;
    if (size >= lanes_min_size) {
        std::size_t stretch = size / lanes;
        const std::uint8_t* p = data;
        std::uint32_t r1 = 0;
        std::uint32_t r2 = 0;
        std::uint32_t r3 = 0;
        for (std::size_t i = 0; i < stretch; ++i) {
            r0 = table[(r0 ^ p[i]) & 0xFF] ^ (r0 >> 8);
            r1 = table[(r1 ^ p[i + stretch]) & 0xFF] ^ (r1 >> 8);
            r2 = table[(r2 ^ p[i + 2 * stretch]) & 0xFF] ^ (r2 >> 8);
            r3 = table[(r3 ^ p[i + 3 * stretch]) & 0xFF] ^ (r3 >> 8);
        }
        std::uint32_t factor = zero_bytes_factor(stretch);
        r0 = multiply(factor, r0) ^ r1;
        r0 = multiply(factor, r0) ^ r2;
        r0 = multiply(factor, r0) ^ r3;
        data += lanes * stretch;
        size -= lanes * stretch;
    }
    for (std::size_t i = 0; i < size; ++i) {
        r0 = table[(r0 ^ data[i]) & 0xFF] ^ (r0 >> 8);
    }
    return ~r0;
}

}  // namespace xz
