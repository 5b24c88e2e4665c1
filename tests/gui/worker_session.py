#!/usr/bin/python3
"""Screen session of the worker on the demo archive: the start-up inspection
and 3D reconstruction as the status bar shows them, the cache files they
leave, a second start closed while it reconstructs, and the history file
left as seeded over both starts.

    /usr/bin/python3 tests/gui/worker_session.py <cortexa-gui> <repository> [--quick]

--quick (the sanitizer build, where the study's inspection and
reconstruction take minutes): both starts are closed while the worker is
still on the study, which takes the exit path for a command that outlasts
the window; the history file must stay as seeded.
"""
import hashlib
import json
import pathlib
import re
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "harness"))
from cortexa_harness import Desktop, HarnessError  # noqa: E402

PROGRAM = pathlib.Path(sys.argv[1]).resolve()
REPO = pathlib.Path(sys.argv[2]).resolve()
QUICK = "--quick" in sys.argv[3:]
ARCHIVE = REPO / "data" / "archive"

STATUS_LINE = (0, 860 - 34, 900, 860 - 4)
# The spinner sits at the left of the status line; the text's pixels are
# compared from here on, so the spinner's turning makes no new line.
TEXT_FROM_X = 44

failures = []
STARTED = time.monotonic()


def check(condition, message):
    print(f"{time.monotonic() - STARTED:6.1f}s " + ("ok   " if condition else "FAIL ") + message, flush=True)
    if not condition:
        failures.append(message)


def normalised(text):
    """OCR's look-alikes folded to one form: "30" or "ЗD" for "3D", a Latin "c" for the Cyrillic seconds
    sign, "·" or "*" for the bullet."""
    text = text.replace("«", "").replace("»", "").replace("·", "•").replace("*", "•")
    text = re.sub(r"(?<!\d)[3З][0DОO](?= (модель|волюметрия))", "3D", text)
    return re.sub(r"(\d\d)[cс][)}\]]", r"\1с)", text)


def status_lines_until_idle(d, settle=1.5, timeout=90):
    """The status line's texts in the order they were shown, from now until the whole line (spinner
    included) has held still for `settle` seconds. Screenshots are taken back to back and only read
    afterwards, so that a line shown for a fraction of a second is not missed."""
    left, top, right, bottom = STATUS_LINE
    seen, shots = set(), []
    last_line, last_change = None, time.monotonic()
    deadline = last_change + timeout
    while time.monotonic() < deadline:
        shot = d.screenshot()
        line = shot[top:bottom, left:right]
        key = hashlib.sha1(line[:, TEXT_FROM_X:].tobytes()).hexdigest()
        if key not in seen:
            seen.add(key)
            shots.append(shot)
        whole = hashlib.sha1(line.tobytes()).hexdigest()
        now = time.monotonic()
        if whole != last_line:
            last_line, last_change = whole, now
        elif now - last_change >= settle:
            break
        time.sleep(0.01)
    texts = []
    for shot in shots:
        text = normalised(d.ocr_line(STATUS_LINE, shot, lang="rus+eng"))
        if not texts or texts[-1] != text:
            texts.append(text)
    return texts


def index_of(texts, pattern):
    for i, text in enumerate(texts):
        if re.search(pattern, text):
            return i
    return None


INSPECTED = r"[МмM]РТ исследована\s*•?\s*3D волюметрия рассчитана"
# OCR reads the seconds' unit "с" of "(0.51 с)" as "c", "<" or nothing.
BUILT = r"3D модель мозга готова:\s*(\d+)\s*вершин,\s*(\d+)\s*полигонов,\s*(\d+)\s*очагов\s*\((\d+[.,]\d\d)\s*[сcС<]?\)"


def first_start(d, lesions_drawn):
    d.start(cwd=REPO)
    texts = status_lines_until_idle(d)
    print("status lines:", texts, flush=True)
    inspected, built = index_of(texts, INSPECTED), index_of(texts, BUILT)
    # In an optimised build the model follows the inspection within a fraction of a second, so
    # the inspection's line may be gone before a read; when both are read, in that order.
    check(inspected is not None or built is not None,
          "the status line read \"МРТ исследована • 3D волюметрия рассчитана\" or the model's line after it")
    check(built is not None, "the status line read \"3D модель мозга готова: ...\"")
    check(inspected is None or built is None or inspected < built, "the inspection came before the model")
    if built is not None:
        vertices, faces, lesions, seconds = re.search(BUILT, texts[built]).groups()
        check(int(vertices) > 1000 and int(faces) > 1000, f"the model has {vertices} vertices and {faces} faces")
        check(int(lesions) == lesions_drawn, f"{lesions} lesions found, {lesions_drawn} drawn in the demo study")

    cache = d.cache_home / "cortexa"
    previews = sorted(p.name for p in (cache / "mri_previews").glob("*.png"))
    meshes = sorted(p.name for p in (cache / "brain_3d").glob("*.obj"))
    check(any(p.startswith("preview_") for p in previews), f"inspection previews in the cache: {previews}")
    check(any(p.startswith("render_") for p in previews), "the first slice render in the cache")
    check(len(meshes) == 1, f"one OBJ in the cache: {meshes}")
    if meshes:
        obj = (cache / "brain_3d" / meshes[0]).read_text(errors="replace")
        check(obj.count("\nv ") > 1000 and obj.count("\nf ") > 1000, "the OBJ holds vertices and faces")

    status = d.close(timeout=10.0)
    check(status == 0, f"the first start closed with status {status}")


def history_bytes(d):
    path = d.data_root / "patient_history.json"
    return path.read_bytes() if path.exists() else None


def close_mid_reconstruction(d):
    """A fresh cache: once the inspection's previews exist the worker is on the reconstruction; close then."""
    cache_home = d.root / "xdg-cache-2"
    cache_home.mkdir()
    d.start(cwd=REPO, extra_env={"XDG_CACHE_HOME": str(cache_home)})
    previews = cache_home / "cortexa" / "mri_previews"
    d.wait_until(lambda: any(previews.glob("preview_*.png")), timeout=60, what="inspection previews", interval=0.02)
    obj_before = list((cache_home / "cortexa" / "brain_3d").glob("*.obj"))
    status = d.close(timeout=15.0)
    print(f"closed {'after' if obj_before else 'before'} the OBJ was written, in {d.close_seconds:.2f} s", flush=True)
    check(status == 0, f"closing during the reconstruction exits with status {status}")
    stderr = d.stderr_path.read_text(errors="replace")
    check("terminate" not in stderr and "Sanitizer" not in stderr and "core dumped" not in stderr,
          "no crash report on the way out")


def close_while_busy(d, which):
    d.start(cwd=REPO)
    time.sleep(1.0)
    line = normalised(d.ocr_line(STATUS_LINE, lang="rus+eng"))
    check(re.search(r"Выполняется фоновый анализ|Генерация 3D модели|[МмM]РТ исследована", line) is not None,
          f"the {which} start works on the study: {line!r}")
    status = d.close(timeout=15.0)
    check(status == 0, f"the {which} start, closed while busy, exits with status {status} in {d.close_seconds:.2f} s")
    stderr = d.stderr_path.read_text(errors="replace")
    check("terminate" not in stderr and "Sanitizer" not in stderr and "runtime error" not in stderr,
          "no crash or sanitizer report on the way out")


def quick_main():
    with Desktop(PROGRAM) as d:
        close_while_busy(d, "first")
        seeded = history_bytes(d)
        check(seeded is not None and len(json.loads(seeded)) > 0, "the first start seeded the history file")
        close_while_busy(d, "second")
        check(history_bytes(d) == seeded, "after two starts the history file is byte for byte the seeded one")
    return 1 if failures else 0


def main():
    if QUICK:
        return quick_main()
    drawn = json.loads((ARCHIVE / "demo_lesions.json").read_text(encoding="utf-8"))
    lesions_drawn = len(drawn["studies"]["Patient-1"]["lesions"])
    with Desktop(PROGRAM) as d:
        first_start(d, lesions_drawn)
        seeded = history_bytes(d)
        check(seeded is not None, "the first start seeded the history file")
        records = json.loads(seeded) if seeded else []
        today = time.strftime("%Y-%m-%d", time.gmtime())
        check(records and not any(r["timestamp"].startswith(today) for r in records),
              f"the history holds only the {len(records)} seeded records: start-up records no visit")

        # The second start, on the seeded file, is closed while it reconstructs.
        close_mid_reconstruction(d)
        check(history_bytes(d) == seeded, "after two starts the history file is byte for byte the seeded one")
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
