#!/usr/bin/env python3
"""Prints what the image costs: its code and read-only data sizes, and the
guest instructions from its first byte to the kernel's first instruction.
Under -icount shift=0 every instruction takes 1 ns of virtual time, so the
generic timer's count that the test kernel reads at its entry, scaled by
the timer's frequency, counts them (QEMU's own few boot instructions
included); sleep=off keeps host time out of the virtual clock, so the same
image gives the same count every run. Nothing is asserted: these are
figures to read.

    measure_boot.py IMAGES_DIR NAME...
"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qemu_run  # noqa: E402


def main():
    images = Path(sys.argv[1])
    for name in sys.argv[2:]:
        symbols = qemu_run.elf_symbols(images / f"{name}.elf")
        code = symbols["extension_table"][0] - 0x1000
        rodata = symbols["payload_start"][0] - (symbols["extension_table"][0] + 7 * 4)
        payload = symbols["payload_end"][0] - symbols["payload_start"][0]
        run = qemu_run.boot(images / f"{name}.img", "virt", "cortex-a15", "256M",
                            extra=["-icount", "shift=0,sleep=off"], timeout=600)
        values = run.report()
        if values.get("result") != "pass" or "counter" not in values:
            print(run.describe())
            sys.exit(1)
        count = (qemu_run.number(values, "counter-high") << 32) | qemu_run.number(values, "counter")
        frequency = qemu_run.number(values, "counter-frequency")
        instructions = count * 1_000_000_000 // frequency
        print(f"{name}: code {code:#x} bytes, read-only data {rodata:#x} bytes, "
              f"payload {payload} bytes, kernel {qemu_run.number(values, 'size')} bytes; "
              f"{instructions} guest instructions to the kernel's entry, "
              f"{instructions / qemu_run.number(values, 'size'):.1f} per unpacked byte "
              f"(timer count {count} at {frequency} Hz)")


if __name__ == "__main__":
    main()
