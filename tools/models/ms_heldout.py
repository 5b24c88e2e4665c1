"""Held-out figures of the multiple-sclerosis course model, on cohorts drawn
with seeds that no training or calibration used:

- the share of the four MS courses (CIS, PPMS, RRMS, SPMS) that the model gets
  right, on the course generator;
- the share of non-MS patients of the main generator (ALS, Alzheimer's,
  Control, MCI, Parkinson's, form values only, as the core receives them) with
  two or more T2 lesions that the model calls "Control", per class and overall.

Run: /usr/bin/python3 tools/models/ms_heldout.py [model.onnx]

  ms_heldout.py courses <per_class> <out.f32>
  ms_heldout.py non-ms <per_class> <out.f32>
      write the held-out records of the course cohort, or of the non-MS
      classes of the main cohort (float32 rows of the fields in common.FIELDS
      order, NaN = absent), and print the field names on one line and each
      row's label on the next (the course index, or for non-MS rows the main
      model's class index); the C++ tests use them."""

import os
import sys

import common  # sets the BLAS thread count before numpy loads
import numpy as np
import onnx

from common import F32, FIELDS, MAIN_CLASSES, MS_CLASSES, evaluate, vec26
import cohorts

HELD_OUT_MS_SEED = 9202
HELD_OUT_MAIN_SEED = 9101
CONTROL = MS_CLASSES.index("Control")
NON_MS = [c for c in MAIN_CLASSES if c != "Multiple_Sclerosis"]


def predict(model, rec):
    label, _ = evaluate(model, {"input": vec26(rec).astype(F32)})
    return np.asarray(label)


def figures(model):
    rec, y = cohorts.ms_cohort(HELD_OUT_MS_SEED, [2000] * 5)
    got = predict(model, rec)
    course = y != CONTROL
    course_accuracy = float((got[course] == y[course]).mean())
    control_kept = float((got[~course] == CONTROL).mean())

    counts = [0 if c == "Multiple_Sclerosis" else 4000 for c in MAIN_CLASSES]
    main_rec, main_y = cohorts.main_cohort(HELD_OUT_MAIN_SEED, counts)
    got = predict(model, main_rec)
    lesions = main_rec["t2_lesions_count"] >= 2
    per_class = {}
    for ci, cls in enumerate(MAIN_CLASSES):
        pick = lesions & (main_y == ci)
        if cls in NON_MS and pick.any():
            calls = got[pick]
            per_class[cls] = (int(pick.sum()), float((calls == CONTROL).mean()),
                              {MS_CLASSES[k]: int((calls == k).sum()) for k in range(len(MS_CLASSES))})
    overall = float((got[lesions] == CONTROL).mean())
    return course_accuracy, control_kept, overall, int(lesions.sum()), per_class


def write_records(rec, y, out):
    np.stack([rec[name] for name in FIELDS], axis=1).astype("<f4").tofile(out)
    print(" ".join(FIELDS))
    print(" ".join(str(int(v)) for v in y))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "courses":
        write_records(*cohorts.ms_cohort(HELD_OUT_MS_SEED, [int(sys.argv[2])] * 5), sys.argv[3])
        return
    if len(sys.argv) == 4 and sys.argv[1] == "non-ms":
        counts = [0 if c == "Multiple_Sclerosis" else int(sys.argv[2]) for c in MAIN_CLASSES]
        write_records(*cohorts.main_cohort(HELD_OUT_MAIN_SEED, counts), sys.argv[3])
        return
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(common.MODELS_DIR, "ms_subclass_classifier.onnx")
    course_accuracy, control_kept, overall, n, per_class = figures(onnx.load(path))
    print(f"model: {path}")
    print(f"MS courses right (held-out seed {HELD_OUT_MS_SEED}, 8000 cases): {100 * course_accuracy:.1f} %")
    print(f"course cohort's controls called Control: {100 * control_kept:.1f} %")
    print(f"non-MS with >= 2 T2 lesions called Control (seed {HELD_OUT_MAIN_SEED}): {100 * overall:.1f} % of {n}")
    for cls, (count, share, calls) in per_class.items():
        print(f"  {cls}: {100 * share:.1f} % of {count}; calls {calls}")


if __name__ == "__main__":
    main()
