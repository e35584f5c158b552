#!/usr/bin/env python3
"""Boots the image around the test kernel in HYP mode and checks that the
kernel starts back in HYP mode with the image's hand-off vectors:

    hyp_boot_test.py IMAGES_DIR SCENARIO

IMAGES_DIR holds the images that tests/qemu/boot.cmake builds (boot-small,
boot-large, each .img with its .elf). QEMU enters an image in HYP mode when
the board has the virtualization extensions on (virt,virtualization=on),
through its own loader and through the chain loader alike.

HVBAR at the kernel jump must be the running address of hyp_handoff_vectors:
in the moved copy when the image moved itself. Where the image runs is
derived here from its layout, the way the road decides on a move.
"""

import struct
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qemu_run  # noqa: E402

MACHINE = "virt,virtualization=on"
CPU = "cortex-a15"
RAM = 0x40000000
QEMU_LOAD = RAM + 0x10000
KERNEL_OFFSET = 0x8000
WORK_AREA_AND_PAGE_TABLE = 0x10000 + 0x4000
EARLY_ENABLE_SPAN = 0x103ff8
MASK_A_I_F = 0x1c0
MODE_SVC = 0x13


expect = qemu_run.expect


def running_base(image, elf, load, kernel):
    """Where the image's code runs at the kernel jump: (base, moved), base
    being the address its link address 0 corresponds to."""
    syms = {name: address for name, (address, _) in qemu_run.elf_symbols(elf).items()}
    at = syms["payload_size_word"]
    unpacked = struct.unpack("<I", Path(image).read_bytes()[at:at + 4])[0]
    deferred = load + syms["boot_entry"] < kernel < load + syms["__bss_end"] + EARLY_ENABLE_SPAN
    r4 = kernel | 1 if deferred else kernel
    if r4 >= load + syms["__stack_top"] + WORK_AREA_AND_PAGE_TABLE:
        return load, False
    if r4 + unpacked <= load + syms["boot_continue"]:
        return load, False
    destination = (r4 + unpacked + 0x900) & ~0xff
    source = (load + syms["relocate_and_reenter"]) & ~31
    return load + destination - source, True


def check_dropped_to_svc(run, values):
    """The trap into HYP mode masks A, I and F whatever the caller had; the
    status of the final hypercall's caller shows whether the drop to SVC
    did."""
    spsr = qemu_run.number(values, "spsr-hyp")
    expect(spsr & 0x1f == MODE_SVC, f"the final hypercall did not come from SVC: {spsr:#x}", run)
    expect(spsr & MASK_A_I_F == MASK_A_I_F,
           f"SVC ran without asynchronous aborts, IRQ and FIQ masked: SPSR_hyp {spsr:#x}", run)


def check_hyp_kernel(run, images, size, load, kernel, r1, r2, moves):
    values = run.report()
    expect(values.get("result") == "pass", "the test kernel did not report success", run)
    expect(values.get("crc") == "ok", "the kernel's bytes did not arrive intact", run)
    expect(qemu_run.number(values, "entry") == kernel,
           f"kernel entered at {values.get('entry')}, expected {kernel:#x}", run)
    expect(qemu_run.number(values, "r0") == 0, "r0 is not 0", run)
    expect(qemu_run.number(values, "r1") == r1, f"r1 is not {r1:#x}", run)
    if r2 is None:
        expect(values.get("dtb") == values.get("r2"), "r2 does not hold QEMU's device tree", run)
    else:
        expect(qemu_run.number(values, "r2") == r2, f"r2 is not {r2:#x}", run)
    expect(values.get("mode") == "hyp", "kernel not started in HYP mode", run)
    cpsr = qemu_run.number(values, "cpsr")
    expect(cpsr & 0x20 == 0, "kernel entered in Thumb state", run)
    expect(cpsr & MASK_A_I_F == MASK_A_I_F, "asynchronous aborts, IRQ or FIQ not masked", run)
    check_dropped_to_svc(run, values)
    expect(values.get("mmu") == "off" and values.get("dcache") == "off",
           "PL1 MMU or data cache on at the kernel jump", run)
    hsctlr = qemu_run.number(values, "hsctlr")
    expect(hsctlr & 0x5 == 0, f"HSCTLR M or C set: {hsctlr:#x}", run)

    image = images / f"boot-{size}.img"
    elf = images / f"boot-{size}.elf"
    base, moved = running_base(image, elf, load, kernel)
    expect(moved == moves, f"the scenario expects the image {'to move' if moves else 'to stay'}",
           run)
    vectors = base + qemu_run.elf_symbols(elf)["hyp_handoff_vectors"][0]
    expect(qemu_run.number(values, "hvbar") == vectors,
           f"HVBAR {values.get('hvbar')}, expected hyp_handoff_vectors at {vectors:#x}", run)


def scenario_qemu_loader(images, size, moves):
    run = qemu_run.boot(images / f"boot-{size}.img", MACHINE, CPU, timeout=60)
    check_hyp_kernel(run, images, size, QEMU_LOAD, RAM + KERNEL_OFFSET, 0xffffffff, None, moves)


def scenario_chain(images, size, load, moves):
    # No boot data: the RAM start is the image's estimate, its address with
    # the low 27 bits cleared. Mode 0: the chain loader stays in HYP mode.
    kernel = (load & 0xf8000000) + KERNEL_OFFSET
    run = qemu_run.chain_boot(images / f"boot-{size}.img", load, MACHINE, CPU,
                              registers=(0x5a5a5a5a, 0x00c0ffee, 0), mode=0, timeout=60)
    check_hyp_kernel(run, images, size, load, kernel, 0x00c0ffee, 0, moves)


# Put before an image: unmasks asynchronous aborts (CPSIE A) and branches
# to the image 32 bytes on, r0-r2 untouched. Every way in that QEMU offers
# enters HYP mode with them masked already, which would hide a drop to SVC
# that fails to mask them.
UNMASK_ABORTS_PROLOGUE = struct.pack("<8I", 0xf1080100, 0xea000005, *[0xe320f000] * 6)


def scenario_chain_aborts_unmasked(images, size, load):
    kernel = (load & 0xf8000000) + KERNEL_OFFSET
    with tempfile.TemporaryDirectory(prefix="hyp-boot-") as work:
        blob = Path(work) / "unmask-then-image.bin"
        blob.write_bytes(UNMASK_ABORTS_PROLOGUE + (images / f"boot-{size}.img").read_bytes())
        run = qemu_run.chain_boot(blob, load - len(UNMASK_ABORTS_PROLOGUE), MACHINE, CPU,
                                  registers=(0x5a5a5a5a, 0x00c0ffee, 0), mode=0, timeout=60)
    check_hyp_kernel(run, images, size, load, kernel, 0x00c0ffee, 0, False)


SCENARIOS = {
    "virt-small": lambda i: scenario_qemu_loader(i, "small", False),
    "virt-large": lambda i: scenario_qemu_loader(i, "large", True),
    "chain-2mib-small": lambda i: scenario_chain(i, "small", 0x40200000, False),
    "chain-2mib-large": lambda i: scenario_chain(i, "large", 0x40200000, True),
    # A multiple of 32 but not of 256: the vector tables stay aligned in the
    # copy, which the move shifts by a multiple of 32.
    "chain-32-byte-large": lambda i: scenario_chain(i, "large", 0x40300020, True),
    # The kernel address lies above the image: caches deferred, and the
    # image moves uncached above the kernel's end.
    "chain-estimate-above-ram-start": lambda i: scenario_chain(i, "small", 0x48000000, True),
    # Entered with asynchronous aborts unmasked: the drop to SVC masks them.
    "chain-aborts-unmasked": lambda i: scenario_chain_aborts_unmasked(i, "small", 0x40200000),
}


if __name__ == "__main__":
    qemu_run.scenario_main(SCENARIOS)
