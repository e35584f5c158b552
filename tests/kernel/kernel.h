/* Shared by the test kernel's assembly and C++. */
#ifndef TESTS_KERNEL_KERNEL_H
#define TESTS_KERNEL_KERNEL_H

#define TEST_KERNEL_MAGIC 0x4e4b5444 /* "DTKN" */
#define ENTRY_RECORD_SIZE 36

#ifndef __ASSEMBLER__
#include <cstdint>

struct entry_record {
    std::uint32_t r0, r1, r2;
    std::uint32_t cpsr;
    std::uint32_t sctlr;
    std::uint32_t entry;
    std::uint32_t counter_low, counter_high;
    std::uint32_t counter_frequency;  // 0: no generic timer
};
static_assert(sizeof(entry_record) == ENTRY_RECORD_SIZE);

extern "C" [[noreturn]] void test_kernel_main(const entry_record* record);
#endif
#endif
