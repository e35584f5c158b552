"""QEMU's execution trace, for tests that must see what ran where QEMU
models nothing that shows it afterwards (the caches, a register that reads
back fixed).

With `-d exec,cpu,nochain` QEMU logs every translation block it runs, each
with the registers as they stood before it; `-dfilter` keeps only blocks
that start in the given address ranges, so the log stays small, and
`-singlestep` makes every instruction a block of its own. Also here: the
instruction words of a linked ELF, to tell what a traced address holds.
"""

import re
import struct
from pathlib import Path


def qemu_args(log, ranges, single_step=False):
    """QEMU options that trace the blocks starting in `ranges`, a list of
    (start, size) pairs, into the file `log`."""
    args = ["-d", "exec,cpu,nochain", "-D", str(log),
            "-dfilter", ",".join(f"{start:#x}+{size:#x}" for start, size in ranges)]
    if single_step:
        args.append("-singlestep")
    return args


class Step:
    """One block as it was entered: pc, r[0..15] and the CPSR."""

    def __init__(self, pc):
        self.pc = pc
        self.r = [None] * 16
        self.psr = None

    def __repr__(self):
        regs = " ".join(f"r{i}={v:#x}" for i, v in enumerate(self.r[:4]) if v is not None)
        return f"<{self.pc:#010x} {regs} psr={self.psr:#x}>" if self.psr is not None \
            else f"<{self.pc:#010x} {regs}>"


def read(log):
    """The blocks of the log in the order they ran."""
    steps = []
    for line in Path(log).read_text(errors="replace").splitlines():
        match = re.match(r"Trace \d+: \S+ \[[0-9a-f]+/([0-9a-f]+)/", line)
        if match:
            steps.append(Step(int(match.group(1), 16)))
            continue
        if not steps:
            continue
        for number, value in re.findall(r"R(\d\d)=([0-9a-f]{8})", line):
            steps[-1].r[int(number)] = int(value, 16)
        match = re.match(r"PSR=([0-9a-f]{8})", line)
        if match:
            steps[-1].psr = int(match.group(1), 16)
    return steps


class ElfWords:
    """The 32-bit words of an ELF's loadable segments by link address."""

    def __init__(self, path):
        data = Path(path).read_bytes()
        if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
            raise ValueError(f"{path}: not a little-endian ELF32 file")
        phoff, = struct.unpack_from("<I", data, 28)
        phentsize, phnum = struct.unpack_from("<HH", data, 42)
        self.segments = []
        for i in range(phnum):
            kind, offset, vaddr, _, filesz, _, _, _ = struct.unpack_from(
                "<8I", data, phoff + i * phentsize)
            if kind == 1:  # PT_LOAD
                self.segments.append((vaddr, data[offset:offset + filesz]))

    def word(self, address):
        for vaddr, content in self.segments:
            if vaddr <= address and address + 4 <= vaddr + len(content):
                return struct.unpack_from("<I", content, address - vaddr)[0]
        raise KeyError(f"no loaded word at {address:#x}")

    def text(self, address):
        """The NUL-terminated bytes at `address`, or None where nothing is
        loaded or no NUL follows within the segment."""
        for vaddr, content in self.segments:
            if vaddr <= address < vaddr + len(content):
                end = content.find(b"\0", address - vaddr)
                return None if end < 0 else content[address - vaddr:end]
        return None


def condition_passes(instruction, psr):
    """Whether an A32 instruction's condition holds under the flags of
    `psr` (a traced block runs its first instruction either way)."""
    n, z, c, v = (psr >> 31) & 1, (psr >> 30) & 1, (psr >> 29) & 1, (psr >> 28) & 1
    cond = instruction >> 28
    result = [z, not z, c, not c, n, not n, v, not v, c and not z, not c or z,
              n == v, n != v, not z and n == v, z or n != v, True, True][cond]
    return bool(result)


def branch_target(instruction, address):
    """The target of a B or BL at `address`, or None for anything else."""
    if (instruction >> 25) & 0x7 != 0b101 or instruction >> 28 == 0xf:
        return None
    offset = instruction & 0x00ffffff
    if offset & 0x00800000:
        offset -= 0x01000000
    return (address + 8 + 4 * offset) & 0xffffffff


def is_bl(instruction):
    return instruction >> 24 == 0xeb
