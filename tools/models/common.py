"""Shared pieces of the model tools: the feature builders (the same formulas
as the C++ core, in 32-bit floats), a small numpy trainer, the ONNX graph
builders and a numpy evaluator of the exported graphs."""

import os

# One BLAS thread: the sums of a multi-threaded BLAS depend on the split and
# would make reruns write different bytes.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("MKL_NUM_THREADS", "1")

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

F32 = np.float32
OPSET = 13
IR_VERSION = 8

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MODELS_DIR = os.path.join(REPO, "models")

MAIN_CLASSES = ["ALS", "Alzheimers", "Control", "MCI", "Multiple_Sclerosis", "Parkinsons"]
MS_CLASSES = ["CIS", "Control", "PPMS", "RRMS", "SPMS"]

# PatientInput field names in record order (the voice array comes last).
FIELDS = [
    "age", "gender", "mmse", "moca", "updrs_motor", "edss_score", "alsfrs_r",
    "fatigue_score", "symptom_duration_months", "n_wbv", "hippocampus_vol",
    "ventricles_vol", "t2_lesions_count", "swi_swallow_tail_loss",
    "motor_cortex_atrophy", "oligoclonal_bands", "periventricular_lesions",
    "juxtacortical_lesions", "infratentorial_lesions", "spinal_cord_lesions",
    "gd_enhancing_lesions", "t1_black_holes", "relapse_rate_arr", "sdmt_cognitive",
    "thalamus_vol_mm3", "serum_nfl_pg_ml", "csf_igg_index", "onset_presentation",
    "fvc_percent", "onset_site", "educ", "ses", "etiv", "asf",
]

# Defaults of fields 1..16 in the 22-feature vector.
VEC22_DEFAULTS = [60, 0, 28, 27, 0, 0, 48, 2, 0, 0.78, 4000, 25000, 0, 0, 0, 0]


# ---------------------------------------------------------------------------
# Patient records: a dict of field name -> float32 array, NaN = absent.
# ---------------------------------------------------------------------------

def empty_records(n):
    return {name: np.full(n, np.nan, dtype=F32) for name in FIELDS}


def present(a):
    return ~np.isnan(a)


def or_default(a, default):
    return np.where(present(a), a, F32(default)).astype(F32)


def round_half_away(x):
    """Round to the nearest integer, halves away from zero (like roundf)."""
    x = np.asarray(x, dtype=np.float64)
    return (np.sign(x) * np.floor(np.abs(x) + 0.5)).astype(F32)


def round3(x):
    return (round_half_away(np.asarray(x, dtype=F32) * F32(1000)) / F32(1000)).astype(F32)


def norm_hippocampus(rec):
    h = or_default(rec["hippocampus_vol"], 4000)
    return np.where((h > 0) & (h < 50), h * F32(1000), h).astype(F32)


def norm_ventricles(rec):
    v = or_default(rec["ventricles_vol"], 25000)
    return np.where((v > 0) & (v < 500), v * F32(1000), v).astype(F32)


def derived_indices(rec):
    """The six derived indices, [n, 6], float32, rounded to 3 decimals."""
    with np.errstate(all="ignore"):
        h = norm_hippocampus(rec)
        v = norm_ventricles(rec)
        vbr = v / (F32(10) * h + F32(0.00001))
        age = rec["age"]
        e = np.where(present(age), np.maximum(F32(4800) - F32(16) * age, F32(2400)), F32(3840)).astype(F32)
        has = np.maximum((e - h) / e, F32(0))
        mm, mo = rec["mmse"], rec["moca"]
        a = np.where(present(mm), F32(0.45) * np.maximum((F32(30) - mm) / F32(30), F32(0)), F32(0.03))
        b = np.where(present(mo), F32(0.55) * np.maximum((F32(30) - mo) / F32(30), F32(0)), F32(0.055))
        ccl = (a + b).astype(F32)
        up, swi = rec["updrs_motor"], rec["swi_swallow_tail_loss"]
        pmi = (np.where(present(up), F32(0.6) * np.minimum(up / F32(80), F32(1)), F32(0))
               + np.where(present(swi), F32(0.4) * swi, F32(0))).astype(F32)
        al, mc = rec["alsfrs_r"], rec["motor_cortex_atrophy"]
        ads = (np.where(present(al), F32(0.6) * np.maximum((F32(48) - al) / F32(48), F32(0)), F32(0))
               + np.where(present(mc), F32(0.4) * mc, F32(0))).astype(F32)
        ed, t2, ocb = rec["edss_score"], rec["t2_lesions_count"], rec["oligoclonal_bands"]
        dbs = (np.where(present(ed), F32(0.35) * np.minimum(ed * F32(0.125), F32(1)), F32(0))
               + np.where(present(t2), F32(0.45) * np.minimum(t2 / F32(30), F32(1)), F32(0))
               + np.where(present(ocb), F32(0.2) * ocb, F32(0))).astype(F32)
        out = np.stack([vbr, has, ccl, pmi, ads, dbs], axis=1).astype(F32)
    return round3(out)


def vec22(rec):
    """The 22-feature vectors of the main model, [n, 22], float32."""
    cols = []
    for i, name in enumerate(FIELDS[:16]):
        if name == "hippocampus_vol":
            cols.append(norm_hippocampus(rec))
        elif name == "ventricles_vol":
            cols.append(norm_ventricles(rec))
        else:
            cols.append(or_default(rec[name], VEC22_DEFAULTS[i]))
    base = np.stack(cols, axis=1).astype(F32)
    return np.concatenate([base, derived_indices(rec)], axis=1).astype(F32)


def vec26(rec):
    """The 26-feature vectors of the subclass model, [n, 26], float32."""
    g = lambda k: rec[k]
    t2 = or_default(g("t2_lesions_count"), 0)
    edss = or_default(g("edss_score"), 0)
    nwbv = or_default(g("n_wbv"), 0.78)
    gd = or_default(g("gd_enhancing_lesions"), 0)
    ocb = or_default(g("oligoclonal_bands"), 0)
    age = or_default(g("age"), 60)
    gender = or_default(g("gender"), 0)
    onset = or_default(g("onset_presentation"), 1)
    dur = g("symptom_duration_months")
    dur = np.where(present(dur), np.maximum(dur, F32(1)), F32(12)).astype(F32)
    arr = g("relapse_rate_arr")
    arr_est = np.where(t2 >= 2, np.clip(F32(0.25) * edss, F32(0.2), F32(2.5)), F32(0)).astype(F32)
    arr = np.where(present(arr), arr, arr_est).astype(F32)
    fatigue = or_default(g("fatigue_score"), 2)
    moca = g("moca")
    sdmt_est = np.where(present(moca), F32(55) - F32(1.5) * np.maximum(F32(30) - moca, F32(0)), F32(50.5))
    sdmt_est = np.clip(sdmt_est, F32(15), F32(70)).astype(F32)
    sdmt = np.where(present(g("sdmt_cognitive")), g("sdmt_cognitive"), sdmt_est).astype(F32)
    locs = ["periventricular_lesions", "juxtacortical_lesions", "infratentorial_lesions", "spinal_cord_lesions"]
    any_loc = np.zeros(t2.shape, dtype=bool)
    for k in locs:
        any_loc |= present(g(k))
    fr = [0.45, 0.25, 0.15, 0.15]
    loc_vals = []
    for k, f in zip(locs, fr):
        est = round_half_away(t2 * F32(f))
        loc_vals.append(np.where(any_loc, or_default(g(k), 0), est).astype(F32))
    t1 = np.where(present(g("t1_black_holes")), g("t1_black_holes"), round_half_away(t2 * F32(0.15))).astype(F32)
    thal_est = np.clip(F32(15200) - F32(25000) * np.maximum(F32(0.8) - nwbv, F32(0)), F32(9000), F32(16000))
    thal = np.where(present(g("thalamus_vol_mm3")), g("thalamus_vol_mm3"), thal_est).astype(F32)
    nfl = np.where(present(g("serum_nfl_pg_ml")), g("serum_nfl_pg_ml"),
                   F32(0.6) * t2 + F32(8) * gd + F32(10)).astype(F32)
    igg = np.where(present(g("csf_igg_index")), g("csf_igg_index"),
                   np.where(ocb < 1, F32(0.55), F32(0.85))).astype(F32)
    n_loc = sum((lv >= 1).astype(np.int32) for lv in loc_vals)
    dis = (n_loc >= 2).astype(F32)
    dit = ((gd >= 1) | (ocb >= 1)).astype(F32)
    v22 = (nfl / F32(20) + F32(2) * arr + F32(2.5) * gd).astype(F32)
    v23 = (np.maximum((F32(0.8) - nwbv) * F32(60), F32(0)) + np.maximum((F32(15200) - thal) / F32(1000), F32(0))
           + F32(1.2) * t1).astype(F32)
    v24 = (edss / (dur / F32(12) + F32(0.5))).astype(F32)
    v25 = (fatigue / F32(7) * F32(50) + np.maximum((F32(60) - sdmt) / F32(60) * F32(50), F32(0))).astype(F32)
    cols = [age, gender, onset, dur, arr, edss, fatigue, sdmt, t2] + loc_vals + [
        gd, t1, nwbv, thal, ocb, nfl, igg, dis, dit, v22, v23, v24, v25]
    return np.stack(cols, axis=1).astype(F32)


# ---------------------------------------------------------------------------
# Training: a one-hidden-layer network (or softmax regression) with Adam.
# ---------------------------------------------------------------------------

class Preprocess:
    """What the graph does before the network: NaN -> fill value, clip to
    [lo, hi], log(x * scale + 1) on chosen columns, then standardise."""

    def __init__(self, fill, lo, hi, log_scale=None):
        k = len(fill)
        self.fill = np.asarray(fill, dtype=F32)
        self.lo = np.asarray(lo, dtype=F32)
        self.hi = np.asarray(hi, dtype=F32)
        self.log_scale = np.zeros(k, dtype=F32) if log_scale is None else np.asarray(log_scale, dtype=F32)
        self.mean = np.zeros(k, dtype=F32)
        self.inv_std = np.ones(k, dtype=F32)

    def transform_raw(self, x):
        x = np.asarray(x, dtype=F32)
        x = np.where(np.isnan(x), self.fill, x)
        x = np.minimum(np.maximum(x, self.lo), self.hi)
        with np.errstate(all="ignore"):
            lg = np.log(x * self.log_scale + F32(1)).astype(F32)
        return np.where(self.log_scale > 0, lg, x).astype(F32)

    def fit(self, x, constant_cols=()):
        t = self.transform_raw(x).astype(np.float64)
        mean = t.mean(axis=0)
        std = t.std(axis=0)
        inv = np.where(std > 1e-9, 1.0 / np.maximum(std, 1e-9), 0.0)
        for c in constant_cols:
            inv[c] = 0.0
        self.mean = mean.astype(F32)
        self.inv_std = inv.astype(F32)

    def __call__(self, x):
        return ((self.transform_raw(x) - self.mean) * self.inv_std).astype(F32)


def train_mlp(x, y, n_classes, hidden, seed, epochs=300, lr=0.01, l2=1e-4, batch=512, sample_weight=None,
              label_smoothing=0.0):
    """Trains softmax(W2 relu(W1 x + b1) + b2) (hidden=0: softmax regression)
    with cross-entropy (optionally against smoothed labels), L2 and Adam;
    returns the float32 weight list."""
    rng = np.random.default_rng(seed)
    x = np.asarray(x, dtype=np.float64)
    n, k = x.shape
    yo = np.eye(n_classes)[y] * (1.0 - label_smoothing) + label_smoothing / n_classes
    w = np.ones(n) if sample_weight is None else np.asarray(sample_weight, dtype=np.float64)
    if hidden:
        params = [rng.normal(0, np.sqrt(2.0 / k), (k, hidden)), np.zeros(hidden),
                  rng.normal(0, np.sqrt(1.0 / hidden), (hidden, n_classes)), np.zeros(n_classes)]
    else:
        params = [rng.normal(0, 0.01, (k, n_classes)), np.zeros(n_classes)]
    m = [np.zeros_like(p) for p in params]
    v = [np.zeros_like(p) for p in params]
    b1, b2, eps = 0.9, 0.999, 1e-8
    step = 0
    for _ in range(epochs):
        order = rng.permutation(n)
        for s in range(0, n, batch):
            idx = order[s:s + batch]
            xb, yb, wb = x[idx], yo[idx], w[idx]
            if hidden:
                w1, c1, w2, c2 = params
                hpre = xb @ w1 + c1
                h = np.maximum(hpre, 0)
                z = h @ w2 + c2
            else:
                w1, c1 = params
                z = xb @ w1 + c1
            z = z - z.max(axis=1, keepdims=True)
            p = np.exp(z)
            p /= p.sum(axis=1, keepdims=True)
            dz = (p - yb) * wb[:, None] / wb.sum()
            if hidden:
                gw2 = h.T @ dz + l2 * w2
                gc2 = dz.sum(axis=0)
                dh = (dz @ w2.T) * (hpre > 0)
                gw1 = xb.T @ dh + l2 * w1
                gc1 = dh.sum(axis=0)
                grads = [gw1, gc1, gw2, gc2]
            else:
                grads = [xb.T @ dz + l2 * w1, dz.sum(axis=0)]
            step += 1
            for i, gr in enumerate(grads):
                m[i] = b1 * m[i] + (1 - b1) * gr
                v[i] = b2 * v[i] + (1 - b2) * gr * gr
                mh = m[i] / (1 - b1 ** step)
                vh = v[i] / (1 - b2 ** step)
                params[i] = params[i] - lr * mh / (np.sqrt(vh) + eps)
    return [p.astype(F32) for p in params]


def with_squares(z):
    """The scaled features followed by their squares (quadratic log-odds)."""
    z = np.asarray(z, dtype=F32)
    return np.concatenate([z, z * z], axis=1).astype(F32)


def mlp_probs(z, params):
    """Forward pass of the trained network in float32 (z already scaled)."""
    z = np.asarray(z, dtype=F32)
    if len(params) == 4:
        h = np.maximum(z @ params[0] + params[1], F32(0))
        logits = h @ params[2] + params[3]
    else:
        logits = z @ params[0] + params[1]
    logits = logits - logits.max(axis=1, keepdims=True)
    e = np.exp(logits)
    return (e / e.sum(axis=1, keepdims=True)).astype(F32)


# ---------------------------------------------------------------------------
# ONNX export
# ---------------------------------------------------------------------------

def _const(name, arr):
    return numpy_helper.from_array(np.asarray(arr), name)


def tabular_graph(name, prep, params, n_classes, logit_floor=None, quadratic=False):
    """Input "input" float32 [N, k]; outputs "label" int64 [N] (argmax) and
    "probabilities" float32 [N, C]. With a logit floor, every logit is kept
    within `logit_floor` of the largest one, which bounds the top probability
    below 1 (all clear cases then share one exact value)."""
    k = len(prep.fill)
    inits = [
        _const("fill", prep.fill), _const("lo", prep.lo), _const("hi", prep.hi),
        _const("log_scale", prep.log_scale), _const("one", np.array(1.0, dtype=F32)),
        _const("log_mask", prep.log_scale > 0),
        _const("mean", prep.mean), _const("inv_std", prep.inv_std),
    ]
    nodes = [
        helper.make_node("IsNaN", ["input"], ["is_nan"]),
        helper.make_node("Where", ["is_nan", "fill", "input"], ["filled"]),
        helper.make_node("Max", ["filled", "lo"], ["above_lo"]),
        helper.make_node("Min", ["above_lo", "hi"], ["clipped"]),
        helper.make_node("Mul", ["clipped", "log_scale"], ["scaled_for_log"]),
        helper.make_node("Add", ["scaled_for_log", "one"], ["log_arg"]),
        helper.make_node("Log", ["log_arg"], ["logged"]),
        helper.make_node("Where", ["log_mask", "logged", "clipped"], ["transformed"]),
        helper.make_node("Sub", ["transformed", "mean"], ["centred"]),
        helper.make_node("Mul", ["centred", "inv_std"], ["standardised"]),
    ]
    features = "standardised"
    if quadratic:
        nodes += [
            helper.make_node("Mul", ["standardised", "standardised"], ["squares"]),
            helper.make_node("Concat", ["standardised", "squares"], ["with_squares"], axis=1),
        ]
        features = "with_squares"
    if len(params) == 4:
        inits += [_const("w1", params[0]), _const("b1", params[1]), _const("w2", params[2]), _const("b2", params[3])]
        nodes += [
            helper.make_node("Gemm", [features, "w1", "b1"], ["hidden_pre"]),
            helper.make_node("Relu", ["hidden_pre"], ["hidden"]),
            helper.make_node("Gemm", ["hidden", "w2", "b2"], ["logits"]),
        ]
    else:
        inits += [_const("w1", params[0]), _const("b1", params[1])]
        nodes += [helper.make_node("Gemm", [features, "w1", "b1"], ["logits"])]
    if logit_floor is not None:
        inits.append(_const("logit_floor", np.array(-logit_floor, dtype=F32)))
        nodes += [
            helper.make_node("ReduceMax", ["logits"], ["logit_max"], axes=[1], keepdims=1),
            helper.make_node("Sub", ["logits", "logit_max"], ["logits_rel"]),
            helper.make_node("Max", ["logits_rel", "logit_floor"], ["logits_final"]),
        ]
        final = "logits_final"
    else:
        final = "logits"
    nodes += [
        helper.make_node("Softmax", [final], ["probabilities"], axis=1),
        helper.make_node("ArgMax", ["probabilities"], ["label"], axis=1, keepdims=0),
    ]
    graph = helper.make_graph(
        nodes, name,
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, ["N", k])],
        [helper.make_tensor_value_info("label", TensorProto.INT64, ["N"]),
         helper.make_tensor_value_info("probabilities", TensorProto.FLOAT, ["N", n_classes])],
        initializer=inits)
    return finish_model(graph)


def finish_model(graph):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="cortexa-model-tools", producer_version="1")
    model.ir_version = IR_VERSION
    onnx.checker.check_model(model)
    return model


def save_model(model, file_name):
    path = os.path.join(MODELS_DIR, file_name)
    data = model.SerializeToString(deterministic=True)
    with open(path, "wb") as f:
        f.write(data)
    return path, len(data)


# ---------------------------------------------------------------------------
# A numpy evaluator of the exported graphs (only the ops used here)
# ---------------------------------------------------------------------------

def _conv2d(x, w, b, strides, pads):
    n, c, hgt, wid = x.shape
    m, _, kh, kw = w.shape
    sh, sw = strides
    pt, pl, pb, pr = pads
    xp = np.pad(x, ((0, 0), (0, 0), (pt, pb), (pl, pr)))
    oh = (hgt + pt + pb - kh) // sh + 1
    ow = (wid + pl + pr - kw) // sw + 1
    out = np.zeros((n, m, oh, ow), dtype=np.float64)
    for i in range(kh):
        for j in range(kw):
            patch = xp[:, :, i:i + sh * oh:sh, j:j + sw * ow:sw].astype(np.float64)
            out += np.einsum("nchw,mc->nmhw", patch, w[:, :, i, j].astype(np.float64))
    if b is not None:
        out += b.astype(np.float64)[None, :, None, None]
    return out.astype(F32)


def evaluate(model, feeds):
    """Runs the graph with numpy; returns the outputs in graph order."""
    env = {t.name: numpy_helper.to_array(t) for t in model.graph.initializer}
    env.update(feeds)
    for node in model.graph.node:
        a = {at.name: helper.get_attribute_value(at) for at in node.attribute}
        ins = [env[i] for i in node.input]
        op = node.op_type
        with np.errstate(all="ignore"):
            if op == "IsNaN":
                r = np.isnan(ins[0])
            elif op == "Where":
                r = np.where(ins[0], ins[1], ins[2])
            elif op == "Max":
                r = np.maximum(ins[0], ins[1])
            elif op == "Min":
                r = np.minimum(ins[0], ins[1])
            elif op == "Mul":
                r = ins[0] * ins[1]
            elif op == "Add":
                r = ins[0] + ins[1]
            elif op == "Sub":
                r = ins[0] - ins[1]
            elif op == "Div":
                r = ins[0] / ins[1]
            elif op == "Sqrt":
                r = np.sqrt(ins[0])
            elif op == "Log":
                r = np.log(ins[0])
            elif op == "Relu":
                r = np.maximum(ins[0], 0)
            elif op == "Gemm":
                r = ins[0] @ ins[1] + (ins[2] if len(ins) > 2 else 0)
            elif op == "Softmax":
                ax = a.get("axis", -1)
                z = ins[0] - ins[0].max(axis=ax, keepdims=True)
                e = np.exp(z)
                r = e / e.sum(axis=ax, keepdims=True)
            elif op == "ArgMax":
                r = np.argmax(ins[0], axis=a.get("axis", 0))
                if a.get("keepdims", 1):
                    r = np.expand_dims(r, a.get("axis", 0))
                r = r.astype(np.int64)
            elif op == "Conv":
                r = _conv2d(ins[0], ins[1], ins[2] if len(ins) > 2 else None,
                            a.get("strides", [1, 1]), a.get("pads", [0, 0, 0, 0]))
            elif op == "ReduceMax":
                r = ins[0].max(axis=tuple(a["axes"]), keepdims=bool(a.get("keepdims", 1)))
            elif op == "ReduceMean":
                r = ins[0].mean(axis=tuple(a["axes"]), keepdims=bool(a.get("keepdims", 1)))
            elif op == "Concat":
                r = np.concatenate(ins, axis=a["axis"])
            elif op == "Flatten":
                r = ins[0].reshape(ins[0].shape[0], -1)
            elif op == "Reshape":
                r = ins[0].reshape(tuple(int(s) for s in ins[1]))
            elif op == "Identity":
                r = ins[0]
            else:
                raise ValueError("operator not handled by the evaluator: " + op)
        # Keep ONNX's element types: int64 labels, bool masks, float32 values.
        if op == "ArgMax":
            r = np.asarray(r, dtype=np.int64)
        elif op == "IsNaN":
            r = np.asarray(r, dtype=bool)
        elif op != "Where":
            r = np.asarray(r, dtype=F32)
        env[node.output[0]] = np.asarray(r)
    return [env[o.name] for o in model.graph.output]
