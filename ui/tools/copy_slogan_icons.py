#!/usr/bin/env python3
"""Copies the pictures of the home screen's slogan icons (rocket, high
voltage, direct hit, glowing star, light bulb, fire) out of the colour emoji
font into src/assets/slogans/, one PNG each. The font holds them at 136 x 128
px for 109 px per em; they are kept at a quarter of that (34 x 32 px, each
step a 2 x 2 average of premultiplied colours, as a renderer's mipmaps are
built), enough for the 14 px slogan text on screens of up to twice the
density. The page shows them at the size and place where the font's glyph
stood before the slogan (.hv-slogan-icon in styles.css), so the home screen
no longer loads the emoji font for six pictures.

  copy_slogan_icons.py [font file] [output folder]
  (default /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf, src/assets/slogans)

Needs fontTools and Pillow (Debian: python3-fonttools, python3-pil)."""
import io
import os
import sys

from fontTools.ttLib import TTFont
from PIL import Image

ICONS = {"rocket": 0x1F680, "voltage": 0x26A1, "target": 0x1F3AF, "star": 0x1F31F, "bulb": 0x1F4A1, "fire": 0x1F525}
# The glyph box that .hv-slogan-icon places: width, height, left and top bearing, advance (px at 109 px per em).
GLYPH_BOX = (136, 128, 0, 101, 136)
HALVINGS = 2


def halve(pixels, w, h):
    """A 2 x 2 average of premultiplied RGBA pixels (w and h even)."""
    out = []
    for y in range(0, h, 2):
        for x in range(0, w, 2):
            quad = [pixels[(y + dy) * w + x + dx] for dy in (0, 1) for dx in (0, 1)]
            out.append(tuple(sum(p[c] for p in quad) / 4 for c in range(4)))
    return out, w // 2, h // 2


def shrink(png):
    image = Image.open(io.BytesIO(png)).convert("RGBA")
    w, h = image.size
    pixels = [(r * a / 255, g * a / 255, b * a / 255, a) for r, g, b, a in image.getdata()]
    for _ in range(HALVINGS):
        pixels, w, h = halve(pixels, w, h)
    out = Image.new("RGBA", (w, h))
    out.putdata([(0, 0, 0, 0) if a == 0 else (round(r * 255 / a), round(g * 255 / a), round(b * 255 / a), round(a))
                 for r, g, b, a in pixels])
    buf = io.BytesIO()
    out.save(buf, "PNG", optimize=True)
    return buf.getvalue()


def main(font_file, folder):
    font = TTFont(font_file)
    cmap = font.getBestCmap()
    strike = font["CBDT"].strikeData[0]
    for name, code in ICONS.items():
        glyph = strike[cmap[code]]
        glyph.decompile()
        m = glyph.metrics
        if (m.width, m.height, m.BearingX, m.BearingY, m.Advance) != GLYPH_BOX:
            sys.exit(f"{name}: unexpected glyph box {m.width}x{m.height} at ({m.BearingX}, {m.BearingY})")
        with open(os.path.join(folder, f"{name}.png"), "wb") as f:
            f.write(shrink(glyph.imageData))


if __name__ == "__main__":
    args = sys.argv[1:]
    main(args[0] if args else "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf", args[1] if len(args) > 1 else "src/assets/slogans")
