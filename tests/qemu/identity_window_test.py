#!/usr/bin/env python3
"""Boots the image outside the cacheable window, loaded just below a 1 MiB
boundary, so that the code which still runs once the MMU is on (the rest
of the road from the return out of enable_caches, the unpacker and the
decoder) spans two sections. On ARMv7 a section outside the window and
outside the two that the table makes cacheable for the code is
never-execute: code there takes a prefetch abort and the boot hangs.

    identity_window_test.py IMAGES_DIR SCENARIO

virt with 512 MiB; the tree (identity-window-tree.dtb, loaded as data)
gives the kernel only [0x40000000, 0x50000000), so the kernel goes to
0x40008000 and the window is sections 0x400 to 0x4ff, while the image runs
above 0x50000000. The kernel must start as the road promises, and the
table must make cacheable, besides the window, exactly the section that
holds the image's first code byte and the one after it.
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import cache_matrix_test  # noqa: E402
import hyp_boot_test  # noqa: E402
import qemu_run  # noqa: E402

KERNEL = 0x40000000 + 0x8000
WINDOW = range(0x400, 0x500)
TREE_ADDRESS = 0x48000000
MACHINE_NUMBER = 0x00c0ffee
MEMORY = "512M"
BOUNDARY = 0x50100000
SECTION = 1 << 20
# A hang shows as a boot that never reports; a good one takes seconds.
TIMEOUT = 20

expect = qemu_run.expect


def symbols(images):
    return {name: address for name, (address, _)
            in qemu_run.elf_symbols(images / "boot-small.elf").items()}


def code_span(images, load):
    """Where the image's code runs: its first byte to the extension table,
    which follows the last routine."""
    syms = symbols(images)
    return load + syms["boot_entry"], load + syms["extension_table"]


def expected_extra(images, load):
    first = code_span(images, load)[0] >> 20
    return [s for s in (first, first + 1) if s not in WINDOW]


def map_past_boundary(images):
    """A load address (a multiple of 32) that puts build_identity_map at or
    just past the boundary, with the road before it below."""
    offset = symbols(images)["build_identity_map"]
    return (BOUNDARY - offset + 31) & ~31


def boot(images, load, machine, cpu="cortex-a15"):
    tree = images / "identity-window-tree.dtb"
    return qemu_run.chain_boot(images / "boot-small.img", load, machine, cpu, MEMORY,
                               registers=(0x5a5a5a5a, MACHINE_NUMBER, TREE_ADDRESS),
                               data=[(tree, TREE_ADDRESS)], timeout=TIMEOUT)


def check_table_extra(run, images, load):
    values = run.report()
    reported = values.get("extra")
    got = [] if reported in (None, "none") else [int(v, 16) for v in reported.split(",")]
    expected = expected_extra(images, load)
    expect(got == expected,
           f"cacheable sections outside the window: {reported}, expected "
           f"{', '.join(hex(s) for s in expected)}", run)


def scenario_svc(images, load, straddles=True):
    load = load(images) if callable(load) else load
    start, end = code_span(images, load)
    if straddles:
        assert start < BOUNDARY < end, "the scenario must put a boundary inside the code"
    run = boot(images, load, "virt")
    expect(not run.timed_out, f"the boot hung (image at {load:#x})", run)
    cache_matrix_test.check_boot(run, KERNEL, MACHINE_NUMBER, TREE_ADDRESS,
                                 cache_matrix_test.V7, expected_extra(images, load))


def scenario_hyp(images, load):
    load = load(images) if callable(load) else load
    assert load % 32 == 0, "a HYP entry needs a 32-byte aligned image"
    start, end = code_span(images, load)
    assert start < BOUNDARY < end, "the scenario must put a boundary inside the code"
    run = boot(images, load, hyp_boot_test.MACHINE)
    expect(not run.timed_out, f"the boot hung (image at {load:#x}, HYP entry)", run)
    hyp_boot_test.check_hyp_kernel(run, images, "small", load, KERNEL, MACHINE_NUMBER,
                                   TREE_ADDRESS, False)
    check_table_extra(run, images, load)


SCENARIOS = {
    # The boundary falls between the road and build_identity_map ...
    "svc-0x500fec00": lambda i: scenario_svc(i, 0x500fec00),
    "svc-0x500fee00": lambda i: scenario_svc(i, 0x500fee00),
    "svc-map-past-boundary": lambda i: scenario_svc(i, map_past_boundary),
    # ... above build_identity_map, with the decoder beyond it ...
    "svc-0x500fea00": lambda i: scenario_svc(i, 0x500fea00),
    # ... right after the image's first code byte, at the load alignment ...
    "svc-0x500feff8": lambda i: scenario_svc(i, 0x500feff8),
    # ... and nowhere in the code.
    "svc-0x50100000": lambda i: scenario_svc(i, 0x50100000, straddles=False),
    "hyp-0x500fec00": lambda i: scenario_hyp(i, 0x500fec00),
    "hyp-0x500fee00": lambda i: scenario_hyp(i, 0x500fee00),
    "hyp-map-past-boundary": lambda i: scenario_hyp(i, map_past_boundary),
    "hyp-0x500fefe0": lambda i: scenario_hyp(i, 0x500fefe0),
}


def main():
    if sys.argv[1:] == ["--list"]:
        print(";".join(SCENARIOS))
        return
    qemu_run.scenario_main(SCENARIOS)


if __name__ == "__main__":
    main()
