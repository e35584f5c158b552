#!/usr/bin/env python3
"""Runs the division trap's test program under QEMU.

    division_trap_test.py PROGRAM_ELF

The program divides by zero through libgcc's __aeabi_uidiv. The processor
must end spinning in halt_with_message (the monitor shows where), reached
through __aeabi_idiv0 and division_by_zero_trap with the address of
"Attempting division by 0!" in r0: QEMU's execution trace, kept to the
entries of those routines, shows the order and the argument.
"""

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import exec_trace  # noqa: E402
import qemu_run  # noqa: E402

expect = qemu_run.expect
MESSAGE = b"Attempting division by 0!"
ROAD = ["__aeabi_uidiv", "__aeabi_idiv0", "division_by_zero_trap", "halt_with_message"]


def main():
    elf = Path(sys.argv[1])
    symbols = qemu_run.elf_symbols(elf)
    halt, halt_size = symbols["halt_with_message"]
    entries = {symbols[name][0]: name for name in ROAD}
    with tempfile.TemporaryDirectory(prefix="division-trap-") as work:
        log = Path(work) / "exec.log"
        monitor = qemu_run.monitor_path()
        run = qemu_run.run(qemu_run.machine_args("virt", "cortex-a15", "256M") +
                           ["-kernel", str(elf)] +
                           exec_trace.qemu_args(log, [(address, 4) for address in entries]),
                           timeout=6, monitor=monitor, inspect=qemu_run.halted_pc)
        steps = exec_trace.read(log)
    expect("dividing by zero" in run.stderr, "the program did not reach the division", run)
    expect("FAIL" not in run.stderr, "the division by zero came back to its caller", run)
    expect(run.timed_out, "QEMU ended although the program should halt", run)
    expect(run.inspected is not None and halt <= run.inspected < halt + halt_size,
           f"processor not spinning in halt_with_message "
           f"({halt:#x}+{halt_size:#x}); pc={run.inspected}", run)

    entered = [entries[step.pc] for step in steps]
    expect(entered == ROAD, f"entered {entered}, expected {ROAD} in that order", run)
    r0 = steps[-1].r[0]
    message = exec_trace.ElfWords(elf).text(r0)
    expect(message == MESSAGE, f"halt_with_message entered with r0={r0:#x}, text {message!r}", run)
    print("division by zero: halted in halt_with_message with", MESSAGE.decode())


if __name__ == "__main__":
    main()
