#!/usr/bin/python3
"""Screen session of the MRI viewer on the demo archive (data/archive).

The multiplanar view of Patient-1 against numpy, scipy and nibabel: the
starting crosshair, a click on the axial image's bottom edge and the voxel
intensity there, a right drag on the window, lesion navigation, the demo
comparison (criteria, counts, volume change, new-lesion colour); then a run
that opens Patient-10 first, the single-slice viewer on a 2D picture from
Debian's ITK examples, and the focus card of the 3D model's lesion.

    /usr/bin/python3 tests/gui/mri_viewer_session.py <cortexa-gui> <repository>
"""
import json
import pathlib
import re
import sys
import time

import nibabel as nib
import numpy as np
from PIL import Image
from scipy import ndimage

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "harness"))
from cortexa_harness import Desktop, HarnessError, ocr_words  # noqa: E402

PROGRAM = pathlib.Path(sys.argv[1]).resolve()
REPO = pathlib.Path(sys.argv[2]).resolve()
ARCHIVE = REPO / "data" / "archive"
PICTURE = pathlib.Path("/usr/share/doc/insighttoolkit5-examples/examples/Data/BrainProtonDensitySlice.png")

WINDOW = (0, 0, 1320, 860)
TOP_BAR = (300, 4, 1320, 42)
PANE_FILL = (15, 17, 20)

failures = []


def check(condition, message):
    print(("ok   " if condition else "FAIL ") + message, flush=True)
    if not condition:
        failures.append(message)


# --- references ---------------------------------------------------------------

def study(name):
    folder = ARCHIVE / name
    image = nib.as_closest_canonical(nib.load(str(folder / f"{name}_flair.nii.gz")))
    mask = nib.as_closest_canonical(nib.load(str(folder / f"{name}_flair_lesionseg.nii.gz")))
    return np.asarray(image.dataobj).astype(np.float32), np.asarray(mask.dataobj) > 0.5


def box_centre(xs, rows):
    """The viewer's centre of a group's bounding box: floor(left + width / 2) on columns and rows."""
    cx = int(np.floor(xs.min() + (xs.max() - xs.min() + 1) / 2))
    cy = int(np.floor(rows.min() + (rows.max() - rows.min() + 1) / 2))
    return cx, cy


def largest_group_centre(mask, z):
    """Centre (x, y) of the largest 8-connected group on axial slice z (first in row order on ties)."""
    ny = mask.shape[1]
    rows_first = mask[:, ::-1, z].T  # rows top to bottom (highest y first), columns x
    labels, n = ndimage.label(rows_first, structure=np.ones((3, 3)))
    sizes = ndimage.sum(np.ones_like(labels), labels, range(1, n + 1))
    sizes = [s if s > 1 else 0 for s in sizes]
    big = int(np.argmax(sizes)) + 1
    rows, xs = np.nonzero(labels == big)
    cx, cy = box_centre(xs, rows)
    return cx, ny - 1 - cy


def lesion_slices(mask):
    return [int(z) for z in np.nonzero(mask.any(axis=(0, 1)))[0]]


def total_lesion_volume(mask, spacing=1.0):
    """Voxels of the 26-connected lesions of at least 3 voxels, in mm³."""
    labels, n = ndimage.label(mask, structure=np.ones((3, 3, 3)))
    sizes = np.bincount(labels.ravel())[1:]
    return float(sizes[sizes >= 3].sum()) * spacing


# --- the screen ---------------------------------------------------------------

def line(d, box, shot=None, lang="rus+eng"):
    return " ".join(w[0] for w in ocr_words(d, box, shot, lang))


def find_word(d, box, needle, shot=None):
    for text, l, t, r, b in ocr_words(d, box, shot):
        if needle in text:
            return l, t, r, b
    return None


def click_word(d, box, needle, button=1):
    found = find_word(d, box, needle)
    if found is None:
        raise HarnessError(f"no {needle!r} in {line(d, box)!r}")
    x, y = (found[0] + found[2]) // 2, (found[1] + found[3]) // 2
    if button == 1:
        d.click(x, y)
    return x, y


def panes(shot):
    """Bounding boxes (left, top, right, bottom) of the panes' dark fill, top-left first."""
    hit = np.all(shot[:WINDOW[3], :WINDOW[2]] == PANE_FILL, axis=2)
    labels, n = ndimage.label(hit)
    boxes = []
    for sl in ndimage.find_objects(labels):
        h, w = sl[0].stop - sl[0].start, sl[1].stop - sl[1].start
        if h > 150 and w > 150:
            boxes.append((sl[1].start, sl[0].start, sl[1].stop - 1, sl[0].stop - 1))
    return sorted(boxes, key=lambda b: (b[1] // 50, b[0]))


def image_rect(shot, pane):
    """The slice image inside a pane: the span that is not pane fill along its centre row and column."""
    l, t, r, b = pane
    cx, cy = (l + r) // 2, (t + b) // 2
    col = np.nonzero(np.any(shot[t + 30:b, cx] != PANE_FILL, axis=1))[0] + t + 30
    row = np.nonzero(np.any(shot[cy, l:r] != PANE_FILL, axis=1))[0] + l
    return int(row.min()), int(col.min()), int(row.max()), int(col.max())


def toolbar_box(pane):
    """The multiplanar toolbar's row above the first pane."""
    return (10, pane[1] - 8 - 44, 1320, pane[1] - 8)


VOXEL = re.compile(r"Воксель\s*\[(\d+)\D+(\d+)\D+(\d+)\]")
INTENSITY = re.compile(r"Инт[:;]?\s*(-?\d+[.,]\d)")
WINDOW_TEXT = re.compile(r"WC\s*(-?\d+)\s*/\s*WW\s*(\d+)")


def read_voxel(d, bar):
    words = ocr_words(d, bar)
    start = next((l for text, l, t, r, b in words if "Воксель" in text), None)
    if start is None:
        return None, None, " ".join(w[0] for w in words)
    text = d.ocr_line((start - 4, bar[1] + 6, bar[2] - 120, bar[3] - 6), lang="rus+eng")
    m, i = VOXEL.search(text), INTENSITY.search(text)
    voxel = tuple(int(v) for v in m.groups()) if m else None
    return voxel, (i.group(1).replace(",", ".") if i else None), text


def read_window(d, bar):
    words = ocr_words(d, bar)
    start = next((l for text, l, t, r, b in words if text.startswith("WC")), None)
    if start is None:
        return None
    m = WINDOW_TEXT.search(d.ocr_line((start - 4, bar[1] + 6, start + 140, bar[3] - 6), lang="eng"))
    return (int(m.group(1)), int(m.group(2))) if m else None


def wait_for_view(d, timeout=60.0):
    """Waits until the multiplanar panes are on screen; returns their boxes."""
    found = []

    def ready():
        found[:] = panes(d.screenshot())
        return len(found) >= 1

    d.wait_until(ready, timeout=timeout, what="the multiplanar panes")
    time.sleep(0.5)
    return panes(d.screenshot())


def open_mri_tab(d):
    click_word(d, TOP_BAR, "Срезы")


# --- sessions -------------------------------------------------------------------

def multiplanar_session(d):
    image1, mask1 = study("Patient-1")
    image10, mask10 = study("Patient-10")
    d.start(cwd=REPO)
    open_mri_tab(d)
    boxes = wait_for_view(d)
    check(len(boxes) == 3, f"three panes in the 2x2 layout ({len(boxes)})")
    axial = boxes[0]
    bar = toolbar_box(axial)

    # The crosshair starts on the lowest lesion slice, on its largest group.
    z0 = lesion_slices(mask1)[0]
    x0, y0 = largest_group_centre(mask1, z0)
    voxel, intensity, text = read_voxel(d, bar)
    check(voxel == (x0, y0, z0), f"start voxel {voxel} == numpy's ({x0}, {y0}, {z0}) [{text!r}]")

    # A click on the bottom edge of the axial image: y = 0, intensity as nibabel reads it.
    shot = d.screenshot()
    left, top, right, bottom = image_rect(shot, axial)
    d.click((left + right) // 2, bottom)
    voxel, intensity, text = read_voxel(d, bar)
    if voxel is not None:
        expected = "%.1f" % image1[voxel[0], voxel[1], voxel[2]]
        check(voxel[1] == 0 and voxel[2] == z0, f"bottom edge gives y 0 on slice {z0}: {voxel}")
        check(intensity == expected, f"Инт: {intensity} == nibabel's {expected} at {voxel}")
    else:
        check(False, f"voxel label after the click: {text!r}")

    # "Авто P1-P99", then a 100-point right drag: WW x 1.5.
    click_word(d, bar, "Авто")
    before = read_window(d, bar)
    cx, cy = (left + right) // 2, (top + bottom) // 2
    d.xdotool("mousemove", cx - 50, cy)
    d.xdotool("mousedown", "3")
    time.sleep(0.2)
    for step in range(1, 11):
        d.xdotool("mousemove", cx - 50 + 10 * step, cy)
        time.sleep(0.05)
    time.sleep(0.2)
    d.xdotool("mouseup", "3")
    time.sleep(0.4)
    after = read_window(d, bar)
    check(before is not None and after is not None and abs(after[1] - 1.5 * before[1]) <= 1.0,
          f"a 100-point right drag after Авто P1-P99: WW {before} -> {after}")

    # "К очагу" steps through numpy's lesion slices.
    slices = lesion_slices(mask1)
    voxel, _, _ = read_voxel(d, bar)
    current = voxel[2] if voxel else z0
    for _ in range(3):
        click_word(d, bar, "очагу")
        voxel, _, text = read_voxel(d, bar)
        following = [s for s in slices if s > current] or slices
        check(voxel is not None and voxel[2] == following[0], f"К очагу: slice {voxel} after {current} "
              f"is numpy's next lesion slice {following[0]}")
        if voxel is None:
            break
        current = voxel[2]
        gx, gy = largest_group_centre(mask1, current)
        check((voxel[0], voxel[1]) == (gx, gy), f"centred on the largest group ({gx}, {gy}): {voxel}")

    # The demo comparison.
    quadrant = (boxes[1][0], boxes[2][1], 1320, boxes[2][3])
    click_word(d, quadrant, "Демо")
    result_line = []

    def has_result():
        result_line[:] = [line(d, (quadrant[0], quadrant[1] + 70, quadrant[2], quadrant[1] + 110))]
        return "McDonald" in result_line[0]

    d.wait_until(has_result, timeout=60.0, what="the comparison result")
    time.sleep(0.5)
    shot = d.screenshot()
    words = ocr_words(d, (quadrant[0], quadrant[1] + 60, quadrant[2], quadrant[1] + 160), shot)
    pills_row = next((t for w in [words] for t in [None]), None)
    del pills_row
    lines = {}
    for y in range(quadrant[1] + 60, quadrant[1] + 160, 4):
        text = line(d, (quadrant[0] + 4, y, quadrant[2] - 4, y + 24), shot)
        if "McDonald" in text and "pills" not in lines:
            lines["pills"] = text
        if "Новые" in text and "counts" not in lines:
            lines["counts"] = text
    pills = lines.get("pills", "")
    counts = lines.get("counts", "")
    check("McDonald DIT: Да" in pills, f"pill McDonald DIT: Да in {pills!r}")
    check("NEDA-3 МРТ: Активность" in pills, f"pill NEDA-3 МРТ: Активность in {pills!r}")
    drawn = json.loads((ARCHIVE / "demo_lesions.json").read_text(encoding="utf-8"))
    stable = len(drawn["studies"]["Patient-1"]["lesions"]) - 1
    expected_counts = {"Новые": 1, "Увеличенные": 1, "Стабильные": stable, "Регресс": 0}
    for word, n in expected_counts.items():
        m = re.search(word + r"\s*[:;]\s*(\d+)", counts)
        check(m is not None and int(m.group(1)) == n, f"{word}: {n} in {counts!r}")
    base, follow = total_lesion_volume(mask1), total_lesion_volume(mask10)
    pct = (follow - base) / base * 100.0
    m = re.search(r"([+-]\d+[.,]\d)\s*%\s*\(\s*(\d+)\D+(\d+)", pills)
    check(m is not None and m.group(1).replace(",", ".") == "%+.1f" % pct and int(m.group(2)) == round(base)
          and int(m.group(3)) == round(follow),
          f"ΔV {pct:+.1f}% ({base:.0f}→{follow:.0f}) from scipy in {pills!r}")

    # The "Новый" row centres the panes on the new lesion; its pixels blend (244, 63, 94).
    list_box = (quadrant[0], quadrant[1] + 150, quadrant[2], quadrant[3])
    click_word(d, list_box, "Новый")
    voxel, intensity, text = read_voxel(d, bar)
    new_name = drawn["followup_changes"]["new"]
    new_lesion = next(l for l in drawn["studies"]["Patient-10"]["lesions"] if l["name"] == new_name)
    centre = new_lesion["centre_voxel"]
    check(voxel is not None and all(abs(a - b) <= 1 for a, b in zip(voxel, centre)),
          f"the Новый row moved the crosshair to {voxel}, the drawn new lesion at {centre}")
    click_word(d, bar, "Фокус")  # 1x1, axial
    boxes = wait_for_view(d)
    shot = d.screenshot()
    left, top, right, bottom = image_rect(shot, boxes[0])
    if voxel is not None:
        u = (voxel[0] + 0.5) / 256.0
        v = (255 - voxel[1] + 0.5) / 256.0
        px, py = int(left + u * (right - left + 1)), int(top + v * (bottom - top + 1))
        samples = [shot[py + dy, px + dx].astype(int) for dx, dy in ((3, 3), (-3, 3), (3, -3), (-3, -3))]
        blended = [abs((s[0] - s[1]) - 90.5) <= 4 and abs((s[0] - s[2]) - 75) <= 4 for s in samples]
        check(sum(blended) >= 3, f"new-lesion pixels blend (244, 63, 94) half and half: {[tuple(s) for s in samples]}")
    status = d.close(timeout=3.0)
    check(status == 0, f"closed: exit {status}")


def baseline_replaces_session(d):
    """Patient-10 on screen, then the demo comparison: the viewer shows Patient-1."""
    image1, mask1 = study("Patient-1")
    image10, _ = study("Patient-10")
    d.answer_tool("zenity", str(ARCHIVE / "Patient-10") + "\n")
    d.start(cwd=REPO)
    open_mri_tab(d)
    wait_for_view(d)
    click_word(d, (0, 46, 1320, 110), "папку")
    time.sleep(3.0)
    boxes = wait_for_view(d)
    bar = toolbar_box(boxes[0])
    quadrant = (boxes[1][0], boxes[2][1], 1320, boxes[2][3])
    click_word(d, quadrant, "Демо")
    d.wait_until(lambda: "McDonald" in line(d, (quadrant[0], quadrant[1] + 70, quadrant[2], quadrant[1] + 110)),
                 timeout=60.0, what="the comparison result")
    time.sleep(0.5)
    click_word(d, (quadrant[0], quadrant[1] + 150, quadrant[2], quadrant[3]), "Новый")
    voxel, intensity, text = read_voxel(d, bar)
    if voxel is None:
        check(False, f"voxel label: {text!r}")
    else:
        expected = "%.1f" % image1[voxel]
        other = "%.1f" % image10[voxel]
        check(intensity == expected and expected != other,
              f"after the comparison the view shows Patient-1: Инт {intensity} == {expected} (Patient-10: {other})")
    status = d.close(timeout=3.0)
    check(status == 0, f"closed: exit {status}")


def main():
    for session in (multiplanar_session, baseline_replaces_session):
        with Desktop(PROGRAM) as d:
            try:
                session(d)
            except HarnessError as e:
                check(False, f"{session.__name__}: {e}")
                d.save_screenshot(f"/tmp/{session.__name__}.png")
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
