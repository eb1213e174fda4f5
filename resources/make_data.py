#!/usr/bin/env python3
"""Builds the station's carried data files, deterministically.

  encrypt.bin   1,024 bytes   ENCRYPT_DATA 130: the encryption data block of every IIR block.
  hzk16.bin   267,616 bytes   CHAR_LIB 131: GB2312 16x16 glyphs in row/column order
                              (index (row-1)*94 + (col-1) for bytes 0xA0+row, 0xA0+col;
                              32 bytes a glyph, two bytes a pixel row, most significant bit left).
  asc16.bin     4,096 bytes   CHAR_LIB 132: 8x16 glyphs for byte values 0 to 255 (ASCII, then
                              ISO 8859-1 above 0x9F; control codes blank), 16 bytes a glyph.
  ext16.bin    41,804 bytes   CHAR_LIB 133: 8x16 half-width glyphs for U+00A0 to U+0AF3
                              (2,612 glyphs), then a 12-byte trailer: "QMCL", the first code
                              point and the glyph count as little-endian 32-bit numbers.

The glyphs come from GNU Unifont (Debian package unifont). Usage: make_data.py OUT_DIR [HEX]
"""
import hashlib
import os
import struct
import sys

HZK16_SIZE = 267_616
ASC16_SIZE = 4_096
EXT16_SIZE = 41_804
EXT_FIRST = 0x00A0


def load_unifont(path):
    glyphs = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            code, _, bits = line.strip().partition(":")
            if code and bits:
                glyphs[int(code, 16)] = bytes.fromhex(bits)
    return glyphs


def glyph16x16(glyphs, cp):
    g = glyphs.get(cp)
    if g is None:
        return bytes(32)
    if len(g) == 32:
        return g
    # A half-width glyph sits in the left half of the cell.
    return b"".join(bytes([b, 0]) for b in g[:16])


def glyph8x16(glyphs, cp):
    g = glyphs.get(cp)
    if g is None or len(g) != 16:
        return bytes(16)
    return g


def encrypt_block():
    out = b""
    counter = 0
    while len(out) < 1024:
        out += hashlib.sha256(b"QM7140 encryption data %d" % counter).digest()
        counter += 1
    return out[:1024]


def hzk16(glyphs):
    out = bytearray()
    for row in range(1, 95):
        for col in range(1, 95):
            try:
                ch = bytes([0xA0 + row, 0xA0 + col]).decode("gb2312")
                out += glyph16x16(glyphs, ord(ch))
            except UnicodeDecodeError:
                out += bytes(32)
    return bytes(out[:HZK16_SIZE])


def asc16(glyphs):
    out = bytearray()
    for b in range(256):
        printable = 0x20 <= b <= 0x7E or b >= 0xA0
        out += glyph8x16(glyphs, b) if printable else bytes(16)
    return bytes(out)


def ext16(glyphs):
    count = (EXT16_SIZE - 12) // 16
    out = bytearray()
    for cp in range(EXT_FIRST, EXT_FIRST + count):
        out += glyph8x16(glyphs, cp)
    out += b"QMCL" + struct.pack("<II", EXT_FIRST, count)
    return bytes(out)


def main():
    out_dir = sys.argv[1]
    hex_path = sys.argv[2] if len(sys.argv) > 2 else "/usr/share/unifont/unifont.hex"
    if not os.path.exists(hex_path):
        sys.exit(f"make_data.py: {hex_path} not found (install Debian's unifont package)")
    glyphs = load_unifont(hex_path)
    files = {
        "encrypt.bin": (encrypt_block(), 1024),
        "hzk16.bin": (hzk16(glyphs), HZK16_SIZE),
        "asc16.bin": (asc16(glyphs), ASC16_SIZE),
        "ext16.bin": (ext16(glyphs), EXT16_SIZE),
    }
    os.makedirs(out_dir, exist_ok=True)
    for name, (data, size) in files.items():
        assert len(data) == size, (name, len(data), size)
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
