#!/usr/bin/env python3
"""Reads a built boot image, field by field, and checks it against the
image's format: the header words, the PE/COFF headers (also through the
independent pefile parser), the extension table, the payload stream's
framing, the size word, .data with its GOT, the layout literals.

    image_format_test.py IMAGE ELF KERNEL [KERNEL_BSS]
"""

import struct
import subprocess
import sys
import unittest
import zlib
from pathlib import Path

IMAGE = ELF = KERNEL = None
KERNEL_BSS = 0


def symbols():
    out = subprocess.run(["arm-none-eabi-nm", str(ELF)], check=True,
                         stdout=subprocess.PIPE).stdout.decode()
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def u16(data, offset):
    return struct.unpack_from("<H", data, offset)[0]


def varint(data, at):
    value, shift = 0, 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7f) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def round_up(value, multiple):
    return (value + multiple - 1) // multiple * multiple


class ImageFormat(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = IMAGE.read_bytes()
        cls.sym = symbols()
        cls.kernel = KERNEL.read_bytes()
        sym = cls.sym
        cls.data_start = sym["__data_start"]
        cls.stack_top = sym["__stack_top"]
        # Up to the end of the work area, which the UEFI road must own.
        cls.data_vsize = round_up(cls.stack_top + 0x10000 - cls.data_start, 0x200)

    def test_header_words(self):
        d = self.data
        self.assertEqual(d[:2], b"MZ")
        expected = [
            (0x00, 0xe2255a4d), (0x04, 0xe2255a4d),
            *[(off, 0xe1a00000) for off in range(0x08, 0x20, 4)],
            (0x20, 0xea0003f6), (0x24, 0x016f2818), (0x28, 0),
            (0x2c, len(d)), (0x30, 0x04030201), (0x34, 0x45454545),
            (0x38, self.sym["extension_table"]), (0x3c, 0x40),
        ]
        for offset, value in expected:
            self.assertEqual(u32(d, offset), value, f"word at {offset:#x}")
        self.assertEqual(d[0x30:0x34], bytes([1, 2, 3, 4]))

    def test_pe_headers(self):
        d, sym = self.data, self.sym
        text_size = self.data_start - 0x1000
        self.assertEqual(d[0x40:0x44], b"PE\0\0")
        fields16 = {0x44: 0x01c2, 0x46: 2, 0x54: 0x90, 0x56: 0x0306, 0x58: 0x010b,
                    0x80: 0, 0x82: 0, 0x84: 1, 0x86: 0, 0x88: 0, 0x8a: 0,
                    0x9c: 10, 0x9e: 0}
        for offset, value in fields16.items():
            self.assertEqual(u16(d, offset), value, f"half-word at {offset:#x}")
        self.assertEqual(d[0x5a:0x5c], bytes([0x02, 0x14]))
        fields32 = {0x48: 0, 0x4c: 0, 0x50: 0, 0x5c: text_size, 0x60: self.data_vsize,
                    0x64: 0, 0x68: sym["uefi_image_entry"], 0x6c: 0x1000,
                    0x70: self.data_start, 0x74: 0, 0x78: 0x1000, 0x7c: 0x200, 0x8c: 0,
                    0x90: self.data_start + self.data_vsize, 0x94: 0x1000, 0x98: 0,
                    0xa0: 0, 0xa4: 0, 0xa8: 0, 0xac: 0, 0xb0: 0, 0xb4: 6}
        for offset, value in fields32.items():
            self.assertEqual(u32(d, offset), value, f"word at {offset:#x}")
        self.assertEqual(d[0xb8:0xe8], bytes(48), "data directories must be empty")
        sections = [(0xe8, b".text\0\0\0", text_size, 0x1000, text_size, 0x1000, 0x60000020),
                    (0x110, b".data\0\0\0", self.data_vsize, self.data_start, 0x200,
                     self.data_start, 0xc0000040)]
        for offset, name, vsize, vaddr, raw, pointer, flags in sections:
            self.assertEqual(d[offset:offset + 8], name)
            self.assertEqual(struct.unpack_from("<4I", d, offset + 8), (vsize, vaddr, raw, pointer))
            self.assertEqual(d[offset + 24:offset + 36], bytes(12))
            self.assertEqual(u32(d, offset + 36), flags)
        self.assertEqual(struct.unpack_from("<2I", d, 0x138), (0xe320f000, 0xe320f000))
        self.assertEqual(d[0x140:0x1000], bytes(0x1000 - 0x140))
        self.assertEqual(self.sym["boot_entry"], 0x1000)

    def test_pe_headers_through_pefile(self):
        """An independent PE/COFF parser must accept the headers."""
        script = (
            "import pefile, sys\n"
            "pe = pefile.PE(sys.argv[1], fast_load=False)\n"
            "o = pe.OPTIONAL_HEADER\n"
            "print(pe.FILE_HEADER.Machine, o.Magic, o.AddressOfEntryPoint, o.SizeOfImage,"
            " o.Subsystem, len(pe.sections),"
            " ' '.join(s.Name.rstrip(b'\\0').decode() for s in pe.sections))\n"
            "print(len([w for w in pe.get_warnings() if 'makes up' not in w]))\n")
        result = subprocess.run(["/usr/bin/python3", "-c", script, str(IMAGE)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        first, warnings = result.stdout.decode().splitlines()
        machine, magic, entry, size, subsystem, count, *names = first.split()
        self.assertEqual(int(machine), 0x01c2)
        self.assertEqual(int(magic), 0x010b)
        self.assertEqual(int(entry), self.sym["uefi_image_entry"])
        self.assertEqual(int(size), self.data_start + self.data_vsize)
        self.assertEqual(int(subsystem), 10)
        self.assertEqual(names, [".text", ".data"])
        # Warnings about the share of zero bytes speak of the payload, not the headers.
        self.assertEqual(int(warnings), 0, "pefile found the headers questionable")

    def test_extension_table_walk(self):
        d = self.data
        offset = u32(d, 0x38)
        self.assertEqual(offset % 4, 0)
        entries = []
        while u32(d, offset) != 0:
            words = u32(d, offset)
            entries.append((d[offset + 4:offset + 8], struct.unpack_from(f"<{words}I", d, offset)))
            offset += 4 * words
        self.assertEqual(len(entries), 1)
        tag, words = entries[0]
        self.assertEqual(tag, b"KLSZ")
        self.assertEqual(words[0], 6)
        self.assertEqual(words[1], 0x5a534c4b)
        self.assertEqual(words[2], self.sym["payload_size_word"])
        self.assertEqual(words[3], KERNEL_BSS)
        self.assertEqual(words[4], 0x8000)
        self.assertEqual(words[5], 0x10000)
        self.assertLessEqual(offset + 4, self.sym["payload_start"], "read-only data follows")

    def test_payload_stream_and_size_word(self):
        d, sym = self.data, self.sym
        start, size_word = sym["payload_start"], sym["payload_size_word"]
        stream = d[start:size_word]
        header = stream[:12]
        self.assertEqual(header[:8], bytes([0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00, 0x00, 0x01]))
        self.assertEqual(u32(header, 8), zlib.crc32(header[6:8]))
        block = stream[12:24]
        self.assertEqual(block[:8], bytes([0x02, 0x01, 0x07, 0x00, 0x21, 0x01, 0x1a, 0x00]))
        self.assertEqual(u32(block, 8), zlib.crc32(block[:8]))
        footer = stream[-12:]
        self.assertEqual(footer[-2:], b"YZ")
        self.assertEqual(footer[8:10], bytes([0x00, 0x01]))
        self.assertEqual(u32(footer, 0), zlib.crc32(footer[4:10]))
        index_size = (u32(footer, 4) + 1) * 4
        index = stream[-12 - index_size:-12]
        self.assertEqual(index[0], 0, "index indicator")
        self.assertEqual(index[1], 1, "one record")
        unpadded, at = varint(index, 2)
        uncompressed, at = varint(index, at)
        self.assertEqual(uncompressed, len(self.kernel))
        self.assertEqual(index[at:-4], bytes(len(index) - 4 - at), "index padding")
        self.assertEqual(round_up(at, 4) + 4, index_size)
        self.assertEqual(u32(index, index_size - 4), zlib.crc32(index[:-4]))
        block_end = 12 + round_up(unpadded - 4, 4) + 4
        self.assertEqual(block_end + index_size + 12, len(stream))
        # Assembled byte by byte: its offset need not be a multiple of 4.
        self.assertEqual(int.from_bytes(d[size_word:size_word + 4], "little"), len(self.kernel))
        self.assertEqual(sym["payload_end"], size_word + 4)
        result = subprocess.run(["xz", "-dc", "--single-stream"], input=stream,
                                stdout=subprocess.PIPE)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, self.kernel)

    def test_regions_and_data(self):
        d, sym = self.data, self.sym
        end = sym["payload_end"]
        self.assertEqual(self.data_start, round_up(end, 0x1000))
        self.assertEqual(d[end:self.data_start], bytes(self.data_start - end))
        self.assertEqual(len(d), self.data_start + 0x200)
        self.assertEqual(sym["image_file_end"], len(d))
        self.assertEqual(sym["__bss_start"], len(d))
        self.assertEqual(sym["__bss_end"] % 8, 0)
        self.assertEqual(self.stack_top, sym["__bss_end"] + 0x1000)
        for name in ("work_area_start", "work_area_end", "work_area_next",
                     "work_area_live_count", "xz_crc32_table"):
            self.assertTrue(sym["__bss_start"] <= sym[name] < sym["__bss_end"], name)

    def test_got_holds_the_link_addresses_of_its_eight_targets(self):
        d, sym = self.data, self.sym
        self.assertEqual(sym["__got_start"], self.data_start)
        self.assertEqual(sym["__got_end"] - sym["__got_start"], 32)
        slots = struct.unpack_from("<8I", d, self.data_start)
        targets = {sym[name] for name in (
            "payload_end", "work_area_next", "payload_start", "work_area_live_count",
            "xz_crc32_table", "work_area_end", "halt_with_message", "work_area_start")}
        self.assertEqual(set(slots), targets)

    def test_layout_literal_block(self):
        d, sym = self.data, self.sym
        block = sym["layout_literal_block"]
        words = struct.unpack_from("<9I", d, block)
        word5, word8 = block + 20, block + 32
        expected = [block, sym["__bss_start"], sym["__bss_end"], sym["__got_start"],
                    sym["__got_end"], self.stack_top - word5, len(d) - word5,
                    sym["__bss_end"] + 0x103ff8 - word5, sym["payload_size_word"] - word8]
        self.assertEqual([w for w in words], [e & 0xffffffff for e in expected])
        self.assertLess(sym["boot_continue"], block, "the block follows boot_continue")


if __name__ == "__main__":
    IMAGE, ELF, KERNEL = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
    if len(sys.argv) > 4:
        KERNEL_BSS = int(sys.argv[4], 0)
    unittest.main(argv=sys.argv[:1], verbosity=2)
