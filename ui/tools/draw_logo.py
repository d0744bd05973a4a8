#!/usr/bin/env python3
"""Draws the product logo (public/logo-192.png): a rounded tile with a
red-to-orange gradient and a white "K" built from three strokes and a dot.
Standard library only; anti-aliased by 4 x 4 supersampling."""
import math
import struct
import sys
import zlib

SIZE = 192
SS = 4


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def rounded_box(px, py, half, r):
    qx, qy = abs(px) - half + r, abs(py) - half + r
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r


STROKES = [((64, 46), (64, 146), 12), ((70, 98), (124, 46), 12), ((86, 86), (128, 146), 12)]


def sample(x, y):
    # tile
    if rounded_box(x - 96, y - 96, 96, 38) > 0:
        return None
    t = (x + y) / (2 * SIZE)
    r = 239 + (249 - 239) * t
    g = 68 + (115 - 68) * t
    b = 68 + (22 - 68) * t
    for (a, bpt, w) in STROKES:
        if seg_dist(x, y, a[0], a[1], bpt[0], bpt[1]) <= w:
            return (255, 255, 255)
    if math.hypot(x - 140, y - 58) <= 9:
        return (255, 236, 210)
    return (r, g, b)


def main(out):
    rows = []
    for j in range(SIZE):
        row = bytearray([0])
        for i in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sj in range(SS):
                for si in range(SS):
                    c = sample(i + (si + 0.5) / SS, j + (sj + 0.5) / SS)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            n = acc[3]
            if n == 0:
                row += bytes([0, 0, 0, 0])
            else:
                row += bytes([round(acc[0] / n), round(acc[1] / n), round(acc[2] / n), round(255 * n / (SS * SS))])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "public/logo-192.png")
