"""Held-out coverage of the three conformal methods with the committed main
model and calibration, on a cohort drawn with a seed that neither training
nor calibration used, and how often the single-class sets that carry the
high-certainty texts hold the true class. Prints the Markdown table of
README.md.

  coverage.py                                 the table
  coverage.py cohort <seed> <per_class> <out.f32>
      writes the cohort's records (float32 rows of the fields in
      common.FIELDS order, NaN = absent) and prints the field names on one
      line and the class index of each row on the next; the C++ tests use it."""

import json
import os
import sys

import common  # sets the BLAS thread count before numpy loads
import numpy as np
import onnx

from common import F32, FIELDS, MAIN_CLASSES
import calibrate
import cohorts

HELD_OUT_SEED = 909
HELD_OUT_COUNTS = calibrate.TEST_COUNTS
ALPHAS = (0.05, 0.1)


class CommittedCalibration(calibrate.Calibration):
    """The scores of models/conformal_calibrator.json, with the quantile rules
    of calibrate.py."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        self.cal = np.array(doc["cal_scores"], dtype=F32)
        self.aps = np.array(doc["aps_scores"], dtype=F32)
        self.mondrian = {c: np.array(v, dtype=F32) for c, v in doc["mondrian_scores"].items()}


def held_out(seed, per_class_counts):
    return cohorts.main_cohort(seed, per_class_counts)


def table():
    model = onnx.load(os.path.join(common.MODELS_DIR, "classifier.onnx"))
    cal = CommittedCalibration(os.path.join(common.MODELS_DIR, "conformal_calibrator.json"))
    rec, y = held_out(HELD_OUT_SEED, HELD_OUT_COUNTS)
    probs = calibrate.probabilities(model, rec)
    n = len(y)
    print(f"Held-out cohort: seed {HELD_OUT_SEED}, {n} cases "
          f"({', '.join(f'{c} {k}' for c, k in zip(MAIN_CLASSES, HELD_OUT_COUNTS))}); "
          f"accuracy {(probs.argmax(axis=1) == y).mean():.4f}.")
    print()
    print("| alpha | method | coverage | mean set size |")
    print("|---|---|---|---|")
    certainty = []
    for alpha in ALPHAS:
        for name, rule in calibrate.METHODS:
            covered = np.zeros(n, dtype=bool)
            sizes = np.zeros(n)
            for i in range(n):
                members = rule(probs[i], alpha, cal)
                covered[i] = y[i] in members
                sizes[i] = len(members)
            print(f"| {alpha:.2f} | {name} | {covered.mean():.4f} | {sizes.mean():.3f} |")
        # SplitLac's single-class sets that passed the threshold (no fallback):
        # the texts say "high certainty" only at a top probability of 1 - alpha.
        t = max(F32(1) - cal.quantile(alpha), F32(0.01))
        top = probs.max(axis=1)
        passed = (probs >= t).sum(axis=1)
        single = passed == 1
        right = probs.argmax(axis=1) == y
        high = single & (top >= F32(1) - F32(alpha))
        low = single & ~high
        certainty.append((alpha, float(t), int(single.sum()), float(right[single].mean()),
                          int(high.sum()), float(right[high].mean()), int(low.sum()),
                          float(right[low].mean()) if low.any() else float("nan")))
    print()
    print("| alpha | threshold | single-class sets above the threshold | hold the true class | of them top >= 1 - alpha "
          "(high-certainty texts) | hold the true class | top below 1 - alpha | hold the true class |")
    print("|---|---|---|---|---|---|---|---|")
    for alpha, t, ns, rs, nh, rh, nl, rl in certainty:
        print(f"| {alpha:.2f} | {t:.4f} | {ns} | {rs:.4f} | {nh} | {rh:.4f} | {nl} | {rl:.4f} |")


def write_cohort(seed, per_class, out):
    rec, y = held_out(seed, [per_class] * len(MAIN_CLASSES))
    x = np.stack([rec[name] for name in FIELDS], axis=1).astype("<f4")
    x.tofile(out)
    print(" ".join(FIELDS))
    print(" ".join(str(int(v)) for v in y))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "cohort":
        write_cohort(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    elif len(sys.argv) == 1:
        table()
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
