"""Evaluates the exported graphs under models/ with the numpy evaluator and
checks the behaviour the pipeline relies on. Exit status 1 on a failure.
Run: /usr/bin/python3 tools/models/check_models.py"""

import os
import sys

import common  # sets the BLAS thread count before numpy loads
import numpy as np
import onnx

from common import F32, MAIN_CLASSES, MS_CLASSES, evaluate
import profiles

failures = []


def check(cond, text):
    print(("ok   " if cond else "FAIL ") + text)
    if not cond:
        failures.append(text)


def load(name):
    return onnx.load(os.path.join(common.MODELS_DIR, name))


def run(model, x):
    label, probs = evaluate(model, {"input": np.asarray(x, dtype=F32)})
    return label, probs


def contract(name, model, k, c):
    ir, opset = model.ir_version, model.opset_import[0].version
    check(ir <= 8 and opset <= 17, f"{name}: IR {ir}, opset {opset}")
    size = os.path.getsize(os.path.join(common.MODELS_DIR, name))
    check(size < 100_000, f"{name}: {size} bytes")
    rng = np.random.default_rng(5)
    x = rng.normal(0, 1, (300, k)).astype(F32) * F32(1e3)
    x[0] = 0
    x[1] = F32(2.5e9)
    x[2] = -F32(2.5e9)
    x[3] = np.inf
    x[4] = -np.inf
    x[5] = np.nan
    x[6] = F32(3.4e38)
    label, probs = run(model, x)
    check(label.dtype == np.int64 and label.shape == (300,), f"{name}: label int64 [N]")
    check(probs.dtype == np.float32 and probs.shape == (300, c), f"{name}: probabilities float32 [N, {c}]")
    check(bool(np.all(np.isfinite(probs))), f"{name}: finite probabilities on extreme inputs")
    check(bool(np.all(np.abs(probs.sum(axis=1) - 1) < 1e-5)), f"{name}: rows sum to 1")
    check(bool(np.all(label == probs.argmax(axis=1))), f"{name}: label = argmax")


INTERVENTIONS = [
    ("mmse", 28, lambda v: v < F32(28.4999), 28.5), ("moca", 27, lambda v: v < F32(27.4999), 27.5),
    ("edss_score", 0, lambda v: v > F32(1.0001), 1), ("updrs_motor", 0, lambda v: v > F32(8.0001), 8),
    ("alsfrs_r", 48, lambda v: v < F32(45.9999), 46), ("t2_lesions_count", 0, lambda v: v > F32(1.0001), 1),
    ("hippocampus_vol", 4000, lambda v: v < F32(4100), 4100), ("ventricles_vol", 25000, lambda v: v > F32(24000), 24000),
    ("n_wbv", 0.78, lambda v: v < F32(0.7999), 0.8), ("oligoclonal_bands", 0, lambda v: v > F32(0.0001), 0),
    ("swi_swallow_tail_loss", 0, lambda v: v > F32(0.0001), 0), ("motor_cortex_atrophy", 0, lambda v: v > F32(0.0501), 0.05),
]


def counterfactual_effects(model, rec):
    """(number of effective singles and pairs, best text)."""
    _, p0 = run(model, common.vec22(rec))
    k = int(p0[0].argmax())
    orig = float(p0[0, k])

    def current(name, default):
        if name == "hippocampus_vol":
            return common.norm_hippocampus(rec)[0]
        if name == "ventricles_vol":
            return common.norm_ventricles(rec)[0]
        v = rec[name][0]
        return F32(default) if np.isnan(v) else v

    def modified(idx):
        r = {key: val.copy() for key, val in rec.items()}
        for i in idx:
            r[INTERVENTIONS[i][0]][0] = INTERVENTIONS[i][3]
        return common.vec22(r)[0]

    singles = [i for i, (nm, d, test, _) in enumerate(INTERVENTIONS) if test(current(nm, d))]
    if not singles:
        return 0, "none applicable"
    _, ps = run(model, np.stack([modified([i]) for i in singles]))
    drops = [(orig - float(p[k]), int(p.argmax()) != k, i) for p, i in zip(ps, singles)]
    top = [i for _, _, i in sorted(drops, key=lambda d: (-d[0], not d[1]))[:5]]
    cands = [(d, f, [i]) for d, f, i in drops]
    pairs = [[top[a], top[b]] for a in range(len(top)) for b in range(a + 1, len(top))]
    if pairs:
        _, pp = run(model, np.stack([modified(pr) for pr in pairs]))
        cands += [(orig - float(p[k]), int(p.argmax()) != k, pr) for p, pr in zip(pp, pairs)]
    eff = [c for c in cands if c[1] or c[0] >= 0.25]
    best = max(cands, key=lambda c: (c[1], c[0]))
    return len(eff), f"{[INTERVENTIONS[i][0] for i in best[2]]} drop {best[0]:.3f} flip {best[1]}"


MARKER_CLASS = {"mmse": 1, "moca": 1, "edss_score": 4, "updrs_motor": 5, "alsfrs_r": 0,
                "t2_lesions_count": 4, "hippocampus_vol": 1, "ventricles_vol": 1, "n_wbv": 1,
                "oligoclonal_bands": 4, "swi_swallow_tail_loss": 5, "motor_cortex_atrophy": 0}


def marker_monotonicity(model):
    import cohorts
    rec, _ = cohorts.main_cohort(4242, [300] * 6)
    _, p0 = run(model, common.vec22(rec))
    out = []
    for name, default, test, target in INTERVENTIONS:
        if name == "hippocampus_vol":
            cur = common.norm_hippocampus(rec)
        elif name == "ventricles_vol":
            cur = common.norm_ventricles(rec)
        else:
            cur = np.where(np.isnan(rec[name]), F32(default), rec[name])
        applies = np.array([bool(test(F32(v))) for v in cur])
        mod = {k: v.copy() for k, v in rec.items()}
        mod[name][:] = np.where(applies, F32(target), mod[name])
        _, p1 = run(model, common.vec22(mod))
        c = MARKER_CLASS[name]
        raised = (p1[:, c] - p0[:, c]) > 1e-4
        out.append((name, MAIN_CLASSES[c], float((~raised[applies]).mean())))
    return out


def main():
    main_model = load("classifier.onnx")
    contract("classifier.onnx", main_model, 22, 6)
    vecs = profiles.main_vectors()
    _, probs = run(main_model, np.stack([v for _, v, _ in vecs]))
    for (name, _, cls), p in zip(vecs, probs):
        got = MAIN_CLASSES[int(p.argmax())]
        text = " ".join(f"{c}={q:.4f}" for c, q in zip(MAIN_CLASSES, p))
        check(got == cls, f"main {name}: {got} (want {cls}) {text}")
        if cls != "MCI" and name != "empty input":
            check(float(p.max()) >= 0.98, f"main {name}: top probability {p.max():.4f} >= 0.98")
    # Between the MCI and Alzheimer presets the probability is split.
    mci = profiles.PRESETS[2][1]
    ad = profiles.PRESETS[1][1]
    steps = []
    for t in np.linspace(0, 1, 11):
        vals = [a + (b - a) * t for a, b in zip(mci, ad)]
        vals[1] = mci[1]
        steps.append(common.vec22(profiles.form_record(vals))[0])
    _, pm = run(main_model, np.stack(steps))
    split = [(float(p[1]), float(p[3])) for p in pm]
    print("  MCI -> Alzheimers path (P(Alzheimers), P(MCI)):", " ".join(f"({a:.2f},{b:.2f})" for a, b in split))
    check(any(max(a, b) < 0.8 and min(a, b) > 0.15 for a, b in split), "main: split probabilities between MCI and Alzheimers")
    # Few lesions and nothing else: Control and Multiple_Sclerosis share the mass.
    few = []
    for t2 in range(0, 8):
        r = common.empty_records(1)
        for k, v in dict(age=38, gender=0, mmse=29, moca=27, t2_lesions_count=t2, edss_score=1.0).items():
            r[k][0] = v
        few.append(common.vec22(r)[0])
    _, pf = run(main_model, np.stack(few))
    print("  few lesions (P(Control), P(MS)):", " ".join(f"({p[2]:.2f},{p[4]:.2f})" for p in pf))
    check(any(max(p[2], p[4]) < 0.85 and min(p[2], p[4]) > 0.1 for p in pf), "main: split probabilities with few lesions")

    # Counterfactual search as the pipeline runs it: for each disease profile
    # some single change or pair of changes must flip the class or take at
    # least 0.25 off its probability.
    for name, vals, cls in profiles.PRESETS:
        if cls == "Control":
            continue
        n_eff, best = counterfactual_effects(main_model, profiles.form_record(vals))
        check(n_eff > 0, f"main {name}: {n_eff} effective counterfactual(s), best {best}")

    # Roughly monotone: correcting a disease's marker seldom raises that
    # disease's probability.
    for name, cls, share in marker_monotonicity(main_model):
        check(share >= 0.9, f"main: correcting {name} leaves P({cls}) not raised in {share:.3f} of cases")

    ms_model = load("ms_subclass_classifier.onnx")
    contract("ms_subclass_classifier.onnx", ms_model, 26, 5)
    mv = profiles.ms_vectors()
    _, probs = run(ms_model, np.stack([v for _, v, _ in mv]))
    for (name, _, cls), p in zip(mv, probs):
        got = MS_CLASSES[int(p.argmax())]
        text = " ".join(f"{c}={q:.3f}" for c, q in zip(MS_CLASSES, p))
        check(got == cls, f"subclass {name}: {got} (want {cls}) {text}")

    for file_name, k in (("oasis_mri_classifier.onnx", 8), ("als_proact_classifier.onnx", 9),
                         ("parkinsons_updrs_classifier.onnx", 19)):
        model = load(file_name)
        contract(file_name, model, k, 2)
        cases = profiles.COHORT_PROFILES[file_name]
        label, probs = run(model, np.stack([v for _, v, _ in cases]))
        for (name, _, want), lab, p in zip(cases, label, probs):
            check(int(lab) == want, f"{file_name} {name}: label {int(lab)} (want {want}) p={p[1]:.4f}")

    vision_path = os.path.join(common.MODELS_DIR, "mri_2d_vision.onnx")
    if os.path.exists(vision_path):
        import vision
        vision.check_exported(check)

    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
