#!/usr/bin/env python3
"""Boots the image around the test kernel under QEMU and checks what the
kernel was handed. One scenario per run:

    boot_test.py IMAGES_DIR SCENARIO

IMAGES_DIR holds the images the build made (boot-small.img, boot-large.img,
the damaged ones, each with its .elf). CHAINLOAD_BIN names the chain loader.
"""

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import exec_trace  # noqa: E402
import qemu_run  # noqa: E402
import top_of_ram  # noqa: E402

KERNEL_OFFSET = 0x8000
SVC_MODE_ONLY_BITS = 0x1f
CORRUPT = "XZ-compressed data is corrupt"
WRONG_MAGIC = "Input is not in the XZ format (wrong magic bytes)"


expect = qemu_run.expect


def check_kernel(run, entry, r1, r2=None, mode="svc"):
    """The kernel ran, intact, at `entry` with r0 = 0, r1, r2 as passed, in
    `mode` with the MMU and the data cache off."""
    values = run.report()
    expect(values.get("result") == "pass", "the test kernel did not report success", run)
    expect(values.get("crc") == "ok", "the kernel's bytes did not arrive intact", run)
    expect(qemu_run.number(values, "entry") == entry,
           f"kernel entered at {values.get('entry')}, expected {entry:#x}", run)
    expect(qemu_run.number(values, "r0") == 0, "r0 is not 0", run)
    expect(qemu_run.number(values, "r1") == r1, f"r1 is not {r1:#x}", run)
    if r2 is not None:
        expect(qemu_run.number(values, "r2") == r2, f"r2 is not {r2:#x}", run)
    expect(values.get("mode") == mode, f"kernel not started in {mode} mode", run)
    expect(values.get("mmu") == "off", "MMU on at the kernel jump", run)
    expect(values.get("dcache") == "off", "data cache on at the kernel jump", run)
    cpsr = qemu_run.number(values, "cpsr")
    expect(cpsr & 0x20 == 0, "kernel entered in Thumb state", run)
    if mode == "svc":
        expect(cpsr & 0xc0 == 0xc0, "IRQ and FIQ not masked at the kernel jump", run)
    return values


def virt_tree_in_r2(run):
    values = run.report()
    expect("dtb" in values and values["dtb"] == values["r2"],
           "r2 does not hold QEMU's device tree", run)


def scenario_virt(images, size):
    run = qemu_run.boot(images / f"boot-{size}.img", "virt", "cortex-a15")
    check_kernel(run, 0x40000000 + KERNEL_OFFSET, 0xffffffff)
    virt_tree_in_r2(run)


def scenario_versatilepb(images, size):
    run = qemu_run.boot(images / f"boot-{size}.img", "versatilepb", "arm926", "128M")
    check_kernel(run, KERNEL_OFFSET, 0x183, 0x100)


def scenario_chain(images, size, machine, cpu, load_address, memory="256M"):
    # The chain loader hands a machine number of its own and no boot data,
    # so the RAM start is the image's estimate: its address, 128 MiB aligned.
    estimate = load_address & 0xf8000000
    run = qemu_run.chain_boot(images / f"boot-{size}.img", load_address, machine, cpu, memory,
                              registers=(0x5a5a5a5a, 0x00c0ffee, 0))
    check_kernel(run, estimate + KERNEL_OFFSET, 0x00c0ffee, 0)


def scenario_user_mode(images):
    """Entered in user mode, the image asks the monitor for SVC mode first
    (the chain loader answers the Angel request) and starts the kernel in
    SVC mode."""
    run = qemu_run.chain_boot(images / "boot-small.img", 0x40200000, "virt", "cortex-a15",
                              registers=(0, 0x00c0ffee, 0), mode=0x10)
    check_kernel(run, 0x40000000 + KERNEL_OFFSET, 0x00c0ffee, 0)


# Entry modes other than SVC, USR and HYP, as the chain loader enters them.
ENTRY_MODES = {"fiq": 0x11, "irq": 0x12, "abt": 0x17, "und": 0x1b, "sys": 0x1f}
ENTRY_TREE_ADDRESS = 0x48000000
ENTRY_TREE_RAM_START = 0x40200000  # what entry-mode-tree.dtb says


def scenario_entry_mode(images, mode):
    """Entered in another privileged mode, with poison in every register that
    any mode banks, the image must still carry r1 and r2 across its switch
    to SVC mode: the kernel lands at the tree's RAM start (not the image's
    estimate, 0x40000000) and gets r1 and r2 as passed, in SVC mode."""
    machine_number = 0x00c0ffee
    run = qemu_run.chain_boot(images / "boot-small.img", 0x40010000, "virt", "cortex-a15",
                              registers=(0x5a5a5a5a, machine_number, ENTRY_TREE_ADDRESS),
                              mode=ENTRY_MODES[mode], timeout=30,
                              data=[(images / "entry-mode-tree.dtb", ENTRY_TREE_ADDRESS)])
    values = check_kernel(run, ENTRY_TREE_RAM_START + KERNEL_OFFSET, machine_number,
                          ENTRY_TREE_ADDRESS)
    expect(qemu_run.number(values, "dtb") == ENTRY_TREE_ADDRESS,
           "the kernel did not find the tree at r2", run)


def scenario_top_of_ram(images):
    """The image runs at the top of RAM that reaches 4 GiB, its work area
    with the page table above it would end past 4 GiB, and the kernel ends
    just past boot_continue: the image must move above the kernel's end,
    and the kernel must then arrive intact and start."""
    image = images / f"boot-{top_of_ram.NAME}.img"
    elf = images / f"boot-{top_of_ram.NAME}.elf"
    layout = top_of_ram.Layout(elf, top_of_ram.size_word(image, elf))
    assert not layout.problems(), "; ".join(layout.problems())
    tree = images / f"{top_of_ram.NAME}-tree.dtb"
    machine_number = 0x00c0ffee
    # The road enters relocate_and_reenter where the image was loaded and
    # once more in the moved copy.
    entered = layout.load + qemu_run.elf_symbols(elf)["relocate_and_reenter"][0]
    reentered = entered + layout.destination - layout.source
    with tempfile.TemporaryDirectory(prefix="boot-top-of-ram-") as work:
        log = Path(work) / "exec.log"
        run = qemu_run.chain_boot(image, layout.load, "virt", "cortex-a15", "3G",
                                  registers=(0x5a5a5a5a, machine_number, ENTRY_TREE_ADDRESS),
                                  data=[(tree, ENTRY_TREE_ADDRESS)], timeout=30,
                                  extra=exec_trace.qemu_args(log, [(entered, 4),
                                                                   (reentered, 4)]))
        steps = [step.pc for step in exec_trace.read(log)]
    expect(steps == [entered, reentered],
           f"relocate_and_reenter entered at {', '.join(map(hex, steps))}, expected "
           f"{entered:#x} and then the moved copy at {reentered:#x}", run)
    check_kernel(run, top_of_ram.KERNEL, machine_number, ENTRY_TREE_ADDRESS)


def scenario_halts(images, name, message, elf=None, chain=None):
    """A damaged payload ends in halt_with_message with `message`: the
    kernel never runs and the processor spins inside that routine. `elf`
    names the image whose symbols the damaged one has (its own by default);
    `chain` = (load address, registers, data) boots through the chain loader
    instead of QEMU's loader, which puts the image at 0x40010000. The image
    halts where it was loaded, before any move."""
    image = images / f"boot-{name}.img"
    elf = images / f"boot-{elf or name}.elf"
    start, length = qemu_run.elf_symbols(elf)["halt_with_message"]
    load = 0x40010000 if chain is None else chain[0]
    monitor = qemu_run.monitor_path()
    with tempfile.TemporaryDirectory(prefix="boot-halt-") as work:
        log = Path(work) / "exec.log"
        trace = exec_trace.qemu_args(log, [(load + start, 4)])
        if chain is None:
            run = qemu_run.boot(image, "virt", "cortex-a15", extra=trace, timeout=8,
                                monitor=monitor, inspect=qemu_run.halted_pc)
        else:
            _, registers, data = chain
            run = qemu_run.chain_boot(image, load, "virt", "cortex-a15", registers=registers,
                                      data=data, extra=trace, timeout=8, monitor=monitor,
                                      inspect=qemu_run.halted_pc)
        steps = exec_trace.read(log)
    expect(run.timed_out, "QEMU ended although the image should halt", run)
    expect("test-kernel:" not in run.stderr, "the kernel ran from a damaged payload", run)
    pc = run.inspected
    expect(pc is not None and load + start <= pc < load + start + length,
           f"processor not spinning in halt_with_message "
           f"({load + start:#x}..{load + start + length:#x}); pc={pc}", run)
    expect(len(steps) == 1, f"halt_with_message entered {len(steps)} times", run)
    r0 = steps[0].r[0]
    # The image runs where it was loaded, so its message lies at the same
    # distance from the load address as from 0 in the ELF.
    text = exec_trace.ElfWords(elf).text(r0 - load) if r0 is not None else None
    expect(text == message.encode(), f"halted with r0={r0:#x}, text {text!r}, "
           f"expected {message!r}", run)


def scenario_size_wraps_above_image(images):
    """The tree puts the kernel address (0x40208000) above the image, so the
    image need not move; the size word still wraps past 4 GiB and the unpack
    must refuse it."""
    scenario_halts(images, "size-wraps-small", CORRUPT, elf="small",
                   chain=(0x40010000, (0, 0x00c0ffee, ENTRY_TREE_ADDRESS),
                          [(images / "entry-mode-tree.dtb", ENTRY_TREE_ADDRESS)]))


SCENARIOS = {
    "virt-small": lambda i: scenario_virt(i, "small"),
    "virt-large": lambda i: scenario_virt(i, "large"),
    "versatilepb-small": lambda i: scenario_versatilepb(i, "small"),
    "versatilepb-large": lambda i: scenario_versatilepb(i, "large"),
    # Below the kernel's end, the image cannot run where the kernel goes
    # unless it moves; above it with room, it stays.
    "chain-virt-2mib-small": lambda i: scenario_chain(i, "small", "virt", "cortex-a15", 0x40200000),
    "chain-virt-2mib-large": lambda i: scenario_chain(i, "large", "virt", "cortex-a15", 0x40200000),
    "chain-virt-unaligned-large": lambda i: scenario_chain(i, "large", "virt", "cortex-a15",
                                                           0x40300008),
    "chain-virt-estimate-above-ram-start": lambda i: scenario_chain(i, "small", "virt",
                                                                   "cortex-a15", 0x48000000),
    # Load address 0: the image starts with its GOT as linked.
    "chain-versatilepb-zero-small": lambda i: scenario_chain(i, "small", "versatilepb", "arm926",
                                                             0, "128M"),
    "chain-versatilepb-zero-large": lambda i: scenario_chain(i, "large", "versatilepb", "arm926",
                                                             0, "128M"),
    "chain-virt-user-mode": scenario_user_mode,
    "chain-virt-fiq-mode": lambda i: scenario_entry_mode(i, "fiq"),
    "chain-virt-irq-mode": lambda i: scenario_entry_mode(i, "irq"),
    "chain-virt-abt-mode": lambda i: scenario_entry_mode(i, "abt"),
    "chain-virt-und-mode": lambda i: scenario_entry_mode(i, "und"),
    "chain-virt-sys-mode": lambda i: scenario_entry_mode(i, "sys"),
    "chain-virt-top-of-ram": scenario_top_of_ram,
    "halt-flipped-byte": lambda i: scenario_halts(i, "flipped-byte", CORRUPT),
    "halt-truncated": lambda i: scenario_halts(i, "truncated", CORRUPT),
    "halt-wrong-magic": lambda i: scenario_halts(i, "wrong-magic", WRONG_MAGIC),
    # Size words whose sum with the kernel address reaches past 4 GiB.
    "halt-size-wraps": lambda i: scenario_halts(i, "size-wraps", CORRUPT, elf="large"),
    "halt-size-wraps-move": lambda i: scenario_halts(i, "size-wraps-move", CORRUPT,
                                                     elf="large"),
    "halt-size-wraps-destination": lambda i: scenario_halts(i, "size-wraps-destination",
                                                            CORRUPT, elf="large"),
    "halt-size-wraps-above-image": scenario_size_wraps_above_image,
}


if __name__ == "__main__":
    qemu_run.scenario_main(SCENARIOS)
