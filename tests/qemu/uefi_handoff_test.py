#!/usr/bin/env python3
"""Runs the UEFI hand-off entry of the real image in each of its four ways.

    uefi_handoff_test.py HARNESS IMAGES_DIR SCENARIO

The hand-off harness (tests/target/handoff_harness.*) puts the processor in
the way's state and calls uefi_stub_handoff of boot-small.img, which QEMU
has loaded as data, with a device tree of 0x2000 bytes; the decompressor
then unpacks the test kernel, which reports what it was handed.
"""

import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qemu_run  # noqa: E402

PARAMS_ADDRESS = 0x40180000
PARAMS_MAGIC = 0x46464f48
TREE_ADDRESS = 0x40190000
IMAGE_ADDRESS = 0x44000000
KERNEL_ADDRESS = 0x40208000

WAYS = {"hyp-mmu-on": 1, "hyp-mmu-off": 2, "svc-mmu-off": 3, "svc-mmu-on": 4}


expect = qemu_run.expect


def hand_over(harness, images, way, image="boot-small"):
    symbols = qemu_run.elf_symbols(images / f"{image}.elf")
    tree = images / "uefi-handoff-tree.dtb"
    tree_size = tree.stat().st_size
    params = struct.pack("<6I", PARAMS_MAGIC, WAYS[way],
                         IMAGE_ADDRESS + symbols["uefi_stub_handoff"][0],
                         KERNEL_ADDRESS, TREE_ADDRESS, tree_size)
    machine = "virt,virtualization=on" if way.startswith("hyp") else "virt"
    work = images / f"uefi-handoff-{way}.params"
    work.write_bytes(params)
    args = qemu_run.machine_args(machine, "cortex-a15", "256M") + [
        "-kernel", str(harness),
        "-device", f"loader,file={work},addr={PARAMS_ADDRESS:#x},force-raw=on",
        "-device", f"loader,file={tree},addr={TREE_ADDRESS:#x},force-raw=on",
        "-device", f"loader,file={images / (image + '.img')},addr={IMAGE_ADDRESS:#x},force-raw=on"]
    run = qemu_run.run(args, timeout=60)
    return run, symbols, tree_size


def check(harness, images, way):
    run, symbols, tree_size = hand_over(harness, images, way)
    expect(f"way={WAYS[way]:#010x}" in run.stderr, "the harness did not reach the hand-off", run)
    values = run.report()
    expect(values.get("result") == "pass" and values.get("crc") == "ok",
           "the kernel did not start intact", run)
    expect(qemu_run.number(values, "entry") == KERNEL_ADDRESS, "kernel not at its address", run)
    expect(qemu_run.number(values, "r0") == 0, "r0 is not 0", run)
    expect(qemu_run.number(values, "r1") == 0xffffffff, "r1 is not all ones", run)
    expect(qemu_run.number(values, "r2") == TREE_ADDRESS, "r2 is not the tree", run)
    expect(qemu_run.number(values, "totalsize") == tree_size, "the tree changed size", run)
    expect(values.get("prop:/chosen/bootargs") == '"handed over"', "the tree changed", run)
    expect(values.get("mmu") == "off" and values.get("dcache") == "off",
           "PL1 MMU or data cache on at the kernel jump", run)

    # The ways with the MMU off at the hand-off defer the caches and build
    # the image's own identity table below the kernel; the others keep the
    # firmware's mapping and write no table.
    builds_table = way in ("hyp-mmu-off", "svc-mmu-off")
    idmap = "present" if builds_table else "absent"
    expect(values.get("idmap") == idmap, f"identity table {values.get('idmap')}, "
           f"expected {idmap}", run)
    if builds_table:
        expect(qemu_run.number(values, "bad") == 0, "the identity table is wrong", run)

    if way.startswith("hyp"):
        expect(values.get("mode") == "hyp", "kernel not started in HYP mode", run)
        vectors = IMAGE_ADDRESS + symbols["hyp_handoff_vectors"][0]
        expect(qemu_run.number(values, "hvbar") == vectors,
               f"HVBAR is {values.get('hvbar')}, not hyp_handoff_vectors at {vectors:#x}", run)
        hsctlr = qemu_run.number(values, "hsctlr")
        expect(hsctlr & 0x5 == 0, "HYP MMU or data cache on at the kernel jump", run)
        expect(hsctlr & (1 << 30) == 0, "HSCTLR.TE still set", run)
    else:
        expect(values.get("mode") == "svc", "kernel not started in SVC mode", run)


def main():
    harness = Path(sys.argv[1])
    images = Path(sys.argv[2])
    way = sys.argv[3]
    check(harness, images, way)
    print(f"{way}: passed")


if __name__ == "__main__":
    main()
