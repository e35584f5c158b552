#!/usr/bin/env python3
"""Boots the image with a device tree of the test's own and checks that the
kernel lands at the tree's RAM start (2 MiB aligned) + 0x8000. One scenario
per run:

    ram_start_test.py IMAGES_DIR SCENARIO

The image is entered at 0x40010000 on virt through the chain loader, so its
estimate of the RAM start is 0x40000000; the tree is loaded as data at
TREE_ADDRESS and handed in r2.
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import boot_test  # noqa: E402
import qemu_run  # noqa: E402

KERNEL_OFFSET = 0x8000
LOAD_ADDRESS = 0x40010000
TREE_ADDRESS = 0x48000000
MACHINE_NUMBER = 0x00c0ffee

# Tree, and the RAM start that its memory nodes give.
TREES = {
    "tree-reg-above-estimate": ("reg-above-estimate", 0x40200000),
    "tree-usable": ("usable", 0x40400000),  # 0x40300000 rounded up to 2 MiB
    "tree-two-cells": ("two-cells", 0x40600000),
    "tree-holds-estimate": ("holds-estimate", 0x40000000),
}


def scenario_tree(images, name):
    tree, ram_start = TREES[name]
    dtb = images / f"ram-start-{tree}.dtb"
    run = qemu_run.chain_boot(images / "boot-small.img", LOAD_ADDRESS, "virt", "cortex-a15",
                              registers=(0, MACHINE_NUMBER, TREE_ADDRESS),
                              data=[(dtb, TREE_ADDRESS)])
    values = boot_test.check_kernel(run, ram_start + KERNEL_OFFSET, MACHINE_NUMBER, TREE_ADDRESS)
    boot_test.expect(qemu_run.number(values, "dtb") == TREE_ADDRESS,
                     "the kernel did not find the tree at r2", run)


def scenario_no_tree(images):
    run = qemu_run.chain_boot(images / "boot-small.img", LOAD_ADDRESS, "virt", "cortex-a15",
                              registers=(0, MACHINE_NUMBER, 0))
    boot_test.check_kernel(run, 0x40000000 + KERNEL_OFFSET, MACHINE_NUMBER, 0)


def scenario_versatilepb_atags(images):
    # QEMU's loader passes ATAGs at 0x100: boot data, but no tree.
    run = qemu_run.boot(images / "boot-small.img", "versatilepb", "arm926", "128M")
    boot_test.check_kernel(run, 0x0 + KERNEL_OFFSET, 0x183, 0x100)


def main():
    images = Path(sys.argv[1])
    name = sys.argv[2]
    if name in TREES:
        scenario_tree(images, name)
    elif name == "no-tree":
        scenario_no_tree(images)
    elif name == "versatilepb-atags":
        scenario_versatilepb_atags(images)
    else:
        raise SystemExit(f"unknown scenario {name}")
    print(f"{name}: passed")


if __name__ == "__main__":
    main()
