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
import sys
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "harness"))
from cortexa_harness import Desktop, HarnessError, find_colour, ocr_words  # noqa: E402
from tab_session_tools import (Log, block_text, block_words, click, fold, in_colour, key, line,  # noqa: E402
                               ocr_number, open_tab, tab_active)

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

log = Log()
check = log.check
# CORTEXA_SESSION_SHOTS=<folder> keeps a screenshot of each step there.
SHOTS = os.environ.get("CORTEXA_SESSION_SHOTS")


def snap(d, name):
    if SHOTS:
        pathlib.Path(SHOTS).mkdir(parents=True, exist_ok=True)
        d.save_screenshot(pathlib.Path(SHOTS) / (name + ".png"))


def click_void(d):
    """A click on the panel between the cards: the search field lets go of the keyboard there (a button
    drawn before the active field would not take the click that deactivates it)."""
    click(d, 700, 141)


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


# --- the charts ---------------------------------------------------------------

CHART_1 = (23, 222, 653, 406)
CHART_2 = (666, 222, 1297, 406)


def delta_box(chart):
    l, t, r, b = chart
    return (r - 90, t + 4, r - 4, t + 26)


def delta_text(d, chart, shot):
    return ocr_number(d, delta_box(chart), shot)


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
    # Without the first word: a busy spinner before the text can merge with it in OCR.
    check("обследований успешно экспортирована" in status, f"export status: {status!r}")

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
        check(history.read_bytes() == stored, "the load left the history file unchanged")
        check(tab_active(d, "Консилиум"), "the consilium tab is active")


def main():
    with Desktop(PROGRAM) as d:
        try:
            d.start()
            history = d.data_root / "patient_history.json"
            seeded = history.read_bytes() if history.exists() else b""
            open_tab(d, "История")
            time.sleep(1.0)
            check(history.read_bytes() == seeded and len(json.loads(seeded)) == 7,
                  "start-up recorded nothing: the seeded seven records")
            charts(d)
            archive(d)
            check(d.close(timeout=3.0) == 0, "closed")
        except HarnessError as e:
            check(False, str(e))
            if SHOTS and d.proc:
                snap(d, "failure")
    return log.finish()


if __name__ == "__main__":
    sys.exit(main())
