"""Reference results from scipy.ndimage and scikit-image for the imaging tests.

usage: morphology_reference.py OP NX NY NZ INPUT OUTPUT

INPUT holds NX*NY*NZ bytes (x fastest) for the mask operations, or float32
values for "otsu". OUTPUT receives the result in the same voxel order:
bytes for erode/dilate/largest/fill, uint32 labels for label6/label26, a
float32 for otsu, two uint64 counts (brain, intracranial) for
"brain_counts" (INPUT float32), and a float64 of seconds for "marching_cubes_time" and
"volumetry_morphology_time".
"""
import sys
import time

import numpy as np
from scipy import ndimage


def main():
    op, nx, ny, nz, src, dst = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6]
    if op == "otsu":
        from skimage.filters import threshold_otsu
        values = np.fromfile(src, dtype=np.float32)
        np.array([threshold_otsu(values, nbins=256)], dtype=np.float32).tofile(dst)
        return
    if op == "marching_cubes_time":
        from skimage.measure import marching_cubes
        field = np.fromfile(src, dtype=np.float32).reshape((nz, ny, nx))
        best = float("inf")
        for _ in range(3):  # best of three calls
            start = time.perf_counter()
            marching_cubes(field, level=0.45)
            best = min(best, time.perf_counter() - start)
        np.array([best], dtype=np.float64).tofile(dst)
        return
    if op == "volumetry_morphology_time":
        # The volumetry's segmentation done by scipy, timed (seconds).
        vol = np.fromfile(src, dtype=np.float32).reshape((nz, ny, nx))
        cross = ndimage.generate_binary_structure(3, 1)
        start = time.perf_counter()
        pos = vol[np.isfinite(vol) & (vol > 0)]
        k = (len(pos) - 1) * 15 // 100
        t = np.partition(pos, k)[k]
        opened = ndimage.binary_dilation(ndimage.binary_erosion(vol >= t, structure=cross, border_value=0), structure=cross)
        labels, n = ndimage.label(opened, structure=cross)
        brain = labels == int(np.argmax(np.bincount(labels.ravel())[1:])) + 1
        ndimage.binary_fill_holes(brain, structure=cross)
        np.array([time.perf_counter() - start], dtype=np.float64).tofile(dst)
        return
    if op == "brain_counts":
        # The volumetry's brain segmentation: 15th percentile of the positive
        # values, opening, largest 6-connected component, hole filling.
        vol = np.fromfile(src, dtype=np.float32).reshape((nz, ny, nx))
        cross = ndimage.generate_binary_structure(3, 1)
        pos = np.sort(vol[np.isfinite(vol) & (vol > 0)])
        t = pos[(len(pos) - 1) * 15 // 100]
        raw = vol >= t
        opened = ndimage.binary_dilation(ndimage.binary_erosion(raw, structure=cross, border_value=0), structure=cross)
        labels, n = ndimage.label(opened, structure=cross)
        sizes = np.bincount(labels.ravel())[1:]
        brain = labels == int(np.argmax(sizes)) + 1
        icv = ndimage.binary_fill_holes(brain, structure=cross)
        np.array([brain.sum(), icv.sum()], dtype=np.uint64).tofile(dst)
        return
    # Voxel order x fastest: a C-order array indexed [z, y, x].
    mask = np.fromfile(src, dtype=np.uint8).reshape((nz, ny, nx)) == 1
    cross = ndimage.generate_binary_structure(3, 1)
    full = ndimage.generate_binary_structure(3, 3)
    if op == "erode":
        out = ndimage.binary_erosion(mask, structure=cross, border_value=0).astype(np.uint8)
    elif op == "dilate":
        out = ndimage.binary_dilation(mask, structure=cross).astype(np.uint8)
    elif op == "largest":
        labels, n = ndimage.label(mask, structure=cross)
        if n == 0:
            out = np.zeros_like(mask, dtype=np.uint8)
        else:
            sizes = np.bincount(labels.ravel())[1:]
            out = (labels == int(np.argmax(sizes)) + 1).astype(np.uint8)
    elif op == "fill":
        out = ndimage.binary_fill_holes(mask, structure=cross).astype(np.uint8)
    elif op in ("label6", "label26"):
        # Labels numbered in order of each component's first voxel, as
        # ndimage.label scans in C order.
        labels, n = ndimage.label(mask, structure=cross if op == "label6" else full)
        out = labels.astype(np.uint32)
    else:
        raise SystemExit("unknown op " + op)
    np.ascontiguousarray(out).tofile(dst)


if __name__ == "__main__":
    main()
