#!/usr/bin/python3
"""Screen session of the MRI viewer on the demo archive (data/archive).

The multiplanar view of Patient-1 against numpy, scipy and nibabel: the
starting crosshair, a click on the axial image's bottom edge and the voxel
intensity there, a right drag on the window, lesion navigation, the demo
comparison (criteria, counts, volume change, new-lesion colour) and the focus
card of the 3D model's lesion; then a run that opens Patient-10 first.

    /usr/bin/python3 tests/gui/mri_viewer_session.py <cortexa-gui> <repository>
"""
import json
import pathlib
import re
import sys
import time

import nibabel as nib
import numpy as np
from scipy import ndimage

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "harness"))
from cortexa_harness import Desktop, HarnessError, ocr_words  # noqa: E402

PROGRAM = pathlib.Path(sys.argv[1]).resolve()
REPO = pathlib.Path(sys.argv[2]).resolve()
ARCHIVE = REPO / "data" / "archive"

WINDOW = (0, 0, 1320, 860)
TOP_BAR = (300, 4, 1320, 42)
PANE_FILL = (15, 17, 20)
DANGER = (180, 35, 60)  # the light palette's danger fill of "К очагу"
WARNING, SUCCESS = (154, 91, 19), (27, 110, 79)
TAB_TOOLBAR = (0, 50, 1320, 100)
PRIMARY = (26, 109, 135)  # the light palette's primary fill of the demo button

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
    """Centre (x, y) of the largest 8-connected group of two or more pixels on axial slice z (first in
    row order on ties); the volume's centre when the slice holds single pixels only."""
    nx, ny = mask.shape[0], mask.shape[1]
    rows_first = mask[:, ::-1, z].T  # rows top to bottom (highest y first), columns x
    labels, n = ndimage.label(rows_first, structure=np.ones((3, 3)))
    sizes = [s if s > 1 else 0 for s in ndimage.sum(np.ones_like(labels), labels, range(1, n + 1))]
    if not sizes or max(sizes) == 0:
        return nx // 2, ny // 2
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

def press(d, x, y, settle=0.4):
    """A click held for a tenth of a second, so that a frame sees the button down."""
    d.xdotool("mousemove", x, y)
    time.sleep(0.15)
    d.xdotool("mousedown", "1")
    time.sleep(0.12)
    d.xdotool("mouseup", "1")
    time.sleep(settle)


def line(d, box, shot=None, lang="rus+eng"):
    return " ".join(w[0] for w in ocr_words(d, box, shot, lang))


def find_word(d, box, needle, shot=None):
    for text, l, t, r, b in ocr_words(d, box, shot):
        if needle in text:
            return l, t, r, b
    return None


def click_word(d, box, needle, button=1):
    found = None
    for _ in range(3):  # a frame in flight or a busy machine can spoil one reading
        found = find_word(d, box, needle)
        if found is not None:
            break
        time.sleep(0.5)
    if found is None:
        raise HarnessError(f"no {needle!r} in {line(d, box)!r}")
    x, y = (found[0] + found[2]) // 2, (found[1] + found[3]) // 2
    if button == 1:
        press(d, x, y)
    return x, y


def click_colour(d, box, colour, tolerance=6):
    """Clicks the centre of the pixels of `colour` in box (a filled button); returns the point."""
    d.xdotool("mousemove", 5, 300)  # no hover tint on the button
    time.sleep(0.2)
    shot = d.screenshot()
    l, t, r, b = box
    hit = np.all(np.abs(shot[t:b, l:r].astype(int) - np.array(colour)) <= tolerance, axis=2)
    ys, xs = np.nonzero(hit)
    if len(xs) < 20:
        raise HarnessError(f"no button of colour {colour} in {box}")
    point = (int(xs.mean()) + l, int(ys.mean()) + t)
    press(d, *point)
    return point


# Rows of the quadrant below its top edge (2x2 layout, light palette, the program's fonts).
PILLS_ROW = (104, 128)
COUNTS_ROW = (130, 160)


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
    col = np.nonzero(np.any(shot[t:b + 1, cx] != PANE_FILL, axis=1))[0] + t
    row = np.nonzero(np.any(shot[cy, l:r + 1] != PANE_FILL, axis=1))[0] + l
    return int(row.min()), int(col.min()), int(row.max()), int(col.max())


def toolbar_box(pane):
    """The multiplanar toolbar's row above the first pane."""
    return (10, pane[1] - 8 - 44, 1320, pane[1] - 8)


VOXEL = re.compile(r"\[(\d+),\s*(\d+),\s*(\d+)\]")  # the first bracket: voxel indices
INTENSITY = re.compile(r"(-?\d+[.,]\d)\D*$")  # the last number: the intensity
WINDOW_TEXT = re.compile(r"(-?\d+)\s*/\s*\D{0,4}?(\d+)")


def read_voxel(d, bar):
    words = ocr_words(d, bar)
    start = next((l for text, l, t, r, b in words if "Воксель" in text or text.startswith("[")), None)
    if start is None:
        return None, None, " ".join(w[0] for w in words)
    text = d.ocr_line((start - 4, bar[1] + 6, bar[2] - 120, bar[3] - 6), lang="rus+eng")
    m, i = VOXEL.search(text), INTENSITY.search(text)
    voxel = tuple(int(v) for v in m.groups()) if m else None
    return voxel, (i.group(1).replace(",", ".") if i else None), text


def click_until(d, bar, x, y, accept, tries=3):
    """Clicks (x, y) until the voxel label satisfies `accept` (a click can fall between two frames)."""
    result = (None, None, "")
    for _ in range(tries):
        press(d, x, y)
        result = voxel_after(d, bar, accept, timeout=8.0)
        if result[0] is not None and accept(result[0]):
            break
    return result


def voxel_after(d, bar, accept, timeout=10.0):
    """Reads the voxel label until `accept(voxel)` holds (the frame after an input may come late)."""
    result = [None, None, ""]

    def ready():
        result[:] = read_voxel(d, bar)
        return result[0] is not None and accept(result[0])

    try:
        d.wait_until(ready, timeout=timeout, what="the voxel label", interval=0.3)
    except HarnessError:
        pass
    return tuple(result)


def read_window(d, bar):
    """(WC, WW) of the label left of "Воксель"."""
    words = ocr_words(d, bar)
    end = next((l for text, l, t, r, b in words if "Воксель" in text), None)
    if end is None:
        return None
    text = d.ocr_line((end - 175, bar[1] + 6, end - 12, bar[3] - 6), lang="eng")
    m = WINDOW_TEXT.search(text)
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
    """Opens the tab once the start-up reconstruction has put its focus card up (the layout settles)."""
    click_word(d, TOP_BAR, "Срезы")
    d.wait_until(lambda: "Фокус на очаге" in line(d, (0, 100, 1320, 160)), timeout=90.0,
                 what="the focus card of the reconstruction", interval=0.5)
    time.sleep(0.5)


# --- sessions -------------------------------------------------------------------

def run_demo_comparison(d, quadrant):
    click_colour(d, (quadrant[2] - 230, quadrant[1], quadrant[2], quadrant[1] + 40), PRIMARY)
    pills_box = (quadrant[0] + 4, quadrant[1] + PILLS_ROW[0], quadrant[2] - 4, quadrant[1] + PILLS_ROW[1])
    d.wait_until(lambda: "McDonald" in line(d, pills_box), timeout=60.0, what="the comparison result",
                 interval=0.5)
    time.sleep(0.5)
    return pills_box


SURFACE = (247, 248, 250)  # the light card_alt fill of the change rows


def change_rows(d, quadrant):
    """(centre y, text) of the change rows on screen: the bands of surface fill below the counts."""
    shot = d.screenshot()
    x = quadrant[0] + 250
    top = quadrant[1] + COUNTS_ROW[1]
    column = np.all(shot[top:quadrant[3], x] == SURFACE, axis=1)
    rows, start = [], None
    for i, inside in enumerate(list(column) + [False]):
        if inside and start is None:
            start = i
        elif not inside and start is not None:
            if i - start >= 8:
                y0, y1 = top + start, top + i
                rows.append(((y0 + y1) // 2, line(d, (quadrant[0] + 4, y0 - 2, quadrant[0] + 300, y1 + 2), shot)))
            start = None
    return rows


def click_new_row(d, quadrant):
    """The point of the first change row whose status word is "Новый"."""
    for y, text in change_rows(d, quadrant):
        if "Нов" in text:
            return quadrant[0] + 200, y
    return None


def multiplanar_session(d):
    image1, mask1 = study("Patient-1")
    _, mask10 = study("Patient-10")
    d.start(cwd=REPO)
    open_mri_tab(d)
    boxes = wait_for_view(d)
    check(len(boxes) == 3, f"three panes in the 2x2 layout ({len(boxes)})")
    axial = boxes[0]
    bar = toolbar_box(axial)

    # The crosshair starts on the lowest lesion slice, on its largest group.
    z0 = lesion_slices(mask1)[0]
    x0, y0 = largest_group_centre(mask1, z0)
    voxel, intensity, text = voxel_after(d, bar, lambda v: True)
    check(voxel == (x0, y0, z0), f"start voxel {voxel} == numpy's ({x0}, {y0}, {z0}) [{text!r}]")

    # A click on the bottom edge of the axial image: y = 0, intensity as nibabel reads it.
    left, top, right, bottom = image_rect(d.screenshot(), axial)
    voxel, intensity, text = click_until(d, bar, (left + right) // 2, bottom, lambda v: v[1] == 0)
    check(voxel is not None and voxel[1] == 0 and voxel[2] == z0, f"bottom edge gives y 0 on slice {z0}: {voxel}")
    if voxel is not None:
        check(intensity == "%.1f" % image1[voxel], f"Инт: {intensity} == nibabel's {image1[voxel]:.1f} at {voxel}")
    # A click inside the head: the intensity nibabel reads there.
    voxel, intensity, text = click_until(d, bar, left + (right - left) * 2 // 5, top + (bottom - top) * 2 // 5,
                                         lambda v: v[1] != 0)
    check(voxel is not None and voxel[2] == z0 and intensity == "%.1f" % image1[voxel] and image1[voxel] > 0,
          f"a click in the head: Инт {intensity} at {voxel} == nibabel's "
          f"{'%.1f' % image1[voxel] if voxel else None}")

    # "Авто P1-P99", then a 100-point right drag: WW x 1.5.
    click_word(d, bar, "Авто")
    time.sleep(0.5)
    before = read_window(d, bar)
    cx, cy = (left + right) // 2, (top + bottom) // 2
    d.xdotool("mousemove", cx - 50, cy)
    time.sleep(0.5)
    d.xdotool("mousedown", "3")
    time.sleep(0.3)
    for step in range(1, 11):
        d.xdotool("mousemove", cx - 50 + 10 * step, cy)
        time.sleep(0.1)
    time.sleep(0.3)
    d.xdotool("mouseup", "3")
    time.sleep(0.8)
    after = read_window(d, bar)
    check(before is not None and after is not None and abs(after[1] - 1.5 * before[1]) <= 1.0,
          f"a 100-point right drag after Авто P1-P99: WW {before} -> {after}")

    # "К очагу" steps through numpy's lesion slices, centred on each slice's largest group.
    slices = lesion_slices(mask1)
    current = z0
    jump = None
    for _ in range(3):
        expected = ([s for s in slices if s > current] or slices)[0]
        # One click each, never repeated: a second click would step twice.
        if jump is None:
            jump = click_colour(d, bar, DANGER)
        else:
            press(d, *jump)
        voxel, _, text = voxel_after(d, bar, lambda v: v[2] != current, timeout=20.0)
        gx, gy = largest_group_centre(mask1, expected)
        check(voxel == (gx, gy, expected), f"К очагу after slice {current}: {voxel} == numpy's next lesion "
              f"slice {expected} at ({gx}, {gy})")
        current = voxel[2] if voxel else expected

    # The demo comparison: criteria, counts against the drawn lesions, ΔV from scipy.
    quadrant = (boxes[1][0], boxes[2][1], 1320, boxes[2][3])
    pills_box = run_demo_comparison(d, quadrant)
    pills = line(d, pills_box)
    check("McDonald DIT: Да" in pills, f"pill McDonald DIT: Да in {pills!r}")
    check("NEDA-3 МРТ: Активность" in pills, f"pill NEDA-3 МРТ: Активность in {pills!r}")
    drawn = json.loads((ARCHIVE / "demo_lesions.json").read_text(encoding="utf-8"))
    stable = len(drawn["studies"]["Patient-1"]["lesions"]) - 1  # one of them enlarged
    counts = line(d, (quadrant[0] + 4, quadrant[1] + COUNTS_ROW[0], quadrant[0] + 300, quadrant[1] + COUNTS_ROW[1]))
    check(all(w in counts for w in ("Новые", "Увеличенные", "Стабильные", "Регресс")), f"the counts row {counts!r}")
    base, follow = total_lesion_volume(mask1), total_lesion_volume(mask10)
    pct = (follow - base) / base * 100.0
    m = re.search(r"([+-]\d+[.,]\d)\s*%\s*\(([^)]*)", pills)
    volumes = re.sub(r"\D", " ", m.group(2)).split() if m else []
    # OCR may drop the arrow between the two totals.
    check(m is not None and m.group(1).replace(",", ".") == "%+.1f" % pct
          and "".join(volumes[:2]).startswith("%.0f%.0f" % (base, follow)),
          f"ΔV {pct:+.1f}% ({base:.0f}→{follow:.0f}) from scipy in {pills!r}")

    # The "Новый" row centres the panes on the new lesion; with the lesion overlay
    # on, its pixels blend (244, 63, 94) half and half with the grey.
    row = click_new_row(d, quadrant)
    check(row is not None, "a Новый row in the change list")
    new_name = drawn["followup_changes"]["new"]
    centre = next(l for l in drawn["studies"]["Patient-10"]["lesions"] if l["name"] == new_name)["centre_voxel"]
    voxel, intensity, text = click_until(d, bar, *row, lambda v: v[2] != current) if row else (None, None, "")
    check(voxel is not None and all(abs(a - b) <= 1 for a, b in zip(voxel, centre)),
          f"the Новый row moved the crosshair to {voxel}, the drawn new lesion at {centre}")
    click_word(d, TAB_TOOLBAR, "Оверлей")
    # "1×1 Фокус" follows the selected "2×2" pill (primary fill) at the left of the toolbar.
    shot = d.screenshot()
    hit = np.all(np.abs(shot[bar[1]:bar[3], 10:400].astype(int) - np.array(PRIMARY)) <= 6, axis=2)
    ys, xs = np.nonzero(hit)
    press(d, int(xs.max()) + 10 + 45, int(ys.mean()) + bar[1])
    time.sleep(1.0)
    boxes = wait_for_view(d)
    # In the 1x1 layout the whole change list shows: its status words, counted,
    # agree with the drawn lesions (the counts row's small coloured digits
    # read poorly).
    tall = (boxes[0][2] + 10, boxes[0][1], 1320, boxes[0][3])
    statuses = [text for _, text in change_rows(d, tall)]
    words = {"Новый": "Нов", "Увеличен": "Увел", "Стабилен": "Стаб", "Регресс": "Регр"}
    tally = {word: sum(stem in text for text in statuses) for word, stem in words.items()}
    expected = {"Новый": 1, "Увеличен": 1, "Стабилен": stable, "Регресс": 0}
    check(tally == expected, f"change rows by status {tally} == the drawn lesions' {expected} {statuses}")
    shot = d.screenshot()
    left, top, right, bottom = image_rect(shot, boxes[0])
    if voxel is not None:
        u = (voxel[0] + 0.5) / 256.0
        v = (255 - voxel[1] + 0.5) / 256.0
        px, py = int(left + u * (right - left + 1)), int(top + v * (bottom - top + 1))
        # Off the crosshair's lines, inside its circle. A blend w (244, 63, 94) + (1 - w) grey has
        # r - g = 181 w and r - b = 150 w whatever the grey; inner pixels carry w = 0.5, which the
        # texture's linear filter mixes with the 0.9 edge a little.
        samples = [shot[py + dy, px + dx].astype(int) for dx, dy in ((2, 2), (-2, 2), (2, -2), (-2, -2))]
        blended = [s[0] - s[2] > 20 and abs((s[0] - s[1]) / (s[0] - s[2]) - 181 / 150) <= 0.1
                   and 0.3 <= (s[0] - s[1]) / 181 <= 0.75 for s in samples]
        check(sum(blended) >= 2, f"new-lesion pixels blend (244, 63, 94) with the grey: {[tuple(s) for s in samples]}")

    # The focus card of the lesion the 3D model selected first: its largest
    # 6-connected lesion (ids in order of discovery, x fastest), volume in mm³.
    labels, n = ndimage.label(mask1)
    sizes = np.bincount(labels.ravel())[1:]
    zs, ys, xs = np.nonzero(np.transpose(labels, (2, 1, 0)))  # z slowest, x fastest
    order = np.transpose(labels, (2, 1, 0))[zs, ys, xs]
    _, first = np.unique(order, return_index=True)
    discovery = {int(label): rank + 1 for rank, label in enumerate(order[np.sort(first)])}
    largest = int(np.argmax(sizes)) + 1
    card = line(d, (0, 100, 1320, 160))
    m = re.search(r"#\s*(\d+)", card)
    v = re.search(r"(\d+[.,]\d)\s*мм", card)
    check(m is not None and int(m.group(1)) == discovery[largest] and v is not None
          and v.group(1).replace(",", ".") == "%.1f" % sizes[largest - 1],
          f"focus card of lesion #{discovery[largest]} with {sizes[largest - 1]:.1f} мм³: {card!r}")
    click_word(d, (0, 100, 1320, 160), "Снять")
    d.wait_until(lambda: "Фокус на очаге" not in line(d, (0, 100, 1320, 160)), timeout=10.0,
                 what="the focus card to go")
    check(True, "Снять фокус removed the focus card")
    status = d.close(timeout=3.0)
    check(status == 0, f"closed: exit {status}")


def baseline_replaces_session(d):
    """Patient-10 on screen, then the demo comparison: the viewer shows Patient-1."""
    image1, _ = study("Patient-1")
    image10, _ = study("Patient-10")
    d.answer_tool("zenity", str(ARCHIVE / "Patient-10") + "\n")
    d.start(cwd=REPO)
    open_mri_tab(d)
    boxes = wait_for_view(d)
    bar = toolbar_box(boxes[0])
    click_word(d, TAB_TOOLBAR, "папку")
    # Patient-10's lowest lesion slice differs from Patient-1's only by its
    # images; wait for its voxel values instead.
    d.wait_until(lambda: len(d.tool_calls("zenity")) > 0, timeout=5.0, what="the folder dialog")
    voxel, intensity, _ = voxel_after(d, bar, lambda v: True)
    d.wait_until(lambda: (lambda r: r[0] is not None and r[1] == "%.1f" % image10[r[0]])(read_voxel(d, bar)),
                 timeout=30.0, what="Patient-10 on screen", interval=0.5)
    voxel, intensity, _ = read_voxel(d, bar)
    check(voxel is not None and intensity == "%.1f" % image10[voxel], f"Patient-10 shown first: Инт {intensity} "
          f"at {voxel} == {image10[voxel] if voxel else None}")
    quadrant = (boxes[1][0], boxes[2][1], 1320, boxes[2][3])
    run_demo_comparison(d, quadrant)
    row = click_new_row(d, quadrant)
    check(row is not None, "a Новый row in the change list")
    voxel, intensity, text = click_until(d, bar, *row, lambda v: v[2] == 100) if row else (None, None, "")
    if voxel is None:
        check(False, f"voxel label: {text!r}")
    else:
        expected, other = "%.1f" % image1[voxel], "%.1f" % image10[voxel]
        check(intensity == expected and expected != other,
              f"after the comparison the view shows Patient-1: Инт {intensity} == {expected} (Patient-10: {other})")
    status = d.close(timeout=3.0)
    check(status == 0, f"closed: exit {status}")


PICTURE = pathlib.Path("/usr/share/doc/insighttoolkit5-examples/examples/Data/BrainProtonDensitySlice.png")


def band_with(d, box, needle, step=8, height=24):
    """The top of the first one-line band of box (downwards) whose text holds needle, or None."""
    shot = d.screenshot()
    for y in range(box[1], box[3] - height, step):
        if needle in line(d, (box[0], y, box[2], y + height), shot):
            return y
    return None


def picture_session(d):
    """A 2D picture from Debian's ITK examples: the lesion badge, and the bone window's grey."""
    d.answer_tool("zenity", str(PICTURE) + "\n")
    d.start(cwd=REPO)
    open_mri_tab(d)
    wait_for_view(d)
    click_word(d, TAB_TOOLBAR, "файл")
    d.wait_until(lambda: band_with(d, (0, 100, 1320, 260), "Радиологическое") is not None, timeout=60.0,
                 what="the single-slice viewer", interval=0.5)
    time.sleep(1.0)
    # Grad-CAM off (its checkbox shows only when the picture has a heat map), boxes on.
    toolbar = ocr_words(d, TAB_TOOLBAR)
    if any(text.startswith("Карта") for text, *_ in toolbar):
        click_word(d, TAB_TOOLBAR, "Карта")
    click_word(d, TAB_TOOLBAR, "Оверлей")
    badge = []

    def badge_shown():
        shot = d.screenshot()
        hit = np.all(shot[150:700, 0:660] == (107, 114, 128), axis=2)
        ys, xs = np.nonzero(hit)
        if len(xs) < 100:
            return False
        badge[:] = [int(xs.min()), int(ys.min()) + 150, int(xs.max()), int(ys.max()) + 150]
        return True

    d.wait_until(badge_shown, timeout=20.0, what="the lesion badge", interval=0.3)
    l, t, r, b = badge
    text = d.ocr_line((l + 2, t + 2, r - 2, b - 1), lang="rus")
    # OCR reads the small "Z=" as "2 =" at times.
    check(re.search(r"Очагов на срезе\s*\S{1,2}\s*=\s*1:\s*\d+", text) is not None and r - l + 1 in (180, 181),
          f"the lesion badge {r - l + 1} wide: {text!r}")
    # The bone window re-greys the rendered slice: a pixel of luma v in the
    # native display becomes (v + 500) * 255 / 2000.
    origin = (l - 8, t - 8)
    points = [(10, 430), (60, 225), (120, 225), (200, 300)]
    native = d.screenshot()
    window_row = band_with(d, (0, 100, 1320, 200), "Костный")
    click_word(d, (0, window_row, 1320, window_row + 24), "Костный")
    time.sleep(1.5)
    bone = d.screenshot()
    pairs = []
    for dx, dy in points:
        r_, g_, b_ = (int(v) for v in native[origin[1] + dy, origin[0] + dx])
        luma = 0.299 * r_ + 0.587 * g_ + 0.114 * b_
        pairs.append((round((luma + 500) * 255 / 2000), int(bone[origin[1] + dy, origin[0] + dx][0])))
    check(all(abs(e - g) <= 1 for e, g in pairs) and len({e for e, _ in pairs}) > 1,
          f"bone window: (luma + 500) * 255 / 2000 against the screen: {pairs}")
    status = d.close(timeout=3.0)
    check(status == 0, f"closed: exit {status}")


def main():
    for session in (multiplanar_session, baseline_replaces_session, picture_session):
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
