// The test kernel's check of the identity page table that the image wrote
// into the 16 KiB below the kernel address: every entry against the rule
// (the kernel's stack lies above it, so the table is as the image left
// it). The window
// is worked out from the kernel address; its cacheable attribute is read
// from the window's first entry and reported for the test to judge, as are
// the sections outside the window that are cacheable too (the running
// code's two). One line:
//   test-kernel: idmap=present table=T checked=N attr=A window-first=F
//                bad=B first-bad=I first-bad-value=V extra=S,S
// or idmap=absent where no table stands there (protection-unit cores,
// cores without a VMSA).
#include "tests/kernel/kernel.h"
#include "tests/support/semihosting.h"

#include <cstdint>

extern "C" void identity_table_report(const entry_record* record);

namespace {

using u32 = std::uint32_t;

constexpr u32 table_size = 0x4000;
constexpr u32 entries = 4096;
constexpr u32 window_sections = 256;
constexpr u32 uncached = 0xc12;



// A first-level section entry that maps section i to itself.
bool identity_section(u32 entry, u32 i)
{
    return (entry & 0xfff00003) == ((i << 20) | 0x2);
}

}  // namespace

extern "C" void identity_table_report(const entry_record* record)
{
    const u32 table = (record->entry - table_size) & ~(table_size - 1);
    const auto* entry = reinterpret_cast<const volatile u32*>(table);

    semihost_write0("test-kernel:");
    if (!identity_section(entry[0], 0) || !identity_section(entry[1], 1)) {
        semihost_write0(" idmap=absent\n");
        return;
    }
    // The window: 256 sections from the first MiB boundary at or above the
    // table's 256 KiB boundary, ending at the top of the address space.
    const u32 first = ((table >> 18) + 3) >> 2;
    const u32 cacheable = first < entries ? entry[first] & 0xfff : 0;
    u32 bad = 0;
    u32 first_bad = 0;
    u32 first_bad_value = 0;
    u32 extra[4];
    u32 extras = 0;
    // Counted as compared, not taken from the loop's bound, so that the
    // report shows a walk that stopped short.
    u32 checked = 0;
    for (u32 i = 0; i < entries; ++i) {
        const u32 value = entry[i];
        ++checked;
        const bool in_window = i - first < window_sections;
        if (value == ((i << 20) | (in_window ? cacheable : uncached))) {
            continue;
        }
        if (!in_window && value == ((i << 20) | cacheable)) {
            if (extras < 4) {
                extra[extras] = i;
            }
            ++extras;
            continue;
        }
        if (bad == 0) {
            first_bad = i;
            first_bad_value = value;
        }
        ++bad;
    }
    semihost_write0(" idmap=present");
    semihost_write_field("table", table);
    semihost_write_field("checked", checked);
    semihost_write_field("attr", cacheable);
    semihost_write_field("window-first", first);
    semihost_write_field("bad", bad);
    semihost_write_field("first-bad", first_bad);
    semihost_write_field("first-bad-value", first_bad_value);
    semihost_write0(" extra=");
    if (extras == 0) {
        semihost_write0("none");
    }
    for (u32 i = 0; i < extras && i < 4; ++i) {
        if (i != 0) {
            semihost_write0(",");
        }
        semihost_write_hex(extra[i]);
    }
    if (extras > 4) {
        semihost_write0(",more");
    }
    semihost_write0("\n");
}
