#include "uefi/cpu.h"

std::uint32_t cpu_read_cpsr()
{
    std::uint32_t value;
    asm volatile("mrs %0, cpsr" : "=r"(value));
    return value;
}

std::uint32_t cpu_read_sctlr()
{
    std::uint32_t value;
    asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(value));
    return value;
}

std::uint32_t cpu_read_hsctlr()
{
    std::uint32_t value;
    asm volatile("mrc p15, 4, %0, c1, c0, 0" : "=r"(value));
    return value;
}

std::uint32_t cpu_read_id_mmfr0()
{
    std::uint32_t value;
    asm volatile("mrc p15, 0, %0, c0, c1, 4" : "=r"(value));
    return value;
}
