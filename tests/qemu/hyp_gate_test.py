#!/usr/bin/env python3
"""Runs the HYP call gate's test programs (tests/target/hyp_*) under QEMU.

    hyp_gate_test.py PROGRAMS_DIR SCENARIO

PROGRAMS_DIR is the target build's tests/target directory. The gate program
checks itself and ends through semihosting with its status; the hang
programs must spin at a named vector of hyp_trap_vector_table, which the
QEMU monitor shows.

QEMU's ICC_HSRE reads as all set whatever is written to it, so the program
cannot see whether prepare_hyp_mode wrote it; with the GIC system registers
present, the run is traced instruction by instruction over prepare_hyp_mode
and the trace must show the write executed with SRE and Enable set.
"""

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import exec_trace  # noqa: E402
import qemu_run  # noqa: E402

ICC_HSRE_SRE_ENABLE = 0x9


expect = qemu_run.expect


def is_icc_hsre_write(instruction):
    """MCR p15, 4, Rt, c12, c9, 5."""
    return instruction & 0x0fff0fff == 0x0e8c0fb9


def gate(programs, machine, cpu, entry_mode, trace_icc_hsre=False):
    elf = programs / "hyp_gate_test.elf"
    with tempfile.TemporaryDirectory(prefix="hyp-gate-") as work:
        log = Path(work) / "trace.log"
        extra = []
        if trace_icc_hsre:
            extra = exec_trace.qemu_args(log, [qemu_run.elf_symbols(elf)["prepare_hyp_mode"]],
                                         single_step=True)
        run = qemu_run.run(qemu_run.machine_args(machine, cpu, "256M") +
                           ["-kernel", str(elf)] + extra, timeout=30)
        steps = exec_trace.read(log) if trace_icc_hsre else []
    expect(not run.timed_out, "the gate test did not finish", run)
    expect(f"entered in mode {entry_mode:#010x}" in run.stderr,
           f"the program was not entered in mode {entry_mode:#x}", run)
    expect(run.returncode == 0 and "all checks passed" in run.stderr
           and "FAIL" not in run.stderr, "checks failed", run)
    if trace_icc_hsre:
        words = exec_trace.ElfWords(elf)
        expect(steps, "no instruction of prepare_hyp_mode in the trace", run)
        written = []
        for step in steps:
            instruction = words.word(step.pc)
            if is_icc_hsre_write(instruction) and exec_trace.condition_passes(instruction,
                                                                              step.psr):
                written.append(step.r[(instruction >> 12) & 0xf])
        expect(written, f"prepare_hyp_mode ran ({len(steps)} instructions traced) "
               "but never wrote ICC_HSRE", run)
        expect(all(v & ICC_HSRE_SRE_ENABLE == ICC_HSRE_SRE_ENABLE for v in written),
               "ICC_HSRE written without SRE and Enable: " +
               ", ".join(f"{v:#x}" for v in written), run)


def hang(programs, name, offset):
    elf = programs / f"{name}.elf"
    table = qemu_run.elf_symbols(elf)["hyp_trap_vector_table"][0]
    monitor = qemu_run.monitor_path()
    run = qemu_run.run(qemu_run.machine_args("virt,virtualization=on", "cortex-a15", "256M") +
                       ["-kernel", str(elf)], timeout=5, monitor=monitor,
                       inspect=qemu_run.halted_pc)
    expect(run.timed_out, "QEMU ended although the program should spin", run)
    expect(f"spinning at {table + offset:#010x}" in run.stderr,
           "the program did not reach its exception", run)
    expect("FAIL" not in run.stderr, "the exception came back", run)
    expect(run.inspected == table + offset,
           f"processor not spinning at {table + offset:#x}; pc={run.inspected}", run)


SCENARIOS = {
    "virt": lambda p: gate(p, "virt,virtualization=on", "cortex-a15", 0x1a),
    # ID_PFR1 then reports the GIC system-register interface.
    "virt-gicv3": lambda p: gate(p, "virt,virtualization=on,gic-version=3", "cortex-a15", 0x1a,
                                 trace_icc_hsre=True),
    "virt-cortex-a7": lambda p: gate(p, "virt,virtualization=on", "cortex-a7", 0x1a),
    "no-virtualization": lambda p: gate(p, "virt", "cortex-a15", 0x13),
    "hang-hvc-in-hyp": lambda p: hang(p, "hyp_hang_hvc", 0x08),
    "hang-undefined-in-hyp": lambda p: hang(p, "hyp_hang_undefined", 0x04),
}


if __name__ == "__main__":
    qemu_run.scenario_main(SCENARIOS)
