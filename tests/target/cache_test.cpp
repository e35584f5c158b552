// Runs the image's cache entry points on the processor that QEMU emulates
// and checks what they did: the row the dispatcher takes for the processor
// and the control registers that row's routines set, the identity page
// table entry by entry for a set of kernel addresses, the memory around it
// left alone, and the register contract of every call. Each line reads
// "cache-test: ..."; the exit status says whether every check held.
//
// The program runs on ARMv4 cores too, so it is built like the image's own
// C++ (ARMv4, ARM state) and uses no library.
#include "image/layout.h"
#include "tests/support/semihosting.h"
#include "tests/target/cache_test.h"

#include <cstddef>
#include <cstdint>

extern "C" {
void enable_caches();
void disable_caches();
void flush_and_invalidate_caches();
void build_identity_map();
extern const std::uint32_t trap_vectors[];
extern const std::uint32_t trap_vectors_end[];
extern const std::uint32_t processor_cache_table[];
}

namespace {

using u32 = std::uint32_t;

constexpr u32 sctlr_m = 1u << 0;
constexpr u32 sctlr_a = 1u << 1;
constexpr u32 sctlr_c = 1u << 2;
constexpr u32 sctlr_w = 1u << 3;
constexpr u32 sctlr_cp15ben = 1u << 5;
constexpr u32 sctlr_i = 1u << 12;
constexpr u32 sctlr_rr = 1u << 14;
constexpr u32 sctlr_u = 1u << 22;
constexpr u32 sctlr_tre = 1u << 28;

// v6_cpuid: ARMv6 cores that use the CPUID scheme (row 18). They run the
// ARMv7 routines but lack the ISB instruction.
enum class family { mmu_v4, mmu_v6, v6_cpuid, v7, mpu_v4 };

struct processor {
    u32 midr;
    const char* name;
    int row;  // of processor_cache_table
    family kind;
};

// Every A- and R-profile processor QEMU offers, and the row it must land on,
// worked out by hand from its MIDR: the first row, counting from 1, whose
// id_value equals the MIDR in the bits of id_mask. Where a later row that
// matches too has the same routines (arm926: rows 6 and 16), only the row
// itself tells the two apart.
constexpr processor processors[] = {
    {0x41059461, "arm946", 5, family::mpu_v4},   // ARM part 0x946
    {0x41069265, "arm926", 6, family::mmu_v4},   // ARM926, before ARMv5TEJ's row 16
    {0x4401a11b, "sa1100", 8, family::mmu_v4},   // DEC part 0xa11
    {0x6901b119, "sa1110", 9, family::mmu_v4},   // Intel part 0xb11
    {0x54029252, "ti925t", 14, family::mmu_v4},  // no vendor row; ARMv4T
    // Intel ARMv5TE: no vendor row names them.
    {0x69052100, "pxa250", 15, family::mmu_v4},
    {0x69052d00, "pxa255", 15, family::mmu_v4},
    {0x69052903, "pxa260", 15, family::mmu_v4},
    {0x69052d05, "pxa261", 15, family::mmu_v4},
    {0x69052d06, "pxa262", 15, family::mmu_v4},
    {0x69054110, "pxa270-a0", 15, family::mmu_v4},
    {0x69054111, "pxa270-a1", 15, family::mmu_v4},
    {0x69054112, "pxa270-b0", 15, family::mmu_v4},
    {0x69054113, "pxa270-b1", 15, family::mmu_v4},
    {0x69054114, "pxa270-c0", 15, family::mmu_v4},
    {0x69054117, "pxa270-c5", 15, family::mmu_v4},
    {0x4106a262, "arm1026", 16, family::mmu_v4},  // ARMv5TEJ, part 0xa26
    {0x4117b363, "arm1136", 17, family::mmu_v6},  // ARMv6, part 0xb36
    {0x4107b362, "arm1136-r2", 17, family::mmu_v6},
    // The CPUID scheme (architecture field 0xf) from here on.
    {0x410fb767, "arm1176", 18, family::v6_cpuid},
    {0x410fb022, "arm11mpcore", 18, family::v6_cpuid},
    {0x410fc075, "cortex-a7", 18, family::v7},
    {0x410fc080, "cortex-a8", 18, family::v7},
    {0x410fc090, "cortex-a9", 18, family::v7},
    {0x414fc0f0, "cortex-a15", 18, family::v7},
    {0x411fc153, "cortex-r5", 18, family::v7},
    {0x411fd070, "max", 18, family::v7},
};

// A kernel address and the cacheable window its table must have: sections
// [first, end). The two sections of the running code come on top.
struct window_case {
    u32 kernel;
    u32 first;
    u32 end;
};

#if CACHE_TEST_HIGH
// virt with 3 GiB: RAM from 0x40000000 to the top of the address space.
constexpr window_case windows[] = {
    {0x80008000, 0x800, 0x900},
    {0x60008000, 0x600, 0x700},
    // W = 0x80040000 is not on a MiB boundary: the window starts at the
    // next one, and the table's own section stays uncached.
    {0x80048000, 0x801, 0x901},
    {0xeff08000, 0xeff, 0xfff},
    // A window at or above 0xf0000000 ends at the top of the address space.
    {0xf0008000, 0xf00, 0x1000},
    {0xf8108000, 0xf81, 0x1000},
    // The first MiB boundary above W is past the last section: no window.
    {0xffff8000, 0x1000, 0x1000},
    // The running code's sections (0x400, 0x401) lie below the window.
    {0x40208000, 0x402, 0x502},
};
#else
// versatilepb with 256 MiB: RAM from 0. The running code is in section 0.
constexpr window_case windows[] = {
    {0x00208000, 0x002, 0x102},  // RAM start 2 MiB
    {0x00008000, 0x000, 0x100},
    {0x00048000, 0x001, 0x101},
    {0x0ff08000, 0x0ff, 0x1ff},
};
#endif

// The low 12 bits of a one-to-one first-level section entry, from the
// short-descriptor section format: AP = 0b11 (bits 11:10), domain 0, TEX 0,
// then bit 4 (XN on ARMv7, must be one before it), C (bit 3), B (bit 2) and
// 0b10 for a section. Written out here, not taken from the code's header,
// so that a wrong constant there shows.
constexpr u32 entry_cacheable_v4 = 0xc1e;  // bit 4, C, B
constexpr u32 entry_cacheable_v7 = 0xc0e;  // C, B: executable
constexpr u32 entry_uncached = 0xc12;      // bit 4 alone

// Ranges for the clean: the by-address walk's edges.
struct range {
    u32 start;
    u32 end;
};
constexpr range clean_ranges[] = {
    {0x80008010, 0x80008041}, {0x80008000, 0x80008040}, {0x7fffffc0, 0x80000040},
    {0xffffff80, 0x00000000}, {0x00001000, 0x00001001},
};

int failures;

// QEMU's ARM946 keeps the protection-unit enable bit at zero; there the
// routine's write of it cannot be seen.
bool protection_unit_switchable;

void put(const char* text)
{
    semihost_write0(text);
}



void fail(const char* what, u32 value, u32 expected)
{
    ++failures;
    put("cache-test: FAIL ");
    put(what);
    semihost_write_field("got", value);
    semihost_write_field("expected", expected);
    put("\n");
}

void expect(bool condition, const char* what, u32 value, u32 expected)
{
    if (!condition) {
        fail(what, value, expected);
    }
}

void expect_equal(const char* what, u32 value, u32 expected)
{
    expect(value == expected, what, value, expected);
}

u32 read_midr()
{
    u32 value;
    asm volatile("mrc p15, 0, %0, c0, c0, 0" : "=r"(value));
    return value;
}

u32 read_sctlr()
{
    u32 value;
    asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(value));
    return value;
}

void write_sctlr(u32 value)
{
    asm volatile("mcr p15, 0, %0, c1, c0, 0" : : "r"(value) : "memory");
}

u32 read_id_mmfr0()
{
    u32 value;
    asm volatile("mrc p15, 0, %0, c0, c1, 4" : "=r"(value));
    return value;
}

u32 read_ttbr0()
{
    u32 value;
    asm volatile("mrc p15, 0, %0, c2, c0, 0" : "=r"(value));
    return value;
}

void write_ttbr0(u32 value)
{
    asm volatile("mcr p15, 0, %0, c2, c0, 0" : : "r"(value));
}

u32 read_ttbcr()
{
    u32 value;
    asm volatile("mrc p15, 0, %0, c2, c0, 2" : "=r"(value));
    return value;
}

void write_ttbcr(u32 value)
{
    asm volatile("mcr p15, 0, %0, c2, c0, 2" : : "r"(value));
}

u32 read_dacr()
{
    u32 value;
    asm volatile("mrc p15, 0, %0, c3, c0, 0" : "=r"(value));
    return value;
}

void write_dacr(u32 value)
{
    asm volatile("mcr p15, 0, %0, c3, c0, 0" : : "r"(value));
}

u32 read_data_region7()
{
    u32 value;
    asm volatile("mrc p15, 0, %0, c6, c7, 0" : "=r"(value));
    return value;
}

// Exceptions end the test with a report instead of a hang: through VBAR
// where the core has one (virt), else at address 0 (versatilepb's RAM).
void install_trap_vectors(const processor& cpu)
{
#if CACHE_TEST_HIGH
    static_cast<void>(cpu);
    asm volatile("mcr p15, 0, %0, c12, c0, 0" : : "r"(trap_vectors));
#else
    auto* low = reinterpret_cast<volatile u32*>(std::uintptr_t{0});
    for (const u32* word = trap_vectors; word != trap_vectors_end; ++word) {
        *low++ = *word;
    }
    static_cast<void>(cpu);
#endif
}

u32 pattern(u32 address)
{
    return address ^ 0x5a3cc3a5u;
}

void fill_pattern(u32 from, u32 to)
{
    for (u32 address = from; address != to; address += 4) {
        *reinterpret_cast<volatile u32*>(address) = pattern(address);
    }
}

// Counts the words of [from, to) that no longer hold their pattern.
u32 pattern_changes(u32 from, u32 to)
{
    u32 changed = 0;
    for (u32 address = from; address != to; address += 4) {
        if (*reinterpret_cast<volatile u32*>(address) != pattern(address)) {
            ++changed;
        }
    }
    return changed;
}

// Calls an entry point with markers in r5 to r8 and sp inside a guarded
// block, and checks that r4 (bit 0 included), r5, r7, r8 and sp come back
// unchanged, r6 too where the entry point keeps it, and that no stack was
// used. Returns the registers as the entry point left them.
call_out call_checked(const char* what, void (*entry)(), u32 r0, u32 r1, u32 r4, bool keeps_r6)
{
    auto* guard = reinterpret_cast<volatile std::uint8_t*>(call_stack_guard);
    for (u32 i = 0; i < CALL_STACK_GUARD_SIZE; ++i) {
        guard[i] = static_cast<std::uint8_t>(0xa5 ^ i);
    }
    const call_in in{r0, r1, r4};
    call_out out;  // call_entry writes every field
    call_entry(entry, &in, &out);

    const int before = failures;
    expect_equal(what, out.r4, r4);
    expect_equal(what, out.r5, MARKER_R5);
    if (keeps_r6) {
        expect_equal(what, out.r6, MARKER_R6);
    }
    expect_equal(what, out.r7, MARKER_R7);
    expect_equal(what, out.r8, MARKER_R8);
    expect_equal(what, out.sp,
                 static_cast<u32>(reinterpret_cast<std::uintptr_t>(call_stack_guard)) +
                     CALL_STACK_GUARD_SIZE / 2);
    u32 touched = 0;
    for (u32 i = 0; i < CALL_STACK_GUARD_SIZE; ++i) {
        if (guard[i] != static_cast<std::uint8_t>(0xa5 ^ i)) {
            ++touched;
        }
    }
    expect_equal(what, touched, 0);
    if (failures != before) {
        put("cache-test: FAIL contract of ");
        put(what);
        semihost_write_field("r4-in", r4);
        put("\n");
    }
    return out;
}

u32 table_address(u32 kernel)
{
    return (kernel - PAGE_TABLE_SIZE) & ~0x3fffu;
}

// Every one of the 4096 entries against the rule: a one-to-one section,
// cacheable inside the window and in the running code's two sections,
// uncached everywhere else. `cacheable`: the low 12 bits of a cacheable
// entry.
void check_table(const window_case& c, u32 cacheable)
{
    const u32 table = table_address(c.kernel);
    const u32 code = static_cast<u32>(reinterpret_cast<std::uintptr_t>(&build_identity_map)) >> 20;
    const auto* entry = reinterpret_cast<const volatile u32*>(table);
    u32 wrong = 0;
    for (u32 i = 0; i < 4096; ++i) {
        const bool in_window = i >= c.first && i < c.end;
        const bool running = i == code || i == code + 1;
        const u32 expected = (i << 20) | (in_window || running ? cacheable : entry_uncached);
        if (entry[i] != expected) {
            if (wrong < 4) {
                fail("table entry", entry[i], expected);
            }
            ++wrong;
        }
    }
    put("cache-test: table");
    semihost_write_field("kernel", c.kernel);
    semihost_write_field("at", table);
    semihost_write_field("window-first", c.first);
    semihost_write_field("window-end", c.end);
    semihost_write_field("code", code);
    semihost_write_field("entry0", entry[0]);
    semihost_write_field("entry4095", entry[4095]);
    semihost_write_field("wrong", wrong);
    put("\n");
}

void check_enabled(const processor& cpu, bool vmsa, const window_case& c, u32 sctlr)
{
    const u32 table = table_address(c.kernel);
    switch (cpu.kind) {
    case family::mmu_v6:
        expect_equal("enable_v6_mmu: SCTLR.A clear, U set", sctlr & (sctlr_a | sctlr_u), sctlr_u);
        [[fallthrough]];
    case family::mmu_v4: {
        const u32 set = sctlr_m | sctlr_c | sctlr_w | (1u << 4) | sctlr_cp15ben | sctlr_i | sctlr_rr;
        expect_equal("enable_v4_mmu: SCTLR bits", sctlr & set, set);
        expect_equal("enable_v4_mmu: TTBR0", read_ttbr0(), table);
        expect_equal("enable_v4_mmu: DACR", read_dacr(), 0xffffffff);
        check_table(c, entry_cacheable_v4);
        break;
    }
    case family::v6_cpuid:
    case family::v7:
        if (vmsa) {
            const u32 set = sctlr_m | sctlr_c | sctlr_i | sctlr_cp15ben | sctlr_u;
            expect_equal("enable_v7: SCTLR bits set", sctlr & set, set);
            expect_equal("enable_v7: SCTLR A, TRE clear", sctlr & (sctlr_a | sctlr_tre), 0);
            expect_equal("enable_v7: TTBR0", read_ttbr0(), table);
            expect_equal("enable_v7: DACR", read_dacr(), 0xfffffffd);
            expect_equal("enable_v7: TTBCR EAE, PD0, N", read_ttbcr() & 0x80000017, 0);
            check_table(c, entry_cacheable_v7);
        } else {
            expect_equal("enable_v7 without VMSA: SCTLR C, I, CP15BEN and not M",
                         sctlr & (sctlr_m | sctlr_c | sctlr_i | sctlr_cp15ben),
                         sctlr_c | sctlr_i | sctlr_cp15ben);
        }
        break;
    case family::mpu_v4: {
        const u32 set = (protection_unit_switchable ? sctlr_m : 0) | sctlr_c | sctlr_w |
                        sctlr_cp15ben | sctlr_i;
        expect_equal("enable_v4_mpu: SCTLR bits", sctlr & set, set);
        expect_equal("enable_v4_mpu: region 7", read_data_region7(), 0x3f);
        break;
    }
    }
    put("cache-test: enabled");
    semihost_write_field("kernel", c.kernel);
    semihost_write_field("sctlr", sctlr);
    put("\n");
}

// Clears SCTLR bit 5 where it can be cleared, so that the next ARMv7
// routine must set it again (and synchronise that without faulting: ARMv6
// cores have no ISB instruction).
bool clear_cp15ben()
{
    write_sctlr(read_sctlr() & ~sctlr_cp15ben);
    return (read_sctlr() & sctlr_cp15ben) == 0;
}

// With the caches deferred the clean must keep bit 0 of r4 and return; on
// CPUID-scheme cores it turns the CP15 barriers on first.
void check_deferred_clean(const processor& cpu)
{
    const u32 flagged = windows[0].kernel | CACHES_DEFERRED_FLAG;
    if (cpu.kind == family::v7 || cpu.kind == family::v6_cpuid) {
        const bool clearable = clear_cp15ben();
        call_checked("flush_and_invalidate_caches (deferred)", flush_and_invalidate_caches,
                     0x1000, 0x1001, flagged, true);
        expect_equal("clean_v7: CP15BEN set", read_sctlr() & sctlr_cp15ben, sctlr_cp15ben);
        put(clearable ? "cache-test: clean_v7 set CP15BEN\n"
                      : "cache-test: CP15BEN reads as one on this core\n");
    }
    for (const range& r : clean_ranges) {
        call_checked("flush_and_invalidate_caches (deferred)", flush_and_invalidate_caches,
                     r.start, r.end, flagged, true);
    }
}

// The row the dispatcher really takes, counted from 1; 0 when it cannot
// be told. The dispatcher hands the slot routine the matched row in r12,
// and the disable routines change r0 only, so r12 still holds it when
// disable_caches returns. Run before any enable: the MMU stays off.
u32 dispatched_row()
{
    const call_out out = call_checked("disable_caches", disable_caches, 0, 0, windows[0].kernel, true);
    const u32 table = static_cast<u32>(reinterpret_cast<std::uintptr_t>(processor_cache_table));
    const u32 offset = out.r12 - table;
    constexpr u32 row_bytes = 5 * 4;
    constexpr u32 rows = 19;
    expect_equal("disable_caches: MIDR handed to the routine", out.r9, read_midr());
    if (offset % row_bytes != 0 || offset / row_bytes >= rows) {
        fail("disable_caches: r12 is no row of processor_cache_table", out.r12, table);
        return 0;
    }
    return offset / row_bytes + 1;
}

void run_window(const processor& cpu, bool vmsa, const window_case& c)
{
    const u32 table = table_address(c.kernel);
    const u32 below = table - 0x1000;
    const u32 above = c.kernel + 0x1000;
    fill_pattern(below, above);
    const bool translation = cpu.kind != family::mpu_v4 && vmsa;
    if (translation) {
        // Values the enable routine must overwrite.
        write_ttbr0(0);
        write_dacr(0x55555555);
        if (cpu.kind == family::v7 || cpu.kind == family::v6_cpuid) {
            write_ttbcr(0x00000013);
        }
    }
    if (cpu.kind == family::v7 || cpu.kind == family::v6_cpuid) {
        clear_cp15ben();
    }

    call_checked("enable_caches", enable_caches, 0, 0, c.kernel, false);
    const u32 enabled = read_sctlr();
    check_enabled(cpu, vmsa, c, enabled);
    if (translation) {
        expect_equal("memory below the table", pattern_changes(below, table), 0);
        expect_equal("memory from the kernel address on", pattern_changes(c.kernel, above), 0);
    } else {
        expect_equal("memory around the kernel address", pattern_changes(below, above), 0);
    }

    call_checked("flush_and_invalidate_caches", flush_and_invalidate_caches, c.kernel,
                 c.kernel + 0x1000, c.kernel, true);
    for (const range& r : clean_ranges) {
        call_checked("flush_and_invalidate_caches", flush_and_invalidate_caches, r.start, r.end,
                     c.kernel, true);
    }
    expect_equal("SCTLR across the cleans", read_sctlr(), enabled);

    call_checked("disable_caches", disable_caches, 0, 0, c.kernel, true);
    const u32 disabled = read_sctlr();
    // Only M, C (and before ARMv7 W) go off; I and everything else stay.
    const bool cpuid = cpu.kind == family::v7 || cpu.kind == family::v6_cpuid;
    const u32 cleared = cpuid ? sctlr_m | sctlr_c : sctlr_m | sctlr_c | sctlr_w;
    expect_equal("disable: SCTLR M and C clear", disabled & (sctlr_m | sctlr_c), 0);
    expect_equal("disable: other SCTLR bits unchanged", disabled & ~cleared, enabled & ~cleared);
    put("cache-test: disabled");
    semihost_write_field("sctlr", disabled);
    put("\n");
}

}  // namespace

extern "C" int cache_test_main()
{
    failures = 0;
    const u32 midr = read_midr();
    const processor* cpu = nullptr;
    for (const processor& p : processors) {
        if (p.midr == midr) {
            cpu = &p;
        }
    }
    if (cpu == nullptr) {
        fail("no expectation for this MIDR", midr, 0);
        return 1;
    }
    install_trap_vectors(*cpu);
    const bool cpuid = cpu->kind == family::v7 || cpu->kind == family::v6_cpuid;
    const bool vmsa = !cpuid || (read_id_mmfr0() & 0xf) != 0;
    if (cpu->kind == family::mpu_v4) {
        const u32 sctlr = read_sctlr();
        write_sctlr(sctlr | sctlr_m);
        protection_unit_switchable = (read_sctlr() & sctlr_m) != 0;
        write_sctlr(sctlr);
        if (!protection_unit_switchable) {
            put("cache-test: the protection-unit enable bit reads as zero on this core\n");
        }
    }
    const u32 row = dispatched_row();
    expect_equal("row of processor_cache_table", row, static_cast<u32>(cpu->row));
    put("cache-test: cpu=");
    put(cpu->name);
    semihost_write_field("midr", midr);
    semihost_write_field("row", row);
    put(vmsa ? " vmsa=yes" : " vmsa=no");
    put("\n");

    check_deferred_clean(*cpu);
    for (const window_case& c : windows) {
        run_window(*cpu, vmsa, c);
    }
    put(failures == 0 ? "cache-test: result=pass\n" : "cache-test: result=fail\n");
    return failures == 0 ? 0 : 1;
}
