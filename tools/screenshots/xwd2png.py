#!/usr/bin/python3
"""Converts an X window dump (xwd, ZPixmap, 24 or 32 bits per pixel) into a PNG file."""
import struct
import sys

import cv2
import numpy as np


def convert(source, target):
    data = open(source, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    (header_size, _version, pixmap_format, _depth, width, height, _xoffset, byte_order, _unit, _bit_order,
     _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask, _bits_rgb,
     _map_entries, ncolors) = fields[:20]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise SystemExit(f"{source}: unsupported dump (format {pixmap_format}, {bits_per_pixel} bits)")
    start = header_size + ncolors * 12
    rows = np.frombuffer(data[start:start + bytes_per_line * height], dtype=np.uint8).reshape(height, bytes_per_line)
    step = bits_per_pixel // 8
    pixels = rows[:, :width * step].reshape(height, width, step).astype(np.uint32)
    if byte_order == 0:  # least significant byte first
        values = sum(pixels[:, :, i] << (8 * i) for i in range(step))
    else:
        values = sum(pixels[:, :, i] << (8 * (step - 1 - i)) for i in range(step))

    def channel(mask):
        shift = (mask & -mask).bit_length() - 1
        return ((values & mask) >> shift).astype(np.uint8)

    image = np.dstack([channel(blue_mask), channel(green_mask), channel(red_mask)])
    if not cv2.imwrite(target, image):
        raise SystemExit(f"cannot write {target}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit("usage: xwd2png.py dump.xwd picture.png")
    convert(sys.argv[1], sys.argv[2])
