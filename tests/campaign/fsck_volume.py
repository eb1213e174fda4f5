#!/usr/bin/env python3
"""fsck.fat -n on the FAT volume of a disk image: the first partition of a partitioned disk,
or the whole image when it starts with a boot sector. Usage: fsck_volume.py IMAGE...
Exit status 0 when every volume is clean."""
import os
import subprocess
import sys
import tempfile


def volume_of(f):
    """(first sector, sectors) of the image's FAT volume, or None with no volume."""
    first = f.read(512)
    if len(first) < 512 or first[510:512] != b"\x55\xaa":
        return None
    size = os.fstat(f.fileno()).st_size // 512
    looks_like_boot = first[0] in (0xEB, 0xE9) and int.from_bytes(first[11:13], "little") == 512 \
        and first[16] == 2
    if looks_like_boot:
        return 0, size
    entry = first[446:462]
    start = int.from_bytes(entry[8:12], "little")
    count = int.from_bytes(entry[12:16], "little")
    if count == 0:
        return None
    return start, count


def fsck(image, scratch=None):
    """(status, fsck.fat's output) for the image's volume."""
    with open(image, "rb") as f:
        where = volume_of(f)
        if where is None:
            return 1, "no FAT volume (no boot sector, no partition)"
        start, count = where
        # The copy below is padded to the volume's size, which would hide a volume that does
        # not fit inside its disk.
        disk = os.fstat(f.fileno()).st_size // 512
        if start + count > disk:
            return 1, f"volume of {count} sectors at sector {start} reaches past the disk's end ({disk} sectors)"
        fd, part = tempfile.mkstemp(suffix=".vol", dir=scratch)
        with os.fdopen(fd, "wb") as out:
            f.seek(start * 512)
            left = count * 512
            while left > 0:
                chunk = f.read(min(left, 1 << 20))
                if not chunk:
                    break
                if chunk.count(0) == len(chunk):
                    out.seek(len(chunk), 1)  # keep the copy sparse
                else:
                    out.write(chunk)
                left -= len(chunk)
            out.truncate(count * 512)
    try:
        r = subprocess.run(["fsck.fat", "-n", part], capture_output=True, text=True)
        return r.returncode, (r.stdout + r.stderr).strip()
    finally:
        os.unlink(part)


if __name__ == "__main__":
    status = 0
    for image in sys.argv[1:]:
        rc, text = fsck(image)
        if rc != 0:
            print(f"{image}: fsck.fat -n says: {text}", file=sys.stderr)
            status = 1
    sys.exit(status)
