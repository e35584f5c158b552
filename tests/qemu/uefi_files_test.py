#!/usr/bin/env python3
"""Loads the device tree from a "dtb=" file under EDK2 and checks that the
kernel was handed a tree made from it. One scenario per run:

    uefi_files_test.py IMAGES_DIR SCENARIO

AAVMF's variable store holds no Secure Boot keys, so the state reads as
disabled and "dtb=" is honoured. The image's device is EDK2's kernel-loader
file system, whose files are QEMU's -kernel, -initrd and -append: the tree
goes in as -initrd and is named as "dtb=initrd". The same bytes then also
arrive as the initrd through the load-file protocol.
"""

import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qemu_run  # noqa: E402
import uefi_test  # noqa: E402
from uefi_test import expect, has_message  # noqa: E402

MARKER = b"loaded through dtb=\0"


def boot_with_file_tree(images, words):
    tree = images / "uefi-files-tree.dtb"
    data = tree.read_bytes()
    crc = zlib.crc32(data)
    append = f"console=ttyAMA0 {words} initrd-crc={crc:#010x}"
    run = uefi_test.edk2_boot(images / "boot-small.img", append, tree)
    values = uefi_test.check_handover(run, uefi_test.edk2_options(append, True),
                                      (len(data), crc))
    expect(uefi_test.chosen(values, "drovi,file-marker") == MARKER,
           "the handed-over tree is not the file's", run)
    expect(has_message(run, "Using DTB from command line"), "the file tree is not reported", run)
    expect(not has_message(run, "Using DTB from configuration table"),
           "the firmware's tree was used", run)
    expect(not any("ERROR" in line for line in uefi_test.stub_messages(run)),
           "an error without cause", run)
    return values


def scenario_dtb_file(images):
    boot_with_file_tree(images, "dtb=initrd")


def scenario_dtb_file_twice(images):
    # Both words load into one block, the second file right after the
    # first; the tree is the first, and its own size bounds what is read.
    boot_with_file_tree(images, "dtb=/initrd dtb=initrd")


SCENARIOS = {
    "dtb-file": scenario_dtb_file,
    "dtb-file-twice": scenario_dtb_file_twice,
}


if __name__ == "__main__":
    qemu_run.scenario_main(SCENARIOS)
