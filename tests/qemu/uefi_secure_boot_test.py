#!/usr/bin/env python3
"""Boots the image under EDK2 with Secure Boot on and checks that the stub
sees it. One scenario per run:

    uefi_secure_boot_test.py IMAGES_DIR SCENARIO

Everything is made afresh in a temporary directory: a platform key, a key
exchange key and a db key (openssl), their signature lists (efitools), and
a variable store with the three enrolled. AAVMF's shipped store is blank
until the firmware has booted once and formatted it, so the store is first
booted once; the three variables are then appended after its last record
as time-authenticated variables, the way the firmware itself stores them.
The image is signed with the db key (sbsign).
"""

import re
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import qemu_run  # noqa: E402
import uefi_test  # noqa: E402
from uefi_test import expect, has_message  # noqa: E402

EFI_GLOBAL_VARIABLE = uuid.UUID("8be4df61-93ca-11d2-aa0d-00e098032b8c")
EFI_IMAGE_SECURITY_DATABASE = uuid.UUID("d719b2cb-3d3a-4596-a3bc-dad00e67656f")
# The signature of a variable store whose records carry authentication
# fields (EFI_AUTHENTICATED_VARIABLE_GUID).
AUTHENTICATED_STORE = uuid.UUID("aaf32c78-947b-439a-a180-2e144ec37792")
OWNER = uuid.UUID("6d726f76-692d-7465-7374-2d6f776e6572")

# Firmware volume header: "_FVH" at 40, the header's length at 48.
FV_SIGNATURE = b"_FVH"
STORE_FORMATTED = 0x5a
STORE_HEALTHY = 0xfe
STORE_HEADER = struct.Struct("<16sIBBHI")
# StartId, State, Reserved, Attributes, MonotonicCount, TimeStamp,
# PubKeyIndex, NameSize, DataSize, VendorGuid.
VARIABLE_HEADER = struct.Struct("<HBBIQ16sIII16s")
VARIABLE_START = 0x55aa
VARIABLE_ADDED = 0x3f
ATTRIBUTES = (0x01 | 0x02 | 0x04 |  # non-volatile, boot and runtime access
              0x20)                 # time-based authenticated write access


def align4(value):
    return (value + 3) & ~3


def tool(*args, cwd):
    done = subprocess.run(list(args), cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=120)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed:\n{done.stdout.decode(errors='replace')}")


def make_keys(work):
    """PK, KEK and db: a key and certificate each, and the .auth file of
    each one's signature list, signed by the key above it."""
    for name in ("PK", "KEK", "db"):
        tool("openssl", "req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
             "-days", "3650", "-subj", f"/CN=drovi test {name}/", "-keyout", f"{name}.key",
             "-out", f"{name}.crt", cwd=work)
        tool("cert-to-efi-sig-list", "-g", str(OWNER), f"{name}.crt", f"{name}.esl", cwd=work)
    for name, signer in (("PK", "PK"), ("KEK", "PK"), ("db", "KEK")):
        tool("sign-efi-sig-list", "-k", f"{signer}.key", "-c", f"{signer}.crt", name,
             f"{name}.esl", f"{name}.auth", cwd=work)


def authenticated_payload(auth):
    """An .auth file's time stamp and the signature list after its
    EFI_VARIABLE_AUTHENTICATION_2 (the time, then a WIN_CERTIFICATE whose
    first word is its length)."""
    certificate_length = struct.unpack_from("<I", auth, 16)[0]
    return auth[:16], auth[16 + certificate_length:]


def variable_record(name, vendor, timestamp, data):
    encoded = (name + "\0").encode("utf-16-le")
    header = VARIABLE_HEADER.pack(VARIABLE_START, VARIABLE_ADDED, 0, ATTRIBUTES, 0, timestamp, 0,
                                  len(encoded), len(data), vendor.bytes_le)
    # The data follows the name directly; the next record starts on a
    # 4-byte boundary, the gap left erased.
    body = header + encoded + data
    return body + b"\xff" * (align4(len(body)) - len(body))


def enroll(store_path, records):
    """Appends the records after the last one of the formatted store."""
    store = bytearray(store_path.read_bytes())
    if store[40:44] != FV_SIGNATURE:
        raise AssertionError("the variable store has no firmware volume header: not formatted")
    start = struct.unpack_from("<H", store, 48)[0]
    signature, size, state_format, state, _, _ = STORE_HEADER.unpack_from(store, start)
    if (uuid.UUID(bytes_le=signature) != AUTHENTICATED_STORE or state_format != STORE_FORMATTED
            or state != STORE_HEALTHY):
        raise AssertionError("the variable store is not a healthy authenticated store")
    end = start + size
    offset = align4(start + STORE_HEADER.size)
    while offset + VARIABLE_HEADER.size <= end:
        fields = VARIABLE_HEADER.unpack_from(store, offset)
        if fields[0] != VARIABLE_START:
            break
        name_size, data_size = fields[7], fields[8]
        offset = align4(offset + VARIABLE_HEADER.size + name_size + data_size)
    appended = b"".join(records)
    if offset + len(appended) > end or any(b != 0xff for b in store[offset:offset + len(appended)]):
        raise AssertionError("no free space after the store's last record")
    store[offset:offset + len(appended)] = appended
    store_path.write_bytes(bytes(store))


def edk2_args(variables, image, append=None, initrd=None):
    args = qemu_run.machine_args("virt", "cortex-a15", "1G") + [
        "-drive", f"if=pflash,format=raw,file={uefi_test.AAVMF_CODE},readonly=on",
        "-drive", f"if=pflash,format=raw,file={variables}", "-kernel", str(image)]
    if initrd is not None:
        args += ["-initrd", str(initrd)]
    if append is not None:
        args += ["-append", append]
    return args


def secure_store(images, work):
    """A variable store with PK, KEK and db enrolled, and the image signed
    with the db key."""
    make_keys(work)
    variables = Path(work) / "vars.fd"
    shutil.copyfile(uefi_test.AAVMF_VARS, variables)
    # The first boot formats the store; the image runs to the test kernel.
    run = qemu_run.run(edk2_args(variables, images / "boot-small.img"), 150)
    expect(run.report().get("result") == "pass", "the formatting boot did not finish", run)
    records = []
    for name, vendor in (("db", EFI_IMAGE_SECURITY_DATABASE), ("KEK", EFI_GLOBAL_VARIABLE),
                         ("PK", EFI_GLOBAL_VARIABLE)):
        timestamp, data = authenticated_payload((Path(work) / f"{name}.auth").read_bytes())
        records.append(variable_record(name, vendor, timestamp, data))
    enroll(variables, records)
    signed = Path(work) / "boot-signed.img"
    tool("sbsign", "--key", "db.key", "--cert", "db.crt", "--output", str(signed),
         str((images / "boot-small.img").resolve()), cwd=work)
    return variables, signed


def scenario_signed(images):
    # "dtb=" names a tree that the kernel-loader file system offers; with
    # Secure Boot on it is refused and the firmware's tree is used.
    tree = images / "uefi-files-tree.dtb"
    crc = zlib.crc32(tree.read_bytes())
    with tempfile.TemporaryDirectory(prefix="uefi-secure-boot-") as work:
        variables, signed = secure_store(images, work)
        append = f"console=ttyAMA0 dtb=initrd initrd-crc={crc:#010x}"
        run = qemu_run.run(edk2_args(variables, signed, append, tree), 150)
    values = uefi_test.check_handover(run, uefi_test.edk2_options(append, True),
                                      (tree.stat().st_size, crc))
    lines = uefi_test.stub_messages(run)
    want = ["EFI stub: UEFI Secure Boot is enabled.",
            "EFI stub: ERROR: Ignoring DTB from command line.",
            "EFI stub: Using DTB from configuration table"]
    found = [line for line in lines if line in want]
    expect(found == want, f"the Secure Boot messages are {found}", run)
    expect(uefi_test.chosen(values, "drovi,file-marker") is None,
           "the kernel got the dtb= file's tree", run)
    expect(not has_message(run, "Using DTB from command line"), "the dtb= file was used", run)


# The boot option for QEMU's -kernel: EDK2's kernel-loader file system.
KERNEL_LOADER_OPTION = r'failed to load Boot\d+ "[^"]*" from VenMedia\(1428F772-B64A-441E-B8C3-9EBDD7F893C7\)'


def scenario_unsigned_refused(images):
    # The same image that the formatting boot started is refused once the
    # keys are enrolled; the firmware then goes on to its other boot
    # options (no network: -nic none), so it is stopped at that point.
    with tempfile.TemporaryDirectory(prefix="uefi-secure-boot-") as work:
        variables, _ = secure_store(images, work)
        args = edk2_args(variables, images / "boot-small.img", "console=ttyAMA0")
        run = qemu_run.run_until(args + ["-nic", "none"],
                                 KERNEL_LOADER_OPTION + r"|EFI stub: Exiting", 150)
    expect(not run.timed_out, "the firmware neither refused nor started the image", run)
    expect(re.search(KERNEL_LOADER_OPTION, run.stdout), "the firmware did not refuse the image",
           run)
    expect(not uefi_test.stub_messages(run), "the unsigned image ran", run)
    expect(not run.report(), "the test kernel ran", run)


SCENARIOS = {
    "signed": scenario_signed,
    "unsigned-refused": scenario_unsigned_refused,
}


if __name__ == "__main__":
    qemu_run.scenario_main(SCENARIOS)
