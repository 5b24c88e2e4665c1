#!/usr/bin/python3
"""Screen session of the history tab on a fresh data folder: the counts,
the search, the JSON export, deleting a card, clearing, restoring, loading a
visit into the workstation, and the longitudinal charts (change indicators,
metric groups, hover tooltip, a patient with one visit).

    /usr/bin/python3 tests/gui/history_session.py <cortexa-gui> <repository>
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
from PIL import Image  # noqa: E402

PROGRAM = pathlib.Path(sys.argv[1]).resolve()
REPO = pathlib.Path(sys.argv[2]).resolve()

WINDOW_RIGHT = 1320
STATUS_BAR = (0, 860 - 38, 700, 860)
DANGER = (180, 35, 60)  # the light palette's `danger`
# The history file's keys, in the record's declared order.
KEYS = ["id", "patient_id", "timestamp", "pathology", "verdict_text", "conformal_set", "confidence_level",
        "clinical_scores", "brain_parenchymal_fraction", "fhir_exported", "pdf_exported", "age", "gender",
        "hippocampus_vol", "ventricles_vol", "t2_lesions_count", "swi_swallow_tail_loss", "motor_cortex_atrophy",
        "oligoclonal_bands", "mri_path", "primary_subclass", "diagnostic_mode"]

failures = []
# CORTEXA_SESSION_SHOTS=<folder> keeps a screenshot of each step there.
SHOTS = os.environ.get("CORTEXA_SESSION_SHOTS")

# Latin letters that tesseract's Russian model reads as Cyrillic look-alikes.
LOOKALIKES = str.maketrans("АВЕКМНОРСТХаеорсух", "ABEKMHOPCTXaeopcyx")


def fold(text):
    return text.translate(LOOKALIKES)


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


def key(d, name, times=1):
    """Each press held over a frame: ImGui 1.86 reads key state once a frame, so a press and release
    between two frames would be lost."""
    for _ in range(times):
        d.xdotool("keydown", name)
        time.sleep(0.06)
        d.xdotool("keyup", name)
        time.sleep(0.04)


def click(d, x, y, settle=0.4):
    """A click whose press is held over a few frames, so that a busy frame cannot swallow it."""
    d.xdotool("mousemove", x, y)
    time.sleep(0.15)
    d.xdotool("mousedown", 1)
    time.sleep(0.12)
    d.xdotool("mouseup", 1)
    time.sleep(settle)


def click_void(d):
    """A click on the panel between the cards: the search field lets go of the keyboard there (a button
    drawn before the active field would not take the click that deactivates it)."""
    click(d, 700, 141)


def snap(d, name):
    if SHOTS:
        pathlib.Path(SHOTS).mkdir(parents=True, exist_ok=True)
        d.save_screenshot(pathlib.Path(SHOTS) / (name + ".png"))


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


STARTED = time.monotonic()


def check(condition, message):
    print(("ok   " if condition else "FAIL ") + f"[{time.monotonic() - STARTED:5.1f} s] " + message, flush=True)
    if not condition:
        failures.append(message)


def line(d, box, shot=None, lang="rus+eng"):
    return " ".join(w[0] for w in ocr_words(d, box, shot, lang))


def find_word(d, box, *needles, shot=None, lang="rus+eng"):
    for text, l, t, r, b in ocr_words(d, box, shot, lang):
        if any(n in text for n in needles):
            return (l + r) // 2, (t + b) // 2
    return None


def click_word(d, box, *needles, what=None):
    at = find_word(d, box, *needles)
    if at is None:
        raise HarnessError(f"{what or needles[0]!r} not found on screen")
    click(d, *at)
    return at


def ordered_objects(path):
    return json.loads(path.read_text(encoding="utf-8"), object_pairs_hook=lambda pairs: pairs)


def text_rows(shot, box, colour, tolerance=12):
    """The y ranges (top, bottom) of the text runs in `colour` inside box."""
    _, ys = find_colour(shot, colour, box, tolerance)
    rows = sorted(set(int(y) for y in ys))
    runs = []
    for y in rows:
        if runs and y - runs[-1][1] <= 3:
            runs[-1][1] = y
        else:
            runs.append([y, y])
    return [tuple(r) for r in runs]


def load_buttons(shot):
    """The load buttons in the record list: runs of the light primary fill (17,19,21) down a column just
    inside the buttons' right edge, where no letter is."""
    best = []
    for x in range(1200, 1300, 4):
        runs = column_runs(shot, x)
        if len(runs) > len(best):
            best = runs
    return best


def column_runs(shot, x):
    column = shot[140:815, x].astype(int)
    dark = np.all(np.abs(column - np.array([17, 19, 21])) <= 2, axis=1)
    runs, start = [], None
    for i, on in enumerate(dark):
        if on and start is None:
            start = i
        if not on and start is not None:
            if i - start >= 15:
                runs.append((140 + start, 140 + i))
            start = None
    return runs


def open_history(d):
    click_word(d, (300, 4, WINDOW_RIGHT, 42), "История")
    time.sleep(0.5)


# --- the charts ---------------------------------------------------------------

CHART_1 = (23, 222, 653, 406)
CHART_2 = (666, 222, 1297, 406)


def delta_box(chart):
    l, t, r, b = chart
    return (r - 90, t + 4, r - 4, t + 26)


def delta_text(d, chart, shot):
    return ocr_number(d, delta_box(chart), shot)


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


def charts(d):
    shot = d.screenshot()
    header = line(d, (10, 184, 1000, 210), shot)
    check("Визитов: 3" in header, f"charts header: {header!r}")
    for chart, expected in ((CHART_1, "+1.5"), (CHART_2, "-1.0")):
        text = delta_text(d, chart, shot)
        check(text == expected and in_colour(shot, delta_box(chart), DANGER),
              f"Δ1 of chart at x {chart[0]}: {text!r} (expected {expected}) in {DANGER}")

    # Hover the right end of chart 1: the latest visit.
    plot_right = CHART_1[2] - 16
    d.xdotool("mousemove", plot_right - 2, 300)
    time.sleep(0.6)
    shot = d.screenshot()
    x0, y0 = plot_right - 2 + 10, 300 + 10
    tip = [line(d, (x0, y0 + 2 + 16 * i, min(x0 + 260, 1599), y0 + 20 + 16 * i), shot) for i in range(3)]
    check(any("Дата: 2024-11-15 14:32" in t for t in tip), f"tooltip date: {tip}")
    tip_eng = line(d, (x0, y0 + 18, min(x0 + 260, 1599), y0 + 36), shot, lang="eng")
    check("EDSS:3.5" in tip_eng.replace(" ", ""), f"tooltip EDSS: {tip_eng!r}")
    check(any("Усталость: 7.0" in t for t in tip), f"tooltip fatigue: {tip}")
    d.xdotool("mousemove", 700, 120)
    time.sleep(0.3)

    click_word(d, (1000, 184, WINDOW_RIGHT, 210), "МРТ-биомаркеры", "биомаркеры")
    time.sleep(0.4)
    shot = d.screenshot()
    for chart, expected in ((CHART_1, "-0.2"), (CHART_2, "+6.0")):
        text = delta_text(d, chart, shot)
        check(text == expected and in_colour(shot, delta_box(chart), DANGER),
              f"MRI group Δ1 of chart at x {chart[0]}: {text!r} (expected {expected}) in {DANGER}")
    click_word(d, (1000, 184, WINDOW_RIGHT, 210), "Клинические", "шкалы")

    # A patient with one visit.
    click(d, 640, 196)
    time.sleep(0.5)
    shot = d.screenshot()
    snap(d, "combo")
    entry = next((((l + r) // 2, (t + b) // 2) for text, l, t, r, b in block_words(d, (560, 206, 900, 330), shot, "eng")
                  if "PD-03" in fold(text)), None)
    check(entry is not None, "the combo lists PAT-2024-PD-03")
    if entry is not None:
        click(d, *entry)
        time.sleep(0.4)
        shot = d.screenshot()
        header = line(d, (10, 184, 1000, 210), shot)
        check("Визитов: 1" in header, f"one-visit header: {header!r}")
        block = block_text(d, (23, 214, 1297, 300), shot)
        check("Недостаточно данных для построения кривых прогрессии" in block, f"one-visit title: {block!r}")
        check("У пациента" in block and "-2024-" in block and "зарегистрирован только 1 визит" in block,
              f"one-visit text: {block!r}")


# --- the archive ----------------------------------------------------------------

def archive(d):
    history = d.data_root / "patient_history.json"
    reports = d.data_root / "reports"
    shot = d.screenshot()
    stats = line(d, (10, 112, 700, 136), shot, lang="rus")
    stats_latin = line(d, (10, 112, 700, 136), shot, lang="eng")
    for word in ("Всего обследований: 7", "Альцгеймер", "Паркинсон", "БАС"):
        check(word in stats, f"badge text {word!r} in {stats!r}")
    for code in ("(MS): 3", "(AD): 2", "(PD): 1", "(ALS): 1"):
        check(code.replace(" ", "") in stats_latin.replace(" ", ""), f"badge {code!r} in {stats_latin!r}")

    # Search: two cards of the AD patient, whatever the case and spaces.
    click(d, 1240, 127)
    d.type_text("  pat-2024-ad  ")
    time.sleep(0.4)
    shot = d.screenshot()
    snap(d, "search")
    check(len(load_buttons(shot)) == 2, f"the search leaves two cards ({len(load_buttons(shot))} load buttons)")
    key(d, "BackSpace", 16)
    key(d, "Return")
    click_void(d)
    time.sleep(0.4)

    # Export.
    click_word(d, (700, 66, WINDOW_RIGHT, 98), "Экспорт")
    time.sleep(0.4)
    export = reports / "patient_history_export.json"
    check(export.exists(), "the export file exists")
    if export.exists():
        objects = ordered_objects(export)
        check(len(objects) == 7, f"the export holds 7 objects ({len(objects)})")
        check(all([k for k, _ in o] == KEYS for o in objects), "every object has the 22 keys in declared order")
    status = line(d, STATUS_BAR)
    check("История обследований успешно экспортирована" in status, f"export status: {status!r}")

    # Delete the third card.
    before = json.loads(history.read_text(encoding="utf-8"))
    shot = d.screenshot()
    buttons = load_buttons(shot)
    check(len(buttons) >= 3, f"three cards in view ({len(buttons)})")
    if len(buttons) >= 3:
        top, bottom = buttons[2]
        xs, _ = find_colour(shot, DANGER, (1240, top, 1300, bottom), 30)
        x = int(xs.mean()) if len(xs) else 1268
        click(d, x, (top + bottom) // 2)
        time.sleep(0.4)
        after = json.loads(history.read_text(encoding="utf-8"))
        check(len(after) == 6 and after == before[:2] + before[3:],
              f"'✕' on the third card leaves 6 records, the rest unchanged ({len(after)})")

    # Clear, then restore.
    click_word(d, (700, 66, WINDOW_RIGHT, 98), "Очистить")
    time.sleep(0.4)
    check(history.read_text(encoding="utf-8") == "[]", "clearing writes []")
    shot = d.screenshot()
    snap(d, "cleared")
    words = block_words(d, (200, 220, 1100, 420), shot)
    empty = " ".join(w[0] for w in words)
    check("Нет записей в архиве обследований" in empty, f"the empty-archive card: {empty!r}")
    restore = next((((l + r) // 2, (t + b) // 2) for text, l, t, r, b in words if "Восстановить" in text), None)
    check(restore is not None, "the restore button")
    if restore:
        click(d, *restore)
        time.sleep(0.4)
        check(len(json.loads(history.read_text(encoding="utf-8"))) == 7, "restore gives 7 records")

    # Load the oldest visit of PAT-2024-MS-01 (the last card): scroll to the end.
    stored = history.read_bytes()
    d.xdotool("mousemove", 600, 650)
    for _ in range(15):
        d.xdotool("click", 5)
    time.sleep(0.5)
    shot = d.screenshot()
    buttons = load_buttons(shot)
    check(len(buttons) > 0, "load buttons after scrolling")
    if buttons:
        top, bottom = buttons[-1]
        card = fold(block_text(d, (10, max(140, top - 90), 1300, top), shot))
        check("PAT-2024-M" in card and "2024-03-10 09:40" in card, f"the last card is the oldest MS visit: {card!r}")
        click(d, 1150, (top + bottom) // 2)
        time.sleep(1.0)
        status = line(d, STATUS_BAR)
        check("успешно загружен в рабочую станцию" in status and "PAT-2024-MS-01" in fold(status), f"load status: {status!r}")
        tabs = ocr_words(d, (300, 4, WINDOW_RIGHT, 42))
        check(history.read_bytes() == stored, "the load left the history file unchanged")
        shot = d.screenshot()
        cons = [w for w in tabs if "Консилиум" in w[0]]
        if cons:
            _, l, t, r, b = cons[0]
            xs, _ = find_colour(shot, (26, 109, 135), (l - 10, 34, r + 10, 38), 45)
            check(len(xs) > 0, "the consilium tab is active")


def main():
    with Desktop(PROGRAM) as d:
        try:
            d.start()
            history = d.data_root / "patient_history.json"
            seeded = history.read_bytes() if history.exists() else b""
            open_history(d)
            time.sleep(1.0)
            check(history.read_bytes() == seeded and len(json.loads(seeded)) == 7,
                  "start-up recorded nothing: the seeded seven records")
            charts(d)
            archive(d)
            check(d.close(timeout=3.0) == 0, "closed")
        except HarnessError as e:
            check(False, str(e))
            d.save_screenshot("/tmp/cortexa_history_session_failure.png") if d.proc else None
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
