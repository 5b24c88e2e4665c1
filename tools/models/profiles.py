"""Patient profiles the pipeline's texts rely on, with the class each model
must give them. The C++ test of the bundled models checks the same ones."""

import numpy as np

from common import F32, empty_records, vec22, vec26
from cohorts import als_decline

FORM_FIELDS = ["age", "gender", "mmse", "moca", "updrs_motor", "edss_score", "alsfrs_r",
               "fatigue_score", "symptom_duration_months", "n_wbv", "hippocampus_vol",
               "ventricles_vol", "t2_lesions_count", "swi_swallow_tail_loss",
               "motor_cortex_atrophy", "oligoclonal_bands"]

# The desktop's cohort presets (volumes in cm^3, sent x 1000) and its default
# patient, with the class the main model must give.
PRESETS = [
    ("control preset", [45, 1, 30, 29, 0, 0, 48, 1, 0, 0.84, 4.2, 18, 0, 0, 0, 0], "Control"),
    ("alzheimers preset", [74, 0, 18, 15, 2, 0, 48, 3, 36, 0.69, 2.1, 58, 2, 0, 0, 0], "Alzheimers"),
    ("mci preset", [67, 1, 25, 23, 0, 0, 48, 2, 14, 0.76, 3.2, 34, 1, 0, 0, 0], "MCI"),
    ("ms preset", [34, 0, 29, 27, 0, 3.5, 48, 7, 18, 0.81, 4.0, 24, 14, 0, 0, 1], "Multiple_Sclerosis"),
    ("parkinsons preset", [68, 1, 27, 25, 38, 0, 48, 4, 28, 0.79, 3.9, 28, 1, 1, 0, 0], "Parkinsons"),
    ("als preset", [59, 1, 29, 28, 0, 1.0, 26, 8, 12, 0.80, 4.1, 23, 0, 0, 1, 0], "ALS"),
    ("default patient", [34, 0, 29, 27, 0, 3.5, 48, 7, 18, 0.85, 4.5, 25.7, 49, 0, 0, 1], "Multiple_Sclerosis"),
]


def form_record(values):
    rec = empty_records(1)
    for name, v in zip(FORM_FIELDS, values):
        x = F32(v)
        if name in ("hippocampus_vol", "ventricles_vol"):
            x = F32(x * F32(1000))
        rec[name][0] = x
    return rec


def record(**fields):
    rec = empty_records(1)
    for k, v in fields.items():
        rec[k][0] = v
    return rec


def main_vectors():
    """(name, vector22, expected class) for the presets, the default patient
    and the empty input."""
    out = [(name, vec22(form_record(vals))[0], cls) for name, vals, cls in PRESETS]
    out.append(("empty input", vec22(empty_records(1))[0], "Control"))
    return out


# Subclass profiles: (name, PatientInput fields, expected subclass).
MS_PROFILES = [
    ("ms preset", dict(zip(FORM_FIELDS, [34, 0, 29, 27, 0, 3.5, 48, 7, 18, 0.81, 4000, 24000, 14, 0, 0, 1]))
     , "RRMS"),
    ("default patient", dict(zip(FORM_FIELDS, [34, 0, 29, 27, 0, 3.5, 48, 7, 18, 0.85, 4500, 25700, 49, 0, 0, 1])),
     "RRMS"),
    ("no lesions", dict(age=40, gender=0, edss_score=0, t2_lesions_count=0, oligoclonal_bands=0), "Control"),
    ("few lesions, short course", dict(age=29, gender=0, edss_score=1.5, t2_lesions_count=3,
                                       symptom_duration_months=4, oligoclonal_bands=0, gd_enhancing_lesions=0),
     "CIS"),
    ("long course, EDSS 6.5", dict(age=53, gender=0, edss_score=6.5, t2_lesions_count=35,
                                   symptom_duration_months=220, relapse_rate_arr=0.1, oligoclonal_bands=1), "SPMS"),
    ("progressive onset", dict(age=55, gender=1, edss_score=4.5, t2_lesions_count=12, relapse_rate_arr=0,
                               spinal_cord_lesions=3, periventricular_lesions=5, juxtacortical_lesions=2,
                               onset_presentation=2, symptom_duration_months=60, oligoclonal_bands=1), "PPMS"),
]


# The non-MS presets with a few incidental T2 lesions: no course, "Control".
for _name, _vals, _cls in PRESETS:
    if _cls in ("Alzheimers", "Parkinsons", "ALS", "MCI", "Control"):
        for _t2 in (2, 4):
            _fields = dict(zip(FORM_FIELDS, _vals))
            _fields["hippocampus_vol"] *= 1000
            _fields["ventricles_vol"] *= 1000
            _fields["t2_lesions_count"] = _t2
            MS_PROFILES.append((f"{_name}, {_t2} T2 lesions", _fields, "Control"))


def ms_vectors():
    return [(name, vec26(record(**f))[0], cls) for name, f, cls in MS_PROFILES]


def oasis_vector(age=None, gender=None, educ=None, ses=None, mmse=None, etiv=None, n_wbv=None, asf=None):
    d = lambda v, dv: dv if v is None else v
    return np.array([d(gender, 0), d(age, 60), d(educ, 14.5), d(ses, 2.4), d(mmse, 28), d(etiv, 1488),
                     d(n_wbv, 0.78), d(asf, 1.195)], dtype=F32)


def als_vector(age=None, gender=None, onset_site=None, duration=None, alsfrs=None, fvc=None, nfl=None, motor=None):
    d = lambda v, dv: dv if v is None else v
    a, dur = d(alsfrs, 48), d(duration, 12)
    return np.array([d(age, 60), d(gender, 0), d(onset_site, 0), dur, a, d(fvc, 90),
                     als_decline(a, dur), d(nfl, 30), d(motor, 0)], dtype=F32)


# Voice measures of a patient with a clear voice and one with a markedly
# dysphonic voice (order as in README.md).
VOICE_MILD = [0.0035, 0.000025, 0.0016, 0.0018, 0.0048, 0.020, 0.18, 0.010, 0.011, 0.016, 0.030,
              0.010, 25.5, 0.46, 0.62, 0.15]
VOICE_IMPAIRED = [0.0120, 0.000090, 0.0065, 0.0068, 0.0195, 0.065, 0.60, 0.034, 0.039, 0.055, 0.102,
                  0.080, 15.0, 0.64, 0.71, 0.33]


def ppmi_vector(voice, age=65, gender=1):
    return np.array([age, gender, 90] + list(voice), dtype=F32)


COHORT_PROFILES = {
    "oasis_mri_classifier.onnx": [
        ("defaults", oasis_vector(), 0),
        ("alzheimers preset", oasis_vector(age=74, gender=0, mmse=18, n_wbv=0.69), 1),
        ("mci preset", oasis_vector(age=67, gender=1, mmse=25, n_wbv=0.76), 1),
    ],
    "als_proact_classifier.onnx": [
        ("defaults", als_vector(), 0),
        ("als preset", als_vector(age=59, gender=1, duration=12, alsfrs=26, motor=1), 1),
    ],
    "parkinsons_updrs_classifier.onnx": [
        ("clear voice", ppmi_vector(VOICE_MILD), 0),
        ("dysphonic voice", ppmi_vector(VOICE_IMPAIRED), 1),
    ],
}
