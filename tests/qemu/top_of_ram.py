#!/usr/bin/env python3
"""The image at the top of the address space: RAM up to 4 GiB, the image
chain-loaded so that its work area ends 8 KiB below 4 GiB, and a kernel
that ends just past the image's boot_continue. The work area with the page
table above it would reach past 4 GiB, so the image cannot skip the move on
the grounds that the kernel lies above it; it must move to just above the
kernel's end, which leaves room below 4 GiB for the moved work area.

    top_of_ram.py --build IMAGES_DIR TARGET_BUILD TEST_KERNEL FILLER

makes IMAGES_DIR/test-kernel-top-of-ram.bin and boot-top-of-ram.img/.elf,
sizing the kernel to the image that carries it (the payload's size moves
the image's layout, so a few rounds may be needed). boot_test.py boots it.
"""

import struct
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(Path(__file__).resolve().parent))
import qemu_run  # noqa: E402

# What top_of_ram_tree.dts gives the kernel: [RAM_START, 4 GiB).
RAM_START = 0xffc00000
KERNEL = RAM_START + 0x8000
WORK_AREA_END = 0xffffe000
WORK_AREA_SIZE = 0x10000
PAGE_TABLE_SIZE = 0x4000
# How far past the running boot_continue the kernel ends.
PAST_BOOT_CONTINUE = 0x100
TOP = 1 << 32
NAME = "top-of-ram"


class Layout:
    """Where the image runs and what its road computes there, from the ELF
    and the kernel's size."""

    def __init__(self, elf, kernel_size):
        symbols = qemu_run.elf_symbols(elf)
        stack_top = symbols["__stack_top"][0]
        self.load = WORK_AREA_END - WORK_AREA_SIZE - stack_top
        self.kernel_end = KERNEL + kernel_size
        self.boot_continue = self.load + symbols["boot_continue"][0]
        self.source = (self.load + symbols["relocate_and_reenter"][0]) & ~31
        self.destination = (self.kernel_end + 0x900) & ~0xff
        self.moved_work_area_end = self.destination - self.source + WORK_AREA_END

    def problems(self):
        """What keeps this layout from being the case under test."""
        found = []
        if self.load % 8:
            found.append(f"load address {self.load:#x} is not a multiple of 8")
        if WORK_AREA_END + PAGE_TABLE_SIZE < TOP:
            found.append("the work area with the page table above it ends below 4 GiB")
        if self.kernel_end <= self.boot_continue:
            found.append(f"the kernel ends at {self.kernel_end:#x}, not past boot_continue "
                         f"at {self.boot_continue:#x}")
        if self.moved_work_area_end >= TOP:
            found.append(f"the moved work area would end at {self.moved_work_area_end:#x}")
        return found


def kernel_size_for(elf):
    """The kernel size that ends the kernel PAST_BOOT_CONTINUE bytes past
    boot_continue, for the image layout of `elf`."""
    layout = Layout(elf, 0)
    return layout.boot_continue + PAST_BOOT_CONTINUE - KERNEL


def build(images, target_build, test_kernel, filler):
    kernel = images / f"test-kernel-{NAME}.bin"
    image = images / f"boot-{NAME}.img"
    elf = images / f"boot-{NAME}.elf"
    size = 0x300000
    for _ in range(6):
        subprocess.run([sys.executable, ROOT / "tests" / "kernel" / "make-kernel", test_kernel,
                        kernel, "--size", hex(size), "--filler", filler], check=True)
        subprocess.run([sys.executable, ROOT / "tools" / "build-image", "--kernel", kernel,
                        "--output", image, "--elf", elf, "--target-build", target_build],
                       check=True)
        wanted = kernel_size_for(elf)
        if wanted == size:
            return
        size = wanted
    # The payload's end keeps crossing a page boundary: any size that
    # still makes the case will do.
    problems = Layout(elf, Path(kernel).stat().st_size).problems()
    if problems:
        raise SystemExit("top_of_ram: no kernel size makes the case: " + "; ".join(problems))


def size_word(image, elf):
    at = qemu_run.elf_symbols(elf)["payload_size_word"][0]
    return struct.unpack("<I", Path(image).read_bytes()[at:at + 4])[0]


if __name__ == "__main__":
    if sys.argv[1:2] != ["--build"] or len(sys.argv) != 6:
        raise SystemExit(__doc__)
    build(*(Path(arg) for arg in sys.argv[2:]))
