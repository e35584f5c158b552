"""Starts qemu-system-arm for the QEMU tests and reads what the guest reports.

The guests report through semihosting, which QEMU writes to its standard
error. The test kernel's lines read "test-kernel: key=value ..."; report()
gathers them into one dictionary (properties of the device tree under
"prop:/path/name").

Two ways in:
  boot(...)        QEMU's own loader: -kernel IMAGE, as a boot loader would;
  chain_boot(...)  the project's chain loader: the image is loaded as data
                   and copied to a load address of the test's choosing, then
                   entered with chosen registers and mode.
A guest that never reports (an image that halts) is inspected through the
QEMU monitor: halted_pc() gives the program counter where it spins.
"""

import os
import re
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

QEMU = os.environ.get("QEMU", "qemu-system-arm")
CHAINLOAD_MAGIC = 0x444c4843
MODE_SVC = 0x13

# Where QEMU puts RAM on the boards the tests use.
RAM_BASE = {"virt": 0x40000000, "versatilepb": 0x0, "realview-eb": 0x0,
            "integratorcp": 0x0, "collie": 0xc0000000, "mainstone": 0xa0000000,
            "sx1": 0x10000000}


class Run:
    def __init__(self, returncode, stderr, stdout, timed_out):
        self.returncode = returncode
        self.stderr = stderr
        self.stdout = stdout
        self.timed_out = timed_out

    def report(self):
        return parse_report(self.stderr)

    def describe(self):
        return (f"exit={self.returncode} timed_out={self.timed_out}\n"
                f"--- stderr ---\n{self.stderr}\n--- stdout ---\n{self.stdout}")


def parse_report(text):
    values = {}
    for line in text.splitlines():
        if not line.startswith("test-kernel:"):
            continue
        body = line[len("test-kernel:"):]
        match = re.match(r'\s*prop=(\S+) value=(.*)$', body)
        if match:
            values["prop:" + match.group(1)] = match.group(2)
            continue
        for key, value in re.findall(r'(\S+?)=(\S+)', body):
            values[key] = value
    return values


def number(values, key):
    return int(values[key], 16)


def machine_args(machine, cpu, memory=None):
    args = [QEMU, "-M", machine, "-nographic", "-semihosting", "-no-reboot"]
    if cpu:
        args += ["-cpu", cpu]
    if memory:
        args += ["-m", memory]
    return args


def environment():
    env = dict(os.environ)
    env["QEMU_AUDIO_DRV"] = "none"
    return env


def run(args, timeout=120, monitor=None, inspect=None):
    """Runs QEMU until it exits or `timeout` seconds pass. With `monitor`
    (a socket path) QEMU gets a monitor there, and `inspect(monitor)` runs
    once the timeout has passed, before QEMU is stopped."""
    if monitor:
        args = args + ["-monitor", f"unix:{monitor},server,nowait"]
    process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=environment())
    timed_out = False
    inspected = None
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
        if inspect:
            inspected = inspect(monitor)
        process.kill()
        stdout, stderr = process.communicate()
    result = Run(process.returncode, stderr.decode(errors="replace"),
                 stdout.decode(errors="replace"), timed_out)
    result.inspected = inspected
    return result


def boot(image, machine="virt", cpu="cortex-a15", memory="256M", extra=(), timeout=120,
         monitor=None, inspect=None):
    args = machine_args(machine, cpu, memory) + ["-kernel", str(image), *extra]
    return run(args, timeout, monitor, inspect)


def chain_boot(image, load_address, machine="virt", cpu="cortex-a15", memory="256M",
               registers=(0, 0xffffffff, 0), mode=0, staging=None, loader_address=None,
               data=(), extra=(), timeout=120, monitor=None, inspect=None):
    """Boots `image` at `load_address` through the chain loader. `data` is a
    list of (file, address) pairs loaded as well (device trees, say)."""
    chainload = Path(os.environ["CHAINLOAD_BIN"])
    base = RAM_BASE[machine.split(",")[0]]
    staging = staging if staging is not None else base + 0x04000000
    loader_address = loader_address if loader_address is not None else base + 0x07f00000
    size = Path(image).stat().st_size
    params = struct.pack("<8I", CHAINLOAD_MAGIC, staging, size, load_address, *registers, mode)
    with tempfile.TemporaryDirectory(prefix="chainload-") as work:
        # The loader with its parameter block filled in.
        loader = Path(work) / "chainload.bin"
        loader.write_bytes(chainload.read_bytes()[:0x200] + params)
        args = machine_args(machine, cpu, memory) + [
            "-device", f"loader,file={loader},addr={loader_address:#x},force-raw=on,cpu-num=0",
            "-device", f"loader,file={image},addr={staging:#x},force-raw=on"]
        for file, address in data:
            args += ["-device", f"loader,file={file},addr={address:#x},force-raw=on"]
        return run(args + list(extra), timeout, monitor, inspect)


def monitor_command(path, command, wait=5.0):
    deadline = time.time() + wait
    while True:
        try:
            connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            connection.connect(path)
            break
        except OSError:
            if time.time() > deadline:
                raise
            time.sleep(0.1)
    connection.settimeout(wait)
    received = b""

    def read_until_prompt():
        nonlocal received
        while not received.rstrip().endswith(b"(qemu)"):
            chunk = connection.recv(65536)
            if not chunk:
                break
            received += chunk

    read_until_prompt()
    received = b""
    connection.sendall(command.encode() + b"\n")
    read_until_prompt()
    connection.close()
    return received.decode(errors="replace")


def halted_pc(monitor):
    """The program counter, read twice a moment apart: a processor spinning
    in a branch to itself shows the same value both times."""
    first = monitor_command(monitor, "info registers")
    time.sleep(0.3)
    second = monitor_command(monitor, "info registers")
    pcs = [re.search(r"R15=([0-9a-f]{8})", text) for text in (first, second)]
    if not all(pcs):
        return None
    values = [int(m.group(1), 16) for m in pcs]
    return values[0] if values[0] == values[1] else None


def elf_symbols(elf):
    out = subprocess.run(["arm-none-eabi-nm", "-S", str(elf)], check=True,
                         stdout=subprocess.PIPE).stdout.decode()
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4:
            table[parts[3]] = (int(parts[0], 16), int(parts[1], 16))
        elif len(parts) == 3:
            table[parts[2]] = (int(parts[0], 16), 0)
    return table


def expect(condition, message, run):
    """Fails the scenario, showing what QEMU printed."""
    if not condition:
        raise AssertionError(f"{message}\n{run.describe()}")


def scenario_main(scenarios):
    """Runs the scenario that the command line names: SCRIPT DIR NAME, where
    DIR holds what the scenario boots."""
    directory = Path(sys.argv[1])
    name = sys.argv[2]
    scenarios[name](directory)
    print(f"{name}: passed")


def monitor_path():
    return os.path.join(tempfile.mkdtemp(prefix="qemu-monitor-"), "monitor.sock")


def run_until(args, pattern, timeout=120):
    """Runs QEMU until its standard output matches the regular expression
    `pattern` (then QEMU is stopped), it exits, or `timeout` seconds pass.
    For firmware that goes on after what a test looks at rather than
    ending. The Run's timed_out is set only when the pattern never came."""
    process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=environment())
    output = {process.stdout.fileno(): b"", process.stderr.fileno(): b""}
    streams = set(output)
    deadline = time.time() + timeout
    timed_out = True
    wanted = re.compile(pattern)
    while streams:
        left = deadline - time.time()
        if left <= 0:
            break
        ready, _, _ = select.select(list(streams), [], [], min(left, 0.5))
        for fd in ready:
            chunk = os.read(fd, 65536)
            if chunk:
                output[fd] += chunk
            else:
                streams.discard(fd)
        if wanted.search(output[process.stdout.fileno()].decode(errors="replace")):
            timed_out = False
            break
    if process.poll() is None:
        process.kill()
    else:
        timed_out = False
    process.wait()
    for fd in streams:
        while True:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            output[fd] += chunk
    return Run(process.returncode, output[process.stderr.fileno()].decode(errors="replace"),
               output[process.stdout.fileno()].decode(errors="replace"), timed_out)
