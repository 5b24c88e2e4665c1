#!/usr/bin/python3
"""Reference timing for the PDF report benchmark: reportlab draws the same
pages as one of our reports, with the same texts, positions, sizes, colours,
boxes and lines, and embeds the same TrueType font.

usage: pdf_reportlab_reference.py <our report.pdf> <font.ttf> <out.pdf> <later reports>

The drawing operations are read from our file first (not timed): its page
content streams and its ToUnicode map, which turns glyph ids back into
characters. Then, timed with perf_counter:
  - the first report of this process: registering the font (reportlab parses
    the TrueType file) and drawing and saving the pages;
  - each later report: drawing and saving the pages with the font registered.
Prints one line: the first report's milliseconds, then each later one's.
Needs python3-reportlab (the benchmark's set-up installs it).
"""
import re
import sys
import time
import zlib

from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas


def read_objects(data):
    """Object number -> (dictionary bytes, inflated stream bytes or None)."""
    objects = {}
    for match in re.finditer(rb"(\d+) 0 obj\n", data):
        number = int(match.group(1))
        start = match.end()
        if data.startswith(b"<<", start) and b"\nstream\n" in data[start:start + 400]:
            head_end = data.index(b"\nstream\n", start)
            head = data[start:head_end]
            length = int(re.search(rb"/Length (\d+)", head).group(1))
            body = data[head_end + 8:head_end + 8 + length]
            objects[number] = (head, zlib.decompress(body))
        else:
            objects[number] = (data[start:data.index(b"\nendobj", start)], None)
    return objects


def glyph_characters(cmap):
    chars = {}
    for gid, dest in re.findall(rb"<([0-9A-F]{4})> <([0-9A-F]+)>", cmap):
        units = bytes.fromhex(dest.decode())
        chars[int(gid, 16)] = units.decode("utf-16-be", "replace")
    return chars


def page_operations(content, chars):
    ops = []
    for line in content.decode("ascii").split("\n"):
        t = line.split()
        if not t:
            continue
        if t[-1] == "rg":
            ops.append(("fill", tuple(float(v) for v in t[:3])))
        elif t[-1] == "RG":
            ops.append(("stroke", tuple(float(v) for v in t[:3])))
        elif t[0] == "BT":
            size = float(t[2])
            x, y = float(t[8]), float(t[9])
            hexes = line[line.index("<") + 1:line.index(">")]
            text = "".join(chars.get(int(hexes[i:i + 4], 16), "?") for i in range(0, len(hexes), 4))
            ops.append(("text", size, x, y, text))
        elif t[-2:] == ["re", "f"]:
            ops.append(("rect", *(float(v) for v in t[:4]), 0, None))
        elif t[-2:] == ["re", "B"]:
            ops.append(("rect", *(float(v) for v in t[2:6]), 1, float(t[0])))
        elif t[-1] == "S":
            ops.append(("line", float(t[0]), float(t[2]), float(t[3]), float(t[5]), float(t[6])))
        elif t[-2:] == ["h", "f"]:
            points = []
            i = 0
            while i + 2 < len(t) - 1:
                points.append((float(t[i]), float(t[i + 1])))
                i += 3
            ops.append(("polygon", points))
        else:
            raise SystemExit("unknown operator line: " + line)
    return ops


def draw(pages, out_path):
    c = canvas.Canvas(out_path, pagesize=(595.28, 841.89), pageCompression=1)
    for ops in pages:
        for op in ops:
            kind = op[0]
            if kind == "fill":
                c.setFillColorRGB(*op[1])
            elif kind == "stroke":
                c.setStrokeColorRGB(*op[1])
            elif kind == "text":
                c.setFont("ReportFont", op[1])
                c.drawString(op[2], op[3], op[4])
            elif kind == "rect":
                if op[6] is not None:
                    c.setLineWidth(op[6])
                c.rect(op[1], op[2], op[3], op[4], stroke=op[5], fill=1)
            elif kind == "line":
                c.setLineWidth(op[1])
                c.line(op[2], op[3], op[4], op[5])
            elif kind == "polygon":
                path = c.beginPath()
                path.moveTo(*op[1][0])
                for point in op[1][1:]:
                    path.lineTo(*point)
                path.close()
                c.drawPath(path, stroke=0, fill=1)
        c.showPage()
    c.save()


def main():
    ours, font_path, out_path, later = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    objects = read_objects(open(ours, "rb").read())
    chars = glyph_characters(objects[7][1])
    pages = []
    number = 9
    while number in objects:
        pages.append(page_operations(objects[number][1], chars))
        number += 2
    start = time.perf_counter()
    pdfmetrics.registerFont(TTFont("ReportFont", font_path))
    draw(pages, out_path)
    times = [(time.perf_counter() - start) * 1000.0]
    for _ in range(later):
        start = time.perf_counter()
        draw(pages, out_path)
        times.append((time.perf_counter() - start) * 1000.0)
    print(" ".join("%.4f" % t for t in times))


if __name__ == "__main__":
    main()
