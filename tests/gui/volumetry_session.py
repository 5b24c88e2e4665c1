#!/usr/bin/python3
"""Screen session of the volumetry tab: on the demo archive, the lesion
count against scipy's count of the lesion mask's components, the zone cards
against the DIS badge, and the transfer into the consilium; then a noise
picture as a workspace's default study, which the 2D gate rejects: only
the header is shown.

    /usr/bin/python3 tests/gui/volumetry_session.py <cortexa-gui> <repository>
"""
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
from tab_session_tools import Log, click, line, open_tab, tab_active  # noqa: E402

PROGRAM = pathlib.Path(sys.argv[1]).resolve()
REPO = pathlib.Path(sys.argv[2]).resolve()
MASK = REPO / "data" / "archive" / "Patient-1" / "Patient-1_flair_lesionseg.nii.gz"

WINDOW_RIGHT = 1320
STATUS_BAR = (0, 860 - 38, 700, 860)
LESION_TILE_VALUE = (890, 236, 1100, 266)
ZONE_VALUES = [(22 + 321 * i, 388, 22 + 321 * i + 150, 412) for i in range(4)]
DIS_LINE = (20, 476, 700, 500)
TRANSFER_BUTTON = (132, 540)
LIGHT_BG = (245, 246, 248)

log = Log()
check = log.check


def wait_for_inspection(d, timeout=120, words=("исследована", "модель мозга готова", "Ошибка")):
    """Until the status bar shows that the start-up inspection has come back. The worker answers in
    order (volume load, inspection, 3D model), so the inspection's own line, the 3D model's or an
    error will do; the line that the queued requests leave ("Выполняется фоновый анализ...",
    "Генерация 3D модели...") will not. With `words` of the 3D model's line: until that is back."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        status = line(d, STATUS_BAR, lang="rus")
        if any(word in status for word in words):
            return status
        time.sleep(1.0)
    raise HarnessError("the start-up requests did not come back")


def scipy_lesion_count():
    """Components of the lesion mask (voxels > 0.5, 6-connected) of more than 2 voxels."""
    mask = np.asarray(nib.load(str(MASK)).dataobj) > 0.5
    labels, n = ndimage.label(mask)  # the default structure is 6-connectivity in 3D
    sizes = np.bincount(labels.ravel())[1:]
    return int(np.sum(sizes > 2))


def count_in(text):
    # A lone zero is often read as the letter О.
    m = re.search(r"(\d+|^[ОO])\s*очаг", text.strip())
    if m and not m.group(1).isdigit():
        return 0
    return int(m.group(1)) if m else None


def demo_archive(d):
    d.start()
    wait_for_inspection(d)
    open_tab(d, "Волюметрия")
    time.sleep(0.5)
    shot = d.screenshot()
    header = line(d, (0, 50, 700, 78), shot)
    check("Количественная 3D волюметрия головного мозга" in header.replace("30", "3D"), f"header: {header!r}")
    shown = count_in(line(d, LESION_TILE_VALUE, shot))
    expected = scipy_lesion_count()
    check(shown == expected, f"lesion tile {shown} очагов, scipy counts {expected} components above 2 voxels")

    zones = [count_in(line(d, box, shot)) for box in ZONE_VALUES]
    check(all(z is not None for z in zones), f"zone cards read: {zones}")
    dis = line(d, DIS_LINE, shot)
    met = "не выполнен" not in dis and "выполнен" in dis
    occupied = sum(1 for z in zones if z)
    check(("выполнен" in dis) and met == (occupied >= 2),
          f"DIS badge {dis!r} agrees with {occupied} occupied zones {zones}")
    check(sum(z or 0 for z in zones) <= (shown or 0), f"zone counts {zones} within the {shown} lesions")

    # The start-up reconstruction's line would replace the transfer's (a slow build under the
    # sanitizers ends after the click): let it land first.
    wait_for_inspection(d, words=("модель мозга готова", "Ошибка"))
    click(d, *TRANSFER_BUTTON, settle=1.0)
    status = line(d, STATUS_BAR)
    # The first letter is left out: while the 3D model is still being built, the spinner before the
    # text can merge with it in OCR.
    check("олюметрия синхронизирована с консилиумом" in status, f"transfer status: {status!r}")
    check(tab_active(d, "Консилиум"), "the consilium tab is active after the transfer")
    check(d.close(timeout=5.0) == 0, "closed")


def noise_study(d):
    workspace = d.root / "workspace"
    study = workspace / "data" / "archive" / "Patient-1"
    study.mkdir(parents=True)
    rng = np.random.default_rng(7)
    Image.fromarray(rng.integers(0, 256, (256, 256, 3), dtype=np.uint8)).save(study / "noise.png")
    d.start(cwd=workspace)
    status = wait_for_inspection(d)
    print("     status after the inspection:", status)
    open_tab(d, "Волюметрия")
    time.sleep(0.5)
    shot = d.screenshot()
    header = line(d, (0, 50, 700, 78), shot)
    check("волюметрия головного мозга" in header, f"header of an unassessed study: {header!r}")
    below = shot[100:800, 10:1310].astype(int)
    uniform = np.all(np.abs(below - np.array(LIGHT_BG)) <= 1, axis=2).mean()
    check(uniform > 0.999, f"nothing below the header ({uniform:.4f} of the area is background)")
    check(d.close(timeout=5.0) == 0, "closed")


def main():
    for session in (demo_archive, noise_study):
        with Desktop(PROGRAM) as d:
            try:
                session(d)
            except HarnessError as e:
                check(False, str(e))
    return log.finish()


if __name__ == "__main__":
    sys.exit(main())
