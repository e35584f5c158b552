// The test kernel's look at what the UEFI road handed it, beyond the
// properties that its own report prints: the initrd's bytes (against the
// CRC that the test put on the command line as "initrd-crc=0x..."), the
// UEFI memory map that "/chosen" names, and the configuration tables that
// the system table lists. Runs last, just before the kernel exits (the link
// wraps semihost_exit, tests/kernel/kernel_uefi.cmake), and only when the
// tree carries the memory-map properties. Lines:
//   test-kernel: uefi-initrd bytes=N initrd-crc=C initrd-check=ok|bad|unchecked
//   test-kernel: uefi-mmap descriptors=N runtime=R
//   test-kernel: uefi-runtime=I type=T phys=P virt=V pages=N
//   test-kernel: uefi-tables count=N
//   test-kernel: uefi-table=GUID address=A
//   test-kernel: uefi-processor-state entry-cpsr=.. entry-sctlr=.. exit-cpsr=.. exit-sctlr=..
//   test-kernel: uefi-memreserve words=W (the four words ORed)
//   test-kernel: uefi-framebuffer=present fb-kind=.. fb-width=.. fb-height=..
//       fb-depth=.. fb-base=.. fb-base-high=.. fb-bytes=.. fb-stride=..
//       fb-red=.. fb-green=.. fb-blue=.. fb-pad=.. (each channel's shift << 8
//       | its width) fb-features=.. fb-page-marker=.. fb-region-type=..
//       fb-region-start=.. fb-region-pages=.. (the memory-map descriptor that
//       holds the base, all ones without one)
//   test-kernel: uefi-seed seed-length=L seed-fresh=nonzero|zero
//       seed-carried=nonzero|zero|none
//   test-kernel: uefi-tpm-log tpm-bytes=N tpm-final-bytes=F tpm-kind=K
//       tpm-spec-id=ok|bad tpm-events=E tpm-walk=exact|bad tpm-tail=zero|bad
#include "tests/kernel/kernel.h"
#include "tests/support/semihosting.h"

#include <cstdint>

// Takes over the test kernel's exit call, prints its lines and then passes the status on to the
// real exit. The wrapper finds the entry record on the boot stack, checks the tree at r2 and has
// one walk gather the properties it needs into a chosen_values. That structure is then handed
// read-only to the three reporters in turn. Its memory map serves more than its own report: it
// also turns a converted table pointer back into a physical address and finds the region holding
// the framebuffer. Firmware data is read byte by byte, so no structure has to be aligned.
extern "C" [[gnu::visibility("hidden")]] const std::uint8_t test_kernel_start[];
// Word 1 is the kernel's size in bytes, which the wrapper adds to test_kernel_start to find the
// kernel's end.
extern "C" [[gnu::visibility("hidden")]] const std::uint32_t test_kernel_header[2];
// With the linker's wrap option, calls to semihost_exit land in the __wrap_ function, and the
// __real_ name reaches the function they were written for.
extern "C" void __real_semihost_exit(std::uint32_t status);
extern "C" void __wrap_semihost_exit(std::uint32_t status);

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

const char hex_digits[] = "0123456789abcdef";

void put(const char* text)
{
    semihost_write0(text);
}


// Fixed width, top digit first: the shift runs from 60 down to 0. The 19 characters are "0x", 16
// digits and the terminator.
void put_hex64(u64 value)
{
    char text[19] = {'0', 'x'};
    for (int i = 0; i < 16; ++i) {
        text[2 + i] = hex_digits[(value >> (60 - 4 * i)) & 0xf];
    }
    text[18] = '\0';
    put(text);
}


void put_field64(const char* key, u64 value)
{
    put(" ");
    put(key);
    put("=");
    put_hex64(value);
}

u32 be32(const u8* p)
{
    return u32{p[0]} << 24 | u32{p[1]} << 16 | u32{p[2]} << 8 | p[3];
}

u64 be64(const u8* p)
{
    // A 64-bit property is two big-endian cells, the high one first.
    return u64{be32(p)} << 32 | be32(p + 4);
}

u32 le32(const u8* p)
{
    return u32{p[3]} << 24 | u32{p[2]} << 16 | u32{p[1]} << 8 | p[0];
}

u64 le64(const u8* p)
{
    return u64{le32(p + 4)} << 32 | le32(p);
}

// On this 32-bit target the cast keeps the low half of the address.
const u8* at(u64 address)
{
    return reinterpret_cast<const u8*>(std::uintptr_t(address));
}

bool same_text(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    // Both strings must have ended here: "chosen" against "chosen2" stops with a terminator facing
    // '2' and is unequal.
    return *a == *b;
}

// Starts out all zero, so the has_ flags tell an absent property from one whose value is 0.
// bootargs points into the tree and is not a copy, so the tree must stay in place.
struct chosen_values {
    const char* bootargs;
    u64 initrd_start, initrd_end;
    bool has_initrd_start, has_initrd_end;
    u64 system_table;
    u64 mmap_start;
    u32 mmap_size, desc_size, desc_version;
    bool has_mmap;
};

// The properties of the root's child "chosen", from a walk over the
// structure block that keeps every offset inside the stated size.
chosen_values read_chosen(const u8* tree)
{
    chosen_values values{};
    const u32 total = be32(tree + 4);
    const u32 structure = be32(tree + 8);
    const u32 strings = be32(tree + 12);
    // The root's begin token raises this to 1, so the root's children are at depth 2.
    int depth = 0;
    bool in_chosen = false;
    u32 offset = structure;
    while (offset + 4 <= total) {
        const u32 token = be32(tree + offset);
        offset += 4;
        if (token == 1) {
            const char* name = reinterpret_cast<const char*>(tree + offset);
            u32 length = 0;
            while (offset + length < total && tree[offset + length] != 0) {
                ++length;
            }
            // Skips the name, its terminator and the padding to the next cell: "chosen" at offset
            // 0x100 takes 7 bytes, and (0x100 + 6 + 1 + 3) & ~3 gives 0x108.
            offset = (offset + length + 1 + 3) & ~3u;
            ++depth;
            // A node nested in chosen is at depth 3 and clears the flag. Leaving it does not set
            // the flag again, which loses nothing because a node's properties come before its
            // subnodes.
            in_chosen = depth == 2 && same_text(name, "chosen");
        } else if (token == 2) {
            --depth;
            in_chosen = false;
        } else if (token == 3) {
            if (offset + 8 > total) {
                break;
            }
            const u32 length = be32(tree + offset);
            const u32 name_offset = be32(tree + offset + 4);
            const u8* value = tree + offset + 8;
            // The test above guarantees offset + 8 <= total, so the subtraction cannot wrap.
            // Comparing length with what is left, rather than adding it to offset, keeps a huge
            // length from wrapping past the check.
            if (length > total - offset - 8 || strings + name_offset >= total) {
                break;
            }
            const char* name = reinterpret_cast<const char*>(tree + strings + name_offset);
            if (in_chosen) {
                // The last byte must be a terminator, so that the later search through the text
                // stops inside the property. The numeric properties below are likewise taken only
                // at their exact width; otherwise the field stays zero.
                if (same_text(name, "bootargs") && length > 0 && value[length - 1] == 0) {
                    values.bootargs = reinterpret_cast<const char*>(value);
                } else if (same_text(name, "drovi,initrd-start") && length == 8) {
                    values.initrd_start = be64(value);
                    values.has_initrd_start = true;
                } else if (same_text(name, "drovi,initrd-end") && length == 8) {
                    values.initrd_end = be64(value);
                    values.has_initrd_end = true;
                } else if (same_text(name, "drovi,uefi-system-table") && length == 8) {
                    values.system_table = be64(value);
                } else if (same_text(name, "drovi,uefi-mmap-start") && length == 8) {
                    values.mmap_start = be64(value);
                    values.has_mmap = true;
                } else if (same_text(name, "drovi,uefi-mmap-size") && length == 4) {
                    values.mmap_size = be32(value);
                } else if (same_text(name, "drovi,uefi-mmap-desc-size") && length == 4) {
                    values.desc_size = be32(value);
                } else if (same_text(name, "drovi,uefi-mmap-desc-ver") && length == 4) {
                    values.desc_version = be32(value);
                }
            }
            // Steps over the two header cells, the value and its padding: a 5-byte value whose
            // header is at 0x40 ends at 0x4d, and the next token is at 0x50.
            offset = (offset + 8 + length + 3) & ~3u;
        } else if (token == 4) {
            continue;
        } else {
            // The end token or an unknown one stops the walk; what was gathered so far is still
            // returned.
            break;
        }
    }
    return values;
}

// The common reflected CRC-32, worked out bit by bit without a table. It must agree with whatever
// tool made the value on the command line; zero bytes give 0.
u32 crc32(const u8* data, u32 length)
{
    u32 crc = 0xffffffffu;
    for (u32 i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
        }
    }
    return ~crc;
}

// The value after "initrd-crc=0x" in the command line, when there is one.
bool expected_initrd_crc(const char* bootargs, u32* crc)
{
    static const char key[] = "initrd-crc=0x";
    // Tries the key at each position, so it may stand anywhere in the command line. A null
    // bootargs skips the loop and counts as no key.
    for (const char* p = bootargs; p != nullptr && *p != '\0'; ++p) {
        u32 i = 0;
        while (key[i] != '\0' && p[i] == key[i]) {
            ++i;
        }
        if (key[i] != '\0') {
            continue;
        }
        u32 value = 0;
        u32 digits = 0;
        // Takes lower-case digits up to the first other character, the terminator included: "1f "
        // gives 1, then 0x1f, with two digits. Beyond eight digits only the last eight remain in
        // the value.
        for (const char* d = p + i;; ++d, ++digits) {
            u32 nibble;
            if (*d >= '0' && *d <= '9') {
                nibble = u32(*d - '0');
            } else if (*d >= 'a' && *d <= 'f') {
                nibble = u32(*d - 'a' + 10);
            } else {
                break;
            }
            value = value << 4 | nibble;
        }
        *crc = value;
        // The first key found decides; with no digit behind it the result is the same as having no
        // key.
        return digits > 0;
    }
    return false;
}

void report_initrd(const chosen_values& chosen)
{
    // Without both ends, or with them reversed, no line is printed. Equal ends are an empty initrd
    // and are reported with 0 bytes.
    if (!chosen.has_initrd_start || !chosen.has_initrd_end ||
        chosen.initrd_end < chosen.initrd_start) {
        return;
    }
    const u32 bytes = u32(chosen.initrd_end - chosen.initrd_start);
    const u32 crc = crc32(at(chosen.initrd_start), bytes);
    u32 expected;
    const bool checked = expected_initrd_crc(chosen.bootargs, &expected);
    put("test-kernel: uefi-initrd");
    semihost_write_field("bytes", bytes);
    semihost_write_field("initrd-crc", crc);
    // checked is tested first, because expected may be unset when no key was found.
    put(!checked ? " initrd-check=unchecked" : crc == expected ? " initrd-check=ok"
                                                                : " initrd-check=bad");
    put("\n");
}

// Physical address of a pointer that the firmware may have converted to a
// virtual address of the runtime map.
u64 physical(const chosen_values& chosen, u64 address)
{
    for (u32 offset = 0; offset + 40 <= chosen.mmap_size; offset += chosen.desc_size) {
        const u8* descriptor = at(chosen.mmap_start) + offset;
        const u64 attribute = le64(descriptor + 32);
        const u64 phys = le64(descriptor + 8);
        const u64 virt = le64(descriptor + 16);
        const u64 bytes = le64(descriptor + 24) * 4096;
        // Bit 63 of the attribute marks a runtime region. Regions mapped to themselves or given no
        // virtual address need no conversion. With virt 0x40000000 and phys 0x7c000000, address
        // 0x40001000 becomes 0x7c001000; an address that no region covers comes back unchanged.
        if ((attribute >> 63) != 0 && virt != phys && virt != 0 && address >= virt &&
            address - virt < bytes) {
            return phys + (address - virt);
        }
    }
    return address;
}

void report_memory_map(const chosen_values& chosen)
{
    // The fields read below end at byte 40, the attribute being the last. The firmware may use
    // larger descriptors, so the loop steps by desc_size and not by 40.
    if (chosen.desc_size < 40) {
        return;
    }
    u32 descriptors = 0;
    u32 runtime = 0;
    for (u32 offset = 0; offset + chosen.desc_size <= chosen.mmap_size;
         offset += chosen.desc_size, ++descriptors) {
        const u8* descriptor = at(chosen.mmap_start) + offset;
        // A descriptor without the runtime bit gets no line but is still counted, since continue
        // runs the loop's increment.
        if ((le64(descriptor + 32) >> 63) == 0) {
            continue;
        }
        put("test-kernel:");
        // Printed before it is incremented, so the lines are numbered from 0 and the final value
        // is their count.
        semihost_write_field("uefi-runtime", runtime++);
        semihost_write_field("type", le32(descriptor));
        put_field64("phys", le64(descriptor + 8));
        put_field64("virt", le64(descriptor + 16));
        put_field64("pages", le64(descriptor + 24));
        put("\n");
    }
    put("test-kernel: uefi-mmap");
    semihost_write_field("descriptors", descriptors);
    semihost_write_field("runtime", runtime);
    put("\n");
}

// No pointers in the table: the kernel runs where it was loaded, with
// nothing to relocate them.
const u8 known_tables[][16] = {
    {0xaa, 0xe4, 0x79, 0xef, 0x3d, 0x3c, 0x89, 0x49, 0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2},
    {0xc6, 0xb0, 0x8e, 0x88, 0xde, 0x8e, 0xf5, 0x4f, 0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2},
    {0x0a, 0xc2, 0x3f, 0xe0, 0xdc, 0x85, 0x6e, 0x40, 0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95},
    {0xbc, 0xe5, 0xe1, 0x1c, 0xeb, 0x7c, 0xf2, 0x42, 0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b},
    {0xb0, 0x9c, 0x79, 0xb7, 0xa2, 0xec, 0x43, 0x49, 0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa},
};
// The order must match the rows of known_tables, because table_kind returns the row's index as the
// kind. other_table comes last and is both the number of rows and the answer for an unknown GUID.
enum {
    processor_state_table,
    memreserve_table,
    framebuffer_table,
    seed_table,
    tpm_log_table,
    other_table
};

int table_kind(const u8* guid)
{
    for (int kind = 0; kind < other_table; ++kind) {
        bool same = true;
        for (int i = 0; i < 16; ++i) {
            same = same && guid[i] == known_tables[kind][i];
        }
        if (same) {
            return kind;
        }
    }
    return other_table;
}

// Prints the 16 bytes in memory order without dashes. A GUID's first three fields are
// little-endian, so they appear byte-swapped against the usual text form.
void put_guid(const u8* guid)
{
    char text[33];
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = hex_digits[guid[i] >> 4];
        text[2 * i + 1] = hex_digits[guid[i] & 0xf];
    }
    text[32] = '\0';
    put(text);
}

u32 le16(const u8* p)
{
    return u32{p[1]} << 8 | p[0];
}

// A range of zero bytes counts as all zero.
bool all_zero(const u8* p, u32 bytes)
{
    for (u32 i = 0; i < bytes; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

void report_framebuffer(const chosen_values& chosen, const u8* table)
{
    put("test-kernel: uefi-framebuffer=present");
    semihost_write_field("fb-kind", table[0x0f]);
    semihost_write_field("fb-width", le16(table + 0x12));
    semihost_write_field("fb-height", le16(table + 0x14));
    semihost_write_field("fb-depth", le16(table + 0x16));
    // Several of these fields, such as those at 0x36 and 0x3a, are not on a 4-byte boundary, which
    // the bytewise reads allow.
    const u32 base = le32(table + 0x18);
    semihost_write_field("fb-base", base);
    semihost_write_field("fb-base-high", le32(table + 0x3a));
    semihost_write_field("fb-bytes", le32(table + 0x1c));
    semihost_write_field("fb-stride", le16(table + 0x24));
    // One 16-bit read takes two bytes, the width low and the shift high: 8 bits at shift 16 print
    // as 0x1008.
    semihost_write_field("fb-red", le16(table + 0x26));
    semihost_write_field("fb-green", le16(table + 0x28));
    semihost_write_field("fb-blue", le16(table + 0x2a));
    semihost_write_field("fb-pad", le16(table + 0x2c));
    semihost_write_field("fb-features", le32(table + 0x36));
    semihost_write_field("fb-page-marker", le16(table + 0x32));
    u32 type = 0xffffffff;
    u64 start = ~u64{0};
    u64 pages = ~u64{0};
    // The descriptor size is tested in the loop condition, not by an early return, so that the
    // region fields are printed even without a usable map.
    for (u32 offset = 0; chosen.desc_size >= 40 && offset + chosen.desc_size <= chosen.mmap_size;
         offset += chosen.desc_size) {
        const u8* descriptor = at(chosen.mmap_start) + offset;
        const u64 phys = le64(descriptor + 8);
        // Tested in this order so that the difference cannot wrap. A region at 0x80000000 with
        // 0x300 pages holds bases up to, but not including, 0x80300000.
        if (base >= phys && base - phys < le64(descriptor + 24) * 4096) {
            type = le32(descriptor);
            start = phys;
            pages = le64(descriptor + 24);
        }
    }
    semihost_write_field("fb-region-type", type);
    put_field64("fb-region-start", start);
    put_field64("fb-region-pages", pages);
    put("\n");
}

void report_seed(const u8* table)
{
    const u32 length = le32(table);
    put("test-kernel: uefi-seed");
    semihost_write_field("seed-length", length);
    // The first 32 bytes after the length word are the fresh part and anything beyond is the
    // carried part: a length of 64 puts them at offsets 4 to 35 and 36 to 67. A shorter seed is
    // checked only as far as it goes.
    const u32 fresh = length < 32 ? length : 32;
    put(all_zero(table + 4, fresh) ? " seed-fresh=zero" : " seed-fresh=nonzero");
    put(length <= 32 ? " seed-carried=none"
                     : all_zero(table + 36, length - 32) ? " seed-carried=zero" : " seed-carried=nonzero");
    put("\n");
}

// The copy's log: the Spec ID event, then crypto-agile events whose digest
// sizes the Spec ID event's algorithm list gives, ending exactly at the
// recorded length, with the three bytes after it zero.
void report_tpm_log(const u8* copy)
{
    const u32 recorded = le32(copy);
    // The log follows two length words and a kind byte, so it starts at an odd offset.
    const u8* log = copy + 9;
    static const char signature[16] = "Spec ID Event03";
    // The length test comes first and guards the reads after it: 32 bytes of event header and 28
    // of event data reach to the end of the algorithm count at 56.
    bool spec_id = recorded >= 60 && le32(log) == 0 && le32(log + 4) == 3 &&
                   all_zero(log + 8, 20);
    // The signature's 15 characters and its terminator are all compared.
    for (u32 i = 0; spec_id && i < 16; ++i) {
        spec_id = log[32 + i] == u8(signature[i]);
    }
    const u32 algorithms = spec_id ? le32(log + 56) : 0;
    // The Spec ID event's data size is at 28, so a size of 37 puts the first crypto-agile event at
    // 69.
    u32 offset = spec_id ? 32 + le32(log + 28) : 0;
    u32 events = spec_id ? 1 : 0;
    // The list has 4 bytes for each algorithm, an identifier and a digest size, from offset 60 on,
    // and must end within the Spec ID event.
    bool walked = spec_id && algorithms != 0 && 60 + 4 * algorithms <= offset;
    while (walked && offset < recorded) {
        const u8* event = log + offset;
        walked = recorded - offset >= 12 && le32(event + 8) == algorithms;
        // Offset of the next field within the event, after its register index, type and digest
        // count. With digests of 20 and 32 bytes it goes from 12 to 34 to 68, where the data size
        // stands.
        u32 at_field = 12;
        for (u32 d = 0; walked && d < algorithms; ++d) {
            walked = recorded - offset >= at_field + 2;
            const u32 id = walked ? le16(event + at_field) : 0;
            // All ones means not found; a real size has 16 bits and cannot equal it.
            u32 size = 0xffffffff;
            for (u32 a = 0; walked && a < algorithms && size == 0xffffffff; ++a) {
                if (le16(log + 60 + 4 * a) == id) {
                    size = le16(log + 62 + 4 * a);
                }
            }
            walked = walked && size != 0xffffffff;
            // An unknown identifier makes this sum wrap, but walked is already false then and
            // keeps it from being used.
            at_field += 2 + size;
        }
        // Also covers the last digest's bytes, which the loop above adds to at_field without
        // testing them.
        walked = walked && recorded - offset >= at_field + 4;
        if (walked) {
            const u32 data = le32(event + at_field);
            walked = recorded - offset - at_field - 4 >= data;
            offset += at_field + 4 + data;
            ++events;
        }
    }
    put("test-kernel: uefi-tpm-log");
    semihost_write_field("tpm-bytes", recorded);
    semihost_write_field("tpm-final-bytes", le32(copy + 4));
    semihost_write_field("tpm-kind", copy[8]);
    put(spec_id ? " tpm-spec-id=ok" : " tpm-spec-id=bad");
    semihost_write_field("tpm-events", events);
    // Both tests are needed: a Spec ID event that runs past the recorded length skips the loop
    // with walked still true, and only the comparison shows it.
    put(walked && offset == recorded ? " tpm-walk=exact" : " tpm-walk=bad");
    put(all_zero(log + recorded, 3) ? " tpm-tail=zero" : " tpm-tail=bad");
    put("\n");
}

void report_tables(const chosen_values& chosen)
{
    if (chosen.system_table == 0) {
        return;
    }
    const u8* system_table = at(chosen.system_table);
    // Offsets of the 32-bit system table: the number of configuration tables at 64 and the pointer
    // to them at 68. That pointer goes through physical() because the firmware may have converted
    // it.
    const u32 count = le32(system_table + 64);
    const u8* entries = at(physical(chosen, le32(system_table + 68)));
    put("test-kernel: uefi-tables");
    semihost_write_field("count", count);
    put("\n");
    // Limits the output if the count is absurd; the line above still shows the count as read.
    for (u32 i = 0; i < count && i < 64; ++i) {
        // An entry is a 16-byte GUID and a 32-bit pointer, 20 bytes in all.
        const u8* entry = entries + 20 * i;
        const u32 table = le32(entry + 16);
        put("test-kernel: uefi-table=");
        put_guid(entry);
        semihost_write_field("address", table);
        put("\n");
        // Read only for the kinds handled below; any other table gets just its address line.
        const u8* words = at(table);
        switch (table_kind(entry)) {
        case processor_state_table:
            put("test-kernel: uefi-processor-state");
            semihost_write_field("entry-cpsr", le32(words));
            semihost_write_field("entry-sctlr", le32(words + 4));
            semihost_write_field("exit-cpsr", le32(words + 8));
            semihost_write_field("exit-sctlr", le32(words + 12));
            put("\n");
            break;
        case memreserve_table:
            put("test-kernel: uefi-memreserve");
            semihost_write_field("words", le32(words) | le32(words + 4) | le32(words + 8) | le32(words + 12));
            put("\n");
            break;
        case framebuffer_table:
            report_framebuffer(chosen, words);
            break;
        case seed_table:
            report_seed(words);
            break;
        case tpm_log_table:
            report_tpm_log(words);
            break;
        default:
            break;
        }
    }
}

} // namespace

extern "C" void __wrap_semihost_exit(std::uint32_t status)
{
    // Where tests/kernel/entry.S left its record: at the top of the stack it
    // set up, 64 KiB above the kernel's end.
    const std::uintptr_t stack_top =
        (reinterpret_cast<std::uintptr_t>(test_kernel_start) + test_kernel_header[1] + 0x10000) &
        ~std::uintptr_t(7);
    // The record ends at the aligned stack top. A kernel of 0x1234 bytes at 0x40008000 gives
    // 0x40019234, aligned down to 0x40019230, and the record is 36 bytes lower at 0x4001920c.
    const auto* record = reinterpret_cast<const entry_record*>(stack_top - ENTRY_RECORD_SIZE);
    const u8* tree = at(record->r2);
    // Null and misaligned pointers are ruled out before the tree's magic word is read.
    if (tree != nullptr && (record->r2 & 3) == 0 && be32(tree) == 0xd00dfeedu) {
        const chosen_values chosen = read_chosen(tree);
        if (chosen.has_mmap) {
            report_initrd(chosen);
            report_memory_map(chosen);
            report_tables(chosen);
        }
    }
    // Reached on every path with the status unchanged, so a bad check here shows in the printed
    // lines and not in the exit status.
    __real_semihost_exit(status);
}
