#!/usr/bin/env python3
"""Draws the main window's shadow as a nine-slice picture
(src/assets/window-shadow.png): the page's rounded body, inset MARGIN px
from every edge of the window with a corner radius of RADIUS px, casting the
two shadows "0 2px 16px #00000029" and "0 0 2px #00000014" as CSS draws them
(a Gaussian blur of standard deviation half the blur length), clipped to
outside the body. The body paints over the rest.

The picture is the window's four corners, CORNER px square, around one
pixel of plain edge: sliced at CORNER px, it is stretched along the edges to
any window size. Drawing it costs a few image copies where blurring the
whole window's outline costs a software renderer a large share of each full
paint. Standard library only; the body's outline is anti-aliased by 4 x 4
supersampling."""
import math
import struct
import sys
import zlib

MARGIN = 4
RADIUS = 16
CORNER = 48
SIZE = 2 * CORNER + 1
SHADOWS = [  # (x offset, y offset, blur length, alpha), the top one first
    (0, 2, 16, 0x29 / 255),
    (0, 0, 2, 0x14 / 255),
]
SS = 4
PAD = 32  # room for the blur beyond the picture's edges


def body_distance(x, y):
    """Signed distance to the body's rounded outline (negative inside)."""
    half = (SIZE - 2 * MARGIN) / 2
    cx = cy = SIZE / 2
    qx, qy = abs(x - cx) - half + RADIUS, abs(y - cy) - half + RADIUS
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - RADIUS


def coverage(x0, y0):
    """The share of the pixel at (x0, y0) that the body covers."""
    n = 0
    for sj in range(SS):
        for si in range(SS):
            if body_distance(x0 + (si + 0.5) / SS, y0 + (sj + 0.5) / SS) <= 0:
                n += 1
    return n / (SS * SS)


def blur(grid, sigma):
    """A separable Gaussian blur of a square grid."""
    reach = int(math.ceil(3 * sigma))
    kernel = [math.exp(-(k * k) / (2 * sigma * sigma)) for k in range(-reach, reach + 1)]
    total = sum(kernel)
    kernel = [k / total for k in kernel]
    n = len(grid)

    def one_pass(g):
        out = [[0.0] * n for _ in range(n)]
        for j in range(n):
            row = g[j]
            for i in range(n):
                acc = 0.0
                for k, w in enumerate(kernel):
                    ii = i + k - reach
                    if 0 <= ii < n:
                        acc += w * row[ii]
                out[j][i] = acc
        return out

    transposed = [list(r) for r in zip(*one_pass(grid))]
    return [list(r) for r in zip(*one_pass(transposed))]


def main(out):
    n = SIZE + 2 * PAD
    body = [[coverage(i - PAD, j - PAD) for i in range(n)] for j in range(n)]
    alpha = [[0.0] * SIZE for _ in range(SIZE)]
    for dx, dy, length, strength in reversed(SHADOWS):  # the bottom shadow first
        shifted = [[body[j - dy][i - dx] if 0 <= j - dy < n and 0 <= i - dx < n else 0.0 for i in range(n)] for j in range(n)]
        cast = blur(shifted, length / 2) if length > 0 else shifted
        for j in range(SIZE):
            for i in range(SIZE):
                a = strength * cast[j + PAD][i + PAD]
                alpha[j][i] = a + alpha[j][i] * (1 - a)
    rows = []
    for j in range(SIZE):
        row = bytearray([0])
        for i in range(SIZE):
            a = alpha[j][i] * (1 - body[j + PAD][i + PAD])
            row += bytes([0, round(255 * a)])
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    # 8-bit grey with alpha (colour type 4).
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 4, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "src/assets/window-shadow.png")
