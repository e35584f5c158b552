#!/usr/bin/env python3
"""Runs the division trap's test program under QEMU.

    division_trap_test.py PROGRAM_ELF

The program divides by zero through libgcc's __aeabi_uidiv. The processor
must end spinning in halt_with_message (the monitor shows where), reached
through __aeabi_idiv0 and division_by_zero_trap with the address of
"Attempting division by 0!" in r0: QEMU's execution trace (-d exec,cpu)
logs the registers at the first run of every block of code, so the entry
to halt_with_message and its argument show there.
"""

import re
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qemu_run  # noqa: E402

expect = qemu_run.expect
MESSAGE = b"Attempting division by 0!"


def blocks_entered(log):
    """(symbol, registers) for each logged block that starts at a symbol,
    in the order they ran."""
    entered = []
    current = None
    for line in log.splitlines():
        trace = re.match(r"Trace \d+: \S+ \[[0-9a-f]+/([0-9a-f]+)/[0-9a-f]+/[0-9a-f]+\] (\S*)", line)
        if trace:
            current = {}
            entered.append((trace.group(2), int(trace.group(1), 16), current))
            continue
        if current is not None:
            for name, value in re.findall(r"R(\d\d)=([0-9a-f]{8})", line):
                current[int(name)] = int(value, 16)
    return entered


def text_at(elf, address):
    """The NUL-terminated bytes at `address` in the program's loaded image."""
    with tempfile.TemporaryDirectory(prefix="division-trap-") as work:
        flat = Path(work) / "program.bin"
        subprocess.run(["arm-none-eabi-objcopy", "-O", "binary", str(elf), str(flat)], check=True)
        data = flat.read_bytes()
    # objcopy's flat image begins at the lowest loaded address.
    segments = subprocess.run(["arm-none-eabi-readelf", "-lW", str(elf)], check=True,
                              stdout=subprocess.PIPE).stdout.decode()
    base = min(int(fields[3], 16) for fields in map(str.split, segments.splitlines())
               if fields and fields[0] == "LOAD" and int(fields[4], 16) > 0)
    offset = address - base
    if not 0 <= offset < len(data):
        return None
    return data[offset:data.index(b"\0", offset)]


def main():
    elf = Path(sys.argv[1])
    symbols = qemu_run.elf_symbols(elf)
    halt, halt_size = symbols["halt_with_message"]
    with tempfile.TemporaryDirectory(prefix="division-trap-") as work:
        log_file = Path(work) / "exec.log"
        monitor = qemu_run.monitor_path()
        run = qemu_run.run(qemu_run.machine_args("virt", "cortex-a15", "256M") +
                           ["-kernel", str(elf), "-d", "exec,cpu", "-D", str(log_file)],
                           timeout=6, monitor=monitor, inspect=qemu_run.halted_pc)
        log = log_file.read_text(errors="replace")
    expect("dividing by zero" in run.stderr, "the program did not reach the division", run)
    expect("FAIL" not in run.stderr, "the division by zero came back to its caller", run)
    expect(run.timed_out, "QEMU ended although the program should halt", run)
    expect(run.inspected is not None and halt <= run.inspected < halt + halt_size,
           f"processor not spinning in halt_with_message "
           f"({halt:#x}+{halt_size:#x}); pc={run.inspected}", run)

    # By address: QEMU names a block by any of the symbols at its start
    # (__udivsi3 for __aeabi_uidiv).
    entered = blocks_entered(log)
    starts = [pc for _, pc, _ in entered]
    road = ["__aeabi_uidiv", "__aeabi_idiv0", "division_by_zero_trap", "halt_with_message"]
    missing = [name for name in road if symbols[name][0] not in starts]
    expect(not missing, f"the trace never enters {missing}; blocks at symbols: "
           f"{sorted(set(name for name, _, _ in entered))}", run)
    positions = [starts.index(symbols[name][0]) for name in road]
    expect(positions == sorted(positions), f"not entered in the order {road}", run)
    registers = entered[positions[-1]][2]
    expect(0 in registers, "no registers logged at halt_with_message", run)
    message = text_at(elf, registers[0])
    expect(message == MESSAGE,
           f"halt_with_message entered with r0={registers[0]:#x}, text {message!r}", run)
    print("division by zero: halted in halt_with_message with", MESSAGE.decode())


if __name__ == "__main__":
    main()
