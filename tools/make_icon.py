#!/usr/bin/python3
"""Draws the window icon, assets/icons/cortexa_icon.png (1024 x 1024 RGBA).

The shapes are the painted monogram's polygon table
(cortexa-gui/src/ui/monogram_shapes.hpp), so logo and icon never drift
apart. The 720 x 570 design space fills the box x 132..891, y 219..820 of
the image. Letters are (41,46,40), the accent triangle (26,109,135); pixels
are 8 x 8 supersampled. Transparent pixels carry the letter colour, so a
shrunk icon gets no dark fringe. The output is the same bytes every run.

    /usr/bin/python3 tools/make_icon.py [output.png]
"""
import pathlib
import re
import sys

import numpy as np
from PIL import Image

ROOT = pathlib.Path(__file__).resolve().parent.parent
TABLE = ROOT / "cortexa-gui/src/ui/monogram_shapes.hpp"
SIZE = 1024
BOX_X0, BOX_X1 = 132, 892   # first and one past the last column
BOX_Y0, BOX_Y1 = 219, 821
DESIGN_W, DESIGN_H = 720.0, 570.0
LETTER = (41, 46, 40)
ACCENT = (26, 109, 135)
SUPERSAMPLE = 8


def shapes(text, name_pattern):
    out = []
    for m in re.finditer(r"(k\w+)\s*=\s*\{\{(.*?)\}\};", text):
        if re.fullmatch(name_pattern, m.group(1)):
            pts = [(float(x), float(y)) for x, y in re.findall(r"\{\s*([-\d.]+)\s*,\s*([-\d.]+)\s*\}", m.group(2))]
            out.append(pts)
    return out


def coverage(polygons):
    """Fraction of each pixel covered by the union of convex polygons."""
    n = SIZE * SUPERSAMPLE
    centres = (np.arange(n, dtype=np.float64) + 0.5) / SUPERSAMPLE
    # Pixel -> design space.
    dx = (centres - BOX_X0) * DESIGN_W / (BOX_X1 - BOX_X0)
    dy = (centres - BOX_Y0) * DESIGN_H / (BOX_Y1 - BOX_Y0)
    X, Y = np.meshgrid(dx, dy)
    inside_any = np.zeros((n, n), dtype=bool)
    for pts in polygons:
        # Convex: inside when on the same side of every edge.
        area = sum(pts[i][0] * pts[(i + 1) % len(pts)][1] - pts[(i + 1) % len(pts)][0] * pts[i][1]
                   for i in range(len(pts)))
        sign = 1.0 if area > 0 else -1.0
        inside = np.ones((n, n), dtype=bool)
        for i in range(len(pts)):
            (x0, y0), (x1, y1) = pts[i], pts[(i + 1) % len(pts)]
            cross = (x1 - x0) * (Y - y0) - (y1 - y0) * (X - x0)
            inside &= sign * cross >= 0
        inside_any |= inside
    return inside_any.reshape(SIZE, SUPERSAMPLE, SIZE, SUPERSAMPLE).mean(axis=(1, 3))


def main():
    out_path = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "assets/icons/cortexa_icon.png"
    text = TABLE.read_text(encoding="utf-8")
    body = text[text.index("// shapes-begin"):text.index("// shapes-end")]
    letters = shapes(body, r"kLetter\w+")
    accent = shapes(text, r"kMonogramAccent")
    assert len(letters) == 9 and len(accent) == 1, (len(letters), len(accent))
    lc = coverage(letters)
    ac = coverage(accent)
    alpha = np.clip(lc + ac, 0.0, 1.0)
    rgb = np.empty((SIZE, SIZE, 3))
    total = lc + ac
    for c in range(3):
        mixed = np.where(total > 0, (lc * LETTER[c] + ac * ACCENT[c]) / np.maximum(total, 1e-12), LETTER[c])
        rgb[..., c] = mixed
    rgba = np.dstack([rgb, alpha * 255.0])
    pixels = np.clip(np.rint(rgba), 0, 255).astype(np.uint8)
    out_path.parent.mkdir(parents=True, exist_ok=True)
    Image.fromarray(pixels, "RGBA").save(out_path, format="PNG", optimize=True)


if __name__ == "__main__":
    main()
