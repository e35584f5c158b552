#!/usr/bin/env python3
"""Runs the UEFI hand-off entry of the real image in each of its four ways.

    uefi_handoff_test.py HARNESS IMAGES_DIR SCENARIO

The hand-off harness (tests/target/handoff_harness.*) puts the processor in
the way's state and calls uefi_stub_handoff of boot-small.img, which QEMU
has loaded as data, with a device tree of 0x2000 bytes; the decompressor
then unpacks the test kernel, which reports what it was handed.

QEMU models no caches, so the clean of the code that runs with the MMU off
shows only in QEMU's execution trace: the entries of the hand-off, of
flush_and_invalidate_caches and of the two routines that turn an MMU off
are traced, and nothing else.
"""

import re
import struct
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import exec_trace  # noqa: E402
import hyp_boot_test  # noqa: E402
import qemu_run  # noqa: E402

PARAMS_ADDRESS = 0x40180000
PARAMS_MAGIC = 0x46464f48
TREE_ADDRESS = 0x40190000
IMAGE_ADDRESS = 0x44000000
KERNEL_ADDRESS = 0x40208000

WAYS = {"hyp-mmu-on": 1, "hyp-mmu-off": 2, "svc-mmu-off": 3, "svc-mmu-on": 4}

# Where a way that enters with an MMU on turns it off. In HYP mode
# disable_caches turns off only the PL1 MMU, which is not in use there; HYP's
# own translation stays on up to hyp_mmu_off_then_launch.
MMU_OFF = {"hyp-mmu-on": "hyp_mmu_off_then_launch", "svc-mmu-on": "disable_caches"}
TRACED = ("uefi_stub_handoff", "flush_and_invalidate_caches", "disable_caches",
          "hyp_mmu_off_then_launch")
ABORT_MASK = 0x100


expect = qemu_run.expect


def hand_over(harness, images, way, image="boot-small"):
    """Runs the way; returns the Run, the image's symbols, the tree's size
    and the traced steps."""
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
    traced = [(IMAGE_ADDRESS + symbols[name][0], 4) for name in TRACED]
    with tempfile.TemporaryDirectory(prefix="uefi-handoff-trace-") as trace:
        log = Path(trace) / "trace.log"
        run = qemu_run.run(args + exec_trace.qemu_args(log, traced), timeout=60)
        steps = exec_trace.read(log)
    return run, symbols, tree_size, steps


def check_first_clean(run, symbols, way, steps):
    """The hand-off's first clean covers the stretch from the cache
    dispatcher up to handoff_stack_literal, and in the ways that enter with
    an MMU on it comes before that MMU goes off."""
    at = {name: IMAGE_ADDRESS + symbols[name][0] for name in TRACED}
    names = {address: name for name, address in at.items()}
    seen = " -> ".join(f"{names[s.pc]} (r0={s.r[0]:#x} r1={s.r[1]:#x})" for s in steps)
    pcs = [s.pc for s in steps]
    expect(pcs.count(at["uefi_stub_handoff"]) == 1,
           f"uefi_stub_handoff was not entered once: {seen}", run)
    after = steps[pcs.index(at["uefi_stub_handoff"]) + 1:]

    def first(name):
        return next((i for i, s in enumerate(after) if s.pc == at[name]), None)

    clean = first("flush_and_invalidate_caches")
    expect(clean is not None, f"the hand-off cleans nothing: {seen}", run)
    r0, r1 = after[clean].r[0], after[clean].r[1]
    start = IMAGE_ADDRESS + symbols["cache_stretch_start"][0]
    end = IMAGE_ADDRESS + symbols["handoff_stack_literal"][0]
    expect(r0 == start and r1 == end,
           f"the hand-off's first clean covers [{r0:#x}, {r1:#x}), not the code that runs "
           f"with the MMU off [{start:#x}, {end:#x}): {seen}", run)
    if way in MMU_OFF:
        off = first(MMU_OFF[way])
        expect(off is not None and clean < off,
               f"the code that runs with the MMU off is not cleaned before "
               f"{MMU_OFF[way]}: {seen}", run)


def check(harness, images, way):
    run, symbols, tree_size, steps = hand_over(harness, images, way)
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
        if way == "hyp-mmu-off":
            # The harness entered with asynchronous aborts unmasked, so the
            # drop to SVC must mask them itself.
            harness_cpsr = re.search(r"harness-cpsr=(0x[0-9a-f]{8})", run.stderr)
            expect(harness_cpsr and int(harness_cpsr.group(1), 16) & ABORT_MASK == 0,
                   "the harness did not unmask asynchronous aborts", run)
            hyp_boot_test.check_dropped_to_svc(run, values)
    else:
        expect(values.get("mode") == "svc", "kernel not started in SVC mode", run)

    check_first_clean(run, symbols, way, steps)


def main():
    harness = Path(sys.argv[1])
    images = Path(sys.argv[2])
    way = sys.argv[3]
    check(harness, images, way)
    print(f"{way}: passed")


if __name__ == "__main__":
    main()
