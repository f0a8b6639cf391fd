#!/usr/bin/env python3
"""Writes the Windows icon (a 32 x 32, 16-colour ICO) from the window icon's XPM form.

Usage: xpm2ico.py tamarind.xpm tamarind.ico
"""
import re
import struct
import sys


def main(source, target):
    rows = re.findall(r'"([^"]*)"', open(source).read())
    width, height, colours, _ = (int(v) for v in rows[0].split())
    palette = {}
    for row in rows[1:1 + colours]:
        key, _, value = row.split()
        palette[key] = int(value[1:], 16)
    keys = list(palette)
    pixels = rows[1 + colours:1 + colours + height]
    # The XOR image: 4 bits a pixel, rows bottom up, each a multiple of 4 bytes long.
    xor = bytearray()
    for line in reversed(pixels):
        row = bytearray()
        for x in range(0, width, 2):
            row.append(keys.index(line[x]) << 4 | keys.index(line[x + 1]))
        xor += row + bytes(-len(row) % 4)
    # The AND mask: every pixel opaque.
    andmask = bytes(((width + 31) // 32) * 4 * height)
    table = b''.join(struct.pack('<BBBB', c & 0xFF, c >> 8 & 0xFF, c >> 16, 0)
                     for c in (palette[k] for k in keys))
    header = struct.pack('<IiiHHIIiiII', 40, width, height * 2, 1, 4, 0,
                         len(xor) + len(andmask), 0, 0, 16, 0)
    image = header + table + bytes(xor) + andmask
    directory = struct.pack('<HHH', 0, 1, 1) + struct.pack(
        '<BBBBHHII', width, height, 16, 0, 1, 4, len(image), 6 + 16)
    open(target, 'wb').write(directory + image)


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
