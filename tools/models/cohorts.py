"""Synthetic cohorts. Every number here is a distribution parameter of the
generator; README.md lists them with the published figures they follow."""

import numpy as np

from common import F32, FIELDS, empty_records, MAIN_CLASSES, MS_CLASSES


def _clip(a, lo, hi):
    return np.clip(a, lo, hi)


def _steps(a, step):
    return np.round(np.asarray(a) / step) * step


def _lognormal(rng, median, sigma, n):
    return median * np.exp(rng.normal(0.0, sigma, n))


def control_nwbv(age):
    # Normal ageing: about 0.845 at 25 years, losing about 0.002 a year.
    return 0.845 - 0.0020 * (age - 25.0)


def control_hippocampus(age):
    # One hippocampus, mm^3: about 4300 at 40 years, losing about 12 mm^3 a year.
    return 4300.0 - 12.0 * (age - 40.0)


def control_ventricles(age):
    # Lateral ventricles, mm^3: about 15 mL at 40 years, growing about 2.5 % a year.
    return 15000.0 * np.exp(0.025 * (age - 40.0))


def _background(rng, age, n):
    """Findings that are not specific to a disease, as they occur with age in
    anyone: mild extrapyramidal signs, a slight EDSS or ALSFRS-R loss from
    other causes, white-matter hyperintensities (some in migraine), and rare
    positive SWI, motor cortex or CSF findings."""
    u = lambda: rng.random(n)
    k1, k2 = u(), u()
    return {
        "updrs": np.round(rng.exponential(1.5 + 0.06 * np.maximum(age - 40, 0), n)),
        "edss": np.where(k1 < 0.7, 0.0, np.where(k1 < 0.9, 1.0, _steps(rng.uniform(1.5, 2.0, n), 0.5))),
        "alsfrs": np.where(k2 < 0.7, 48.0, np.where(k2 < 0.9, 47.0, 46.0)),
        "t2": rng.poisson(0.03 * np.maximum(age - 40, 0) + np.where(u() < 0.15, 1.0, 0.0)).astype(float),
        "swi": np.where(u() < 0.03, 1.0, 0.0),
        "motor": np.where(u() < 0.03, _clip(rng.normal(0.1, 0.05, n), 0, 0.3), 0.0),
        "ocb": np.where(u() < 0.08, 1.0, 0.0),
    }


def _main_class(rng, cls, n):
    """One diagnostic class of the main cohort: a dict of the 16 form values."""
    r = {}
    u = lambda: rng.random(n)
    N = lambda m, s: rng.normal(m, s, n)
    if cls == "Control":
        # Controls referred to a neurology clinic: younger adults with
        # complaints and an older group.
        age = _clip(np.where(u() < 0.5, N(36, 10), N(66, 10)), 18, 90)
        male = u() < 0.5
        mmse = _clip(np.round(N(29.1 - 0.03 * (age - 60), 1.0)), 24, 30)
        moca = _clip(np.round(N(27.4 - 0.05 * (age - 60), 2.0)), 20, 30)
        bg = _background(rng, age, n)
        updrs, edss, alsfrs = bg["updrs"], bg["edss"], bg["alsfrs"]
        # Most controls came with complaints (fatigue, sensory or memory
        # worries) that proved not to be neurological disease.
        complaint = u() < 0.7
        fatigue = _clip(np.round(np.where(complaint, N(6.0, 2.2), N(2.0, 1.5))), 0, 10)
        dur = np.where(complaint, _clip(np.round(_lognormal(rng, 15, 0.9, n)), 1, 240), 0.0)
        nwbv = control_nwbv(age) + N(0, 0.025)
        hip = control_hippocampus(age) + N(0, 500)
        ven = control_ventricles(age) * np.exp(N(0, 0.3))
        t2, swi, motor, ocb = bg["t2"], bg["swi"], bg["motor"], bg["ocb"]
    elif cls == "Alzheimers":
        age = _clip(N(74, 7.5), 55, 95)
        male = u() < 0.45
        mmse = _clip(np.round(N(19.5, 3.5)), 5, 29)
        moca = _clip(np.round(N(14, 4.2)), 3, 27)
        bg = _background(rng, age, n)
        updrs, edss, alsfrs = bg["updrs"], bg["edss"], bg["alsfrs"]
        fatigue = _clip(np.round(N(3, 1.5)), 0, 10)
        dur = _clip(np.round(_lognormal(rng, 36, 0.5, n)), 6, 180)
        nwbv = control_nwbv(age) - 0.035 + N(0, 0.025)
        hip = control_hippocampus(age) * 0.70 + N(0, 500)
        ven = control_ventricles(age) * 1.7 * np.exp(N(0, 0.3))
        t2 = bg["t2"] + rng.poisson(0.5, n)
        swi, motor, ocb = bg["swi"], bg["motor"], bg["ocb"]
    elif cls == "MCI":
        age = _clip(N(71, 7.5), 50, 92)
        male = u() < 0.55
        mmse = _clip(np.round(N(27.0, 1.8)), 21, 30)
        moca = _clip(np.round(N(22.1, 3.1)), 12, 29)
        bg = _background(rng, age, n)
        updrs, edss, alsfrs = bg["updrs"], bg["edss"], bg["alsfrs"]
        fatigue = _clip(np.round(N(4.5, 2.0)), 0, 10)
        dur = _clip(np.round(_lognormal(rng, 18, 0.9, n)), 3, 120)
        nwbv = control_nwbv(age) - 0.005 + N(0, 0.025)
        hip = control_hippocampus(age) * 0.95 + N(0, 500)
        ven = control_ventricles(age) * 1.08 * np.exp(N(0, 0.3))
        t2, swi, motor, ocb = bg["t2"], bg["swi"], bg["motor"], bg["ocb"]
    elif cls == "Multiple_Sclerosis":
        age = _clip(N(36, 9), 18, 65)
        male = u() < 0.3
        mmse = _clip(np.round(N(28.8, 1.2)), 24, 30)
        moca = _clip(np.round(N(26.5, 2.5)), 18, 30)
        bg = _background(rng, age, n)
        updrs = bg["updrs"]
        early = u() < 0.12
        edss = np.where(early, _clip(_steps(N(1.0, 0.7), 0.5), 0, 2.5),
                        _clip(_steps(rng.gamma(6.0, 3.2 / 6.0, n), 0.5), 0, 9))
        alsfrs = np.where(edss >= 6, 45.0, np.where(edss >= 4, 47.0, 48.0))
        fatigue = _clip(np.round(N(6, 2)), 0, 10)
        dur = _clip(np.round(_lognormal(rng, 60, 0.9, n)), 1, 360)
        nwbv = control_nwbv(age) - 0.02 + N(0, 0.025)
        hip = control_hippocampus(age) * 0.95 + N(0, 500)
        ven = control_ventricles(age) * 1.2 * np.exp(N(0, 0.3))
        # Dissemination in space needs lesions in at least two areas; the
        # cohort's patients have three or more.
        t2 = np.where(early, rng.integers(3, 9, n), np.maximum(np.round(_lognormal(rng, 18, 0.8, n)), 3))
        swi, motor = bg["swi"], bg["motor"]
        ocb = np.where(u() < np.where(early, 0.5, 0.9), 1.0, 0.0)
    elif cls == "Parkinsons":
        age = _clip(N(63, 9.5), 35, 90)
        male = u() < 0.65
        mmse = _clip(np.round(N(28.2, 1.6)), 22, 30)
        moca = _clip(np.round(N(25.5, 2.8)), 16, 30)
        bg = _background(rng, age, n)
        updrs = _clip(np.round(N(26, 10)), 6, 80)
        edss = bg["edss"]
        alsfrs = _clip(np.round(N(47, 1)), 43, 48)
        fatigue = _clip(np.round(N(4, 2)), 0, 10)
        dur = _clip(np.round(_lognormal(rng, 30, 0.7, n)), 3, 240)
        nwbv = control_nwbv(age) - 0.01 + N(0, 0.025)
        hip = control_hippocampus(age) * 0.97 + N(0, 500)
        ven = control_ventricles(age) * 1.1 * np.exp(N(0, 0.3))
        t2 = bg["t2"]
        swi = np.where(u() < 0.88, 1.0, 0.0)
        motor, ocb = bg["motor"], bg["ocb"]
    elif cls == "ALS":
        age = _clip(N(57, 11), 25, 85)
        male = u() < 0.62
        mmse = _clip(np.round(N(28, 1.8)), 20, 30)
        moca = _clip(np.round(N(25, 3)), 15, 30)
        bg = _background(rng, age, n)
        updrs = bg["updrs"]
        edss = _clip(_steps(np.abs(N(1.0, 1.2)), 0.5), 0, 6)
        alsfrs = _clip(np.round(N(36, 7)), 8, 46)
        fatigue = _clip(np.round(N(6, 2)), 0, 10)
        dur = _clip(np.round(_lognormal(rng, 15, 0.6, n)), 2, 120)
        nwbv = control_nwbv(age) - 0.01 + N(0, 0.025)
        hip = control_hippocampus(age) * 0.97 + N(0, 500)
        ven = control_ventricles(age) * 1.05 * np.exp(N(0, 0.3))
        t2, swi = bg["t2"], bg["swi"]
        k = u()
        motor = np.where(k < 0.7, 1.0, np.where(k < 0.85, rng.uniform(0.3, 0.9, n), 0.0))
        ocb = bg["ocb"]
    else:
        raise ValueError(cls)
    r["age"] = np.round(age)
    r["gender"] = male.astype(float)
    r["mmse"] = mmse
    r["moca"] = moca
    r["updrs_motor"] = updrs
    r["edss_score"] = edss
    r["alsfrs_r"] = alsfrs
    r["fatigue_score"] = fatigue
    r["symptom_duration_months"] = dur
    r["n_wbv"] = _clip(nwbv, 0.6, 0.9)
    r["hippocampus_vol"] = _clip(np.round(hip), 1200, 6000)
    r["ventricles_vol"] = _clip(np.round(ven), 6000, 160000)
    r["t2_lesions_count"] = _clip(t2, 0, 150).astype(float)
    r["swi_swallow_tail_loss"] = swi
    r["motor_cortex_atrophy"] = motor
    r["oligoclonal_bands"] = ocb
    return r


MRI_ONLY_DROPS = ["mmse", "moca", "updrs_motor", "edss_score", "alsfrs_r", "fatigue_score",
                  "symptom_duration_months", "oligoclonal_bands"]
TESTS_ONLY_DROPS = ["n_wbv", "hippocampus_vol", "ventricles_vol", "t2_lesions_count",
                    "swi_swallow_tail_loss", "motor_cortex_atrophy", "oligoclonal_bands"]


def main_cohort(seed, counts, mask_fraction=0.0):
    """Records and labels for the main model. counts: cases per class, in
    class order. A fraction of the records lose the fields that the MRI-only
    or the tests-only analysis drops (half each)."""
    rng = np.random.default_rng(seed)
    parts, labels = [], []
    for ci, cls in enumerate(MAIN_CLASSES):
        parts.append(_main_class(rng, cls, counts[ci]))
        labels.append(np.full(counts[ci], ci))
    n = sum(counts)
    rec = empty_records(n)
    for name in parts[0]:
        rec[name] = np.concatenate([p[name] for p in parts]).astype(F32)
    y = np.concatenate(labels)
    if mask_fraction > 0:
        pick = rng.random(n)
        mri_only = pick < mask_fraction / 2
        tests_only = (pick >= mask_fraction / 2) & (pick < mask_fraction)
        for name in MRI_ONLY_DROPS:
            rec[name][mri_only] = np.nan
        for name in TESTS_ONLY_DROPS:
            rec[name][tests_only] = np.nan
    return rec, y


# ---------------------------------------------------------------------------
# Multiple-sclerosis course
# ---------------------------------------------------------------------------

def _ms_class(rng, cls, n):
    u = lambda: rng.random(n)
    N = lambda m, s: rng.normal(m, s, n)
    r = {}
    if cls == "Control":
        age = _clip(N(40, 12), 18, 75)
        male = u() < 0.45
        onset = np.zeros(n)
        dur = np.round(rng.exponential(6, n))
        arr = np.zeros(n)
        edss = np.where(u() < 0.1, 1.0, 0.0)
        t2 = rng.poisson(0.3, n)
        gd = np.zeros(n)
        ocb = np.where(u() < 0.05, 1.0, 0.0)
        sdmt = N(58, 9)
        nwbv = control_nwbv(age) + N(0, 0.02)
        thal = N(15500, 900)
        t1 = np.zeros(n)
        nfl = _lognormal(rng, 7 + 0.1 * np.maximum(age - 30, 0), 0.35, n)
        igg = N(0.5, 0.07)
        spinal = np.zeros(n)
        fatigue = _clip(np.round(N(4.5, 2.0)), 0, 10)
    elif cls == "CIS":
        age = _clip(N(31, 8), 16, 60)
        male = u() < 0.3
        onset = np.ones(n)
        dur = _clip(np.round(_lognormal(rng, 4, 0.6, n)), 1, 12)
        arr = np.zeros(n)
        edss = _clip(_steps(N(1.5, 0.8), 0.5), 0, 3.5)
        t2 = _clip(np.round(_lognormal(rng, 4, 0.7, n)), 0, 20)
        gd = np.where(u() < 0.15, 1.0, 0.0)
        ocb = np.where(u() < 0.5, 1.0, 0.0)
        sdmt = N(55, 9)
        nwbv = control_nwbv(age) - 0.005 + N(0, 0.02)
        thal = N(15200, 900)
        t1 = np.round(t2 * rng.uniform(0, 0.15, n))
        nfl = _lognormal(rng, 12, 0.45, n)
        igg = np.where(ocb > 0, N(0.8, 0.15), N(0.55, 0.08))
        spinal = rng.poisson(0.3, n)
        fatigue = _clip(np.round(N(4.5, 2)), 0, 10)
    elif cls == "RRMS":
        age = _clip(N(36, 9), 18, 65)
        male = u() < 0.28
        onset = np.ones(n)
        dur = _clip(np.round(_lognormal(rng, 60, 0.9, n)), 6, 360)
        arr = _clip(N(0.8, 0.45), 0.1, 3.0)
        edss = _clip(_steps(rng.gamma(2.8, 2.5 / 2.8, n), 0.5), 0, 6.5)
        t2 = _clip(np.round(_lognormal(rng, 20, 0.7, n)), 2, 150)
        gd = rng.poisson(1.0, n).astype(float)
        ocb = np.where(u() < 0.9, 1.0, 0.0)
        sdmt = N(50, 10)
        nwbv = control_nwbv(age) - 0.02 + N(0, 0.02)
        thal = N(14800, 1000)
        t1 = np.round(t2 * rng.uniform(0.05, 0.25, n))
        nfl = _lognormal(rng, 14 + 0.2 * t2, 0.4, n)
        igg = np.where(ocb > 0, N(0.9, 0.2), N(0.58, 0.08))
        spinal = rng.poisson(1.0, n)
        fatigue = _clip(np.round(N(6, 2)), 0, 10)
    elif cls == "SPMS":
        age = _clip(N(52, 8), 30, 80)
        male = u() < 0.35
        onset = np.ones(n)
        dur = _clip(np.round(_lognormal(rng, 216, 0.4, n)), 72, 540)
        arr = _clip(N(0.1, 0.1), 0, 0.5)
        edss = _clip(_steps(N(6.0, 1.0), 0.5), 3.5, 8.5)
        t2 = _clip(np.round(_lognormal(rng, 35, 0.6, n)), 5, 150)
        gd = rng.poisson(0.2, n).astype(float)
        ocb = np.where(u() < 0.9, 1.0, 0.0)
        sdmt = N(38, 10)
        nwbv = control_nwbv(age) - 0.05 + N(0, 0.02)
        thal = N(13200, 1100)
        t1 = np.round(t2 * rng.uniform(0.2, 0.45, n))
        nfl = _lognormal(rng, 20, 0.4, n)
        igg = np.where(ocb > 0, N(0.9, 0.2), N(0.58, 0.08))
        spinal = rng.poisson(2.0, n)
        fatigue = _clip(np.round(N(6.5, 2)), 0, 10)
    elif cls == "PPMS":
        age = _clip(N(52, 9), 30, 80)
        male = u() < 0.5
        onset = np.full(n, 2.0)
        dur = _clip(np.round(_lognormal(rng, 72, 0.6, n)), 12, 360)
        arr = np.zeros(n)
        edss = _clip(_steps(N(5.0, 1.3), 0.5), 2, 8)
        t2 = _clip(np.round(_lognormal(rng, 15, 0.7, n)), 2, 120)
        gd = rng.poisson(0.15, n).astype(float)
        ocb = np.where(u() < 0.85, 1.0, 0.0)
        sdmt = N(42, 10)
        nwbv = control_nwbv(age) - 0.04 + N(0, 0.02)
        thal = N(13800, 1100)
        t1 = np.round(t2 * rng.uniform(0.1, 0.3, n))
        nfl = _lognormal(rng, 18, 0.4, n)
        igg = np.where(ocb > 0, N(0.85, 0.2), N(0.58, 0.08))
        spinal = rng.poisson(3.0, n) + 1
        fatigue = _clip(np.round(N(6, 2)), 0, 10)
    else:
        raise ValueError(cls)
    # Brain lesions by location; spinal cord lesions come on top of the T2 count
    # of the brain only in the location fields.
    t2 = np.asarray(t2, dtype=float)
    pv = rng.binomial(t2.astype(int), 0.45)
    jc = rng.binomial((t2 - pv).astype(int), 0.45)
    it = rng.binomial((t2 - pv - jc).astype(int), 0.5)
    if cls == "CIS":
        # A clinically isolated syndrome that met both dissemination criteria
        # would be multiple sclerosis: no dissemination in time where the
        # lesions are disseminated in space.
        n_loc = (pv >= 1).astype(int) + (jc >= 1) + (it >= 1) + (spinal >= 1)
        dis = n_loc >= 2
        gd = np.where(dis, 0.0, gd)
        ocb = np.where(dis, 0.0, ocb)
        igg = np.where(dis, N(0.55, 0.08), igg)
    r["age"] = np.round(age)
    r["gender"] = male.astype(float)
    r["onset_presentation"] = onset
    r["symptom_duration_months"] = dur
    r["relapse_rate_arr"] = np.round(arr, 2)
    r["edss_score"] = edss
    r["fatigue_score"] = fatigue
    r["sdmt_cognitive"] = _clip(np.round(sdmt), 5, 90)
    r["moca"] = _clip(np.round(N(26.5, 2.5) - (60 - _clip(sdmt, 5, 90)) * 0.05), 15, 30)
    r["t2_lesions_count"] = t2
    r["periventricular_lesions"] = pv.astype(float)
    r["juxtacortical_lesions"] = jc.astype(float)
    r["infratentorial_lesions"] = it.astype(float)
    r["spinal_cord_lesions"] = np.asarray(spinal, dtype=float)
    r["gd_enhancing_lesions"] = gd
    r["t1_black_holes"] = t1
    r["n_wbv"] = _clip(nwbv, 0.6, 0.9)
    r["thalamus_vol_mm3"] = _clip(np.round(thal), 9000, 18000)
    r["oligoclonal_bands"] = ocb
    r["serum_nfl_pg_ml"] = _clip(np.round(nfl, 1), 2, 300)
    r["csf_igg_index"] = _clip(np.round(igg, 2), 0.3, 2.0)
    return r


# Fields that a record may lack, each absent on its own with this chance
# (the four location counts go together).
MS_OPTIONAL = {
    "onset_presentation": 0.35, "relapse_rate_arr": 0.4, "sdmt_cognitive": 0.4, "moca": 0.3,
    "gd_enhancing_lesions": 0.35, "t1_black_holes": 0.4, "thalamus_vol_mm3": 0.5,
    "serum_nfl_pg_ml": 0.5, "csf_igg_index": 0.5, "fatigue_score": 0.2,
    "symptom_duration_months": 0.1, "n_wbv": 0.2,
}
MS_LOCATIONS = ["periventricular_lesions", "juxtacortical_lesions", "infratentorial_lesions", "spinal_cord_lesions"]


def ms_cohort(seed, counts):
    rng = np.random.default_rng(seed)
    parts, labels = [], []
    for ci, cls in enumerate(MS_CLASSES):
        parts.append(_ms_class(rng, cls, counts[ci]))
        labels.append(np.full(counts[ci], ci))
    n = sum(counts)
    rec = empty_records(n)
    for name in parts[0]:
        rec[name] = np.concatenate([p[name] for p in parts]).astype(F32)
    for name, p in MS_OPTIONAL.items():
        rec[name][rng.random(n) < p] = np.nan
    drop_loc = rng.random(n) < 0.4
    for name in MS_LOCATIONS:
        rec[name][drop_loc] = np.nan
    return rec, np.concatenate(labels)


# The main generator's classes without multiple sclerosis: patients whose few
# T2 lesions (white-matter hyperintensities of age, migraine or vascular
# origin) bring them to the course model.
NON_MS_CLASSES = ["ALS", "Alzheimers", "Control", "MCI", "Parkinsons"]
# The form values of these patients that may be absent, as in the course
# cohort.
NON_MS_OPTIONAL = ["moca", "fatigue_score", "symptom_duration_months", "n_wbv"]


def non_ms_cohort(seed, n_per_class):
    """Records of the main generator's non-MS classes with the form values
    only (every field of the course model beyond them absent, as the core
    receives them), all labelled "Control" of the course model."""
    rng = np.random.default_rng(seed)
    parts = [_main_class(rng, cls, n_per_class) for cls in NON_MS_CLASSES]
    n = n_per_class * len(NON_MS_CLASSES)
    rec = empty_records(n)
    for name in parts[0]:
        rec[name] = np.concatenate([p[name] for p in parts]).astype(F32)
    # A third of them at any age have 2 to 6 incidental lesions, so that the
    # whole range those cohorts show is covered at every age.
    incidental = rng.random(n) < 1.0 / 3.0
    rec["t2_lesions_count"] = np.where(incidental, rng.integers(2, 7, n),
                                       rec["t2_lesions_count"]).astype(F32)
    for name in NON_MS_OPTIONAL:
        rec[name][rng.random(n) < MS_OPTIONAL[name]] = np.nan
    return rec, np.full(n, MS_CLASSES.index("Control"))


def ms_training_cohort(seed, counts, non_ms_seed, non_ms_per_class):
    """The course cohort followed by the non-MS cohort."""
    rec, y = ms_cohort(seed, counts)
    other, other_y = non_ms_cohort(non_ms_seed, non_ms_per_class)
    both = {name: np.concatenate([rec[name], other[name]]).astype(F32) for name in rec}
    return both, np.concatenate([y, other_y])


# ---------------------------------------------------------------------------
# Cohort cross-check models
# ---------------------------------------------------------------------------

def oasis_cohort(seed, n_per_class):
    """[gender, age, educ, ses, mmse, etiv, n_wbv, asf]; 0 Nondemented, 1 Demented."""
    rng = np.random.default_rng(seed)
    rows, ys = [], []
    for label in (0, 1):
        n = n_per_class
        N = lambda m, s: rng.normal(m, s, n)
        if label == 0:
            young = rng.random(n) < 0.3
            age = np.where(young, rng.uniform(20, 60, n), _clip(N(76, 8), 60, 98))
            male = rng.random(n) < 0.38
            educ = _clip(np.round(N(15.1, 2.8)), 6, 23)
            ses = _clip(np.round(N(2.4, 1.1)), 1, 5)
            mmse = _clip(np.round(N(29.2, 0.9)), 25, 30)
            nwbv = control_nwbv(age) + N(0, 0.025)
        else:
            age = _clip(N(76, 7.5), 55, 98)
            male = rng.random(n) < 0.5
            educ = _clip(np.round(N(13.7, 2.9)), 6, 23)
            ses = _clip(np.round(N(2.8, 1.2)), 1, 5)
            mmse = _clip(np.round(N(24.5, 4.0)), 4, 30)
            nwbv = control_nwbv(age) - 0.025 + N(0, 0.025)
        etiv = N(1420, 150) + male * 160.0
        asf = 1755.0 / etiv * np.exp(N(0, 0.005))
        rows.append(np.stack([male.astype(float), np.round(age), educ, ses, mmse, np.round(etiv),
                              np.round(nwbv, 3), np.round(asf, 3)], axis=1))
        ys.append(np.full(n, label))
    return np.concatenate(rows).astype(F32), np.concatenate(ys)


def als_decline(alsfrs, duration):
    """The decline rate the caller sends at index 6: points per month."""
    alsfrs = np.asarray(alsfrs, dtype=F32)
    duration = np.asarray(duration, dtype=F32)
    return np.maximum((F32(48) - alsfrs) / np.maximum(duration, F32(1)), F32(0)).astype(F32)


def proact_cohort(seed, n_per_class):
    """[age, gender, onset_site, duration, alsfrs_r, fvc, delta_fs, nfl, motor]; 0 Control_Mimic, 1 ALS."""
    rng = np.random.default_rng(seed)
    rows, ys = [], []
    for label in (0, 1):
        n = n_per_class
        N = lambda m, s: rng.normal(m, s, n)
        k = rng.random(n)
        if label == 1:
            age = _clip(N(56, 11), 20, 85)
            male = rng.random(n) < 0.62
            site = np.where(k < 0.72, 0.0, np.where(k < 0.97, 1.0, 2.0))
            dur = _clip(np.round(_lognormal(rng, 18, 0.6, n)), 2, 120)
            slope = _lognormal(rng, 0.6, 0.6, n)
            alsfrs = _clip(np.round(48 - slope * dur + N(0, 1.5)), 5, 47)
            fvc = _clip(np.round(N(85 - 0.8 * (38 - alsfrs), 18)), 15, 140)
            nfl = _lognormal(rng, 110, 0.5, n)
            m = rng.random(n)
            motor = np.where(m < 0.7, 1.0, np.where(m < 0.85, rng.uniform(0.3, 0.9, n), 0.0))
        else:
            age = _clip(N(58, 13), 20, 90)
            male = rng.random(n) < 0.55
            site = np.where(k < 0.8, 0.0, np.where(k < 0.95, 1.0, 2.0))
            dur = _clip(np.round(_lognormal(rng, 18, 0.8, n)), 1, 240)
            alsfrs = _clip(np.round(N(46, 2)), 36, 48)
            fvc = _clip(np.round(N(97, 12)), 50, 140)
            nfl = _lognormal(rng, 12 + 0.3 * np.maximum(age - 40, 0), 0.45, n)
            motor = np.where(rng.random(n) < 0.1, rng.uniform(0, 0.3, n), 0.0)
        dfs = als_decline(alsfrs, dur)
        rows.append(np.stack([np.round(age), male.astype(float), site, dur, alsfrs, fvc, dfs,
                              np.round(nfl, 1), np.round(motor, 2)], axis=1))
        ys.append(np.full(n, label))
    return np.concatenate(rows).astype(F32), np.concatenate(ys)


# The 16 voice measures: (name, median in mild cases, log-spread, change per
# unit of dysphonia severity as a factor (log) or an offset (linear)).
VOICE_MEASURES = [
    ("jitter_local", 0.0050, 0.45, "log", 0.35),
    ("jitter_abs_s", 0.000035, 0.5, "log", 0.35),
    ("jitter_rap", 0.0024, 0.5, "log", 0.35),
    ("jitter_ppq5", 0.0026, 0.5, "log", 0.35),
    ("jitter_ddp", None, None, "ddp", None),
    ("shimmer_local", 0.028, 0.4, "log", 0.3),
    ("shimmer_db", 0.26, 0.4, "log", 0.3),
    ("shimmer_apq3", 0.014, 0.4, "log", 0.3),
    ("shimmer_apq5", 0.016, 0.4, "log", 0.3),
    ("shimmer_apq11", 0.023, 0.4, "log", 0.3),
    ("shimmer_dda", None, None, "dda", None),
    ("nhr", 0.018, 0.7, "log", 0.45),
    ("hnr_db", 22.5, 3.5, "lin", -1.8),
    ("rpde", 0.52, 0.09, "lin", 0.035),
    ("dfa", 0.645, 0.065, "lin", 0.02),
    ("ppe", 0.20, 0.08, "lin", 0.04),
]


def ppmi_cohort(seed, n):
    """[age, gender, 90, 16 voice measures]; label 1 (Impaired_UPDRS) when the
    motor UPDRS is 25 or more."""
    rng = np.random.default_rng(seed)
    age = _clip(rng.normal(64.8, 8.8, n), 36, 86)
    male = rng.random(n) < 0.68
    updrs = _clip(rng.normal(21.3 + 0.15 * (age - 64.8), 8.1, n), 5, 40)
    y = (updrs >= 25).astype(int)
    sev = 0.75 * (updrs - 21.3) / 8.1 + 0.66 * rng.normal(0, 1, n)
    cols = {}
    for name, med, spread, kind, gain in VOICE_MEASURES:
        if kind == "log":
            cols[name] = med * np.exp(spread * rng.normal(0, 1, n) * 0.8 + gain * sev)
        elif kind == "lin":
            cols[name] = med + spread * rng.normal(0, 1, n) * 0.8 + gain * sev
    cols["jitter_ddp"] = 3.0 * cols["jitter_rap"]
    cols["shimmer_dda"] = 3.0 * cols["shimmer_apq3"]
    cols["hnr_db"] = _clip(cols["hnr_db"], 2, 40)
    cols["rpde"] = _clip(cols["rpde"], 0.15, 0.98)
    cols["dfa"] = _clip(cols["dfa"], 0.5, 0.9)
    cols["ppe"] = _clip(cols["ppe"], 0.01, 0.9)
    voice = np.stack([cols[m[0]] for m in VOICE_MEASURES], axis=1)
    x = np.concatenate([np.round(age)[:, None], male.astype(float)[:, None], np.full((n, 1), 90.0), voice], axis=1)
    return x.astype(F32), y
