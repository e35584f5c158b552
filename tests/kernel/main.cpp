// The test kernel's report: what it was handed, whether every byte of it
// arrived, and what the device tree at r2 says. Each line reads
// "test-kernel: key=value ..." for the QEMU tests to parse; the exit status
// (through semihosting) says whether the kernel found itself intact.
#include "tests/kernel/kernel.h"
#include "tests/support/semihosting.h"

#include <cstddef>
#include <cstdint>

// Reached PC-relatively: the kernel has no GOT to fix.
extern "C" [[gnu::visibility("hidden")]] const std::uint32_t test_kernel_header[2];
extern "C" [[gnu::visibility("hidden")]] const std::uint8_t test_kernel_start[];

namespace {

void put(const char* text)
{
    semihost_write0(text);
}



void begin_line()
{
    put("test-kernel:");
}

void end_line()
{
    put("\n");
}

std::uint32_t crc32(const std::uint8_t* data, std::uint32_t length)
{
    std::uint32_t table[256];
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) != 0 ? (c >> 1) ^ 0xedb88320u : c >> 1;
        }
        table[i] = c;
    }
    std::uint32_t crc = 0xffffffffu;
    for (std::uint32_t i = 0; i < length; ++i) {
        crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    }
    return ~crc;
}

std::uint32_t read_be32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint32_t read_le32(const std::uint8_t* p)
{
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

bool same_text(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

bool starts_with(const char* text, const char* prefix)
{
    while (*prefix != '\0' && *text == *prefix) {
        ++text;
        ++prefix;
    }
    return *prefix == '\0';
}

bool printable_text(const std::uint8_t* value, std::uint32_t length)
{
    if (length == 0 || value[length - 1] != 0) {
        return false;
    }
    for (std::uint32_t i = 0; i + 1 < length; ++i) {
        if (value[i] == 0 || value[i] == '"') {
            return false;
        }
    }
    return true;
}

// One property as path/name=value: texts quoted (UTF-8 passes as it is),
// anything else as big-endian cells, or bytes when not whole cells.
void put_property(const char* node, const char* name, const std::uint8_t* value,
                  std::uint32_t length)
{
    begin_line();
    put(" prop=");
    put(node);
    put("/");
    put(name);
    put(" value=");
    if (printable_text(value, length)) {
        put("\"");
        put(reinterpret_cast<const char*>(value));
        put("\"");
    } else if (length % 4 == 0) {
        for (std::uint32_t i = 0; i < length; i += 4) {
            if (i != 0) {
                put(",");
            }
            semihost_write_hex(read_be32(value + i));
        }
    } else {
        for (std::uint32_t i = 0; i < length; ++i) {
            char text[3] = {"0123456789abcdef"[value[i] >> 4], "0123456789abcdef"[value[i] & 0xf],
                            '\0'};
            put(text);
        }
    }
    end_line();
}

// Walks the structure block and reports the properties of /chosen and of
// nodes named memory or memory@..., and the reservation count. The tree
// comes from the image under test, so every offset is checked against its
// stated size before it is read.
void report_tree(const std::uint8_t* tree)
{
    const std::uint32_t total = read_be32(tree + 4);
    const std::uint32_t structure = read_be32(tree + 8);
    const std::uint32_t strings = read_be32(tree + 12);
    const std::uint32_t reservations = read_be32(tree + 16);
    begin_line();
    semihost_write_field("dtb", reinterpret_cast<std::uintptr_t>(tree));
    semihost_write_field("totalsize", total);
    std::uint32_t reserved = 0;
    for (std::uint32_t at = reservations; at + 16 <= total; at += 16, ++reserved) {
        if ((read_be32(tree + at) | read_be32(tree + at + 4) | read_be32(tree + at + 8) |
             read_be32(tree + at + 12)) == 0) {
            break;
        }
    }
    semihost_write_field("memreserve", reserved);
    end_line();

    enum : std::uint32_t { begin_node = 1, end_node = 2, prop = 3, nop = 4, end = 9 };
    const char* path[16];
    path[0] = "";
    int depth = 0;
    std::uint32_t at = structure;
    while (at + 4 <= total) {
        const std::uint32_t token = read_be32(tree + at);
        at += 4;
        if (token == begin_node) {
            const char* name = reinterpret_cast<const char*>(tree + at);
            std::uint32_t length = 0;
            while (at + length < total && tree[at + length] != 0) {
                ++length;
            }
            at = (at + length + 1 + 3) & ~3u;
            if (depth < 16) {
                path[depth] = name;
            }
            ++depth;
        } else if (token == end_node) {
            --depth;
        } else if (token == prop) {
            if (at + 8 > total) {
                break;
            }
            const std::uint32_t length = read_be32(tree + at);
            const std::uint32_t name_offset = read_be32(tree + at + 4);
            const std::uint8_t* value = tree + at + 8;
            if (length > total - at - 8 || strings + name_offset >= total) {
                break;
            }
            const char* name = reinterpret_cast<const char*>(tree + strings + name_offset);
            if (depth == 2 && same_text(path[1], "chosen")) {
                put_property("/chosen", name, value, length);
            } else if (depth == 2 &&
                       (same_text(path[1], "memory") || starts_with(path[1], "memory@"))) {
                put_property("/memory", name, value, length);
            }
            at = (at + 8 + length + 3) & ~3u;
        } else if (token == nop) {
            continue;
        } else {
            break;  // end, or a token that does not belong here
        }
    }
}

std::uint32_t read_hvbar()
{
    std::uint32_t value;
    asm volatile("mrc p15, 4, %0, c12, c0, 0" : "=r"(value));
    return value;
}

std::uint32_t read_hsctlr()
{
    std::uint32_t value;
    asm volatile("mrc p15, 4, %0, c1, c0, 0" : "=r"(value));
    return value;
}

// In HYP mode: the status of the code whose hypercall reached the kernel.
// The CPSR cannot show its masks, since the trap into HYP mode sets them
// anyway. Only an exception taken to HYP mode writes SPSR_hyp, and none is
// taken here (QEMU answers semihosting calls before any exception), so the
// value still stands as the kernel found it.
std::uint32_t read_spsr()
{
    std::uint32_t value;
    asm volatile("mrs %0, spsr" : "=r"(value));
    return value;
}

const char* mode_name(std::uint32_t cpsr)
{
    switch (cpsr & 0x1f) {
    case 0x10:
        return "usr";
    case 0x13:
        return "svc";
    case 0x1a:
        return "hyp";
    case 0x1f:
        return "sys";
    default:
        return "other";
    }
}

}  // namespace

extern "C" void test_kernel_main(const entry_record* record)
{
    begin_line();
    semihost_write_field("entry", record->entry);
    semihost_write_field("r0", record->r0);
    semihost_write_field("r1", record->r1);
    semihost_write_field("r2", record->r2);
    end_line();

    begin_line();
    semihost_write_field("cpsr", record->cpsr);
    put(" mode=");
    put(mode_name(record->cpsr));
    semihost_write_field("sctlr", record->sctlr);
    put((record->sctlr & 1) != 0 ? " mmu=on" : " mmu=off");
    put((record->sctlr & 4) != 0 ? " dcache=on" : " dcache=off");
    end_line();

    if ((record->cpsr & 0x1f) == 0x1a) {
        const std::uint32_t hsctlr = read_hsctlr();
        begin_line();
        semihost_write_field("hvbar", read_hvbar());
        semihost_write_field("hsctlr", hsctlr);
        semihost_write_field("spsr-hyp", read_spsr());
        put((hsctlr & 1) != 0 ? " hyp-mmu=on" : " hyp-mmu=off");
        put((hsctlr & 4) != 0 ? " hyp-dcache=on" : " hyp-dcache=off");
        end_line();
    }

    if (record->counter_frequency != 0) {
        begin_line();
        semihost_write_field("counter-high", record->counter_high);
        semihost_write_field("counter", record->counter_low);
        semihost_write_field("counter-frequency", record->counter_frequency);
        end_line();
    }

    const std::uint32_t size = test_kernel_header[1];
    const bool intact = size >= 8 && crc32(test_kernel_start, size - 4) ==
                                         read_le32(test_kernel_start + size - 4);
    begin_line();
    semihost_write_field("size", size);
    put(intact ? " crc=ok" : " crc=bad");
    end_line();

    const auto* tree = reinterpret_cast<const std::uint8_t*>(record->r2);
    if (tree != nullptr && (record->r2 & 3) == 0 && read_be32(tree) == 0xd00dfeedu) {
        report_tree(tree);
    }

    begin_line();
    put(intact ? " result=pass" : " result=fail");
    end_line();
    semihost_exit(intact ? 0 : 1);
}
