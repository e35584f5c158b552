#!/usr/bin/env python3
"""The BSS clear of the real image, seen in memory.

    bss_clear_test.py IMAGES_DIR SCENARIO

QEMU's loader puts the image at RAM + 0x10000; a second blob fills the
memory behind the file (BSS, the stack and beyond) with a poison word. The
image carries a kernel that only branches to itself, so once the processor
spins at the kernel address the monitor reads what the boot left there:

- no word of BSS still holds the poison (the image's own variables are
  zero or what the code wrote; the UEFI stub's, unused on this road, zero);
- past the BSS end exactly the bytes that the last 16-byte step may write
  are zero: 8 when the BSS size is 8 more than a multiple of 16, else none;
- the poison above them is intact up to where the stack is used.
"""

import re
import struct
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qemu_run  # noqa: E402

expect = qemu_run.expect
LOAD = 0x40010000
KERNEL = 0x40008000
POISON = 0xa5c3e15a
# Bytes above the BSS end that are checked: well below the part of the
# 4 KiB stack that the boot uses from its top.
CHECKED_ABOVE = 0x100


def read_words(monitor, address, count):
    text = qemu_run.monitor_command(monitor, f"xp /{count}wx {address:#x}")
    words = []
    for line in text.splitlines():
        match = re.match(r"\s*([0-9a-f]+):((?:\s+0x[0-9a-f]{8})+)", line)
        if match:
            words += [int(w, 16) for w in match.group(2).split()]
    return words


def scenario(images, name):
    image = images / f"{name}.img"
    symbols = qemu_run.elf_symbols(images / f"{name}.elf")
    bss_start, bss_end = symbols["__bss_start"][0], symbols["__bss_end"][0]
    bss_size = bss_end - bss_start
    allowed = 8 if bss_size % 16 == 8 else 0
    if name.endswith("edge"):
        if allowed != 8:
            raise AssertionError(f"the edge image's BSS is {bss_size:#x} bytes")
    window = bss_size + CHECKED_ABOVE

    def inspect(monitor):
        pc = qemu_run.halted_pc(monitor)
        return pc, read_words(monitor, LOAD + bss_start, window // 4)

    with tempfile.TemporaryDirectory(prefix="bss-clear-") as work:
        poison = Path(work) / "poison.bin"
        poison.write_bytes(struct.pack("<I", POISON) * (window // 4 + 0x400))
        run = qemu_run.boot(image, "virt", "cortex-a15", timeout=8,
                            monitor=qemu_run.monitor_path(), inspect=inspect,
                            extra=["-device", f"loader,file={poison},addr={LOAD + bss_start:#x},"
                                              "force-raw=on"])
    expect(run.timed_out and run.inspected, "QEMU ended although the kernel spins", run)
    pc, words = run.inspected
    expect(pc == KERNEL, f"the boot did not reach the kernel at {KERNEL:#x}; pc={pc}", run)
    expect(len(words) == window // 4, f"read {len(words)} words of {window // 4}", run)

    bss = words[:bss_size // 4]
    left = [f"+{bss_start + 4 * i:#x}" for i, w in enumerate(bss) if w == POISON]
    expect(not left, f"BSS not cleared at image offsets {left} "
           f"(BSS +{bss_start:#x} to +{bss_end:#x})", run)
    if "bss_tail" in symbols:
        tail = (symbols["bss_tail"][0] - bss_start) // 4
        expect(bss[tail:tail + 2] == [0, 0], f"the last 8 bytes of BSS hold {bss[tail:tail + 2]}",
               run)
    above = words[bss_size // 4:]
    expect(above[:allowed // 4] == [0] * (allowed // 4),
           f"the {allowed} bytes past the BSS end hold {above[:allowed // 4]}", run)
    touched = [f"+{bss_end + 4 * i:#x}" for i, w in enumerate(above) if i >= allowed // 4
               and w != POISON]
    expect(not touched, f"written past the BSS end and the {allowed} bytes the clear may "
           f"write, at image offsets {touched}", run)
    print(f"{name}: BSS {bss_size:#x} bytes cleared, {allowed} bytes past its end, "
          f"the next {CHECKED_ABOVE - allowed} untouched")


SCENARIOS = {
    "bss-clear-as-built": lambda i: scenario(i, "bss-clear-as-built"),
    "bss-clear-edge": lambda i: scenario(i, "bss-clear-edge"),
}


if __name__ == "__main__":
    qemu_run.scenario_main(SCENARIOS)
