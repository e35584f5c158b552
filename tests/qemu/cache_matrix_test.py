#!/usr/bin/env python3
"""Boots the image around the test kernel on one machine and processor and
checks what the cache routines of that processor's family left behind:

    cache_matrix_test.py IMAGES_DIR SCENARIO

The kernel must start with the MMU (or protection unit) and the data cache
off and every byte of it exact; where the family has an MMU, the identity
page table must still stand in the 16 KiB below the kernel, entry by entry
as the rule gives it (the test kernel checks it and reports a summary),
with the cacheable attribute of the family and, outside the window, exactly
the running code's two sections cacheable as well.
"""

import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qemu_run  # noqa: E402

KERNEL_OFFSET = 0x8000
# ctest's SKIP_RETURN_CODE for these tests.
# The test kernel checks every entry of the table.
TABLE_ENTRIES = 4096

# The cacheable entry's low bits by family; None: no table (protection
# unit, or no VMSA).
V4 = 0xc1e
V7 = 0xc0e


expect = qemu_run.expect


def check_boot(run, kernel, r1, r2, attr, extra=()):
    values = run.report()
    expect(values.get("result") == "pass", "the test kernel did not report success", run)
    expect(values.get("crc") == "ok", "the kernel's bytes did not arrive intact", run)
    expect(qemu_run.number(values, "entry") == kernel,
           f"kernel entered at {values.get('entry')}, expected {kernel:#x}", run)
    expect(qemu_run.number(values, "r0") == 0, "r0 is not 0", run)
    expect(qemu_run.number(values, "r1") == r1, f"r1 is not {r1:#x}", run)
    if r2 is not None:
        expect(qemu_run.number(values, "r2") == r2, f"r2 is not {r2:#x}", run)
    expect(values.get("mode") == "svc", "kernel not started in SVC mode", run)
    expect(values.get("mmu") == "off", "MMU or protection unit on at the kernel jump", run)
    expect(values.get("dcache") == "off", "data cache on at the kernel jump", run)

    if attr is None:
        expect(values.get("idmap") == "absent", "a page table where the family has none", run)
        return
    expect(values.get("idmap") == "present", "no identity page table below the kernel", run)
    table = (kernel - 0x4000) & ~0x3fff
    expect(qemu_run.number(values, "table") == table, "table not at the kernel address - 16 KiB", run)
    expect(qemu_run.number(values, "checked") == TABLE_ENTRIES, "not every entry checked", run)
    expect(qemu_run.number(values, "attr") == attr,
           f"cacheable entries end in {values.get('attr')}, expected {attr:#x}", run)
    expect(qemu_run.number(values, "bad") == 0,
           f"{values.get('bad')} entries break the rule, the first at section "
           f"{values.get('first-bad')} ({values.get('first-bad-value')})", run)
    reported = values.get("extra")
    got = [] if reported == "none" else [int(v, 16) for v in reported.split(",")]
    expect(got == sorted(extra),
           f"cacheable sections outside the window: {reported}, expected {sorted(extra)}", run)


def running_sections(images, size, load_address, window_first):
    """The section of the image's first code byte and the next, for an
    image run at `load_address`, less those inside the window."""
    symbols = qemu_run.elf_symbols(images / f"boot-{size}.elf")
    section = (load_address + symbols["boot_entry"][0]) >> 20
    return [s for s in (section, section + 1)
            if not window_first <= s < window_first + 256 and s < 4096]


# QEMU's own loader: machine, processor, memory, RAM base, r1, r2, attribute.
BOOTS = {
    "virt-cortex-a15": ("virt", "cortex-a15", "256M", 0x40000000, 0xffffffff, None, V7),
    "virt-cortex-a7": ("virt", "cortex-a7", "256M", 0x40000000, 0xffffffff, None, V7),
    "versatilepb-arm926": ("versatilepb", "arm926", "128M", 0, 0x183, 0x100, V4),
    "versatilepb-arm1136": ("versatilepb", "arm1136", "128M", 0, 0x183, 0x100, V4),
    "versatilepb-arm1176": ("versatilepb", "arm1176", "128M", 0, 0x183, 0x100, V7),
    "versatilepb-arm1026": ("versatilepb", "arm1026", "128M", 0, 0x183, 0x100, V4),
    "versatilepb-arm11mpcore": ("versatilepb", "arm11mpcore", "128M", 0, 0x183, 0x100, V7),
    "versatilepb-arm946": ("versatilepb", "arm946", "128M", 0, 0x183, 0x100, None),
    "realview-eb-cortex-a8": ("realview-eb", "cortex-a8", "128M", 0, 0x33b, 0x100, V7),
    "collie-sa1110": ("collie", "sa1110", None, 0xc0000000, 0x208, 0xc0000100, V4),
    "mainstone-pxa270-c5": ("mainstone", "pxa270-c5", None, 0xa0000000, 0x196, 0xa0000100, V4),
    "sx1-ti925t": ("sx1", "ti925t", None, 0x10000000, 0x265, 0x10000100, V4),
    # More pairs QEMU offers: the other rows and boards that emulation reaches.
    "versatilepb-sa1100": ("versatilepb", "sa1100", "128M", 0, 0x183, 0x100, V4),
    "versatilepb-pxa250": ("versatilepb", "pxa250", "128M", 0, 0x183, 0x100, V4),
    "versatilepb-cortex-r5": ("versatilepb", "cortex-r5", "128M", 0, 0x183, 0x100, None),
    "integratorcp-arm1026": ("integratorcp", "arm1026", "128M", 0, 0x113, 0x100, V4),
    "realview-eb-mpcore-arm11mpcore": ("realview-eb-mpcore", "arm11mpcore", "128M", 0, 0x33b,
                                       0x100, V7),
    "realview-pbx-a9-cortex-a9": ("realview-pbx-a9", "cortex-a9", "128M", 0, 0x76d, 0x100, V7),
    # RAM at 0x80000000: the kernel address 0x80008000 of a real boot.
    "vexpress-a15-cortex-a15": ("vexpress-a15", "cortex-a15", "128M", 0x80000000, 0x8e0,
                                0x80000100, V7),
}


def scenario_boot(images, name, size):
    machine, cpu, memory, ram, r1, r2, attr = BOOTS[name]
    run = qemu_run.boot(images / f"boot-{size}.img", machine, cpu, memory)
    check_boot(run, ram + KERNEL_OFFSET, r1, r2, attr)


def virt_tree(memory, directory, ram_size):
    """The device tree QEMU gives virt with this much memory, its memory
    node cut down to the first `ram_size` bytes."""
    tree = Path(directory) / "virt.dtb"
    qemu_run.run(qemu_run.machine_args(f"virt,dumpdtb={tree}", "cortex-a15", memory), timeout=30)
    subprocess.run(["fdtput", "-t", "x", str(tree), "/memory@40000000", "reg",
                    "0", "40000000", "0", f"{ram_size:x}"], check=True)
    return tree


def scenario_code_outside_window(images, size, cpu):
    """The image runs 256 MiB above the RAM start that the tree names, in
    memory the tree leaves out, so the estimate (its own address rounded
    down to 128 MiB) lies outside every range and the tree's RAM start
    wins; the image's code lies outside the cacheable window, and the table
    must make exactly its two sections cacheable besides the window."""
    load = 0x50100000
    tree_address = 0x48000000
    kernel = 0x40000000 + KERNEL_OFFSET
    with tempfile.TemporaryDirectory(prefix="cache-matrix-") as work:
        tree = virt_tree("512M", work, 0x10000000)
        run = qemu_run.chain_boot(images / f"boot-{size}.img", load, "virt", cpu, "512M",
                                  registers=(0, 0xffffffff, tree_address),
                                  data=[(tree, tree_address)])
    extra = running_sections(images, size, load, kernel >> 20)
    assert extra, "the scenario must put the code outside the window"
    check_boot(run, kernel, 0xffffffff, tree_address, V7, extra)


def scenario_deferred(images, size):
    """Kernel address above the running code: the caches come on after the
    BSS clear (after the move, for the large kernel), and the table is
    built then."""
    load = 0x48000000
    run = qemu_run.chain_boot(images / f"boot-{size}.img", load, "virt", "cortex-a15", "512M",
                              registers=(0, 0x00c0ffee, 0))
    check_boot(run, load + KERNEL_OFFSET, 0x00c0ffee, 0, V7)


SCENARIOS = {}
for boot_name in BOOTS:
    for boot_size in ("small", "large"):
        SCENARIOS[f"{boot_name}-{boot_size}"] = (
            lambda images, n=boot_name, s=boot_size: scenario_boot(images, n, s))
for boot_size in ("small", "large"):
    for core in ("cortex-a15", "cortex-a7"):
        SCENARIOS[f"chain-virt-{core}-code-outside-window-{boot_size}"] = (
            lambda images, s=boot_size, c=core: scenario_code_outside_window(images, s, c))
    SCENARIOS[f"chain-virt-deferred-{boot_size}"] = (
        lambda images, s=boot_size: scenario_deferred(images, s))


def main():
    if sys.argv[1:] == ["--list"]:
        print(";".join(SCENARIOS))
        return
    images = Path(sys.argv[1])
    name = sys.argv[2]
    SCENARIOS[name](images)
    print(f"{name}: passed")


if __name__ == "__main__":
    main()
