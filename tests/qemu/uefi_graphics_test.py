#!/usr/bin/env python3
"""Boots the image under EDK2 with a display and checks what the stub made
of it. One scenario per run:

    uefi_graphics_test.py IMAGES_DIR SCENARIO

QEMU's ramfb offers a graphics output with a linear frame buffer, so the
kernel must find the frame-buffer table among the configuration tables, in
memory that stays the kernel's (runtime services data). virtio-gpu's output
draws only through Blt, which the kernel cannot use: no table at all.
"""

import re
import shutil
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qemu_run  # noqa: E402
import uefi_test  # noqa: E402
from uefi_test import expect  # noqa: E402

# framebuffer_info_table_guid, in the byte order of the system table.
FRAMEBUFFER_TABLE = "0ac23fe0dc856e40b90e4ab502371d95"
EFI_RESERVED_MEMORY_TYPE = 0
EFI_RUNTIME_SERVICES_DATA = 6


def edk2_boot_with(image, device, append):
    with tempfile.TemporaryDirectory(prefix="uefi-vars-") as work:
        variables = Path(work) / "vars.fd"
        shutil.copyfile(uefi_test.AAVMF_VARS, variables)
        args = qemu_run.machine_args("virt", "cortex-a15", "1G") + [
            "-drive", f"if=pflash,format=raw,file={uefi_test.AAVMF_CODE},readonly=on",
            "-drive", f"if=pflash,format=raw,file={variables}",
            "-device", device,
            "-kernel", str(image), "-append", append]
        return qemu_run.run(args, 120)


def console_lines(run):
    text = re.sub(r"\x1b\[[0-9;=?]*[A-Za-z]", "", run.stdout)
    return [line.strip("\r") for line in text.split("\n")]


def framebuffer_tables(run):
    return [int(address, 16) for address in
            re.findall(rf"uefi-table={FRAMEBUFFER_TABLE} address=(0x[0-9a-f]+)", run.stderr)]


def check_table_kept(run):
    tables = framebuffer_tables(run)
    expect(len(tables) == 1, f"{len(tables)} frame-buffer tables reached the kernel", run)
    expect("uefi-framebuffer" in run.report(), "the kernel did not recognise the table", run)
    address = tables[0]
    kept = any(d["type"] == EFI_RUNTIME_SERVICES_DATA and
               d["phys"] <= address and address + 64 <= d["phys"] + d["pages"] * 4096
               for d in uefi_test.runtime_descriptors(run))
    expect(kept, f"the table at {address:#x} lies in no runtime-services-data region", run)


def check_record(run, width, height):
    """The record's fields for ramfb's mode: 32 bits per pixel in blue,
    green, red, reserved order, inside the pages the firmware reserved for
    the frame buffer."""
    values = run.report()
    field = {key: qemu_run.number(values, "fb-" + key) for key in (
        "kind", "width", "height", "depth", "base", "base-high", "bytes", "stride", "red",
        "green", "blue", "pad", "features", "page-marker", "region-type", "region-start",
        "region-pages")}
    expect(field["kind"] == 0x70 and field["page-marker"] == 1, f"record {field}", run)
    expect((field["width"], field["height"]) == (width, height),
           f"{field['width']}x{field['height']} described, {width}x{height} asked for", run)
    expect(field["depth"] == 32, f"depth {field['depth']}", run)
    expect(field["stride"] >= width * 4 and field["stride"] % 4 == 0,
           f"stride {field['stride']} for {width} pixels of 4 bytes", run)
    expect(field["bytes"] == field["stride"] * height,
           f"{field['bytes']} bytes for {height} lines of {field['stride']}", run)
    # Each channel as its shift << 8 | its width.
    channels = {name: field[name] for name in ("red", "green", "blue", "pad")}
    expect(channels == {"red": 0x1008, "green": 0x0808, "blue": 0x0008, "pad": 0x1808},
           f"channels {dict((k, hex(v)) for k, v in channels.items())}", run)
    expect(field["base-high"] == 0 and field["features"] == 1,
           f"base-high {field['base-high']:#x}, features {field['features']:#x}", run)
    end = field["region-start"] + field["region-pages"] * 4096
    expect(field["region-type"] == EFI_RESERVED_MEMORY_TYPE and
           field["base"] + field["bytes"] <= end,
           f"the frame buffer {field['base']:#x}+{field['bytes']:#x} is not inside the "
           f"reserved region {field['region-start']:#x}..{end:#x}", run)


def errors(run):
    return [line for line in uefi_test.stub_messages(run) if "ERROR" in line]


def scenario_ramfb_list(images):
    run = edk2_boot_with(images / "boot-small.img", "ramfb", "video=efifb:list")
    uefi_test.check_kernel_started(run)
    check_table_kept(run)
    lines = console_lines(run)
    headers = [re.fullmatch(r"Available graphics modes are 0-(\d+)", line) for line in lines]
    headers = [h for h in headers if h]
    expect(len(headers) == 1, "no mode list header", run)
    last = int(headers[0].group(1))
    modes = [line for line in lines if re.fullmatch(r"Mode +\d+ [* ][- ]: Resolution \d+x\d+-\S*",
                                                    line)]
    expect(0 < len(modes) <= last + 1, f"{len(modes)} mode lines for modes 0-{last}", run)
    expect(sum(line[9] == "*" for line in modes) == 1, "not exactly one current mode", run)
    for text in ("  * = current mode", "  - = unusable mode",
                 "Press any key to continue (or wait 10 seconds)"):
        expect(text in lines, f"no line {text!r}", run)
    expect(not errors(run), f"errors: {errors(run)}", run)


def scenario_ramfb_resolution(images):
    run = edk2_boot_with(images / "boot-small.img", "ramfb", "video=efifb:1024x768")
    uefi_test.check_kernel_started(run)
    check_table_kept(run)
    check_record(run, 1024, 768)
    expect(not errors(run), f"errors: {errors(run)}", run)


def scenario_ramfb_invalid_mode(images):
    run = edk2_boot_with(images / "boot-small.img", "ramfb", "video=efifb:mode=99")
    uefi_test.check_kernel_started(run)
    check_table_kept(run)
    expect(errors(run) == ["EFI stub: ERROR: Requested mode is invalid"],
           f"errors: {errors(run)}", run)


def scenario_virtio_gpu(images):
    run = edk2_boot_with(images / "boot-small.img", "virtio-gpu-pci", "video=efifb:auto")
    uefi_test.check_kernel_started(run)
    expect(not framebuffer_tables(run), "a frame-buffer table for a Blt-only display", run)
    expect(not errors(run), f"errors: {errors(run)}", run)


SCENARIOS = {
    "ramfb-list": scenario_ramfb_list,
    "ramfb-resolution": scenario_ramfb_resolution,
    "ramfb-invalid-mode": scenario_ramfb_invalid_mode,
    "virtio-gpu": scenario_virtio_gpu,
}


if __name__ == "__main__":
    qemu_run.scenario_main(SCENARIOS)
