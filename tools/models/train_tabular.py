"""Trains the five tabular models on their synthetic cohorts and writes them
to models/. Run: /usr/bin/python3 tools/models/train_tabular.py"""

import sys

import common  # sets the BLAS thread count before numpy loads
import numpy as np

from common import F32, Preprocess, train_mlp, mlp_probs, tabular_graph, save_model, vec22, vec26, with_squares
import cohorts

# name, clip low, clip high, log scale (0: linear), fill for NaN
MAIN_FEATURES = [
    ("age", 0, 110, 0, 60), ("gender", 0, 1, 0, 0), ("mmse", 0, 30, 0, 28), ("moca", 0, 30, 0, 27),
    ("updrs_motor", 0, 132, 0.1, 0), ("edss_score", 0, 10, 0, 0), ("alsfrs_r", 0, 48, 0, 48),
    ("fatigue_score", 0, 10, 0, 2), ("symptom_duration_months", 0, 600, 0.1, 0), ("n_wbv", 0.4, 1.0, 0, 0.78),
    ("hippocampus_vol", 0, 8000, 0, 4000), ("ventricles_vol", 0, 250000, 1e-4, 25000),
    ("t2_lesions_count", 0, 200, 1.0, 0), ("swi_swallow_tail_loss", 0, 1, 0, 0),
    ("motor_cortex_atrophy", 0, 1, 0, 0), ("oligoclonal_bands", 0, 1, 0, 0),
    ("ventricular_brain_ratio", 0, 5, 1.0, 0.625), ("hippocampal_atrophy_score", 0, 1, 0, 0),
    ("cognitive_composite_loss", 0, 1, 0, 0.085), ("parkinson_motor_index", 0, 1, 0, 0),
    ("als_deterioration_score", 0, 1, 0, 0), ("demyelination_burden_score", 0, 1, 0, 0),
]

MS_FEATURES = [
    ("age", 0, 110, 0, 60), ("gender", 0, 1, 0, 0), ("onset_presentation", 0, 2, 0, 1),
    ("duration_months", 1, 600, 0.05, 12), ("relapse_rate", 0, 5, 0, 0), ("edss", 0, 10, 0, 0),
    ("fatigue", 0, 10, 0, 2), ("sdmt", 0, 110, 0, 50.5), ("t2", 0, 200, 1.0, 0),
    ("periventricular", 0, 100, 1.0, 0), ("juxtacortical", 0, 100, 1.0, 0), ("infratentorial", 0, 100, 1.0, 0),
    ("spinal", 0, 50, 1.0, 0), ("gd", 0, 50, 1.0, 0), ("t1_black_holes", 0, 100, 1.0, 0),
    ("n_wbv", 0.4, 1.0, 0, 0.78), ("thalamus", 5000, 20000, 0, 14700), ("ocb", 0, 1, 0, 0),
    ("serum_nfl", 0, 500, 0.1, 10), ("csf_igg_index", 0, 3, 0, 0.55), ("dis", 0, 1, 0, 0), ("dit", 0, 1, 0, 0),
    ("inflammatory_activity", 0, 40, 0.5, 0.5), ("neurodegeneration", 0, 200, 0.2, 0),
    ("progression_rate", 0, 20, 0.5, 0), ("cognitive_fatigue_load", 0, 150, 0, 14.3),
]

OASIS_FEATURES = [
    ("gender", 0, 1, 0, 0), ("age", 0, 110, 0, 60), ("educ", 0, 25, 0, 14.5), ("ses", 1, 5, 0, 2.4),
    ("mmse", 0, 30, 0, 28), ("etiv", 900, 2200, 0, 1488), ("n_wbv", 0.4, 1.0, 0, 0.78), ("asf", 0.7, 2.0, 0, 1.195),
]

ALS_FEATURES = [
    ("age", 0, 110, 0, 60), ("gender", 0, 1, 0, 0), ("onset_site", 0, 2, 0, 0),
    ("duration_months", 0, 600, 0.1, 12), ("alsfrs_r", 0, 48, 0, 48), ("fvc_percent", 0, 150, 0, 90),
    ("delta_fs", 0, 48, 1.0, 0), ("serum_nfl", 0, 1000, 0.05, 30), ("motor_cortex_atrophy", 0, 1, 0, 0),
]

_VOICE_SCALE = {"jitter_local": (0.2, 200), "jitter_abs_s": (0.002, 3e4), "jitter_rap": (0.1, 400),
                "jitter_ppq5": (0.1, 400), "jitter_ddp": (0.3, 130), "shimmer_local": (0.5, 40),
                "shimmer_db": (5, 4), "shimmer_apq3": (0.3, 70), "shimmer_apq5": (0.3, 60),
                "shimmer_apq11": (0.5, 40), "shimmer_dda": (1, 25), "nhr": (2, 50),
                "hnr_db": (50, 0), "rpde": (1, 0), "dfa": (1, 0), "ppe": (1, 0)}
PPMI_FEATURES = [("age", 0, 110, 0, 60), ("gender", 0, 1, 0, 0), ("constant", 0, 1000, 0, 90)] + [
    (m[0], 0, _VOICE_SCALE[m[0]][0], _VOICE_SCALE[m[0]][1],
     (m[1] if m[1] is not None else 0.0)) for m in cohorts.VOICE_MEASURES]
PPMI_FEATURES[3 + 4] = ("jitter_ddp", 0, 0.3, 130, 0.0072)
PPMI_FEATURES[3 + 10] = ("shimmer_dda", 0, 1, 25, 0.042)


def make_prep(spec):
    fill = [s[4] for s in spec]
    lo = [s[1] for s in spec]
    hi = [s[2] for s in spec]
    ls = [s[3] for s in spec]
    assert all(l >= 0 for l, s in zip(lo, ls) if s > 0)
    return Preprocess(fill, lo, hi, ls)


def accuracy(p, y):
    return float((p.argmax(axis=1) == y).mean())


def fit(name, spec, x, y, n_classes, hidden, seed, epochs, l2, lr=0.005, constant_cols=(), logit_floor=None,
        label_smoothing=0.0, quadratic=False):
    prep = make_prep(spec)
    prep.fit(x, constant_cols)
    z = with_squares(prep(x)) if quadratic else prep(x)
    params = train_mlp(z, y, n_classes, hidden, seed, epochs=epochs, lr=lr, l2=l2,
                       label_smoothing=label_smoothing)
    model = tabular_graph(name, prep, params, n_classes, logit_floor, quadratic)
    return model, prep, params, z


def train_main():
    counts = [4000] * 6
    rec, y = cohorts.main_cohort(101, counts, mask_fraction=0.3)
    x = vec22(rec)
    # Smoothed labels (0.5 % of the mass spread over the classes) keep the
    # network from claiming certainty, so its probabilities keep moving with
    # the findings; every class keeps at least 1/3000 of the top class's odds
    # (a clear case reads 1 / (1 + 5 / 3000) = 0.9983).
    model, prep, params, z = fit("cortexa_main_classifier", MAIN_FEATURES, x, y, 6, 24, 7, 60, 3e-3,
                                 logit_floor=float(np.log(3000.0)), label_smoothing=0.005)
    return model, accuracy(mlp_probs(z, params), y)


def train_ms():
    # The course cohort, and non-MS patients of the main generator as
    # "Control": a few T2 lesions alone are no multiple sclerosis.
    rec, y = cohorts.ms_training_cohort(202, [3000] * 5, 212, 1000)
    x = vec26(rec)
    model, prep, params, z = fit("cortexa_ms_subclass_classifier", MS_FEATURES, x, y, 5, 16, 8, 60, 3e-4)
    return model, accuracy(mlp_probs(z, params), y)


def train_oasis():
    x, y = cohorts.oasis_cohort(303, 4000)
    model, prep, params, z = fit("cortexa_oasis_mri_classifier", OASIS_FEATURES, x, y, 2, 8, 9, 40, 1e-3)
    return model, accuracy(mlp_probs(z, params), y)


def train_als():
    x, y = cohorts.proact_cohort(404, 4000)
    model, prep, params, z = fit("cortexa_als_proact_classifier", ALS_FEATURES, x, y, 2, 8, 10, 40, 1e-3)
    return model, accuracy(mlp_probs(z, params), y)


def train_ppmi():
    x, y = cohorts.ppmi_cohort(505, 12000)
    # Index 2 is a constant the caller always sends: it gets no weight.
    model, prep, params, z = fit("cortexa_parkinsons_updrs_classifier", PPMI_FEATURES, x, y, 2, 0, 11, 40, 1e-3,
                              constant_cols=(2,))
    return model, accuracy(mlp_probs(z, params), y)


def main():
    jobs = [("classifier.onnx", train_main), ("ms_subclass_classifier.onnx", train_ms),
            ("oasis_mri_classifier.onnx", train_oasis), ("als_proact_classifier.onnx", train_als),
            ("parkinsons_updrs_classifier.onnx", train_ppmi)]
    only = set(sys.argv[1:])
    for file_name, job in jobs:
        if only and file_name not in only:
            continue
        model, acc = job()
        path, size = save_model(model, file_name)
        print(f"{file_name}: {size} bytes, training accuracy {acc:.4f}")


if __name__ == "__main__":
    main()
