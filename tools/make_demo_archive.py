#!/usr/bin/python3
"""Writes the synthetic demo archive: data/archive/Patient-1 and Patient-10.

Each study is a brain-like FLAIR-like volume, 256 x 256 x 170 voxels of
1 mm (int16, RAS axes), "<name>_flair.nii.gz", and its 0/1 lesion mask
"<name>_flair_lesionseg.nii.gz" (uint8). No patient data: every voxel is
drawn here from a fixed seed, and gzip runs without a time stamp, so the
files are the same bytes on every run.

Patient-1 carries ten lesions in three zones (periventricular, juxtacortical,
infratentorial, as the core's volumetry places them); Patient-10 is the same
grid a year on, with one lesion enlarged and one new. The lesions drawn are
listed in data/archive/demo_lesions.json for tests.

    /usr/bin/python3 tools/make_demo_archive.py [archive-folder]

A study whose files already hold the expected bytes is left alone.
"""
import gzip
import hashlib
import json
import pathlib
import sys

import nibabel as nib
import numpy as np

ROOT = pathlib.Path(__file__).resolve().parent.parent
SHAPE = (256, 256, 170)
SEED = 20240117
CENTRE = np.array([127.5, 127.5, 88.0])
BRAIN_RADII = np.array([68.0, 86.0, 66.0])

# (name, centre voxel x y z, radii x y z in voxels, zone)
LESIONS = [
    ("pv-left-frontal", (108, 112, 100), (4.0, 5.0, 3.5), "periventricular"),
    ("pv-right-frontal", (150, 110, 102), (3.5, 4.5, 3.0), "periventricular"),
    ("pv-left-occipital", (104, 160, 96), (4.5, 3.5, 3.0), "periventricular"),
    ("pv-right-body", (146, 140, 112), (3.0, 4.0, 3.0), "periventricular"),
    ("pv-callosal", (128, 126, 118), (3.0, 3.0, 2.5), "periventricular"),
    ("jc-left-frontal", (80, 70, 112), (3.0, 3.0, 3.0), "juxtacortical"),
    ("jc-right-parietal", (180, 150, 126), (3.0, 3.5, 3.0), "juxtacortical"),
    ("jc-left-temporal", (70, 140, 78), (2.5, 3.5, 3.0), "juxtacortical"),
    ("jc-right-frontal", (176, 68, 98), (3.0, 2.5, 3.0), "juxtacortical"),
    ("it-cerebellar", (140, 150, 36), (3.5, 3.0, 3.0), "infratentorial"),
]
ENLARGED = "pv-left-frontal"
ENLARGE_FACTOR = 1.6
NEW_LESION = ("pv-new-right-occipital", (152, 164, 100), (3.5, 3.5, 3.0), "periventricular")


def grid():
    x, y, z = np.meshgrid(np.arange(SHAPE[0]), np.arange(SHAPE[1]), np.arange(SHAPE[2]), indexing="ij")
    return x.astype(np.float32), y.astype(np.float32), z.astype(np.float32)


def ellipsoid(x, y, z, centre, radii):
    return (((x - centre[0]) / radii[0]) ** 2 + ((y - centre[1]) / radii[1]) ** 2 +
            ((z - centre[2]) / radii[2]) ** 2)


def smooth_noise(rng, scale):
    """Low-frequency field: coarse noise upsampled by repetition and box blur."""
    coarse = rng.standard_normal((SHAPE[0] // 16 + 2, SHAPE[1] // 16 + 2, SHAPE[2] // 10 + 2)).astype(np.float32)
    field = coarse.repeat(16, 0).repeat(16, 1).repeat(10, 2)[:SHAPE[0], :SHAPE[1], :SHAPE[2]]
    for axis in range(3):
        k = 9
        acc = np.zeros_like(field)
        for s in range(-(k // 2), k // 2 + 1):
            acc += np.roll(field, s, axis=axis)
        field = acc / k
    return field * scale


def draw_study(rng, x, y, z, lesions):
    r = ellipsoid(x, y, z, CENTRE, BRAIN_RADII)
    head = ellipsoid(x, y, z, CENTRE, BRAIN_RADII + 9.0)
    image = np.zeros(SHAPE, dtype=np.float32)
    # Scalp and skull: a thin dim shell, dark bone between.
    image[(head <= 1.0) & (r > 1.12)] = 120.0
    brain = r <= 1.0
    # Grey matter rim over white matter, FLAIR-like: grey a little brighter.
    image[brain] = 330.0
    image[brain & (r > 0.72)] = 400.0
    # Midline fissure.
    image[brain & (np.abs(x - CENTRE[0]) < 1.5) & (r > 0.55)] = 90.0
    # Lateral ventricles: dark CSF, two ellipsoids beside the midline.
    for side in (-1, 1):
        vc = (CENTRE[0] + side * 11.0, CENTRE[1] + 4.0, CENTRE[2] + 14.0)
        image[ellipsoid(x, y, z, vc, (6.0, 26.0, 9.0)) <= 1.0] = 70.0
    # Cerebellum and brain stem below the tentorium.
    cereb = ellipsoid(x, y, z, (CENTRE[0], CENTRE[1] + 24.0, 36.0), (46.0, 30.0, 18.0)) <= 1.0
    image[cereb & ~brain] = 360.0
    image += smooth_noise(rng, 18.0) * (image > 0)
    image += rng.normal(0.0, 6.0, SHAPE).astype(np.float32) * (image > 0)
    mask = np.zeros(SHAPE, dtype=np.uint8)
    for _, centre, radii, _ in lesions:
        inside = ellipsoid(x, y, z, centre, radii) <= 1.0
        mask[inside] = 1
        image[inside] = 760.0 + rng.normal(0.0, 20.0, int(inside.sum())).astype(np.float32)
    image = np.clip(np.rint(image), 0, 32767).astype(np.int16)
    return image, mask


def nifti_bytes(array):
    affine = np.diag([1.0, 1.0, 1.0, 1.0])
    affine[:3, 3] = -CENTRE
    img = nib.Nifti1Image(array, affine)
    img.header.set_xyzt_units("mm", "sec")
    img.header.set_qform(affine, code=1)
    img.header.set_sform(affine, code=1)
    return gzip.compress(img.to_bytes(), compresslevel=6, mtime=0)


def write_if_changed(path, data):
    if path.exists() and path.read_bytes() == data:
        return False
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_bytes(data)
    tmp.replace(path)
    return True


def lesion_records(lesions, mask):
    out = []
    for name, centre, radii, zone in lesions:
        out.append({"name": name, "centre_voxel": list(centre), "radii_voxels": list(radii), "zone": zone})
    return {"lesions": out, "lesion_voxels": int(mask.sum())}


def main():
    archive = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "data" / "archive"
    x, y, z = grid()
    followup = [(n, c, tuple(r * ENLARGE_FACTOR for r in rs) if n == ENLARGED else rs, zone)
                for n, c, rs, zone in LESIONS] + [NEW_LESION]
    listing = {"shape": list(SHAPE), "voxel_mm": [1.0, 1.0, 1.0], "studies": {}}
    for index, (name, lesions) in enumerate((("Patient-1", LESIONS), ("Patient-10", followup))):
        rng = np.random.default_rng(SEED + index)
        image, mask = draw_study(rng, x, y, z, lesions)
        folder = archive / name
        write_if_changed(folder / f"{name}_flair.nii.gz", nifti_bytes(image))
        write_if_changed(folder / f"{name}_flair_lesionseg.nii.gz", nifti_bytes(mask))
        listing["studies"][name] = lesion_records(lesions, mask)
    listing["followup_changes"] = {"enlarged": ENLARGED, "new": NEW_LESION[0]}
    text = json.dumps(listing, indent=2, sort_keys=True) + "\n"
    write_if_changed(archive / "demo_lesions.json", text.encode("utf-8"))
    print("demo archive: " + str(archive) + " (" + hashlib.sha256(text.encode()).hexdigest()[:12] + ")")


if __name__ == "__main__":
    main()
