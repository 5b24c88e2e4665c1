#!/usr/bin/python3
"""Screen session of the consilium tab on the demo study with the bundled
models: the multiple-sclerosis preset against `cortexa-cli predict` on the
same sixteen values, the Parkinson preset's imaging page, the MRI-only mode,
the coverage slider, the knowledge search, a typed identifier recorded once,
and the PDF and FHIR exports checked with qpdf, pdftotext and the FHIR R4
schema.

    /usr/bin/python3 tests/gui/consilium_session.py <cortexa-gui> <repository>
"""
import json
import os
import pathlib
import re
import subprocess
import sys
import time

from PIL import Image

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "harness"))
from cortexa_harness import Desktop, HarnessError  # noqa: E402

# One thread per OCR run: tesseract's OpenMP threads only contend.
os.environ["OMP_THREAD_LIMIT"] = "1"

PROGRAM = pathlib.Path(sys.argv[1]).resolve()
REPO = pathlib.Path(sys.argv[2]).resolve()
CLI = PROGRAM.parent / "cortexa-cli"

STATUS_LINE = (0, 860 - 34, 900, 860 - 4)
PAGE = (0, 44, 1320, 820)          # the central panel
LEFT = (0, 44, 660, 820)           # patient form column (and the cards above it)
RIGHT = (655, 44, 1310, 820)       # conclusion column

# The controls above the columns sit where the page's top puts them (the
# selected ones, white on black, are not read by OCR).
MODE_Y, MODE_X = 199, {"multimodal": 245, "mri_only": 505, "tests_only": 788}
PRESET_Y, PRESET_X = 272, {"ms": 478, "parkinson": 614}
PAGE_Y, PAGE_X = 327, {"history": 427, "imaging": 568}
ID_FIELD = (553, 401)

failures = []


def check(condition, message):
    print(("ok   " if condition else "FAIL ") + message, flush=True)
    if not condition:
        failures.append(message)


def lines_in(d, box, shot=None, lang="rus+eng"):
    """The text lines inside box with their screen rectangles, [(text, left, top, right, bottom)], from
    one tesseract block read of the crop scaled x3; used to find where a control is."""
    shot = d.screenshot() if shot is None else shot
    left, top, right, bottom = box
    crop = Image.fromarray(shot[top:bottom, left:right])
    crop = crop.resize((crop.width * 3, crop.height * 3), Image.LANCZOS)
    path = d.root / "ocr_block.png"
    crop.save(path)
    out = subprocess.run(["tesseract", str(path), "stdout", "-l", lang, "--psm", "11", "tsv"],
                         capture_output=True, text=True, check=True).stdout
    words = []
    for row in out.splitlines()[1:]:
        cols = row.split("\t")
        if len(cols) == 12 and cols[11].strip():
            x, y, w, h = (int(c) for c in cols[6:10])
            words.append((cols[11].strip(), left + x // 3, top + y // 3, left + (x + w) // 3, top + (y + h) // 3))
    # Words whose vertical centres are within 6 pixels form one line.
    words.sort(key=lambda w: ((w[2] + w[4]) / 2, w[1]))
    lines = []
    for word in words:
        centre = (word[2] + word[4]) / 2
        if lines and abs(lines[-1]["centre"] - centre) <= 6:
            line = lines[-1]
            line["words"].append(word)
        else:
            lines.append({"centre": centre, "words": [word]})
    result = []
    for line in lines:
        ws = sorted(line["words"], key=lambda w: w[1])
        result.append((" ".join(w[0] for w in ws), min(w[1] for w in ws), min(w[2] for w in ws),
                       max(w[3] for w in ws), max(w[4] for w in ws)))
    return result


def find_word(d, pattern, box, shot=None):
    """(x, y) centre of the first word matching pattern inside box, else None."""
    shot = d.screenshot() if shot is None else shot
    left, top, right, bottom = box
    crop = Image.fromarray(shot[top:bottom, left:right])
    crop = crop.resize((crop.width * 3, crop.height * 3), Image.LANCZOS)
    path = d.root / "ocr_find.png"
    crop.save(path)
    out = subprocess.run(["tesseract", str(path), "stdout", "-l", "rus+eng", "--psm", "11", "tsv"],
                         capture_output=True, text=True, check=True).stdout
    for row in out.splitlines()[1:]:
        cols = row.split("\t")
        if len(cols) == 12 and re.search(pattern, cols[11].strip()):
            x, y, w, h = (int(c) for c in cols[6:10])
            return left + (x + w // 2) // 3, top + (y + h // 2) // 3
    return None


def line_text(d, line, pad=3, lang="rus+eng"):
    """One line re-read alone as a one-line crop (psm 7)."""
    _, left, top, right, bottom = line
    return d.ocr_line((max(0, left - 40), top - pad, min(1320, right + 40), bottom + pad), lang=lang)


def scroll(d, steps, x=900, y=500):
    d.xdotool("mousemove", x, y)
    button = 5 if steps > 0 else 4
    for _ in range(abs(steps)):
        d.xdotool("click", button)
        time.sleep(0.05)
    time.sleep(0.6)


def scroll_top(d):
    scroll(d, -40)


def locate(d, pattern, box, max_steps=14, step=3):
    """Scrolls down from the top until a word matching pattern is on screen; its centre."""
    scroll_top(d)
    for _ in range(max_steps):
        hit = find_word(d, pattern, box)
        if hit is not None:
            return hit
        scroll(d, step)
    raise HarnessError("not found on the page: " + pattern)


def status(d):
    return d.ocr_line(STATUS_LINE, lang="rus+eng")


def wait_status(d, pattern, timeout=30):
    deadline = time.monotonic() + timeout
    text = ""
    while time.monotonic() < deadline:
        text = status(d)
        if re.search(pattern, text):
            return text
        time.sleep(0.3)
    raise HarnessError(f"status never read {pattern!r}; last: {text!r}")


def column_text(d, box=RIGHT, pages=8, step=3):
    """The column's lines from the top of the page down, each page of the scroll read once."""
    scroll_top(d)
    seen = []
    for _ in range(pages):
        for line in lines_in(d, box):
            seen.append(line[0])
        scroll(d, step)
    return seen


def history_records(d):
    path = d.data_root / "patient_history.json"
    return json.loads(path.read_text(encoding="utf-8")) if path.exists() else []


def cli_predict(values):
    keys = ["age", "gender", "mmse", "moca", "updrs_motor", "edss_score", "alsfrs_r", "fatigue_score",
            "symptom_duration_months", "n_wbv", "hippocampus_vol", "ventricles_vol", "t2_lesions_count",
            "swi_swallow_tail_loss", "motor_cortex_atrophy", "oligoclonal_bands"]
    data = dict(zip(keys, values))
    data["hippocampus_vol"] *= 1000
    data["ventricles_vol"] *= 1000
    out = subprocess.run([str(CLI), "predict", "--data", json.dumps(data)], capture_output=True, text=True,
                         check=True).stdout
    return json.loads(out)


LOOKALIKES = str.maketrans("АВСЕНКМОРТХаеорсх!", "ABCEHKMOPTXaeopcxI")


def fold(text):
    """OCR look-alikes folded: Cyrillic letters that look Latin read as Latin, underscores and blanks
    dropped, commas as points."""
    return text.translate(LOOKALIKES).replace("_", "").replace(" ", "").replace(",", ".")


def top_click(d, x, y):
    scroll_top(d)
    d.click(x, y, settle=1.0)


def recompute(d):
    """"Пересчитать" starts the action bar, left of "Срезы МРТ"."""
    x, y = locate(d, r"^(Срезы|Экспорт|историю)$", RIGHT, max_steps=20)
    d.click(RIGHT[0] + 45, y, settle=1.0)


def ms_preset_against_cli(d):
    top_click(d, PRESET_X["ms"], PRESET_Y)
    d.click(*locate(d, r"Split", RIGHT), settle=1.0)
    recompute(d)
    expected = cli_predict([34, 0, 29, 27, 0, 3.5, 48, 7, 18, 0.81, 4.0, 24, 14, 0, 0, 1])
    text = column_text(d, pages=5)
    joined = "\n".join(text)
    print("right column:", text, flush=True)

    check(fold(expected["diagnosis"]) in fold(joined), f"the diagnosis reads {expected['diagnosis']}")
    confidence = f"{expected['confidence_pct']:.1f}%"
    check(any("Достоверность" in t and confidence in fold(t) for t in text), f"\"Достоверность {confidence}\"")
    # The class rows: the key at the left, the percentage at the column's right end, each read alone.
    locate(d, r"^Вероятности", RIGHT, max_steps=20)
    scroll(d, 2)
    rows = {}
    for line in lines_in(d, RIGHT):
        key = next((k for k in expected["probabilities"] if fold(line[0]).startswith(fold(k))), None)
        if key and key not in rows:
            rows[key] = d.ocr_line((1250, line[2] - 6, 1306, line[4] + 6), lang="rus+eng")
    for key, p in expected["probabilities"].items():
        pct = f"{p * 100:.1f}%"
        # OCR drops the point of the small "0.0%"; the digits must match.
        digits = re.sub(r"\D", "", rows.get(key, ""))
        check(digits == re.sub(r"\D", "", pct), f"{key} reads {pct}: {rows.get(key)!r}")
    sub = expected["ms_subclass_info"]
    # The live set of a result with a subclass profile is the uncalibrated
    # split-conformal set over the subclasses: at alpha 0.05 the threshold is
    # 0.0183, so the set holds the subclasses whose 1 - p is within it.
    expected_set = sorted(k for k, p in sub["probabilities"].items() if 1.0 - p <= 0.0183) or [sub["primary_subclass"]]
    set_lines = [t for t in text if "Множество" in t]
    check(set_lines and all(k in set_lines[0] for k in expected_set), f"set badges {expected_set} in {set_lines}")
    phenotype = f"Фенотип: {sub['primary_subclass']}"
    check(any(phenotype in t and f"{sub['confidence_pct']:.1f}%" in fold(t) for t in text),
          f"\"{phenotype}\" with {sub['confidence_pct']:.1f}%")
    verdicts = expected["cohort_verifications"]
    if verdicts:
        for v in verdicts:
            check(any(v["cohort_name"] in t for t in text), f"cohort {v['cohort_name']} shown")
    else:
        check(not any("Вторичная верификация" in t for t in text), "no cohort card, as the CLI gives none")
    return expected


def parkinson_preset(d):
    top_click(d, PRESET_X["parkinson"], PRESET_Y)
    # A click lost on a loaded machine is repeated until the page shows.
    for _ in range(3):
        d.click(PAGE_X["imaging"], PAGE_Y, settle=1.0)
        if find_word(d, r"волюметрия", LEFT) is not None:
            break
    time.sleep(0.5)
    lines = lines_in(d, LEFT)
    def value_of(label):
        for line in lines:
            if label in line[0]:
                return line_text(d, line)
        return ""
    ventricles = value_of("желудочковой")
    hippocampus = value_of("гиппокампа")
    lesions = value_of("T2/FLAIR")
    print("imaging page:", ventricles, "|", hippocampus, "|", lesions, flush=True)
    check(re.search(r"28[.,]0", ventricles) is not None, f"ventricles 28: {ventricles!r}")
    check(re.search(r"3[.,]9", hippocampus) is not None, f"hippocampus 3.9: {hippocampus!r}")
    check(re.search(r"\b1 шт", lesions) is not None, f"T2 lesions 1: {lesions!r}")
    swi = next((l for l in lines if "ласточкина" in l[0] or "нигросома" in l[0]), None)
    motor = next((l for l in lines if "моторной" in l[0]), None)
    check(swi is not None and motor is not None, "the marker checkboxes are on the page")
    if swi and motor:
        shot = d.screenshot().astype(int)
        def box_of(line):
            cy = (line[2] + line[4]) // 2
            return shot[cy - 8:cy + 8, line[1] - 30:line[1] - 6]
        # A ticked box holds the check mark; the motor cortex box is clear.
        check(abs(box_of(swi) - box_of(motor)).sum() > 2000, "SWI is ticked, motor cortex is not")
    top_click(d, PAGE_X["history"], PAGE_Y)


def mri_only_mode(d):
    top_click(d, MODE_X["mri_only"], MODE_Y)
    time.sleep(0.5)
    left = " ".join(l[0] for l in lines_in(d, LEFT))
    check("исключены" in left and "вердикта" in left, "the history page shows the MRI-only callout")
    text = column_text(d, pages=3)
    scales = [t for t in text if "Клинические шкалы" in t]
    check(any("Исключены" in t for t in scales), f"the scales row reads excluded: {scales}")
    top_click(d, MODE_X["multimodal"], MODE_Y)


def coverage_slider(d):
    where = locate(d, r"Покрытие:", RIGHT)
    before_status = status(d)
    coverage = d.ocr_line((where[0] - 60, where[1] - 9, where[0] + 70, where[1] + 9), lang="rus+eng")
    check("95%" in coverage, f"coverage before: {coverage!r}")
    slider = find_word(d, r"^α|^a$|^=$", (655, where[1] + 5, 1310, where[1] + 40))
    slider_y = where[1] + 20 if slider is None else slider[1]
    # Ctrl+click turns the slider into a text field.
    d.xdotool("mousemove", 900, slider_y)
    d.xdotool("keydown", "ctrl", "click", "1", "keyup", "ctrl")
    time.sleep(0.3)
    d.xdotool("key", "ctrl+a")
    d.type_text("0.10")
    d.xdotool("key", "Return")
    time.sleep(0.8)
    after = d.ocr_line((where[0] - 60, where[1] - 9, where[0] + 70, where[1] + 9), lang="rus+eng")
    check("90%" in after, f"coverage after alpha 0.10: {after!r}")
    check(status(d) == before_status, "the status bar is unchanged (no new prediction)")


def knowledge_search(d):
    d.click(*locate(d, r"протоколам", RIGHT, max_steps=20))
    d.type_text("McDonald")
    d.xdotool("key", "Return")
    scroll(d, 40)  # the knowledge card ends the page
    # Three passages, each a heading with its BM25 score at the card's right end.
    headings = [line[0] for line in lines_in(d, RIGHT) if "McDonald" in line[0] and "Критерии" in line[0]]
    scores = re.findall(r"BM25\d", fold(" ".join(line[0] for line in lines_in(d, (1150, 44, 1310, 820)))))
    check(len(headings) == 3 and scores, f"three McDonald passages {headings} with BM25 scores {scores}")
    reset = find_word(d, r"^Сброс", RIGHT)
    check(reset is not None, "\"Сброс\" is offered")
    if reset:
        d.click(*reset)
        time.sleep(0.5)
        check(find_word(d, r"протоколам", RIGHT) is not None and find_word(d, r"^Сброс", RIGHT) is None,
              "the field is empty again: its hint shows and \"Сброс\" is gone")


def typed_identifier(d):
    before = history_records(d)
    top_click(d, *ID_FIELD)
    d.xdotool("key", "End")
    # One key per frame at least: ImGui sees a press and release within one frame as none.
    d.xdotool("key", "--repeat", "30", "--delay", "80", "BackSpace")
    d.type_text("NEWPAT-7")
    d.xdotool("key", "Return")
    time.sleep(1.0)
    after = history_records(d)
    ids = [r["patient_id"] for r in after]
    print("identifiers:", ids, flush=True)
    check(len(after) == len(before) + 1, f"one record more: {len(before)} -> {len(after)}")
    check(ids.count("NEWPAT-7") == 1 and not any(i in ("N", "NE", "NEW", "NEWP", "NEWPAT") for i in ids),
          "exactly one record of NEWPAT-7 and none of its prefixes")


def action_bar_button(d, pattern):
    """A button of the action bar, on the row of "Срезы МРТ"."""
    x, y = locate(d, r"^(Срезы|Экспорт|историю)$", RIGHT, max_steps=20)
    hit = find_word(d, pattern, (RIGHT[0], y - 12, 1310, y + 12))
    if hit is None:
        raise HarnessError("no " + pattern + " on the action bar")
    return hit


def exports(d, expected):
    hit = action_bar_button(d, r"^PDF$")
    d.click(*hit)
    text = wait_status(d, r"сгенерирован")
    pdf = d.data_root / "reports" / "clinical_protocol.pdf"
    check(pdf.exists(), f"the report is written: {text!r}")
    if pdf.exists():
        qpdf = subprocess.run(["qpdf", "--check", str(pdf)], capture_output=True, text=True)
        check(qpdf.returncode == 0, "qpdf --check passes")
        words = subprocess.run(["pdftotext", str(pdf), "-"], capture_output=True, text=True).stdout
        check(expected["diagnosis"] in words, f"pdftotext finds {expected['diagnosis']}")
    open_pdf = find_word(d, r"Открыть", (900, 826, 1320, 856))
    check(open_pdf is not None, "\"Открыть PDF\" is in the status bar")
    if open_pdf:
        d.click(*open_pdf)
        time.sleep(0.8)
        calls = d.tool_calls("xdg-open")
        check(any(str(pdf.resolve()) in c for c in calls), f"xdg-open got the report's absolute path: {calls}")

    d.click(*action_bar_button(d, r"^FHIR$"))
    text = wait_status(d, r"сохран")
    fhir = d.data_root / "reports" / "diagnostic_report.fhir.json"
    check("сохранён" in text and fhir.exists(), f"the FHIR report is written: {text!r}")
    if fhir.exists():
        schema = REPO / ".deps" / "fhir" / "fhir.schema.json"
        validator = REPO / "tests" / "data" / "fhir" / "validate_fhir.py"
        run = subprocess.run(["/usr/bin/python3", str(validator), str(schema), str(fhir)], capture_output=True,
                             text=True)
        check(run.returncode == 0, "the FHIR document passes the R4 schema " + run.stdout[-500:] + run.stderr[-500:])


def main():
    started = time.monotonic()
    with Desktop(PROGRAM) as d:
        d.start(cwd=REPO)
        wait_status(d, r"3D модель мозга готова", timeout=90)
        expected = ms_preset_against_cli(d)
        parkinson_preset(d)
        mri_only_mode(d)
        coverage_slider(d)
        knowledge_search(d)
        typed_identifier(d)
        # Back to the multiple-sclerosis result for the reports.
        top_click(d, PRESET_X["ms"], PRESET_Y)
        exports(d, expected)
        d.close(timeout=10.0)
    print(f"session took {time.monotonic() - started:.1f} s", flush=True)
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        return 1
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except HarnessError as e:
        print("FAIL", e, flush=True)
        sys.exit(1)
