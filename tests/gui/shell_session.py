#!/usr/bin/python3
"""Screen session of the window shell: window options and icon, the bar
texts, tab selection, the dark palette, closing; then a start with a corrupt
diagnosis model and a truncated history file.

    /usr/bin/python3 tests/gui/shell_session.py <cortexa-gui> <repository>
"""
import json
import os
import pathlib
import re
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "harness"))
from cortexa_harness import Desktop, HarnessError, find_colour, ocr_words  # noqa: E402

PROGRAM = pathlib.Path(sys.argv[1]).resolve()
REPO = pathlib.Path(sys.argv[2]).resolve()

TOP_BAR = (0, 0, 1320, 46)
STATUS_BAR = (0, 860 - 38, 1320, 860)
MONOGRAM_BOX = (10, 4, 70, 42)
LETTERS_LIGHT, LETTERS_DARK, ACCENT = (41, 46, 40), (236, 238, 242), (26, 109, 135)
CENTRAL_SAMPLE = (660, 430)

failures = []


def check(condition, message):
    print(("ok   " if condition else "FAIL ") + message, flush=True)
    if not condition:
        failures.append(message)


def line_text(desktop, box, shot=None, lang="rus+eng"):
    return " ".join(w[0] for w in ocr_words(desktop, box, shot, lang))


def word_box(words, *needles):
    for text, l, t, r, b in words:
        if any(n in text for n in needles):
            return l, t, r, b
    return None


def speed_texts_agree(badge_line, status_line):
    """The badge's measured time and the throughput label: n = round(1000 / t) with t shown to 2 decimals."""
    m = re.search(r"\((\d+[.,]\d\d)\s*[мm][сc]\)", badge_line)  # OCR may read "мс" in Latin letters
    n = re.search(r"Производительность:\s*([\d ]+)\s*инф", status_line)
    if m is None:
        return "(—)" in badge_line.replace("(-)", "(—)") and n is None and "—" in status_line.replace("-", "—")
    if n is None:
        return False
    t = float(m.group(1).replace(",", "."))
    value = int(n.group(1).replace(" ", ""))
    # t is rounded to 0.01 ms on screen; n comes from the unrounded time.
    return round(1000 / (t + 0.005)) <= value <= round(1000 / max(t - 0.005, 1e-6))


def icon_against_imagemagick(icon):
    w, h, rgba = icon
    raw = subprocess.run(["/usr/bin/convert", str(REPO / "assets/icons/cortexa_icon.png"), "-filter", "Lanczos",
                          "-resize", "64x64!", "-depth", "8", "rgba:-"], capture_output=True, check=True).stdout
    ref = np.frombuffer(raw, dtype=np.uint8).reshape(64, 64, 4).astype(int)
    ours = rgba.astype(int)
    alpha = np.abs(ours[..., 3] - ref[..., 3]).max()
    shown = ref[..., 3] >= 64
    colour = np.abs(ours[..., :3] - ref[..., :3])[shown].max()
    return alpha, colour


def monogram_colours(shot):
    box = MONOGRAM_BOX
    light = len(find_colour(shot, LETTERS_LIGHT, box, 2)[0])
    dark = len(find_colour(shot, LETTERS_DARK, box, 2)[0])
    accent = len(find_colour(shot, ACCENT, box, 2)[0])
    return light, dark, accent


def underline_span(shot, y0=34, y1=38):
    # The 2-pixel bar is anti-aliased: no row of it is exactly the accent.
    xs, _ = find_colour(shot, ACCENT, (300, y0, 1320, y1), 45)
    return (int(xs.min()), int(xs.max())) if len(xs) else None


def install_program(d, corrupt_model):
    """The program in a folder of its own, with the runtime beside it and a
    models folder beside it: the repository's models, or a corrupt diagnosis
    model. Started from elsewhere, no workspace root is found, so no study is
    opened and the frame is the shell's alone."""
    app = d.root / "app"
    app.mkdir(parents=True)
    program = app / PROGRAM.name
    program.write_bytes(PROGRAM.read_bytes())
    program.chmod(0o755)
    runtime = PROGRAM.parent / "libonnxruntime.so.1"
    if runtime.exists():
        os.symlink(runtime, app / runtime.name)
    if corrupt_model:
        (app / "models").mkdir()
        (app / "models" / "classifier.onnx").write_bytes(b"this is not an ONNX model")
    else:
        os.symlink(REPO / "models", app / "models")
    elsewhere = d.root / "elsewhere"
    elsewhere.mkdir()
    return program, elsewhere


def first_session(d):
    program, elsewhere = install_program(d, corrupt_model=False)
    d.start(program=program, cwd=elsewhere)
    check(d.window_size() == (1320, 860), f"inner size 1320 x 860 (xwininfo: {d.window_size()})")
    hints = d.normal_hints()
    check((hints.min_width, hints.min_height) == (1080, 720),
          f"minimum size 1080 x 720 (WM_NORMAL_HINTS: {hints.min_width} x {hints.min_height})")
    check(d.wm_class() == ("Cortexa Diagnostic Workstation", "Cortexa Diagnostic Workstation"),
          f"WM_CLASS {d.wm_class()}")
    icon = d.net_wm_icon()
    check(icon is not None and icon[:2] == (64, 64), "a 64 x 64 _NET_WM_ICON")
    if icon is not None:
        alpha, colour = icon_against_imagemagick(icon)
        check(alpha <= 3 and colour <= 6,
              f"icon within a few levels of ImageMagick's Lanczos (alpha {alpha}, colour {colour})")

    history = d.data_root / "patient_history.json"
    check(history.exists() and len(json.loads(history.read_text(encoding="utf-8"))) == 7,
          "no history file: start-up wrote the seven default records")

    shot = d.screenshot()
    left = line_text(d, (10, 4, 300, 42), shot)
    check("Клиническая станция" in left, f"top bar: {left!r}")
    words = ocr_words(d, (300, 4, 1320, 42), shot)
    # OCR reads the "3D" of the tab as "30" on some crops.
    right = " ".join(w[0] for w in words).replace("30 Модель", "3D Модель")
    for tab in ("История", "Консилиум", "Срезы МРТ", "Волюметрия", "3D Модель"):
        check(tab in right, f"tab {tab!r} in {right!r}")
    check("Тёмная тема" in right or "Темная тема" in right, "theme button 'Тёмная тема'")
    status_right = line_text(d, (900, STATUS_BAR[1], 1320, STATUS_BAR[3]), shot)
    status_left = line_text(d, (0, STATUS_BAR[1], 500, STATUS_BAR[3]), shot)
    # Start-up's first prediction reports itself on the status line.
    check("Рабочая станция Cortexa готова к работе" in status_left or "Консилиум завершён за" in status_left,
          f"status: {status_left!r}")
    check("ONNX инференс: готов" in right, f"engine badge: {right!r}")
    check(speed_texts_agree(right, status_right), f"speed texts agree: {right!r} / {status_right!r}")

    # A tab click moves the underline.
    before = underline_span(shot)
    target = word_box(words, "История")
    check(before is not None and target is not None, f"underline {before} and tab 'История' {target}")
    if target is not None:
        d.click((target[0] + target[2]) // 2, (target[1] + target[3]) // 2)
        after = underline_span(d.screenshot())
        check(after is not None and after != before and after[0] < target[0] and after[1] > target[2],
              f"the underline moved under 'История': {before} -> {after}")

    # The dark palette.
    shot = d.screenshot()
    check(tuple(shot[CENTRAL_SAMPLE[1], CENTRAL_SAMPLE[0]]) == (245, 246, 248),
          f"light background {tuple(shot[CENTRAL_SAMPLE[1], CENTRAL_SAMPLE[0]])}")
    light, dark, accent = monogram_colours(shot)
    check(light > 20 and dark == 0 and accent > 0, f"light monogram letters {light}, dark {dark}, accent {accent}")
    words = ocr_words(d, (300, 4, 1320, 42), shot)
    button = word_box(words, "Тёмная", "Темная")
    check(button is not None, "the theme button found")
    if button is not None:
        d.click((button[0] + button[2]) // 2, (button[1] + button[3]) // 2)
        shot = d.screenshot()
        check(tuple(shot[CENTRAL_SAMPLE[1], CENTRAL_SAMPLE[0]]) == (17, 19, 21),
              f"dark background {tuple(shot[CENTRAL_SAMPLE[1], CENTRAL_SAMPLE[0]])}")
        light, dark, accent = monogram_colours(shot)
        check(light == 0 and dark > 20 and accent > 0, f"dark monogram letters {dark}, light {light}, accent {accent}")
        right = line_text(d, (300, 4, 1320, 42), shot)
        check("Светлая тема" in right, f"theme button now 'Светлая тема': {right!r}")

    status = d.close(timeout=2.0)
    check(status == 0, f"closed by WM_DELETE_WINDOW: exit {status} in {d.close_seconds:.2f} s")


def corrupt_model_session(d):
    program, elsewhere = install_program(d, corrupt_model=True)
    # A truncated history file: kept under its unreadable name, defaults written.
    d.data_root.mkdir(parents=True, exist_ok=True)
    truncated = b'[{"patient_id": "PAT-1", "timest'
    (d.data_root / "patient_history.json").write_bytes(truncated)

    d.start(program=program, cwd=elsewhere)
    shot = d.screenshot()
    right = line_text(d, (300, 4, 1320, 42), shot, lang="rus")
    status_right = line_text(d, (900, STATUS_BAR[1], 1320, STATUS_BAR[3]), shot)
    check("Движок не активен" in right, f"badge without an engine: {right!r}")
    check(re.search(r"Производительность:\s*[—-]", status_right) is not None, f"no throughput: {status_right!r}")
    kept = [p for p in d.data_root.iterdir() if p.name.startswith("patient_history.json.unreadable-")]
    check(len(kept) == 1 and kept[0].read_bytes() == truncated, f"truncated history kept as {[p.name for p in kept]}")
    records = json.loads((d.data_root / "patient_history.json").read_text(encoding="utf-8"))
    check(len(records) == 7, f"defaults written over the truncated file ({len(records)} records)")
    status = d.close(timeout=2.0)
    check(status == 0, f"closed: exit {status}")


def main():
    with Desktop(PROGRAM) as d:
        try:
            first_session(d)
        except HarnessError as e:
            check(False, str(e))
            d.stop()
    with Desktop(PROGRAM) as d:
        try:
            corrupt_model_session(d)
        except HarnessError as e:
            check(False, str(e))
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)


if __name__ == "__main__":
    main()
