#!/usr/bin/python3
"""Writes reference_calibration.json: a calibration document with 1080 cases
(ALS 173, Alzheimers 172, Control 216, MCI 173, Multiple_Sclerosis 173,
Parkinsons 173) whose score lists are laid out so that the conformal quantiles
at alpha 0.01, 0.05 and 0.10 take known values (REFERENCE below). The tests
check the calibrator's quantile rules against that table.

The class lists are built from anchors (score at a 0-based position of the
sorted list) with the free positions filled in between. The free positions are
placed on the right side of the global anchors so that the union of the class
lists, sorted, has the global anchors at their positions too; the script
verifies every quantile with numpy float32 arithmetic before writing.

Run: /usr/bin/python3 make_reference_calibration.py  (rewrites the file).
"""

import json
import math
import os

import numpy as np

CLASSES = ["ALS", "Alzheimers", "Control", "MCI", "Multiple_Sclerosis", "Parkinsons"]
ALPHAS = ["0.01", "0.05", "0.1"]

# Quantiles by alpha: global, adaptive (APS) and one per class.
REFERENCE = {
    "0.01": (0.197596, 0.987564, [0.227128, 0.518136, 0.022295, 0.348129, 0.197596, 0.329743]),
    "0.05": (0.018270, 0.987513, [0.015055, 0.045020, 0.014947, 0.017210, 0.017997, 0.084522]),
    "0.1": (0.014595, 0.987368, [0.014301, 0.018496, 0.014042, 0.013667, 0.014838, 0.018270]),
}
SIZES = [173, 172, 216, 173, 173, 173]
MINIMA = [0.013320, 0.013420, 0.013487, 0.012655, 0.013415, 0.012432]
MAXIMA = [0.227128, 0.518136, 0.043595, 0.348129, 0.197596, 0.329743]

# Global bands: below 0.014595 (A), up to 0.018270 (B), up to 0.197596 (C), above (D).
A_TOP, B_TOP, C_TOP = 0.014595, 0.018270, 0.197596


def conformal_index(n, alpha):
    """k = ceil((1 - alpha) * (n + 1)) in float32; index 0 for k 0, else min(k, n) - 1."""
    a = np.float32(alpha)
    k = math.ceil(float((np.float32(1) - a) * np.float32(n + 1)))
    return 0 if k <= 0 else min(k, n) - 1


def fill(lo, hi, count):
    """`count` increasing values strictly inside (lo, hi), 8 decimals."""
    step = (hi - lo) / (count + 1)
    return [round(lo + step * (i + 1), 8) for i in range(count)]


def class_list(anchors, n, bands):
    """A sorted list of n scores: `anchors` maps positions to scores; `bands`
    is a list of (first, last, lo, hi) ranges of free positions and the open
    interval their values are drawn from."""
    values = [None] * n
    for pos, score in anchors.items():
        values[pos] = score
    for first, last, lo, hi in bands:
        for pos, score in zip(range(first, last + 1), fill(lo, hi, last - first + 1)):
            assert values[pos] is None
            values[pos] = score
    assert all(v is not None for v in values), [i for i, v in enumerate(values) if v is None]
    assert values == sorted(values)
    return values


def anchors_for(c):
    n = SIZES[c]
    out = {0: MINIMA[c], n - 1: MAXIMA[c]}
    for alpha in ALPHAS:
        out[conformal_index(n, float(alpha))] = REFERENCE[alpha][2][c]
    return out


def build_mondrian():
    lists = {}
    # ALS: 0..156 below A_TOP, 157..163 below A_TOP, 164 is the global 0.1 anchor,
    # 166..171 in band C.
    lists["ALS"] = class_list(
        {**anchors_for(0), 164: A_TOP}, 173,
        [(1, 155, 0.013320, 0.014301), (157, 163, 0.014301, A_TOP), (166, 171, B_TOP, 0.19)])
    # Alzheimers: 1..154 below A_TOP, 156..164 band C, 166..170 band D.
    lists["Alzheimers"] = class_list(
        {**anchors_for(1), 165: 0.1}, 172,
        [(1, 154, 0.013420, A_TOP), (156, 163, 0.018496, 0.045020), (166, 170, C_TOP, 0.518136)])
    # Control: 196..205 below A_TOP, 207..210 band B, 211..213 band C.
    lists["Control"] = class_list(
        anchors_for(2), 216,
        [(1, 194, 0.013487, 0.014042), (196, 205, 0.014042, A_TOP), (207, 210, 0.014947, B_TOP),
         (211, 213, B_TOP, 0.022295)])
    # MCI: 157..164 below A_TOP, 166..171 band C.
    lists["MCI"] = class_list(
        anchors_for(3), 173,
        [(1, 155, 0.012655, 0.013667), (157, 164, 0.013667, A_TOP), (166, 171, B_TOP, 0.19)])
    # Multiple_Sclerosis: 1..155 below A_TOP, 157..171 band B.
    lists["Multiple_Sclerosis"] = class_list(
        anchors_for(4), 173,
        [(1, 155, 0.013415, A_TOP), (157, 164, 0.014838, 0.017997), (166, 171, 0.017997, B_TOP)])
    # Parkinsons: 1..125 below A_TOP, 126..155 band B, 157..171 band C.
    lists["Parkinsons"] = class_list(
        anchors_for(5), 173,
        [(1, 125, 0.012432, A_TOP), (126, 155, A_TOP, B_TOP), (157, 164, B_TOP, 0.084522),
         (166, 171, 0.084522, C_TOP)])
    return lists


def build_aps(n):
    anchors = {0: 0.481864, n - 1: 0.987568}
    for alpha in ALPHAS:
        anchors[conformal_index(n, float(alpha))] = REFERENCE[alpha][1]
    positions = sorted(anchors)
    bands = []
    for left, right in zip(positions, positions[1:]):
        if right - left > 1:
            bands.append((left + 1, right - 1, anchors[left], anchors[right]))
    return class_list(anchors, n, bands)


def quantile_of(values, alpha):
    s = np.sort(np.array(values, dtype=np.float32), kind="stable")
    return float(s[conformal_index(len(s), float(alpha))])


def main():
    mondrian = build_mondrian()
    cal = sorted(v for name in CLASSES for v in mondrian[name])
    aps = build_aps(len(cal))
    assert len(cal) == 1080 and len(aps) == 1080
    for alpha in ALPHAS:
        g, a, per_class = REFERENCE[alpha]
        assert quantile_of(cal, alpha) == float(np.float32(g)), (alpha, quantile_of(cal, alpha))
        assert quantile_of(aps, alpha) == float(np.float32(a)), alpha
        for c, name in enumerate(CLASSES):
            assert quantile_of(mondrian[name], alpha) == float(np.float32(per_class[c])), (alpha, name)

    doc = {
        "classes": CLASSES,
        "n_cal": len(cal),
        "quantiles": {alpha: REFERENCE[alpha][0] for alpha in ALPHAS},
        "cal_scores": cal,
        "aps_scores": aps,
        "mondrian_scores": {name: mondrian[name] for name in CLASSES},
        "class_coverage_stats": {
            name: {
                "n_cal": SIZES[c],
                "q95_mondrian": REFERENCE["0.05"][2][c],
                "q90_mondrian": REFERENCE["0.1"][2][c],
                "q99_mondrian": REFERENCE["0.01"][2][c],
            }
            for c, name in enumerate(CLASSES)
        },
    }
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reference_calibration.json")
    with open(out, "w", encoding="utf-8") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
