#!/usr/bin/env python3
"""Boots the image under EDK2 with a software TPM 2.0 and checks the copy of
the firmware's event log that the stub hands the kernel. One scenario per
run:

    uefi_tpm_test.py IMAGES_DIR SCENARIO

Debian's swtpm runs as this script's child, its state and sockets in a
temporary directory; QEMU's tpm-tis-device on virt talks to it, and AAVMF
then offers EFI_TCG2_PROTOCOL with a crypto-agile log. The test kernel walks
the copy it finds among the configuration tables (tests/kernel/
uefi_handover.cpp) and reports what it found.
"""

import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qemu_run  # noqa: E402
import uefi_test  # noqa: E402
from uefi_test import expect  # noqa: E402

# measured_boot_log_guid, in the byte order of the system table.
TPM_LOG_TABLE = "b09c79b7a2ec434996671fae07b747fa"
LOG_FORMAT_CRYPTO_AGILE = 2


@contextlib.contextmanager
def software_tpm(work, start_timeout=60):
    """A TPM 2.0 emulator serving QEMU on a control socket in `work`; yields
    QEMU's arguments for it and stops the emulator afterwards."""
    state = Path(work) / "tpm-state"
    state.mkdir()
    control = Path(work) / "tpm.sock"
    log = Path(work) / "swtpm.log"
    process = subprocess.Popen(
        ["swtpm", "socket", "--tpm2", "--tpmstate", f"dir={state}",
         "--ctrl", f"type=unixio,path={control}", "--log", f"file={log},level=1"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        deadline = time.time() + start_timeout
        while not control.exists():
            if process.poll() is not None:
                raise AssertionError(f"swtpm ended at its start: {process.stderr.read()!r}")
            if time.time() > deadline:
                raise AssertionError("swtpm did not open its socket")
            time.sleep(0.05)
        yield ["-chardev", f"socket,id=chrtpm,path={control}",
               "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
               "-device", "tpm-tis-device,tpmdev=tpm0"]
    finally:
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        process.stderr.close()


def edk2_boot_with_tpm(image, append):
    with tempfile.TemporaryDirectory(prefix="uefi-tpm-") as work:
        variables = Path(work) / "vars.fd"
        shutil.copyfile(uefi_test.AAVMF_VARS, variables)
        with software_tpm(work) as tpm:
            args = qemu_run.machine_args("virt", "cortex-a15", "1G") + [
                "-drive", f"if=pflash,format=raw,file={uefi_test.AAVMF_CODE},readonly=on",
                "-drive", f"if=pflash,format=raw,file={variables}", *tpm,
                "-kernel", str(image), "-append", append]
            return qemu_run.run(args, 150)


def scenario_event_log(images):
    run = edk2_boot_with_tpm(images / "boot-small.img", "console=ttyAMA0")
    uefi_test.check_kernel_started(run)
    tables = [line for line in run.stderr.splitlines() if f"uefi-table={TPM_LOG_TABLE}" in line]
    expect(len(tables) == 1, f"{len(tables)} TPM log copies among the tables", run)
    values = run.report()
    expect("tpm-spec-id" in values, "the test kernel did not look at the log", run)
    expect(qemu_run.number(values, "tpm-kind") == LOG_FORMAT_CRYPTO_AGILE,
           "the copy is not of the crypto-agile log", run)
    expect(values["tpm-spec-id"] == "ok", "the log does not start with the Spec ID event", run)
    expect(qemu_run.number(values, "tpm-events") >= 2, "the log holds no event after its first", run)
    expect(values["tpm-walk"] == "exact",
           f"the events do not end exactly at recorded_bytes {values['tpm-bytes']}", run)
    expect(values["tpm-tail"] == "zero", "the three bytes after the log are not zero", run)
    errors = [line for line in uefi_test.stub_messages(run) if "ERROR" in line]
    expect(not errors, f"errors: {errors}", run)


SCENARIOS = {
    "event-log": scenario_event_log,
}


if __name__ == "__main__":
    qemu_run.scenario_main(SCENARIOS)
