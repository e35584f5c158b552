#!/usr/bin/env python3
"""Boots the image under EDK2 with PCI devices and checks the random seed
and the PCI bus-master quiescing on real firmware. One scenario per run:

    uefi_seed_pci_test.py IMAGES_DIR SCENARIO

A virtio-rng device gives the firmware an EFI_RNG_PROTOCOL, so the seed
table must be among the configuration tables the kernel finds. For the
quiescing the random device sits behind a PCIe root port (a PCI-to-PCI
bridge, so its device is on bus 1); QEMU's trace of configuration writes
shows what the stub did to both before the kernel started.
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

# boot_seed_config_guid, in the byte order of the system table.
SEED_TABLE = "bce5e11ceb7cf24281e58aadf180f57b"
BUS_MASTER = 1 << 2
BEHIND_A_BRIDGE = ["-device", "pcie-root-port,id=port1,chassis=1",
                   "-device", "virtio-rng-pci,bus=port1"]


def edk2_boot_with(image, devices, append):
    with tempfile.TemporaryDirectory(prefix="uefi-vars-") as work:
        variables = Path(work) / "vars.fd"
        shutil.copyfile(uefi_test.AAVMF_VARS, variables)
        args = qemu_run.machine_args("virt", "cortex-a15", "1G") + [
            "-drive", f"if=pflash,format=raw,file={uefi_test.AAVMF_CODE},readonly=on",
            "-drive", f"if=pflash,format=raw,file={variables}"] + devices + [
            "-trace", "pci_cfg_write",
            "-kernel", str(image), "-append", append]
        return qemu_run.run(args, 120)


def seed_tables(run):
    return re.findall(rf"uefi-table={SEED_TABLE} address=(0x[0-9a-f]+)", run.stderr)


def command_writes(run, device):
    """The values written to a device's Command register, in order."""
    return [int(value, 16) for value in
            re.findall(rf"pci_cfg_write {re.escape(device)} \S+ @0x4 <- (0x[0-9a-f]+)",
                       run.stderr)]


def check_boot(run):
    values = uefi_test.check_kernel_started(run)
    warnings = [line for line in uefi_test.stub_messages(run)
                if "WARNING" in line or "ERROR" in line]
    expect(not warnings, f"messages without cause: {warnings}", run)
    return values


def check_seed(run, length, carried):
    """The one seed table: its length word, 32 fresh bytes that are not all
    zero, and after them a carried-over seed that is not all zero either
    (its older copy is zeroed only once it has been copied)."""
    expect(len(seed_tables(run)) == 1, "no seed table reached the kernel", run)
    values = run.report()
    got = qemu_run.number(values, "seed-length")
    expect(got == length, f"seed length {got}, expected {length}", run)
    expect(values.get("seed-fresh") == "nonzero", "the fresh seed is all zero", run)
    expect(values.get("seed-carried") == ("nonzero" if carried else "none"),
           f"carried-over seed: {values.get('seed-carried')}", run)


def scenario_seed(images):
    run = edk2_boot_with(images / "boot-small.img", ["-device", "virtio-rng-pci"],
                         "console=ttyAMA0")
    check_boot(run)
    check_seed(run, 32, carried=False)


def scenario_seed_carried_over(images):
    # A first run that fails after publishing its seed (its "dtb=" file is
    # no tree) returns to the shell with the seed table left installed; the
    # second run finds it and carries its 32 bytes over.
    with tempfile.TemporaryDirectory(prefix="uefi-volume-") as volume:
        shutil.copyfile(images / "boot-small.img", Path(volume) / "boot.efi")
        (Path(volume) / "bad.dtb").write_bytes(b"not a device tree at all" * 8)
        run = uefi_test.edk2_shell_boot(volume, ["boot.efi dtb=bad.dtb",
                                                 "boot.efi console=ttyAMA0"],
                                        extra=["-device", "virtio-rng-pci"])
    uefi_test.check_kernel_started(run)
    messages = uefi_test.stub_messages(run)
    expect("EFI stub: ERROR: Failed to update FDT and exit boot services" in messages,
           "the first run did not fail after its seed", run)
    expect(messages.count("EFI stub: Booting Drovi Kernel...") == 2, "not two runs", run)
    check_seed(run, 64, carried=True)


def scenario_pci_quiesce(images):
    run = edk2_boot_with(images / "boot-small.img", BEHIND_A_BRIDGE,
                         "console=ttyAMA0 efi=disable_early_pci_dma")
    check_boot(run)
    # The seed is drawn before the device loses its driver.
    expect(len(seed_tables(run)) == 1, "no seed table reached the kernel", run)
    bridge = command_writes(run, "pcie-root-port")
    expect(bridge and bridge[-1] & BUS_MASTER == 0 and
           any(value & BUS_MASTER for value in bridge[:-1]),
           f"the bridge's Bus Master Enable was not cleared last: {list(map(hex, bridge))}", run)
    device = command_writes(run, "virtio-rng-pci")
    expect(device and device[-1] == 0,
           f"the device on bus 1 kept its driver: {list(map(hex, device))}", run)


def scenario_pci_untouched(images):
    run = edk2_boot_with(images / "boot-small.img", BEHIND_A_BRIDGE, "console=ttyAMA0")
    check_boot(run)
    bridge = command_writes(run, "pcie-root-port")
    expect(bridge and bridge[-1] & BUS_MASTER,
           f"the bridge lost Bus Master Enable without the option: {list(map(hex, bridge))}",
           run)


SCENARIOS = {
    "seed": scenario_seed,
    "seed-carried-over": scenario_seed_carried_over,
    "pci-quiesce": scenario_pci_quiesce,
    "pci-untouched": scenario_pci_untouched,
}


if __name__ == "__main__":
    qemu_run.scenario_main(SCENARIOS)
