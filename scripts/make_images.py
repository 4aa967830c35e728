#!/usr/bin/env python3
"""Writes the desktop program's small images into data/: the ray plot's cross-hair cursor
(32 x 32, hot spot at 15,15) and the program icon (64 x 64). Standard library only."""
import math
import os
import struct
import zlib


def write_png(path, width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples."""
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in pixels)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def cross_hair():
    size, c = 32, 15
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            on_line = (x == c or y == c) and not (abs(x - c) <= 2 and abs(y - c) <= 2)
            halo = (abs(x - c) <= 1 or abs(y - c) <= 1) and not (abs(x - c) <= 1 and abs(y - c) <= 1)
            if on_line:
                row.append((0, 0, 0, 255))
            elif halo and (abs(x - c) > 3 or abs(y - c) > 3):
                row.append((255, 255, 255, 255))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return size, rows


def icon():
    size = 64
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            dx, dy = x - 31.5, y - 31.5
            r = math.hypot(dx, dy)
            if r > 31:
                row.append((0, 0, 0, 0))
                continue
            colour = (20, 30, 90, 255)  # navy disc
            # four quadrupole poles, alternating north (red) and south (blue)
            a = math.atan2(dy, dx)
            for k in range(4):
                centre = math.pi / 4 + k * math.pi / 2
                d = math.atan2(math.sin(a - centre), math.cos(a - centre))
                if abs(d) < 0.38 and 17 < r < 29:
                    colour = (210, 40, 40, 255) if k % 2 == 0 else (40, 90, 220, 255)
            # the beam: rays from the left converging to a focus at the right
            for h in (-9, -4.5, 0, 4.5, 9):
                yy = 31.5 + h * (1 - (x - 4) / 54.0)
                if 4 <= x <= 58 and abs(y - yy) < 0.9:
                    colour = (255, 230, 60, 255)
            row.append(colour)
        rows.append(row)
    return size, rows


if __name__ == "__main__":
    data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
    n, rows = cross_hair()
    write_png(os.path.join(data, "crosshair.png"), n, n, rows)
    n, rows = icon()
    write_png(os.path.join(data, "pelmora.png"), n, n, rows)
