"""Calibrates the main model on a held-out synthetic set and measures the
coverage of the three conformal methods on a separate test set, with the
set rules of the prediction pipeline (32-bit floats throughout).
Writes models/conformal_calibrator.json.
Run: /usr/bin/python3 tools/models/calibrate.py"""

import json
import math
import os

import common  # sets the BLAS thread count before numpy loads
import numpy as np
import onnx

from common import F32, MAIN_CLASSES, evaluate, vec22
import cohorts

CAL_COUNTS = [173, 172, 216, 173, 173, 173]
TEST_COUNTS = [c * 10 for c in CAL_COUNTS]
CAL_SEED = 707
TEST_SEED = 808


def probabilities(model, rec):
    _, probs = evaluate(model, {"input": vec22(rec)})
    return probs.astype(F32)


def descending_order(p):
    """Indices by probability, descending; ties keep index order (stable)."""
    return sorted(range(len(p)), key=lambda i: -float(p[i]))


def lac_scores(probs, y):
    return np.array([F32(1) - probs[i, y[i]] for i in range(len(y))], dtype=F32)


def aps_scores(probs, y):
    out = np.empty(len(y), dtype=F32)
    for i in range(len(y)):
        s = F32(0)
        for j in descending_order(probs[i]):
            s = F32(s + probs[i, j])
            if j == y[i]:
                break
        out[i] = s
    return out


def score_at(sorted_scores, alpha):
    n = len(sorted_scores)
    k = math.ceil(float((F32(1) - F32(alpha)) * F32(n + 1)))
    k = max(k, 0)
    idx = 0 if k == 0 else min(k, n) - 1
    return F32(sorted_scores[idx])


class Calibration:
    def __init__(self, lac, aps, y):
        self.cal = np.sort(lac)
        self.aps = np.sort(aps)
        self.mondrian = {c: np.sort(lac[y == i]) for i, c in enumerate(MAIN_CLASSES)}

    def quantile(self, alpha):
        return score_at(self.cal, alpha)

    def aps_quantile(self, alpha):
        return score_at(self.aps, alpha)

    def mondrian_quantile(self, cls, alpha):
        s = self.mondrian.get(cls)
        if s is None or len(s) < 5:
            return self.quantile(alpha)
        return score_at(s, alpha)


def set_split_lac(p, alpha, cal):
    t = max(F32(1) - cal.quantile(alpha), F32(0.01))
    order = descending_order(p)
    members = [i for i in order if p[i] >= t]
    if not members:
        members = order[:1] if (p[order[0]] >= F32(1) - F32(alpha) or len(p) == 1) else order[:2]
    return members


def set_aps(p, alpha, cal):
    tau = cal.aps_quantile(alpha)
    order = descending_order(p)
    members = [order[0]]
    s = F32(p[order[0]])
    k = 1
    while s < tau and k < len(order):
        members.append(order[k])
        s = F32(s + p[order[k]])
        k += 1
    return members


def set_mondrian(p, alpha, cal):
    order = descending_order(p)
    thr = [max(F32(1) - cal.mondrian_quantile(MAIN_CLASSES[i], alpha), F32(0.01)) for i in range(len(p))]
    members = [i for i in order if p[i] >= thr[i]]
    if not members:
        target = F32(F32(1) - F32(alpha)) - F32(0.00001)
        s = F32(0)
        for i in order:
            members.append(i)
            s = F32(s + p[i])
            if s >= target:
                break
    return members


METHODS = [("SplitLac", set_split_lac), ("Aps", set_aps), ("Mondrian", set_mondrian)]


def shortest(x):
    """The shortest decimal text that reads back as the same 32-bit float."""
    return float(np.format_float_positional(F32(x), unique=True, trim="-"))


def write_calibration(cal, n_cal):
    def fl(a):
        return [shortest(v) for v in a]

    doc = {
        "classes": list(MAIN_CLASSES),
        "n_cal": n_cal,
        "quantiles": {"0.1": shortest(cal.quantile(0.1)), "0.05": shortest(cal.quantile(0.05)),
                      "0.01": shortest(cal.quantile(0.01))},
        "cal_scores": fl(cal.cal),
        "aps_scores": fl(cal.aps),
        "mondrian_scores": {c: fl(cal.mondrian[c]) for c in MAIN_CLASSES},
        "class_coverage_stats": {c: {"n_cal": int(len(cal.mondrian[c])),
                                     "q95_mondrian": shortest(cal.mondrian_quantile(c, 0.05)),
                                     "q90_mondrian": shortest(cal.mondrian_quantile(c, 0.1)),
                                     "q99_mondrian": shortest(cal.mondrian_quantile(c, 0.01))}
                                 for c in MAIN_CLASSES},
    }
    text = json.dumps(doc, indent=2) + "\n"
    path = os.path.join(common.MODELS_DIR, "conformal_calibrator.json")
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    return path, len(text.encode("utf-8"))


def main():
    model = onnx.load(os.path.join(common.MODELS_DIR, "classifier.onnx"))
    rec, y = cohorts.main_cohort(CAL_SEED, CAL_COUNTS)
    probs = probabilities(model, rec)
    cal = Calibration(lac_scores(probs, y), aps_scores(probs, y), y)
    path, size = write_calibration(cal, int(len(y)))
    print(f"conformal_calibrator.json: {size} bytes, {len(y)} calibration cases")
    for a in (0.01, 0.05, 0.1):
        row = " ".join(f"{c}={cal.mondrian_quantile(c, a):.6f}" for c in MAIN_CLASSES)
        print(f"  alpha {a}: quantile {cal.quantile(a):.6f}, aps {cal.aps_quantile(a):.6f}, {row}")

    rec_t, y_t = cohorts.main_cohort(TEST_SEED, TEST_COUNTS)
    probs_t = probabilities(model, rec_t)
    pred = probs_t.argmax(axis=1)
    print(f"test set: {len(y_t)} cases")
    print("  accuracy " + " ".join(f"{c}={(pred[y_t == i] == i).mean():.4f}" for i, c in enumerate(MAIN_CLASSES))
          + f" overall={(pred == y_t).mean():.4f}")
    for alpha in (0.05, 0.1):
        for name, fn in METHODS:
            covered = np.zeros(len(y_t), dtype=bool)
            sizes = np.zeros(len(y_t))
            for i in range(len(y_t)):
                members = fn(probs_t[i], alpha, cal)
                covered[i] = y_t[i] in members
                sizes[i] = len(members)
            per_class = [float(covered[y_t == i].mean()) for i in range(len(MAIN_CLASSES))]
            per = " ".join(f"{c}={v:.4f}" for c, v in zip(MAIN_CLASSES, per_class))
            print(f"  alpha {alpha} {name}: coverage {covered.mean():.4f} ({covered.sum()}/{len(y_t)}), "
                  f"mean set size {sizes.mean():.4f}; per class {per}")
            # What the calibration must deliver: marginal coverage within 0.015
            # of 1 - alpha, and every class within 0.04 under Mondrian.
            if name == "Mondrian":
                ok = min(per_class) >= 1 - alpha - 0.04
                print(f"    every class >= {1 - alpha - 0.04:.3f}: {'yes' if ok else 'NO'}")
            else:
                ok = covered.mean() >= 1 - alpha - 0.015
                print(f"    coverage >= {1 - alpha - 0.015:.3f}: {'yes' if ok else 'NO'}")


if __name__ == "__main__":
    main()
