"""Real, healthy brain MRI slices from Debian data packages, for the 2D slice
model: training slices from the ITK examples (insighttoolkit5-examples) with
augmentations, and a held-out set from another package (mricron-data's
Colin 27 templates) that training never sees.

Every slice is an axial view, anterior at the top, scaled the way the
workstation shows a volume slice (1st to 99th percentile of the non-zero
voxels to 0..255, as 8-bit grey) and then handled as the C++ slice
classifier handles any picture: grey / 255, bilinear resize to 128 x 128
without keeping the aspect ratio."""

import os

import numpy as np

from common import F32

ITK_DATA = "/usr/share/doc/insighttoolkit5-examples/examples/Data"
MRICRON = "/usr/share/mricron/templates"
SIZE = 128


def _bilinear(src, tw, th):
    """The C++ bilinear_resize (half-pixel centres, edges clamped)."""
    sh, sw = src.shape
    sy = np.clip((np.arange(th) + 0.5) * sh / th - 0.5, 0, sh - 1)
    sx = np.clip((np.arange(tw) + 0.5) * sw / tw - 0.5, 0, sw - 1)
    y0 = np.floor(sy).astype(int)
    x0 = np.floor(sx).astype(int)
    y1 = np.minimum(y0 + 1, sh - 1)
    x1 = np.minimum(x0 + 1, sw - 1)
    fy = (sy - y0)[:, None].astype(F32)
    fx = (sx - x0)[None, :].astype(F32)
    s = src.astype(F32)
    top = s[y0][:, x0] + (s[y0][:, x1] - s[y0][:, x0]) * fx
    bottom = s[y1][:, x0] + (s[y1][:, x1] - s[y1][:, x0]) * fx
    return (top + (bottom - top) * fy).astype(F32)


def to_grey_u8(values, low=1.0, high=99.0):
    """Percentile window of the non-zero values to 0..255."""
    v = np.asarray(values, dtype=np.float64)
    nz = v[v > 0]
    if nz.size == 0:
        return np.zeros(v.shape, np.uint8)
    lo, hi = np.percentile(nz, [low, high])
    hi = max(hi, lo + 1e-6)
    return np.round(np.clip((v - lo) / (hi - lo), 0, 1) * 255).astype(np.uint8)


def model_input(grey_u8):
    """What the slice classifier feeds the model for an 8-bit grey picture."""
    return _bilinear(np.asarray(grey_u8, dtype=F32) / F32(255), SIZE, SIZE)


def _axial_slices(volume, axis_si, flip_ap, step, min_fraction, zooms=None):
    """Axial slices (rows anterior to posterior, columns in voxel order) of a
    volume whose superior-inferior axis is `axis_si`, every `step`-th slice
    whose brain covers at least `min_fraction` of the picture; anisotropic
    in-plane voxels are resampled to square pixels."""
    a = np.moveaxis(np.asarray(volume, dtype=np.float64), axis_si, 0)
    out = []
    for k in range(0, a.shape[0], step):
        s = a[k]  # [x, y] with y the anterior-posterior axis
        if (s > 0.15 * a.max()).mean() < min_fraction:
            continue
        img = s.T  # rows along y
        if flip_ap:
            img = img[::-1]
        if zooms is not None and abs(zooms[0] - zooms[1]) > 1e-6:
            h = int(round(img.shape[0] * zooms[1] / zooms[0]))
            img = _bilinear(img, img.shape[1], h).astype(np.float64)
        out.append(img)
    return out


def _metaimage(name):
    """A 2D or 3D MetaImage (.mha) of the ITK examples: uncompressed
    MET_UCHAR or MET_FLOAT voxels, inline (LOCAL) or in the named raw file;
    returns [z, y, x] (a 2D image has one slice)."""
    path = os.path.join(ITK_DATA, name)
    with open(path, "rb") as f:
        raw = f.read()
    fields, offset = {}, 0
    while True:
        end = raw.index(b"\n", offset)
        key, _, value = raw[offset:end].decode("ascii").partition("=")
        fields[key.strip()] = value.strip()
        offset = end + 1
        if key.strip() == "ElementDataFile":
            break
    dims = [int(v) for v in fields["DimSize"].split()]
    dtype = {"MET_UCHAR": np.uint8, "MET_FLOAT": "<f4"}[fields["ElementType"]]
    if fields["ElementDataFile"] != "LOCAL":
        with open(os.path.join(ITK_DATA, fields["ElementDataFile"]), "rb") as f:
            raw, offset = f.read(), 0
    count = int(np.prod(dims))
    values = np.frombuffer(raw, dtype=dtype, count=count, offset=offset)
    return values.reshape(list(reversed(dims)) if len(dims) == 3 else [1] + list(reversed(dims)))


def itk_training_slices():
    """Real healthy slices of the ITK examples as 8-bit pictures: the
    BrainWeb axial slices (T1, proton density, the three proton-density
    slices and the magnitude of the complex slice) and the axial slices of
    the T1 test volume (128 x 128 x 62, 2 x 2 x 3 mm)."""
    import nibabel
    from PIL import Image
    pictures = []
    for name in ("BrainT1Slice.png", "BrainProtonDensitySlice.png"):
        pictures.append(np.asarray(Image.open(os.path.join(ITK_DATA, name)).convert("L"), dtype=np.uint8))
    for name in ("BrainProtonDensity3Slices.mha", "itkBrainSliceComplexMagnitude.mha"):
        for s in _metaimage(name):
            pictures.append(to_grey_u8(s))
    image = nibabel.load(os.path.join(ITK_DATA, "KmeansTest_T1UCharRaw.nii.gz"))
    zooms = image.header.get_zooms()
    # Axes L, S, A: the superior axis is the second; in-plane x (2 mm) and A (3 mm).
    for s in _axial_slices(np.asarray(image.dataobj), 1, True, 1, 0.08, zooms=(zooms[0], zooms[2])):
        pictures.append(to_grey_u8(s))
    return pictures


def heldout_slices():
    """The held-out check: axial slices of the Colin 27 template with skull
    (1 mm) and its high-resolution skull-stripped version (0.5 mm), from
    mricron-data. Returns (name, 8-bit picture) pairs."""
    import nibabel
    out = []
    for name, step in (("ch2.nii.gz", 8), ("ch2better.nii.gz", 16)):
        image = nibabel.load(os.path.join(MRICRON, name))
        # RAS: the third axis is superior; y grows anterior, so flip it.
        for i, s in enumerate(_axial_slices(np.asarray(image.dataobj), 2, True, step, 0.2)):
            out.append((f"{name}:{i}", to_grey_u8(s)))
    return out


def augment(grey_u8, rng):
    """A training variant of a real slice: window and gamma, rotation up to
    15 degrees, left-right flip, scale and shift, blur or sharpening, and
    noise."""
    from scipy import ndimage
    img = np.asarray(grey_u8, dtype=np.float64) / 255.0
    if rng.random() < 0.5:
        img = img[:, ::-1]
    angle = rng.uniform(-15, 15)
    img = ndimage.rotate(img, angle, reshape=False, order=1, mode="constant", cval=0.0)
    zoom = rng.uniform(0.8, 1.2)
    h, w = img.shape
    centre = np.array([h, w]) / 2.0
    shift = rng.normal(0, 0.04, 2) * np.array([h, w])
    matrix = np.diag([1.0 / (zoom * rng.uniform(0.9, 1.1)), 1.0 / zoom])  # and a slight change of aspect
    offset = centre - matrix @ (centre + shift)
    img = ndimage.affine_transform(img, matrix, offset=offset, order=1, mode="constant", cval=0.0)
    low = rng.uniform(0.0, 0.08)
    high = rng.uniform(0.85, 1.0)
    img = np.clip((img - low) / (high - low), 0, 1) ** rng.uniform(0.8, 1.25)
    detail = rng.random()
    if detail < 0.35:
        img = ndimage.gaussian_filter(img, rng.uniform(0.3, 1.2))
    elif detail < 0.7:
        # Sharper than the source: an unsharp mask, as a finer scan shows.
        img = np.clip(img + rng.uniform(0.3, 1.0) * (img - ndimage.gaussian_filter(img, rng.uniform(0.8, 2.0))), 0, 1)
    img = np.clip(img + rng.normal(0, rng.uniform(0.0, 0.03), img.shape), 0, 1)
    return model_input(np.round(img * 255).astype(np.uint8))


def training_batch(rng, pictures, n):
    """n augmented real slices at 128 x 128, [n, 1, 128, 128]."""
    picks = rng.integers(0, len(pictures), n)
    return np.stack([augment(pictures[i], rng) for i in picks])[:, None].astype(F32)
