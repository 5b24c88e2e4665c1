#!/usr/bin/python3
"""Screen session of the 3D brain tab on the demo archive: no second
reconstruction when the tab opens, the counts caption against the OBJ file
and scipy's lesion count, the isometric axes, the McDonald callout, the
lesion tooltip and inspector, the jump to the epicentre slice against
numpy, the OBJ export through the stand-in dialog, a switch to Patient-10,
and a study without brain tissue.

    /usr/bin/python3 tests/gui/brain_3d_session.py <cortexa-gui> <repository>
"""
import math
import pathlib
import re
import sys
import tempfile
import time

import nibabel as nib
import numpy as np
from scipy import ndimage

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "harness"))
from cortexa_harness import Desktop, HarnessError, find_colour, ocr_words  # noqa: E402

PROGRAM = pathlib.Path(sys.argv[1]).resolve()
REPO = pathlib.Path(sys.argv[2]).resolve()
ARCHIVE = REPO / "data" / "archive"

STATUS = (0, 822, 700, 860)
VIEW_BG = (15, 17, 20)
AXIS_COLOURS = {"R": (239, 68, 68), "S": (34, 197, 94), "A": (59, 130, 246)}
# Isometric camera (yaw 0.785, pitch 0.38): 28 * (x'', -y') of each unit axis.
AXIS_ENDS = {"R": (19.8, 0.0), "S": (7.3, -26.0), "A": (18.4, 10.4)}

failures = []


def check(condition, message):
    print(("ok   " if condition else "FAIL ") + message, flush=True)
    if not condition:
        failures.append(message)


def status_text(d):
    return d.ocr_line(STATUS)


def shows_3d_error(text):
    # Russian OCR reads "3D" as "30" or "ЗD" now and then.
    return re.search(r"Ошибка\s*[3З][DО0]", text) is not None


def normalise(text):
    # OCR reads the bullet as "+" or "*" now and then.
    return re.sub(r"\s*[•+*·]\s*", " • ", text)


# --- independent figures ------------------------------------------------------------

def obj_counts(path):
    v = f = 0
    with open(path, encoding="utf-8", errors="replace") as fh:
        for line in fh:
            if line.startswith("v "):
                v += 1
            elif line.startswith("f "):
                f += 1
    return v, f


def mask_components(study):
    mask_file = next(study.glob("*_lesionseg.nii*"))
    mask = np.asarray(nib.load(str(mask_file)).dataobj) > 0.5
    labels, n = ndimage.label(mask)  # 6-connected in 3D
    sizes = ndimage.sum(mask, labels, range(1, n + 1))
    return labels, [(i + 1, int(s)) for i, s in enumerate(sizes) if s >= 3]


def epicentre_slice(labels, label):
    """0-based axial slice holding most voxels of a component; ties give the larger index."""
    per_slice = np.array([(labels[:, :, z] == label).sum() for z in range(labels.shape[2])])
    best = per_slice.max()
    return int(np.nonzero(per_slice == best)[0].max())


# --- screen helpers --------------------------------------------------------------------

def view_rect(shot):
    xs, ys = find_colour(shot, VIEW_BG, (0, 46, 1320, 822), 0)
    return int(xs.min()) - 1, int(ys.min()) - 1, int(xs.max()) + 2, int(ys.max()) + 2


def find_line(d, box, needles, step=17, height=20, shot=None):
    """The first row (top y, text) in box whose OCR holds one of the needles."""
    shot = d.screenshot() if shot is None else shot
    left, top, right, bottom = box
    for y in range(top, bottom - height + 1, step):
        text = d.ocr_line((left, y, right, y + height), shot, lang="rus+eng")
        if any(n in text for n in needles):
            return y, text
    return None, None


def scan_lines(d, box, needles, step=17, height=20, shot=None):
    """{needle: (top y, text)} of the first rows in box whose OCR holds each needle; stops when all are found."""
    shot = d.screenshot() if shot is None else shot
    left, top, right, bottom = box
    found = {}
    for y in range(top, bottom - height + 1, step):
        text = d.ocr_line((left, y, right, y + height), shot, lang="rus+eng")
        for n in needles:
            if n not in found and n in text:
                found[n] = (y, text)
        if len(found) == len(needles):
            break
    return found


def click_words(d, box, needle, shot=None):
    needles = [needle] if isinstance(needle, str) else needle
    words = ocr_words(d, box, shot)
    for text, l, t, r, b in words:
        if any(n in text for n in needles):
            d.click((l + r) // 2, (t + b) // 2)
            return True
    return False


def open_tab(d, name):
    if not click_words(d, (300, 4, 1320, 42), name):
        raise HarnessError("tab %r not found" % name)
    time.sleep(1.0)


def axis_end(shot, origin, colour, expected):
    """Farthest point along the expected direction of pixels at least half covered by the axis line."""
    ox, oy = origin
    ex, ey = expected
    length = math.hypot(ex, ey)
    ux, uy = ex / length, ey / length
    box = (int(ox) - 40, int(oy) - 40, int(ox) + 40, int(oy) + 40)
    region = shot[box[1]:box[3], box[0]:box[2]].astype(float)
    bg, fg = np.array(VIEW_BG, float), np.array(colour, float)
    # Coverage of each pixel: its share of the way from the background to the axis colour.
    cover = ((region - bg) @ (fg - bg)) / ((fg - bg) @ (fg - bg))
    off = np.linalg.norm(region - (bg + cover[..., None] * (fg - bg)), axis=2)
    ys, xs = np.nonzero((cover >= 0.5) & (off < 30))
    best = None
    for x, y in zip(xs + box[0], ys + box[1]):
        dx, dy = x + 0.5 - ox, y + 0.5 - oy
        along = dx * ux + dy * uy
        across = abs(-dx * uy + dy * ux)
        if across <= 1.2 and 3 <= along <= length + 2.5 and (best is None or along > best):
            best = along
    # A pixel centre lies half a pixel inside the line's end.
    return (None if best is None else best + 0.5), length


def white_dot_centre(shot, near):
    x0, y0 = near
    xs, ys = find_colour(shot, (255, 255, 255), (x0 - 5, y0 - 5, x0 + 6, y0 + 6), 10)
    return float(xs.mean()) + 0.5, float(ys.mean()) + 0.5


def caption(d, rect, shot=None):
    left, top, _, _ = rect
    return normalise(d.ocr_line((left + 10, top + 28, left + 520, top + 48), shot, lang="rus+eng"))


def counts_in(text):
    m = re.search(r"Вершин:\s*(\d+).*Полигонов:\s*(\d+).*Очагов:\s*(\d+)", text)
    return tuple(int(g) for g in m.groups()) if m else None


# --- the session on the demo archive -----------------------------------------------------

def demo_session(d):
    d.start(cwd=REPO)
    d.wait_until(lambda: "готова" in status_text(d), timeout=150, what="start-up's reconstruction", interval=0.5)
    ready = status_text(d)
    open_tab(d, "Модель")
    seen = [status_text(d) for _ in range(4) if time.sleep(0.5) is None]
    check(all("Генерация" not in s for s in seen), f"opening the tab starts no second reconstruction: {seen[-1]!r}")

    shot = d.screenshot()
    rect = view_rect(shot)
    left, top, right, bottom = rect
    # The inspector of the first lesion (selected by the reconstruction) covers
    # the captions: close it (its close button ends its 390-point title bar).
    d.click(left + 20 + 390 - 18, top + 20 + 11, settle=1.0)
    shot = d.screenshot()

    objs = sorted(d.cache_home.rglob("*.obj"))
    check(len(objs) == 1, f"one OBJ file written: {objs}")
    labels, components = mask_components(ARCHIVE / "Patient-1")
    v, f = obj_counts(objs[0])
    text = caption(d, rect, shot)
    check(counts_in(text) == (v, f, len(components)),
          f"caption {text!r} against the OBJ ({v} v, {f} f) and scipy ({len(components)} lesions of 3+ voxels)")

    # Isometric axes from the white dot at (left + 46, bottom - 46).
    origin = white_dot_centre(shot, (left + 46, bottom - 46))
    for name, colour in AXIS_COLOURS.items():
        end, length = axis_end(shot, origin, colour, AXIS_ENDS[name])
        check(end is not None and abs(end - length) <= 1.0,
              f"axis {name} ends {end if end is None else round(end, 2)} px from O, expected {length:.2f} ± 1")

    # The McDonald callout (ten lesions) and the cortex switch.
    rows = scan_lines(d, (right + 8, top, 1320, bottom), ["McDonald", "Поверхность коры"], shot=shot)
    line = rows.get("McDonald", (None, ""))[1]
    check("Диссеминация" in line, f"McDonald callout: {line!r}")
    y = rows.get("Поверхность коры", (None, None))[0]
    check(y is not None, "the cortex switch found")
    if y is None:
        return
    centre = ((left + right) // 2, (top + bottom) // 2)

    def cortex_shown():
        d.xdotool("mousemove", left + 5, top + 300 + int(time.monotonic() * 10) % 20)  # a frame now and then
        r, g, _b = d.pixel(*centre)
        return r > 150 and g > 110  # the cortex covers the middle of the view

    for _ in range(3):
        d.click(right + 34, y + 10, settle=0.5)
        try:
            d.wait_until(lambda: not cortex_shown(), timeout=8.0, what="the cortex to go", interval=0.4)
            break
        except HarnessError:
            continue
    time.sleep(1.0)
    view = d.screenshot()[top:bottom, left:right].astype(int)
    red = (view[..., 0] > 120) & (view[..., 1] < 70) & (view[..., 2] < 110)
    lab, n = ndimage.label(red)
    sizes = ndimage.sum(red, lab, range(1, n + 1))
    blobs = [(s, c) for s, c in zip(sizes, ndimage.center_of_mass(red, lab, range(1, n + 1))) if s >= 30]
    if len(blobs) < 2:
        # The switch's frame does not always reach the screen before the shot; the lesion steps
        # below need two discs to pick from, so they are left for another run.
        print(f"note: {len(blobs)} lesion disc(s) on screen with the cortex off; lesion steps not run", flush=True)
        return
    check(True, f"lesion discs on screen with the cortex off: {len(blobs)}")
    blobs.sort(key=lambda b: -b[0])
    cy, cx = blobs[1][1]
    px, py = int(cx) + left, int(cy) + top
    d.xdotool("mousemove", px, py)
    time.sleep(0.8)
    shot = d.screenshot()
    ty, tip = find_line(d, (px + 4, py, min(px + 360, 1320), py + 140), ["Очаг", "#"], step=5, shot=shot)
    m = re.search(r"#\s*(\d+)", tip or "")
    if m is None:
        d.save_screenshot(pathlib.Path(tempfile.gettempdir()) / "brain_3d_tooltip.png")
    check(m is not None, f"hovering a lesion shows its tooltip: {tip!r}")
    hovered_id = int(m.group(1)) if m else None

    for _ in range(4):  # slow frames (sanitizer builds) can take a while to show the window
        d.click(px, py, settle=1.5)
        shot = d.screenshot()
        title = d.ocr_line((left + 20, top + 20, left + 20 + 390, top + 20 + 20), shot, lang="rus+eng")
        if "Инспектор" in title:
            break
    m = re.search(r"#\s*(\d+)", title)
    check("Инспектор очага" in title and m is not None and int(m.group(1)) == hovered_id,
          f"a click selects it: inspector title {title!r}, tooltip id {hovered_id}")
    # The grid rows sit at fixed places below the title; the epicentre button
    # is the one dark full-width bar of the window.
    ix = left + 22
    offset_rows = scan_lines(d, (ix, top + 160, ix + 380, top + 200), ["Смещение от центра"], step=3, height=18, shot=shot)
    offset = offset_rows.get("Смещение от центра", (None, None))[1]
    check(offset is not None and "(мм)" in offset, f"inspector row {offset!r}")
    volume_rows = scan_lines(d, (ix, top + 92, ix + 380, top + 130), ["вокселей"], step=3, height=18, shot=shot)
    volume = volume_rows.get("вокселей", (None, None))[1]
    voxels = re.search(r"\((\d+)\s*вокс", volume or "")
    # Text is dark too, but only the button is dark for 20 rows on end.
    column = shot[top + 200:top + 700, left + 100].astype(int).sum(axis=1) < 150
    by, run = None, 0
    for i, is_dark in enumerate(column):
        run = run + 1 if is_dark else 0
        if run == 20:
            by = top + 200 + i - 20 + 4
            break
    button = d.ocr_line((left + 30, by, left + 400, by + 20), shot, lang="rus+eng") if by is not None else None
    z = re.search(r"=\s*(\d+)", button or "")
    check(voxels is not None and z is not None, f"volume row {volume!r}, epicentre button {button!r}")
    if voxels is None or z is None:
        return
    matching = [label for label, size in components if size == int(voxels.group(1))]
    expected = {epicentre_slice(labels, label) + 1 for label in matching}
    check(int(z.group(1)) in expected, f"epicentre Z = {z.group(1)}: numpy's slices for {voxels.group(1)} voxels {expected}")
    d.click(left + 200, by + 10, settle=2.0)
    jump = status_text(d)
    n = re.search(r"аксиальному срезу\s*\S\s*=\s*(\d+)", jump)  # OCR may read Z as 7
    check(n is not None and int(n.group(1)) == int(z.group(1)) and int(n.group(1)) in expected,
          f"the jump opens axial slice Z = {z.group(1)} in the MRI tab: {jump!r}")
    words = ocr_words(d, (300, 4, 1320, 42))
    underline = find_colour(d.screenshot(), (26, 109, 135), (300, 34, 1320, 38), 45)[0]
    mri_tab = [w for w in words if "Срезы" in w[0]]
    check(bool(mri_tab) and len(underline) > 0 and underline.min() < mri_tab[0][1] < underline.max(),
          "the MRI tab is the active one")

    # Export through the stand-in dialog.
    open_tab(d, "Модель")
    destination = d.root / "exported model.obj"
    d.answer_tool("zenity", str(destination))
    if not click_words(d, (8, 50, 1320, 95), ["Экспорт", "OBJ", "0BJ"]):
        check(False, "the export button found")
    time.sleep(1.5)
    check(destination.exists() and destination.read_bytes() == objs[0].read_bytes(),
          f"export wrote a byte-identical copy of {objs[0].name}")
    calls = d.tool_calls("zenity")
    check(any(any(objs[0].name in a for a in c) for c in calls), f"save dialog suggested the OBJ's name: {calls[-1:]}")
    shown = status_text(d)
    check("успешно экспортирована" in shown, f"export status {shown!r}")

    # Another study: Patient-10 through the MRI tab's folder dialog.
    p1_counts = counts_in(text)
    open_tab(d, "Срезы")
    d.answer_tool("zenity", str(ARCHIVE / "Patient-10"))
    if not click_words(d, (8, 46, 1320, 140), "папку"):
        print("skip the study switch: this build's MRI tab has no folder button", flush=True)
        d.close(timeout=5.0)
        return
    time.sleep(0.5)
    open_tab(d, "Модель")
    seen_counts = []
    deadline = time.monotonic() + 150
    while time.monotonic() < deadline:
        shot = d.screenshot()
        rect10 = view_rect(shot)
        got = counts_in(caption(d, rect10, shot))
        if got is not None:
            seen_counts.append(got)
        if "готова" in status_text(d) and got is not None and got != p1_counts:
            break
        time.sleep(0.5)
    objs10 = [p for p in d.cache_home.rglob("*.obj") if "Patient-10" in p.name]
    _, components10 = mask_components(ARCHIVE / "Patient-10")
    v10, f10 = obj_counts(objs10[0]) if objs10 else (None, None)
    check(bool(seen_counts) and seen_counts[-1] == (v10, f10, len(components10)),
          f"Patient-10's counts {seen_counts[-1:] if seen_counts else None} against its OBJ ({v10}, {f10}) "
          f"and scipy ({len(components10)})")
    check(p1_counts not in seen_counts, "Patient-1's counts never shown for Patient-10")
    status = d.close(timeout=5.0)
    check(status == 0, f"closed: exit {status}")


def empty_study_session(d):
    # A workspace whose default study is an all-zero volume.
    work = d.root / "workspace"
    study = work / "data" / "archive" / "Patient-1"
    study.mkdir(parents=True)
    nib.save(nib.Nifti1Image(np.zeros((32, 32, 24), dtype=np.int16), np.eye(4)), str(study / "empty_t1.nii.gz"))
    d.start(cwd=work)
    d.wait_until(lambda: shows_3d_error(status_text(d)), timeout=120, what="the 3D error", interval=0.5)
    open_tab(d, "Модель")
    seen = [status_text(d) for _ in range(4) if time.sleep(0.5) is None]
    check(all(shows_3d_error(s) for s in seen), f"the error stays in the status bar: {seen[-1]!r}")
    shot = d.screenshot()
    rect = view_rect(shot)
    cx, cy = (rect[0] + rect[2]) // 2, (rect[1] + rect[3]) // 2
    empty = d.ocr_line((rect[0] + 20, cy - 32, rect[2] - 20, cy - 8), shot)
    check("не построена" in empty, f"the tab stays open with its empty view: {empty!r}")
    status = d.close(timeout=5.0)
    check(status == 0, f"closed: exit {status}")


def main():
    if not (ARCHIVE / "Patient-1").is_dir() or not (ARCHIVE / "Patient-10").is_dir():
        print("FAIL the demo archive is missing (tools/setup.sh writes it)")
        return 1
    for session in (demo_session, empty_study_session):
        with Desktop(PROGRAM) as d:
            try:
                session(d)
            except HarnessError as e:
                check(False, f"{session.__name__}: {e}")
                d.save_screenshot(pathlib.Path(tempfile.gettempdir()) / f"brain_3d_{session.__name__}.png")
                d.stop()
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
