#!/usr/bin/env python3
"""Boots the image as a UEFI application and checks what the test kernel
was handed. One scenario per run:

    uefi_test.py IMAGES_DIR SCENARIO

The EDK2 scenarios start QEMU's virt board with Debian's AAVMF firmware (a
fresh copy of the variable store each time) and hand the image over with
-kernel, the initrd with -initrd and the load options with -append. The
U-Boot scenarios start U-Boot as the board's firmware, stop its autoboot
and type the commands that load the image and run it with bootefi.

The firmware console (the stub's messages) is QEMU's serial port on its
standard output; the test kernel reports through semihosting on standard
error (see qemu_run.py).
"""

import os
import random
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qemu_run  # noqa: E402

AAVMF_CODE = Path("/usr/share/AAVMF/AAVMF32_CODE.fd")
AAVMF_VARS = Path("/usr/share/AAVMF/AAVMF32_VARS.fd")
UBOOT = Path("/usr/lib/u-boot/qemu_arm/u-boot.bin")

KERNEL_OFFSET = 0x8000
RUNTIME_MAP_BASE = 0x20000000
COMMAND_LINE_LIMIT = 1023
EFI_PREFIX = "EFI stub: "


expect = qemu_run.expect


# Running the firmware.

def edk2_boot(image, append=None, initrd=None, memory="1G", timeout=90):
    with tempfile.TemporaryDirectory(prefix="uefi-vars-") as work:
        variables = Path(work) / "vars.fd"
        shutil.copyfile(AAVMF_VARS, variables)
        args = qemu_run.machine_args("virt", "cortex-a15", memory) + [
            "-drive", f"if=pflash,format=raw,file={AAVMF_CODE},readonly=on",
            "-drive", f"if=pflash,format=raw,file={variables}",
            "-kernel", str(image)]
        if initrd is not None:
            args += ["-initrd", str(initrd)]
        if append is not None:
            args += ["-append", append]
        return qemu_run.run(args, timeout)


SHELL_DONE = "drovi-shell-script-done"


def edk2_shell_boot(volume, commands, extra=(), variables=None, memory="1G", timeout=150):
    """EDK2 with no -kernel: its shell runs startup.nsh from a FAT volume
    made of the directory `volume` (the script is written there), after its
    countdown. The script runs `commands` on that volume and then prints
    SHELL_DONE and powers off, so a run that ends with SHELL_DONE shows that
    the firmware got control back; one that hands over to the test kernel
    ends there. `variables`: the variable store to boot with (a fresh copy of
    the shipped one when None)."""
    script = ["@echo -off", "fs0:"] + list(commands) + [f"echo {SHELL_DONE}", "reset -s"]
    (Path(volume) / "startup.nsh").write_text("\r\n".join(script) + "\r\n")
    with tempfile.TemporaryDirectory(prefix="uefi-vars-") as work:
        if variables is None:
            variables = Path(work) / "vars.fd"
            shutil.copyfile(AAVMF_VARS, variables)
        args = qemu_run.machine_args("virt", "cortex-a15", memory) + [
            "-drive", f"if=pflash,format=raw,file={AAVMF_CODE},readonly=on",
            "-drive", f"if=pflash,format=raw,file={variables}",
            "-drive", f"file=fat:rw:{volume},format=raw,if=virtio",
            "-nic", "none", *extra]
        return qemu_run.run(args, timeout)


def shell_finished(run):
    """The script went on after the image: the firmware had control back."""
    text = re.sub(r"\x1b\[[0-9;=?]*[A-Za-z]", "", run.stdout)
    return any(line.strip("\r") == SHELL_DONE for line in text.split("\n"))


def uboot_boot(image, bootargs, memory="1G", timeout=90):
    """U-Boot as firmware: interrupt the autoboot, load the image from a
    virtual FAT disk (a load from a file system is what bootefi starts) and
    run it with bootefi and U-Boot's own tree, the command line in
    "bootargs"."""
    with tempfile.TemporaryDirectory(prefix="uboot-disk-") as disk:
        shutil.copyfile(image, Path(disk) / "boot.img")
        args = qemu_run.machine_args("virt", "cortex-a15", memory) + [
            "-bios", str(UBOOT),
            "-drive", f"file=fat:{disk},format=raw,if=virtio,readonly=on"]
        commands = [f"setenv bootargs '{bootargs}'",
                    "virtio scan",
                    "load virtio 0:1 ${kernel_addr_r} boot.img",
                    "bootefi ${kernel_addr_r} ${fdtcontroladdr}"]
        return drive_console(args, "Hit any key to stop autoboot", "=> ", commands, timeout)


def drive_console(args, stop_text, prompt, commands, timeout):
    """Runs QEMU with its serial console on a pipe: answers stop_text with a
    key, then types each command after the prompt. Returns a qemu_run.Run."""
    process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=qemu_run.environment())
    stdout = b""
    stderr = b""
    pending = list(commands)
    stopped = False
    deadline = time.time() + timeout
    streams = {process.stdout.fileno(): "out", process.stderr.fileno(): "err"}
    timed_out = False
    while streams:
        left = deadline - time.time()
        if left <= 0:
            timed_out = True
            process.kill()
            break
        ready, _, _ = select.select(list(streams), [], [], min(left, 0.5))
        for fd in ready:
            chunk = os.read(fd, 65536)
            if not chunk:
                del streams[fd]
            elif streams[fd] == "out":
                stdout += chunk
            else:
                stderr += chunk
        text = stdout.decode(errors="replace")
        if not stopped and stop_text in text:
            stopped = True
            process.stdin.write(b"\n")
            process.stdin.flush()
            seen_prompts = text.count(prompt)
        elif stopped and pending and text.count(prompt) > seen_prompts:
            seen_prompts = text.count(prompt)
            process.stdin.write(pending.pop(0).encode() + b"\n")
            process.stdin.flush()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    return qemu_run.Run(process.returncode, stderr.decode(errors="replace"),
                        stdout.decode(errors="replace"), timed_out)


# Reading the test kernel's report.

def property_bytes(value):
    """The bytes of a property as the test kernel prints it: "text",
    big-endian cells 0x...,0x..., or plain hex bytes."""
    if value.startswith('"'):
        return value[1:-1].encode("utf-8", "surrogateescape") + b"\0"
    if value.startswith("0x"):
        return b"".join(int(cell, 16).to_bytes(4, "big") for cell in value.split(","))
    return bytes.fromhex(value)


def chosen(values, name):
    value = values.get(f"prop:/chosen/{name}")
    return None if value is None else property_bytes(value)


def chosen_u64(values, name):
    data = chosen(values, name)
    return None if data is None else int.from_bytes(data, "big")


def runtime_descriptors(run):
    rows = []
    for line in run.stderr.splitlines():
        if line.startswith("test-kernel:") and "uefi-runtime=" in line:
            fields = dict(re.findall(r"(\S+?)=(\S+)", line[len("test-kernel:"):]))
            rows.append({key: int(fields[key], 16) for key in ("type", "phys", "virt", "pages")})
    return rows


def packed_virtual_addresses(descriptors, base=RUNTIME_MAP_BASE):
    """The packing the stub promises for runtime regions, in map order."""
    expected = []
    for d in descriptors:
        in_window = d["phys"] % 0x10000
        size = d["pages"] * 4096 + in_window
        alignment = 0x200000 if d["phys"] % 0x200000 == 0 and size >= 0x200000 else 0x10000
        base = (base + alignment - 1) // alignment * alignment
        expected.append(base + in_window)
        base += size
    return expected


def stub_messages(run):
    """The stub's lines on the firmware console, without the terminal's
    control sequences."""
    text = re.sub(r"\x1b\[[0-9;=?]*[A-Za-z]", "", run.stdout)
    return [line.strip("\r") for line in text.split("\n") if EFI_PREFIX in line]


def has_message(run, text):
    return any(line.endswith(EFI_PREFIX + text) for line in stub_messages(run))


def make_initrd(directory, size, seed):
    data = random.Random(seed).randbytes(size)
    path = Path(directory) / f"initrd-{seed}.bin"
    path.write_bytes(data)
    return path, zlib.crc32(data)


# The checks.

def check_kernel_started(run):
    values = run.report()
    expect(values.get("result") == "pass", "the test kernel did not report success", run)
    expect(values.get("crc") == "ok", "the kernel's bytes did not arrive intact", run)
    entry = qemu_run.number(values, "entry")
    expect((entry - KERNEL_OFFSET) % 0x200000 == 0,
           f"kernel entered at {entry:#x}, not a 2 MiB-aligned base + 0x8000", run)
    expect(qemu_run.number(values, "r0") == 0, "r0 is not 0", run)
    expect(qemu_run.number(values, "r1") == 0xffffffff, "r1 is not all ones", run)
    expect(values.get("dtb") == values.get("r2"), "r2 does not hold a device tree", run)
    tree = qemu_run.number(values, "r2")
    expect(tree % 4096 == 0, f"the tree at {tree:#x} is not the stub's page block", run)
    expect(values.get("mode") == "svc", "kernel not started in SVC mode", run)
    expect(values.get("mmu") == "off" and values.get("dcache") == "off",
           "MMU or data cache on at the kernel jump", run)
    expect(qemu_run.number(values, "memreserve") == 0, "the tree keeps reservation entries", run)
    # The firmware hands over in SVC mode with its MMU on: the decompressor
    # keeps that mapping and builds no page table of its own.
    expect(values.get("idmap") == "absent", "an identity table below the kernel", run)
    return values


def check_handover(run, bootargs, initrd=None, vamap=True):
    """bootargs: the bytes expected in "bootargs" (None: no property).
    initrd: (size, crc) of the initrd expected, or None for none."""
    values = check_kernel_started(run)
    got = chosen(values, "bootargs")
    want = None if bootargs is None else bootargs + b"\0"
    expect(got == want, f"bootargs is {got!r}, expected {want!r}", run)

    system_table = chosen_u64(values, "drovi,uefi-system-table")
    expect(system_table is not None and 0 < system_table < 1 << 32,
           "no 32-bit system table address in /chosen", run)
    for name, length in (("start", 8), ("size", 4), ("desc-size", 4), ("desc-ver", 4)):
        data = chosen(values, f"drovi,uefi-mmap-{name}")
        expect(data is not None and len(data) == length,
               f"drovi,uefi-mmap-{name} missing or not {length} bytes", run)
    desc_size = chosen_u64(values, "drovi,uefi-mmap-desc-size")
    expect(desc_size >= 40, "descriptor size below 40", run)
    expect(chosen_u64(values, "drovi,uefi-mmap-size") ==
           qemu_run.number(values, "descriptors") * desc_size,
           "the memory-map size is not a whole number of descriptors", run)
    expect(chosen_u64(values, "drovi,uefi-mmap-desc-ver") == 1, "descriptor version not 1", run)

    runtime = runtime_descriptors(run)
    expect(runtime, "the memory map has no runtime descriptors", run)
    got_virtual = [d["virt"] for d in runtime]
    want_virtual = (packed_virtual_addresses(runtime) if vamap
                    else [d["phys"] for d in runtime])
    expect(got_virtual == want_virtual,
           f"runtime virtual addresses {list(map(hex, got_virtual))}, "
           f"expected {list(map(hex, want_virtual))}", run)

    start = chosen_u64(values, "drovi,initrd-start")
    end = chosen_u64(values, "drovi,initrd-end")
    if initrd is None:
        expect(start is None and end is None, "initrd properties without an initrd", run)
    else:
        size, _ = initrd
        expect(start is not None and end == start + size,
               f"initrd properties {start}..{end} do not span {size} bytes", run)
        expect(start % 4096 == 0, "the initrd does not start on a page", run)
        kernel = qemu_run.number(values, "entry")
        expect(end <= (kernel & ~0x3fffff) + 0x20000000, "the initrd ends above its limit", run)
        expect(values.get("initrd-check") == "ok", "the initrd's bytes are not exact", run)

    expect("entry-cpsr" in values and "exit-cpsr" in values,
           "no processor-state table among the configuration tables", run)
    expect(qemu_run.number(values, "entry-cpsr") & 0x1f == 0x13, "entry mode not SVC", run)
    expect(qemu_run.number(values, "entry-sctlr") & 1 == 1, "entry MMU state not recorded", run)
    expect(qemu_run.number(values, "exit-cpsr") & 0x1f == 0x13, "exit words not written", run)
    expect("words" in values and qemu_run.number(values, "words") == 0,
           "no memreserve table of zeroes", run)
    expect("uefi-framebuffer" not in values, "a frame-buffer table without a display", run)
    return values


def check_progress_messages(run, initrd):
    for text in ("Entering in SVC mode with MMU enabled", "Booting Drovi Kernel...",
                 "Using DTB from configuration table", "Exiting boot services..."):
        expect(has_message(run, text), f"no message {text!r} on the console", run)
    loaded = has_message(run, "Loaded initrd from DROVI_EFI_INITRD_MEDIA_GUID device path")
    expect(loaded == initrd, "initrd message does not match", run)


def edk2_options(append, with_initrd):
    """The load options EDK2 makes of -append: the bytes widened unit by unit
    (UTF-8 arrives as Latin-1 characters), with " initrd=initrd" after them
    when QEMU hands an initrd over."""
    text = append + (" initrd=initrd" if with_initrd else "")
    return text.encode("utf-8").decode("latin-1").encode("utf-8")


def truncated(options):
    """The command line the stub keeps of longer options: cut at the last
    blank outside double quotes before the 1024th byte."""
    if len(options) <= COMMAND_LINE_LIMIT:
        return options
    text = options.decode("utf-8")
    length = cut = 0
    quoted = False
    for character in text:
        if character == '"':
            quoted = not quoted
        elif character == " " and not quoted:
            cut = length
        length += len(character.encode("utf-8"))
        if length > COMMAND_LINE_LIMIT:
            return options[:cut]
    return options


def check_work_area_inside_image(images, image):
    """The firmware allocates SizeOfImage bytes for the image; the work area
    above the stack, which the decompressor uses after the exit from boot
    services, must lie inside that allocation."""
    data = (images / image).read_bytes()
    pe = int.from_bytes(data[0x3c:0x40], "little")
    size_of_image = int.from_bytes(data[pe + 0x50:pe + 0x54], "little")
    symbols = qemu_run.elf_symbols(images / image.replace(".img", ".elf"))
    work_area_end = symbols["work_area_end_address"][0]
    if size_of_image < work_area_end:
        raise AssertionError(f"{image}: SizeOfImage {size_of_image:#x} ends below the work "
                             f"area's end {work_area_end:#x}")


# The scenarios.

def scenario_edk2(images, image="boot-small.img", append_words=None, vamap=True):
    check_work_area_inside_image(images, image)
    with tempfile.TemporaryDirectory(prefix="uefi-initrd-") as work:
        initrd, crc = make_initrd(work, 300_000, 8)
        append = (f'console=ttyAMA0 "quoted  text" two  blanks  é ü € '
                  f'initrd-crc={crc:#010x}')
        if append_words:
            append += " " + append_words
        run = edk2_boot(images / image, append, initrd)
    check_handover(run, edk2_options(append, True), (300_000, crc), vamap)
    check_progress_messages(run, initrd=True)


def scenario_edk2_no_initrd(images):
    run = edk2_boot(images / "boot-small.img", "plain words")
    check_handover(run, b"plain words")
    check_progress_messages(run, initrd=False)
    expect(not any("ERROR" in line for line in stub_messages(run)), "an error without cause", run)


def scenario_edk2_noinitrd_option(images):
    with tempfile.TemporaryDirectory(prefix="uefi-initrd-") as work:
        initrd, _ = make_initrd(work, 4096, 3)
        run = edk2_boot(images / "boot-small.img", "noinitrd", initrd)
    check_handover(run, edk2_options("noinitrd", True))
    check_progress_messages(run, initrd=False)


def scenario_edk2_long(images):
    # 1100 bytes of words; the last one that fits whole ends before 1023.
    words = " ".join(f"word{i:03d}" for i in range(140))
    run = edk2_boot(images / "boot-small.img", words)
    options = edk2_options(words, False)
    kept = truncated(options)
    expect(len(kept) <= COMMAND_LINE_LIMIT and len(options) > COMMAND_LINE_LIMIT and
           options.startswith(kept), "the fixture does not cross the limit", run)
    check_handover(run, kept)
    expect(has_message(run, f"ERROR: Command line is too long: truncated to {len(kept)} bytes"),
           "no message on the cut command line", run)


def scenario_edk2_quiet(images):
    # "quiet" hides the progress reports, the "dtb=" file's among them (with
    # no Secure Boot keys the file is loaded, from the kernel-loader file
    # system, which offers -initrd as "initrd"); the processor report comes
    # before the options are read.
    tree = images / "uefi-files-tree.dtb"
    crc = zlib.crc32(tree.read_bytes())
    append = f"quiet dtb=initrd initrd-crc={crc:#010x}"
    run = edk2_boot(images / "boot-small.img", append, tree)
    check_handover(run, edk2_options(append, True), (tree.stat().st_size, crc))
    lines = stub_messages(run)
    expect(has_message(run, "Entering in SVC mode with MMU enabled"),
           "the processor report is missing", run)
    expect(len(lines) == 1, f"quiet shows more than errors: {lines}", run)


def scenario_uboot(images, image="boot-small.img"):
    bootargs = 'console=ttyAMA0 two  blanks é ü €'
    run = uboot_boot(images / image, bootargs)
    expect(not run.timed_out, "U-Boot's bootefi run did not end", run)
    values = check_kernel_started(run)
    got = chosen(values, "bootargs")
    expect(got == bootargs.encode() + b"\0", f"bootargs is {got!r}", run)
    expect(has_message(run, "Booting Drovi Kernel..."), "no stub messages on U-Boot's console", run)
    expect(chosen_u64(values, "drovi,uefi-mmap-start") is not None, "no memory map in /chosen", run)
    runtime = runtime_descriptors(run)
    got_virtual = [d["virt"] for d in runtime]
    expect(got_virtual == packed_virtual_addresses(runtime),
           f"runtime virtual addresses {list(map(hex, got_virtual))}", run)


SCENARIOS = {
    "edk2-small": lambda i: scenario_edk2(i),
    "edk2-large": lambda i: scenario_edk2(i, "boot-large.img"),
    "edk2-novamap": lambda i: scenario_edk2(i, append_words="efi=novamap", vamap=False),
    "edk2-no-initrd": scenario_edk2_no_initrd,
    "edk2-noinitrd-option": scenario_edk2_noinitrd_option,
    "edk2-long-command-line": scenario_edk2_long,
    "edk2-quiet": scenario_edk2_quiet,
    "uboot-small": lambda i: scenario_uboot(i),
    "uboot-large": lambda i: scenario_uboot(i, "boot-large.img"),
}


if __name__ == "__main__":
    qemu_run.scenario_main(SCENARIOS)
