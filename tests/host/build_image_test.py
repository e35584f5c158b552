#!/usr/bin/env python3
"""The image builder as a user meets it: the same inputs give the same
bytes, and a kernel it cannot take is a clear error that leaves no output.

    build_image_test.py TARGET_BUILD_DIR KERNEL
"""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TARGET = KERNEL = None


def build(kernel, output, *extra):
    return subprocess.run([sys.executable, str(ROOT / "tools" / "build-image"),
                           "--target-build", str(TARGET), "--kernel", str(kernel),
                           "--output", str(output), *extra],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)


class BuildImage(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="build-image-test-")
        self.dir = Path(self.work.name)

    def tearDown(self):
        self.work.cleanup()

    def test_same_inputs_same_bytes(self):
        first, second = self.dir / "a.img", self.dir / "b.img"
        for output in (first, second):
            result = build(KERNEL, output, "--kernel-bss", "0x1000")
            self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(first.read_bytes(), second.read_bytes())

    def test_kernels_it_refuses(self):
        empty = self.dir / "empty.bin"
        empty.write_bytes(b"")
        huge = self.dir / "huge.bin"
        with open(huge, "wb") as f:
            f.truncate(0x100000000)  # sparse: one byte more than the size word holds
        cases = [("missing", self.dir / "absent.bin", "not found"),
                 ("empty", empty, "empty"),
                 ("too large", huge, "too large")]
        for name, kernel, words in cases:
            with self.subTest(name):
                output = self.dir / f"{name}.img"
                result = build(kernel, output)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(words, result.stderr.decode())
                self.assertEqual([p.name for p in self.dir.iterdir()
                                  if p.name.startswith(output.name)], [],
                                 "a failed build left an output behind")

    def test_a_failed_build_keeps_an_older_output_whole(self):
        output = self.dir / "keep.img"
        output.write_bytes(b"old")
        result = build(self.dir / "absent.bin", output)
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(output.read_bytes(), b"old")

    def test_bad_bss_count(self):
        result = build(KERNEL, self.dir / "x.img", "--kernel-bss", "lots")
        self.assertNotEqual(result.returncode, 0)
        self.assertFalse((self.dir / "x.img").exists())


if __name__ == "__main__":
    TARGET, KERNEL = Path(sys.argv[1]), Path(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
