#include "unpack/unpack.h"

#include "lib/xz/xz.h"
#include "unpack/expand_xz.h"
#include "unpack/kernel_span.h"
#include "unpack/traps.h"
#include "unpack/work_area.h"

extern "C" void unpack_payload(std::uintptr_t kernel, std::uintptr_t work_start,
                               std::uintptr_t work_end)
{
    work_area_start = work_start;
    work_area_end = work_end;
    put_text("Uncompressing Drovi...");
    // Byte by byte, since the size word may be unaligned. The kernel range
    // holds exactly that many bytes: the moved image, its stack and work
    // area may lie right above it.
    const std::uint32_t kernel_size =
        std::uint32_t{payload_size_word[0]} | std::uint32_t{payload_size_word[1]} << 8 |
        std::uint32_t{payload_size_word[2]} << 16 | std::uint32_t{payload_size_word[3]} << 24;
    // A kernel whose end would wrap to low memory, where the image may run,
    // is corrupt data. halt_with_message never returns, so this check and a
    // failed decode both stop here.
    if (!kernel_ends_below_4g(kernel, kernel_size)) {
        halt_with_message(xz_result_message(XZ_DATA_ERROR));
    }
    expand_xz_stream(payload_start, static_cast<std::uint32_t>(payload_end - payload_start),
                     reinterpret_cast<std::uint8_t*>(kernel), kernel_size, halt_with_message);
    put_text(" done, booting the kernel.\n");
}
