#!/usr/bin/env python3
"""Packs a guest ELF into a PBP container.

The container starts with a 40-byte header: the magic bytes 00 'P' 'B' 'P', a
version word, then the file offsets of its eight sections in order (metadata,
icon, animated icon, picture, second picture, sound, the program image, trailing
data). The emulator only reads the seventh offset, where the ELF starts; the
other sections carry placeholder data here so that the program image does not
sit right after the header.

Usage: pack_pbp.py IN.elf OUT.pbp
"""

import struct
import sys

MAGIC = b"\x00PBP"
VERSION = 0x00010000


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "rb") as f:
        elf = f.read()
    metadata = b"ORU-PBP-METADATA\0".ljust(64, b"\0")
    sections = [metadata, b"", b"", b"", b"", b"", elf, b""]
    offsets = []
    position = 40
    body = bytearray()
    for data in sections:
        # Keep the program image word-aligned, as the handheld's tools do.
        if data is elf:
            pad = (-position) % 16
            body += b"\0" * pad
            position += pad
        offsets.append(position)
        body += data
        position += len(data)
    header = MAGIC + struct.pack("<I8I", VERSION, *offsets)
    with open(argv[2], "wb") as f:
        f.write(header + body)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
