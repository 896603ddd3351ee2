#!/usr/bin/env python3
"""Marks a linked guest ELF as a relocatable handheld module: e_type = 0xFFA0.

Usage: set_elf_type.py IN.elf OUT.prx
"""

import struct
import sys

PRX_TYPE = 0xFFA0


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "rb") as f:
        image = bytearray(f.read())
    if len(image) < 52 or image[:4] != b"\x7fELF" or image[5] != 1:
        sys.stderr.write(f"{argv[1]}: not a little-endian ELF file\n")
        return 1
    struct.pack_into("<H", image, 16, PRX_TYPE)
    with open(argv[2], "wb") as f:
        f.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
