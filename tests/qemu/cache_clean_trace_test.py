#!/usr/bin/env python3
"""Checks in QEMU's execution trace that the unpacked kernel is cleaned to
memory before the caches go off:

    cache_clean_trace_test.py IMAGES_DIR SCENARIO

QEMU models no caches, so a boot without the clean still starts the
kernel. The trace shows what ran: after unpack_payload returns into
boot_continue, the next of the three traced places must be the entry of
flush_and_invalidate_caches with r0 = the kernel address and r1 = its end
(the kernel address plus the unpacked size), and the one after it the
entry of disable_caches. Only blocks that start at those three places are
logged, so the trace stays a few lines long.
"""

import struct
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import exec_trace  # noqa: E402
import hyp_boot_test  # noqa: E402
import qemu_run  # noqa: E402

KERNEL_OFFSET = 0x8000
QEMU_LOAD = 0x40010000

expect = qemu_run.expect


def unpack_return(elf, symbols):
    """The link address right after boot_continue's call of unpack_payload."""
    words = exec_trace.ElfWords(elf)
    start, size = symbols["boot_continue"]
    calls = [at for at in range(start, start + size, 4)
             if exec_trace.is_bl(words.word(at))
             and exec_trace.branch_target(words.word(at), at) == symbols["unpack_payload"][0]]
    assert len(calls) == 1, f"boot_continue calls unpack_payload {len(calls)} times"
    return calls[0] + 4


def check_clean(images, size, load, kernel, boot):
    """`boot(extra)` boots the image with the extra QEMU options."""
    image = images / f"boot-{size}.img"
    elf = images / f"boot-{size}.elf"
    symbols = qemu_run.elf_symbols(elf)
    at = symbols["payload_size_word"][0]
    kernel_end = kernel + struct.unpack("<I", image.read_bytes()[at:at + 4])[0]
    base, _ = hyp_boot_test.running_base(image, elf, load, kernel)
    returned = base + unpack_return(elf, symbols)
    clean = base + symbols["flush_and_invalidate_caches"][0]
    disable = base + symbols["disable_caches"][0]
    names = {returned: "the return from unpack_payload", clean: "flush_and_invalidate_caches",
             disable: "disable_caches"}
    with tempfile.TemporaryDirectory(prefix="cache-clean-trace-") as work:
        log = Path(work) / "trace.log"
        run = boot(exec_trace.qemu_args(log, [(address, 4) for address in names]))
        steps = exec_trace.read(log)
    expect(run.report().get("result") == "pass", "the kernel did not report success", run)
    seen = " -> ".join(f"{names[s.pc]} (r0={s.r[0]:#x} r1={s.r[1]:#x})" for s in steps)
    expect([s.pc for s in steps].count(returned) == 1,
           f"unpack_payload did not return once into boot_continue: {seen}", run)
    after = steps[[s.pc for s in steps].index(returned) + 1:]
    expect(after and after[0].pc == clean,
           f"the kernel is not cleaned right after the unpack: {seen}", run)
    expect(after[0].r[0] == kernel and after[0].r[1] == kernel_end,
           f"the clean covers [{after[0].r[0]:#x}, {after[0].r[1]:#x}), "
           f"not the kernel [{kernel:#x}, {kernel_end:#x}): {seen}", run)
    expect(len(after) > 1 and after[1].pc == disable,
           f"the caches are not turned off right after the clean: {seen}", run)


def scenario_qemu_loader(images, machine):
    kernel = 0x40000000 + KERNEL_OFFSET
    check_clean(images, "small", QEMU_LOAD, kernel,
                lambda extra: qemu_run.boot(images / "boot-small.img", machine, "cortex-a15",
                                            extra=extra, timeout=60))


def scenario_deferred(images):
    """Kernel address above the image: caches on only after the BSS clear,
    and the image moves above the kernel's end first."""
    load = 0x48000000
    kernel = load + KERNEL_OFFSET
    check_clean(images, "small", load, kernel,
                lambda extra: qemu_run.chain_boot(images / "boot-small.img", load, "virt",
                                                  "cortex-a15", "512M",
                                                  registers=(0, 0x00c0ffee, 0), extra=extra,
                                                  timeout=60))


SCENARIOS = {
    "virt": lambda i: scenario_qemu_loader(i, "virt"),
    "virt-hyp": lambda i: scenario_qemu_loader(i, "virt,virtualization=on"),
    "chain-deferred-moved": scenario_deferred,
}


if __name__ == "__main__":
    qemu_run.scenario_main(SCENARIOS)
