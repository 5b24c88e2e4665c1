"""Helpers the history and volumetry screen sessions share on top of the
shell's harness: a result log, held clicks and key presses (ImGui 1.86 reads
input state once a frame), block OCR, small signed numbers, colours of
anti-aliased text and OCR's Cyrillic look-alikes of Latin letters.

Run with /usr/bin/python3 (Debian's numpy and Pillow), like the harness.
"""
import re
import subprocess
import time

import numpy as np
from PIL import Image

from cortexa_harness import HarnessError, ocr_words

# Latin letters that tesseract's Russian model reads as Cyrillic look-alikes.
LOOKALIKES = str.maketrans("АВЕКМНОРСТХаеорсух", "ABEKMHOPCTXaeopcyx")


def fold(text):
    return text.translate(LOOKALIKES)


class Log:
    """Checks printed as they run, with the time since the session started."""

    def __init__(self):
        self.failures = []
        self.started = time.monotonic()

    def check(self, condition, message):
        print(("ok   " if condition else "FAIL ") + f"[{time.monotonic() - self.started:5.1f} s] " + message,
              flush=True)
        if not condition:
            self.failures.append(message)

    def finish(self):
        print(f"{len(self.failures)} failure(s)")
        return 1 if self.failures else 0


def click(d, x, y, settle=0.4):
    """A click whose press is held over a few frames, so that a busy frame cannot swallow it."""
    d.xdotool("mousemove", x, y)
    time.sleep(0.15)
    d.xdotool("mousedown", 1)
    time.sleep(0.12)
    d.xdotool("mouseup", 1)
    time.sleep(settle)


def key(d, name, times=1):
    """Each press held over a frame: a press and release between two frames would be lost."""
    for _ in range(times):
        d.xdotool("keydown", name)
        time.sleep(0.06)
        d.xdotool("keyup", name)
        time.sleep(0.04)


def line(d, box, shot=None, lang="rus+eng"):
    return " ".join(w[0] for w in ocr_words(d, box, shot, lang))


def open_tab(d, name, right=1320):
    for text, l, t, r, b in ocr_words(d, (300, 4, right, 42)):
        if name in text:
            click(d, (l + r) // 2, (t + b) // 2)
            return
    raise HarnessError(f"tab {name!r} not found")


def tab_active(d, name, right=1320, accent=(26, 109, 135)):
    """The accent underline lies under the tab `name`."""
    shot = d.screenshot()
    for text, l, t, r, b in ocr_words(d, (300, 4, right, 42), shot):
        if name in text:
            region = shot[34:38, l - 10:r + 10].astype(int)
            return bool(np.any(np.abs(region - np.array(accent)).max(axis=2) <= 45))
    return False


def block_words(d, box, shot=None, lang="rus+eng"):
    """Words of a multi-line block (tesseract --psm 6 on the crop scaled x3) with their screen rectangles."""
    shot = d.screenshot() if shot is None else shot
    left, top, right, bottom = box
    crop = Image.fromarray(shot[top:bottom, left:right])
    crop = crop.resize((crop.width * 3, crop.height * 3), Image.LANCZOS)
    path = d.root / "ocr_block.png"
    crop.save(path)
    out = subprocess.run(["tesseract", str(path), "stdout", "-l", lang, "--psm", "6", "tsv"],
                         capture_output=True, text=True, check=True).stdout
    words = []
    for row in out.splitlines()[1:]:
        cols = row.split("\t")
        if len(cols) == 12 and cols[11].strip():
            x, y, w, h = (int(c) for c in cols[6:10])
            words.append((cols[11].strip(), left + x // 3, top + y // 3, left + (x + w) // 3, top + (y + h) // 3))
    return words


def block_text(d, box, shot=None, lang="rus+eng"):
    return " ".join(w[0] for w in block_words(d, box, shot, lang))


def ocr_number(d, box, shot):
    """The signed one-decimal number that ends a small text: the crop scaled up (x6, x5, x4 until one reads
    as such a number), digits, signs and points only."""
    left, top, right, bottom = box
    out = ""
    for scale in (6, 5, 4):
        crop = Image.fromarray(shot[top:bottom, left:right])
        crop = crop.resize((crop.width * scale, crop.height * scale), Image.LANCZOS)
        path = d.root / "ocr_number.png"
        crop.save(path)
        out = subprocess.run(["tesseract", str(path), "stdout", "-l", "eng", "--psm", "7", "-c",
                              "tessedit_char_whitelist=+-.:0123456789"],
                             capture_output=True, text=True, check=True).stdout.strip()
        m = re.search(r"([+-]\d+\.\d)$", out)
        if m:
            return m.group(1)
    return out


def in_colour(shot, box, colour, background=(255, 255, 255)):
    """Anti-aliased text of `colour` on `background`: its inked pixels are blends of the two."""
    l, t, r, b = box
    region = shot[t:b, l:r].reshape(-1, 3).astype(float)
    bg = np.array(background, dtype=float)
    ink = region[np.abs(region - bg).max(axis=1) > 60]
    if len(ink) < 5:
        return False
    alpha = (bg - ink) / (bg - np.array(colour, dtype=float))  # per channel; equal for a true blend
    return float(np.mean(np.ptp(alpha, axis=1) < 0.2)) > 0.8
