// Whether an unpacked kernel can stand where it is to be unpacked.
#pragma once

#include <cstdint>

// True when `size` bytes from `kernel` end below 4 GiB, so that the end is
// an address: a size word whose sum with the kernel address reaches 4 GiB
// or wraps past it describes no kernel that can be unpacked there.
constexpr bool kernel_ends_below_4g(std::uint32_t kernel, std::uint32_t size)
{
    return std::uint64_t{kernel} + size < std::uint64_t{1} << 32;
}
