#!/usr/bin/env python3
"""Loads the device tree from a "dtb=" file under EDK2 and checks that the
kernel was handed a tree made from it. One scenario per run:

    uefi_files_test.py IMAGES_DIR SCENARIO

AAVMF's variable store holds no Secure Boot keys, so the state reads as
disabled and "dtb=" is honoured. With -kernel the image's device is EDK2's
kernel-loader file system, whose files are QEMU's -kernel, -initrd and
-append: the tree goes in as -initrd and is named as "dtb=initrd". The same
bytes then also arrive as the initrd through the load-file protocol. The
other scenarios start the image from the firmware's shell on a FAT volume,
where "dtb=" can name files and directories of the test's choosing.
"""

import shutil
import sys
import tempfile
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


def shell_volume(images, work):
    """A FAT volume's directory holding the image as boot.efi."""
    volume = Path(work) / "volume"
    volume.mkdir()
    shutil.copyfile(images / "boot-small.img", volume / "boot.efi")
    return volume


def scenario_dtb_file_split(images):
    # The tree cut in two files, the marker in the second: only a second
    # word loaded right after the first gives the kernel the whole tree (the
    # first part alone is refused as truncated).
    data = (images / "uefi-files-tree.dtb").read_bytes()
    cut = 0xc0
    if data.find(MARKER) < cut:
        raise AssertionError("the fixture's marker is not in the second part")
    with tempfile.TemporaryDirectory(prefix="uefi-volume-") as work:
        volume = shell_volume(images, work)
        (volume / "dtbs").mkdir()
        (volume / "dtbs" / "head.dtb").write_bytes(data[:cut])
        (volume / "tail.bin").write_bytes(data[cut:])
        command = "boot.efi console=ttyAMA0 dtb=/dtbs/head.dtb dtb=tail.bin"
        run = uefi_test.edk2_shell_boot(volume, [command])
    values = uefi_test.check_kernel_started(run)
    bootargs = uefi_test.chosen(values, "bootargs") or b""
    expect(bootargs.endswith(command.encode() + b"\0"),
           f"bootargs is {bootargs!r}, not the shell's command", run)
    expect(uefi_test.chosen(values, "drovi,file-marker") == MARKER,
           "the handed-over tree is not the two files' joined", run)
    expect(has_message(run, "Using DTB from command line"), "the file tree is not reported", run)
    expect(not any("ERROR" in line for line in uefi_test.stub_messages(run)),
           "an error without cause", run)


def scenario_dtb_directory(images):
    # A directory opens like a file; reading it as one used to end in a
    # data abort inside EDK2's FAT driver. Refused, the image returns to the
    # shell, whose script then goes on.
    with tempfile.TemporaryDirectory(prefix="uefi-volume-") as work:
        volume = shell_volume(images, work)
        (volume / "boards").mkdir()
        (volume / "boards" / "x.dtb").write_bytes((images / "uefi-files-tree.dtb").read_bytes())
        run = uefi_test.edk2_shell_boot(volume, ["boot.efi dtb=boards"])
    expect(not run.timed_out, "the boot never ended", run)
    lines = uefi_test.stub_messages(run)
    want = ["EFI stub: ERROR: Failed to read file: boards is a directory",
            "EFI stub: ERROR: Failed to load device tree!"]
    expect(lines[-2:] == want, f"the stub's last messages are {lines[-2:]}", run)
    expect(uefi_test.shell_finished(run), "the firmware did not get control back", run)
    expect(not run.report(), "the test kernel ran", run)


SCENARIOS = {
    "dtb-file": scenario_dtb_file,
    "dtb-file-twice": scenario_dtb_file_twice,
    "dtb-file-split": scenario_dtb_file_split,
    "dtb-directory": scenario_dtb_directory,
}


if __name__ == "__main__":
    qemu_run.scenario_main(SCENARIOS)
