#!/usr/bin/env python3
"""Wraps PNG pictures (each at most 256 x 256) into one Windows icon file.

    png-to-ico.py OUT.ico IN.png [IN.png ...]

Windows Vista and later read PNG images inside .ico files as they are."""

import struct
import sys


def main(out, pictures):
    images = []
    for path in pictures:
        with open(path, "rb") as f:
            data = f.read()
        if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
            sys.exit(f"png-to-ico: {path} is not a PNG picture")
        width, height = struct.unpack(">II", data[16:24])
        if not (0 < width <= 256 and 0 < height <= 256):
            sys.exit(f"png-to-ico: {path} is {width} x {height}; an icon holds at most 256 x 256")
        images.append((width % 256, height % 256, data))
    offset = 6 + 16 * len(images)
    head = struct.pack("<HHH", 0, 1, len(images))
    entries = b""
    for width, height, data in images:
        entries += struct.pack("<BBBBHHII", width, height, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(head + entries + b"".join(data for _, _, data in images))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2:])
