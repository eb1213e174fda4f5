#!/usr/bin/env python3
"""fsck_volume on disks built with mkfs.fat: a volume that fits its disk is judged by fsck.fat,
one that reaches past the disk's end (or past its own partition) is refused."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fsck_volume import fsck  # noqa: E402

START = 32
VOLUME_SECTORS = 8192


def make_volume(path):
    subprocess.run(["mkfs.fat", "-C", path, str(VOLUME_SECTORS // 2)],
                   check=True, capture_output=True)


def make_disk(path, volume, partition_sectors, disk_sectors):
    """A disk of `disk_sectors` sectors: an MBR naming a partition at START, then the volume."""
    mbr = bytearray(512)
    entry = bytearray(16)
    entry[0] = 0x80
    entry[4] = 0x06
    entry[8:12] = START.to_bytes(4, "little")
    entry[12:16] = partition_sectors.to_bytes(4, "little")
    mbr[446:462] = entry
    mbr[510:512] = b"\x55\xaa"
    with open(volume, "rb") as v, open(path, "wb") as out:
        out.write(mbr)
        out.seek(START * 512)
        out.write(v.read())
        out.truncate(disk_sectors * 512)


@unittest.skipUnless(shutil.which("fsck.fat") and shutil.which("mkfs.fat"), "dosfstools missing")
class FsckVolume(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.volume = os.path.join(self.dir, "volume.img")
        make_volume(self.volume)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_volumes_are_judged_only_where_they_fit_their_disk(self):
        cases = [
            # (what, partition sectors, disk sectors, clean)
            ("the volume fills the disk exactly", VOLUME_SECTORS, START + VOLUME_SECTORS, True),
            ("the disk is longer than the volume", VOLUME_SECTORS, START + VOLUME_SECTORS + 500, True),
            ("the partition reaches past the disk's end", VOLUME_SECTORS, START + VOLUME_SECTORS - 1, False),
            ("the disk ends inside the volume's data", VOLUME_SECTORS, START + VOLUME_SECTORS // 2, False),
            ("the boot sector claims more than its partition", VOLUME_SECTORS - 100,
             START + VOLUME_SECTORS - 100, False),
        ]
        for what, partition, disk, clean in cases:
            with self.subTest(what):
                image = os.path.join(self.dir, "disk.img")
                make_disk(image, self.volume, partition, disk)
                rc, text = fsck(image, self.dir)
                self.assertEqual(rc == 0, clean, text)


if __name__ == "__main__":
    unittest.main()
