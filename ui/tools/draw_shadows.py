#!/usr/bin/env python3
"""Draws the page's blurred box shadows as nine-slice pictures, so that a
software renderer copies a few image pieces where blurring the outline costs
a large share of every full paint.

Each picture is a rounded box of corner radius RADIUS, inset MARGIN px from
every edge of the picture, casting its shadows as CSS draws them (offset,
spread, and a Gaussian blur of standard deviation half the blur length; the
first shadow on top), clipped to outside the box: the box paints over the
rest. The picture is the four corners, CORNER px square, around one pixel
of plain edge: sliced at CORNER px, it is stretched along the edges to any
box size of at least 2 * (CORNER - MARGIN) px.

  window-shadow.png       the main window's body ("0 2px 16px #00000029,
                          0 0 2px #00000014", radius 16)
  card-shadow.png         the home screen's cards at rest (Tailwind's
                          shadow-sm, radius 12)
  card-shadow-raised.png  the same cards under the pointer (shadow-md)

  draw_shadows.py [output folder]   (default src/assets)

Standard library only; the box's outline is anti-aliased by 4 x 4
supersampling."""
import math
import os
import struct
import sys
import zlib

# name: (margin, radius, corner, shadows (x offset, y offset, blur length,
# spread, alpha), the top one first)
PICTURES = {
    "window-shadow.png": (4, 16, 48, [(0, 2, 16, 0, 0x29 / 255), (0, 0, 2, 0, 0x14 / 255)]),
    "card-shadow.png": (12, 12, 40, [(0, 1, 3, 0, 0.1), (0, 1, 2, -1, 0.1)]),
    "card-shadow-raised.png": (12, 12, 40, [(0, 4, 6, -1, 0.1), (0, 2, 4, -2, 0.1)]),
}
SS = 4


def box_distance(x, y, size, inset, radius):
    """Signed distance to a rounded box inset `inset` px in a square of `size` px (negative inside)."""
    half = size / 2 - inset
    c = size / 2
    qx, qy = abs(x - c) - half + radius, abs(y - c) - half + radius
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - radius


def coverage(x0, y0, size, inset, radius):
    """The share of the pixel at (x0, y0) that the box covers."""
    n = 0
    for sj in range(SS):
        for si in range(SS):
            if box_distance(x0 + (si + 0.5) / SS, y0 + (sj + 0.5) / SS, size, inset, radius) <= 0:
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


def draw(margin, radius, corner, shadows):
    """The picture as 8-bit grey-with-alpha PNG bytes."""
    size = 2 * corner + 1
    pad = 32  # room for the blur beyond the picture's edges
    n = size + 2 * pad
    body = [[coverage(i - pad, j - pad, size, margin, radius) for i in range(n)] for j in range(n)]
    alpha = [[0.0] * size for _ in range(size)]
    for dx, dy, length, spread, strength in reversed(shadows):  # the bottom shadow first
        # CSS grows a box's corner radius with its spread (never below 0).
        shape = [[coverage(i - pad - dx, j - pad - dy, size, margin - spread, max(radius + spread, 0)) for i in range(n)]
                 for j in range(n)] if spread else [
            [body[j - dy][i - dx] if 0 <= j - dy < n and 0 <= i - dx < n else 0.0 for i in range(n)] for j in range(n)]
        cast = blur(shape, length / 2) if length > 0 else shape
        for j in range(size):
            for i in range(size):
                a = strength * cast[j + pad][i + pad]
                alpha[j][i] = a + alpha[j][i] * (1 - a)
    rows = []
    for j in range(size):
        row = bytearray([0])
        for i in range(size):
            a = alpha[j][i] * (1 - body[j + pad][i + pad])
            row += bytes([0, round(255 * a)])
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 4, 0, 0, 0))
    return png + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")


def main(folder):
    for name, spec in PICTURES.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(draw(*spec))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "src/assets")
