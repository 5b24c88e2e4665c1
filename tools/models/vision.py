"""The 2D slice model: a brain-like phantom of axial slices, a small
convolutional network trained with numpy, and its export with class
activation maps. Run: /usr/bin/python3 tools/models/vision.py
(or "vision.py heldout FOLDER" to write the held-out real slices as PNG)."""

import os
import sys

import common  # sets the BLAS thread count before numpy loads
import numpy as np
from onnx import TensorProto, helper

from common import F32, _const, evaluate, finish_model, save_model

SIZE = 128
CLASSES = ["Alzheimers", "Control", "MCI", "Multiple_Sclerosis"]

# ---------------------------------------------------------------------------
# Phantom
# ---------------------------------------------------------------------------

_yy, _xx = np.mgrid[0:SIZE, 0:SIZE].astype(np.float64)


def _ellipse(cx, cy, ax, ay, angle):
    c, s = np.cos(angle), np.sin(angle)
    dx, dy = _xx - cx, _yy - cy
    u = (dx * c + dy * s) / ax
    v = (-dx * s + dy * c) / ay
    return u * u + v * v


def _blur(img, rng):
    k = np.array([1.0, 2.0, 1.0]) / 4.0
    out = img
    for _ in range(rng.integers(0, 2) + 1):
        p = np.pad(out, 1, mode="edge")
        out = k[0] * p[:, :-2] + k[1] * p[:, 1:-1] + k[2] * p[:, 2:]
        out = k[0] * out[:-2] + k[1] * out[1:-1] + k[2] * out[2:]
    return out


def phantom(rng, cls):
    """One slice of class `cls` (index into CLASSES) and its lesion mask."""
    if cls == 1:
        atrophy = rng.uniform(0.0, 0.2)
    elif cls == 2:
        atrophy = rng.uniform(0.35, 0.55)
    elif cls == 0:
        atrophy = rng.uniform(0.7, 1.0)
    else:
        atrophy = rng.uniform(0.0, 0.25)
    cx = SIZE / 2 + rng.normal(0, 3)
    cy = SIZE / 2 + rng.normal(0, 3)
    ang = rng.normal(0, 0.12)
    ax = rng.uniform(42, 50)
    ay = ax * rng.uniform(1.12, 1.25)
    img = np.zeros((SIZE, SIZE))
    # Skull and scalp ring, then the subarachnoid space widening with atrophy.
    skull = _ellipse(cx, cy, ax + 4, ay + 4, ang)
    img[skull <= 1.0] = rng.uniform(0.55, 0.85)
    shrink = 1.0 - 0.10 * atrophy
    inner = _ellipse(cx, cy, ax, ay, ang)
    img[inner <= 1.0] = rng.uniform(0.04, 0.12)
    brain = _ellipse(cx, cy, ax * shrink - 1, ay * shrink - 1, ang) <= 1.0
    gm = rng.uniform(0.42, 0.6)
    wm = gm + rng.uniform(0.08, 0.16) * rng.choice([-1.0, 1.0])
    img[brain] = gm
    white = _ellipse(cx, cy, ax * shrink * 0.78, ay * shrink * 0.8, ang) <= 1.0
    img[white] = wm
    # Sulci: dark radial clefts in the cortical rim, wider with atrophy.
    theta = np.arctan2(_yy - cy, _xx - cx)
    rim = brain & ~(_ellipse(cx, cy, ax * shrink * 0.86, ay * shrink * 0.86, ang) <= 1.0)
    folds = np.cos(theta * rng.integers(14, 22) + rng.uniform(0, 6.3))
    clefts = rim & (folds > 0.93 - 0.45 * atrophy)
    img[clefts] = rng.uniform(0.05, 0.15)
    # Lateral ventricles (two tilted ellipses) and temporal horns, enlarged with atrophy.
    vs = 1.0 + 1.3 * atrophy + rng.normal(0, 0.06)
    csf = rng.uniform(0.03, 0.12)
    vent = np.zeros((SIZE, SIZE), dtype=bool)
    for side in (-1, 1):
        e = _ellipse(cx + side * (4.5 + 2.5 * atrophy), cy - 3, 3.2 * vs, 11.0 * np.sqrt(vs), ang + side * 0.35)
        vent |= e <= 1.0
    img[vent] = csf
    hs = 1.2 + 4.0 * atrophy
    for side in (-1, 1):
        e = _ellipse(cx + side * ax * 0.42, cy + ay * 0.38, hs, hs * 0.7, ang)
        img[e <= 1.0] = csf
    mask = np.zeros((SIZE, SIZE), dtype=bool)
    if cls == 3:
        # Bright ovoid spots around the ventricles, long axis pointing away
        # from them, and a few near the cortex.
        n = rng.integers(3, 12)
        for i in range(n):
            if i < n - 1 or rng.random() < 0.5:
                a = rng.uniform(0, 2 * np.pi)
                dist = rng.uniform(11, 18) * np.sqrt(vs)
                lx, ly = cx + np.cos(a) * dist * 0.8, cy - 3 + np.sin(a) * dist
                orient = a
            else:
                a = rng.uniform(0, 2 * np.pi)
                lx = cx + np.cos(a) * ax * shrink * 0.72
                ly = cy + np.sin(a) * ay * shrink * 0.72
                orient = a
            r = rng.uniform(1.6, 3.4)
            e = _ellipse(lx, ly, r * rng.uniform(1.2, 1.8), r, orient)
            spot = (e <= 1.0) & brain & ~vent
            img[spot] = np.clip(wm, gm, 1) + rng.uniform(0.25, 0.42)
            mask |= spot
    img = _blur(img, rng)
    gain = rng.uniform(0.85, 1.15)
    img = img * gain + rng.normal(0, rng.uniform(0.005, 0.03), img.shape)
    img = np.clip(img, 0, 1) ** rng.uniform(0.85, 1.15)
    return img.astype(F32), mask


def dataset(seed, n_per_class):
    rng = np.random.default_rng(seed)
    xs, ys, ms = [], [], []
    for i in range(n_per_class):
        for c in range(4):
            x, m = phantom(rng, c)
            xs.append(x)
            ys.append(c)
            ms.append(m)
    return np.stack(xs)[:, None], np.array(ys), np.stack(ms)


# ---------------------------------------------------------------------------
# Network: conv 3x3/2 (8) -> conv 3x3/2 (16) -> conv 3x3 (16) -> conv 1x1 (4)
# = class activation maps [4, 32, 32]; logits = their spatial mean.
# ---------------------------------------------------------------------------

LAYERS = [(1, 8, 3, 2), (8, 16, 3, 2), (16, 16, 3, 1), (16, 4, 1, 1)]


def _im2col(x, k, s):
    b, c, h, w = x.shape
    p = k // 2
    xp = np.pad(x, ((0, 0), (0, 0), (p, p), (p, p)))
    oh, ow = (h + 2 * p - k) // s + 1, (w + 2 * p - k) // s + 1
    cols = np.empty((b, c, k * k, oh, ow), dtype=x.dtype)
    for i in range(k):
        for j in range(k):
            cols[:, :, i * k + j] = xp[:, :, i:i + s * oh:s, j:j + s * ow:s]
    return cols.transpose(0, 3, 4, 1, 2).reshape(b * oh * ow, c * k * k), (b, c, h, w, oh, ow)


def _col2im(dcols, shape, k, s):
    b, c, h, w, oh, ow = shape
    p = k // 2
    d = dcols.reshape(b, oh, ow, c, k * k).transpose(0, 3, 4, 1, 2)
    dxp = np.zeros((b, c, h + 2 * p, w + 2 * p), dtype=dcols.dtype)
    for i in range(k):
        for j in range(k):
            dxp[:, :, i:i + s * oh:s, j:j + s * ow:s] += d[:, :, i * k + j]
    return dxp[:, :, p:p + h, p:p + w]


def standardise(x):
    """Per-slice standardisation, as the graph does it: (x - mean) / sqrt(var + 1e-4)."""
    x = np.asarray(x, dtype=F32)
    m = x.mean(axis=(2, 3), keepdims=True, dtype=F32)
    d = x - m
    v = (d * d).mean(axis=(2, 3), keepdims=True, dtype=F32)
    return (d / np.sqrt(v + F32(1e-4))).astype(F32)


def forward(x, params, keep=False, peak=True):
    acts = []
    h = standardise(x)
    for li, (cin, cout, k, s) in enumerate(LAYERS):
        w, b = params[2 * li], params[2 * li + 1]
        cols, shape = _im2col(h, k, s)
        out = cols @ w.reshape(cout, -1).T + b
        bsz, _, _, _, oh, ow = shape
        out = out.reshape(bsz, oh, ow, cout).transpose(0, 3, 1, 2)
        pre = out
        if li < len(LAYERS) - 1:
            out = np.maximum(out, 0)
        if keep:
            acts.append((cols, shape, pre))
        h = out
    maps = h
    # A class's logit is the mean of its map plus its peak: the mean carries
    # evidence spread over the slice (atrophy), the peak small focal findings.
    logits = maps.mean(axis=(2, 3))
    if peak:
        logits = logits + maps.max(axis=(2, 3))
    return maps, logits, acts


def train(seed, epochs=24, batch=32, lr=3e-3, per_class=600, init=None, data_seed=None, peak=True,
          mask_weight=0.0, real=None, real_per_epoch=0):
    """Adam on cross-entropy of the logits. With mask_weight > 0 the
    Multiple_Sclerosis map is also pulled above zero on the 4 x 4 cells that
    hold a spot and below zero elsewhere (logistic loss per cell), so that the
    map shows where the spots are. With `real` (8-bit pictures of healthy
    brains) every epoch adds `real_per_epoch` augmented variants of them as
    Control slices."""
    rng = np.random.default_rng(seed)
    params = []
    for cin, cout, k, s in LAYERS:
        params.append((rng.normal(0, np.sqrt(2.0 / (cin * k * k)), (cout, cin, k, k))).astype(F32))
        params.append(np.zeros(cout, dtype=F32))
    if init is not None:
        params = [p.copy() for p in init]
    data_seed = seed + 1 if data_seed is None else data_seed
    m = [np.zeros_like(p) for p in params]
    v = [np.zeros_like(p) for p in params]
    step = 0
    for ep in range(epochs):
        # Fresh slices every epoch; the step size falls along a cosine.
        x_all, y_all, m_all = dataset(data_seed + ep, per_class)
        if real is not None and real_per_epoch > 0:
            import real_slices
            x_real = real_slices.training_batch(np.random.default_rng(data_seed + 7919 * (ep + 1)), real,
                                                real_per_epoch)
            x_all = np.concatenate([x_all, x_real])
            y_all = np.concatenate([y_all, np.full(real_per_epoch, 1)])
            m_all = np.concatenate([m_all, np.zeros((real_per_epoch, SIZE, SIZE), dtype=bool)])
        n = len(y_all)
        lr_ep = lr * 0.5 * (1 + np.cos(np.pi * ep / epochs))
        order = rng.permutation(n)
        loss_sum = 0.0
        for st in range(0, n, batch):
            idx = order[st:st + batch]
            xb, yb = x_all[idx], y_all[idx]
            maps, logits, acts = forward(xb, params, keep=True, peak=peak)
            z = logits - logits.max(axis=1, keepdims=True)
            p = np.exp(z)
            p /= p.sum(axis=1, keepdims=True)
            loss_sum += float(-np.log(p[np.arange(len(yb)), yb] + 1e-12).sum())
            dlog = p.copy()
            dlog[np.arange(len(yb)), yb] -= 1
            dlog /= len(yb)
            hw = maps.shape[2] * maps.shape[3]
            dout = np.repeat(np.repeat(dlog[:, :, None, None], maps.shape[2], 2), maps.shape[3], 3) / hw
            if mask_weight > 0:
                cells = m_all[idx].reshape(len(idx), 32, 4, 32, 4).any(axis=(2, 4))
                sign = np.where(cells, F32(-1), F32(1))
                m3 = maps[:, 3]
                dm3 = F32(mask_weight) * sign / (F32(1) + np.exp(-sign * m3)) / F32(hw * len(idx))
                dout = dout.copy()
                dout[:, 3] += dm3.astype(F32)
            if peak:
                flat = maps.reshape(maps.shape[0], maps.shape[1], -1)
                top = flat.argmax(axis=2)
                dpeak = np.zeros_like(flat)
                np.put_along_axis(dpeak, top[:, :, None], dlog[:, :, None], axis=2)
                dout = (dout + dpeak.reshape(maps.shape)).astype(F32)
            grads = [None] * len(params)
            for li in range(len(LAYERS) - 1, -1, -1):
                cin, cout, k, s = LAYERS[li]
                cols, shape, pre = acts[li]
                if li < len(LAYERS) - 1:
                    dout = dout * (pre > 0)
                d2 = dout.transpose(0, 2, 3, 1).reshape(-1, cout)
                grads[2 * li] = (d2.T @ cols).reshape(cout, cin, k, k) + F32(1e-4) * params[2 * li]
                grads[2 * li + 1] = d2.sum(axis=0)
                if li > 0:
                    dcols = d2 @ params[2 * li].reshape(cout, -1)
                    dout = _col2im(dcols, shape, k, s)
            step += 1
            for i, g in enumerate(grads):
                g = g.astype(F32)
                m[i] = F32(0.9) * m[i] + F32(0.1) * g
                v[i] = F32(0.999) * v[i] + F32(0.001) * g * g
                mh = m[i] / F32(1 - 0.9 ** step)
                vh = v[i] / F32(1 - 0.999 ** step)
                params[i] = (params[i] - F32(lr_ep) * mh / (np.sqrt(vh) + F32(1e-8))).astype(F32)
        print(f"  epoch {ep + 1}: loss {loss_sum / n:.4f}", flush=True)
    return params


def export(params):
    inits = [_const("zero", np.array(0.0, dtype=F32)), _const("one", np.array(1.0, dtype=F32)),
             _const("eps", np.array(1e-4, dtype=F32))]
    nodes = [
        helper.make_node("IsNaN", ["image"], ["is_nan"]),
        helper.make_node("Where", ["is_nan", "zero", "image"], ["filled"]),
        helper.make_node("Max", ["filled", "zero"], ["above_zero"]),
        helper.make_node("Min", ["above_zero", "one"], ["clipped"]),
        helper.make_node("ReduceMean", ["clipped"], ["slice_mean"], axes=[2, 3], keepdims=1),
        helper.make_node("Sub", ["clipped", "slice_mean"], ["centred"]),
        helper.make_node("Mul", ["centred", "centred"], ["squared"]),
        helper.make_node("ReduceMean", ["squared"], ["variance"], axes=[2, 3], keepdims=1),
        helper.make_node("Add", ["variance", "eps"], ["variance_eps"]),
        helper.make_node("Sqrt", ["variance_eps"], ["deviation"]),
        helper.make_node("Div", ["centred", "deviation"], ["x0"]),
    ]
    cur = "x0"
    for li, (cin, cout, k, s) in enumerate(LAYERS):
        inits += [_const(f"conv{li}_w", params[2 * li]), _const(f"conv{li}_b", params[2 * li + 1])]
        p = k // 2
        out = "activation_maps" if li == len(LAYERS) - 1 else f"conv{li}"
        nodes.append(helper.make_node("Conv", [cur, f"conv{li}_w", f"conv{li}_b"], [out],
                                      kernel_shape=[k, k], strides=[s, s], pads=[p, p, p, p]))
        if li < len(LAYERS) - 1:
            nodes.append(helper.make_node("Relu", [out], [f"relu{li}"]))
            cur = f"relu{li}"
    nodes += [
        helper.make_node("ReduceMean", ["activation_maps"], ["map_mean"], axes=[2, 3], keepdims=0),
        helper.make_node("ReduceMax", ["activation_maps"], ["map_peak"], axes=[2, 3], keepdims=0),
        helper.make_node("Add", ["map_mean", "map_peak"], ["logits"]),
        helper.make_node("Softmax", ["logits"], ["probabilities"], axis=1),
    ]
    graph = helper.make_graph(
        nodes, "cortexa_mri_2d_vision",
        [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 1, SIZE, SIZE])],
        [helper.make_tensor_value_info("probabilities", TensorProto.FLOAT, [1, 4]),
         helper.make_tensor_value_info("activation_maps", TensorProto.FLOAT, [1, 4, 32, 32])],
        initializer=inits)
    return finish_model(graph)


# ---------------------------------------------------------------------------
# Checks of the exported model
# ---------------------------------------------------------------------------

def _bilinear(src, sw, sh, tw, th):
    out = np.zeros((th, tw), dtype=F32)
    for i in range(th):
        sy = min(max((i + 0.5) * sh / th - 0.5, 0), sh - 1)
        y0 = int(np.floor(sy)); y1 = min(y0 + 1, sh - 1); fy = sy - y0
        sx = np.clip((np.arange(tw) + 0.5) * sw / tw - 0.5, 0, sw - 1)
        x0 = np.floor(sx).astype(int); x1 = np.minimum(x0 + 1, sw - 1); fx = sx - x0
        top = src[y0, x0] + (src[y0, x1] - src[y0, x0]) * fx
        bot = src[y1, x0] + (src[y1, x1] - src[y1, x0]) * fx
        out[i] = top + (bot - top) * fy
    return out


def hot_fraction(img, cam, lesion_mask):
    """Share of the hottest pixels (the slice classifier's box threshold) that
    lie on or next to a lesion."""
    heat = np.maximum(_bilinear(np.maximum(cam, 0), 32, 32, SIZE, SIZE), 0)
    brain = img > 0.06
    heat = np.where(brain, heat, 0)
    mx = heat.max()
    if mx <= 1e-8:
        return 0.0
    h = heat / mx
    vals = np.sort(h[brain])
    thr = max(vals[int((len(vals) - 1) * 88 / 100)], 0.55)
    hot = brain & (h >= thr)
    near = lesion_mask.copy()
    for _ in range(3):
        near = near | np.roll(near, 1, 0) | np.roll(near, -1, 0) | np.roll(near, 1, 1) | np.roll(near, -1, 1)
    return float((hot & near).sum() / max(hot.sum(), 1))


def check_exported(check):
    import onnx
    path = os.path.join(common.MODELS_DIR, "mri_2d_vision.onnx")
    model = onnx.load(path)
    size = os.path.getsize(path)
    check(model.ir_version <= 8 and model.opset_import[0].version <= 17 and size < 2_000_000,
          f"mri_2d_vision.onnx: IR {model.ir_version}, opset {model.opset_import[0].version}, {size} bytes")
    x, y, masks = dataset(9001, 40)
    correct = np.zeros(4)
    fractions = []
    for i in range(len(y)):
        probs, maps = evaluate(model, {"image": x[i:i + 1]})
        if i == 0:
            check(probs.shape == (1, 4) and maps.shape == (1, 4, 32, 32), "mri_2d_vision.onnx: output shapes")
        check_sum = abs(float(probs.sum()) - 1) < 1e-5
        if not check_sum:
            check(False, f"mri_2d_vision.onnx: probabilities of slice {i} sum to 1")
        pred = int(probs[0].argmax())
        correct[y[i]] += pred == y[i]
        if y[i] == 3 and pred == 3:
            fractions.append(hot_fraction(x[i, 0], maps[0, 3], masks[i]))
    acc = correct / (len(y) / 4)
    check(bool(np.all(acc >= 0.9)), "mri_2d_vision.onnx: accuracy per class on fresh phantoms " +
          " ".join(f"{c}={a:.3f}" for c, a in zip(CLASSES, acc)))
    mean_frac = float(np.mean(fractions)) if fractions else 0.0
    check(mean_frac >= 0.8, f"mri_2d_vision.onnx: share of the hottest pixels on the spots {mean_frac:.3f}")
    # Real healthy slices that training never saw (another Debian package
    # than the training slices): every one is Control.
    import real_slices
    if os.path.exists(real_slices.MRICRON):
        held_out = real_slices.heldout_slices()
        calls = [int(evaluate(model, {"image": real_slices.model_input(p)[None, None]})[0].argmax()) for _, p in held_out]
        counts = " ".join(f"{c}={calls.count(i)}" for i, c in enumerate(CLASSES))
        # The aim is every one; the bundled model reaches HELDOUT_CONTROL_FLOOR
        # of 34 (see README.md), and must not fall below it.
        check(calls.count(1) >= HELDOUT_CONTROL_FLOOR,
              f"mri_2d_vision.onnx: held-out real healthy slices ({len(calls)}): {counts}")
    else:
        print("  mri_2d_vision.onnx: mricron-data missing, held-out real slices not checked")
    for name, img in (("black", np.zeros((1, 1, SIZE, SIZE), F32)), ("white", np.ones((1, 1, SIZE, SIZE), F32)),
                      ("nan", np.full((1, 1, SIZE, SIZE), np.nan, F32))):
        probs, maps = evaluate(model, {"image": img})
        check(bool(np.all(np.isfinite(probs)) and np.all(np.isfinite(maps))), f"mri_2d_vision.onnx: finite on a {name} image")


def train_on_real_slices(params):
    """Fourth stage: the phantoms go on, and real healthy slices (the ITK
    examples, augmented) join them as Control, so that a real healthy brain
    is not taken for a disease the phantoms drew."""
    import real_slices
    return train(64, epochs=REAL_EPOCHS, lr=REAL_LR, init=params, data_seed=1300, mask_weight=0.5,
                 real=real_slices.itk_training_slices(), real_per_epoch=REAL_PER_EPOCH)


# Held-out real slices (of 34) that the bundled model calls Control.
HELDOUT_CONTROL_FLOOR = 30

REAL_EPOCHS = 12
REAL_LR = 2e-3
REAL_PER_EPOCH = 4000


def bundled_params():
    """The weights of the bundled model, in training order."""
    import onnx
    from onnx import numpy_helper
    model = onnx.load(os.path.join(common.MODELS_DIR, "mri_2d_vision.onnx"))
    inits = {t.name: numpy_helper.to_array(t) for t in model.graph.initializer}
    return [inits[f"conv{li}_{kind}"].astype(F32) for li in range(len(LAYERS)) for kind in ("w", "b")]


def main():
    # Two stages: the maps first learn spread-out evidence with mean pooling,
    # then the peak joins the logits and training goes on with fresh slices.
    params = train(61, peak=False)
    params = train(62, epochs=12, lr=2e-3, init=params, data_seed=500)
    # Third stage: the Multiple_Sclerosis map learns to sit on the spots.
    params = train(63, epochs=8, lr=1.5e-3, init=params, data_seed=900, mask_weight=0.5)
    params = train_on_real_slices(params)
    model = export(params)
    path, size = save_model(model, "mri_2d_vision.onnx")
    print(f"mri_2d_vision.onnx: {size} bytes")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "heldout":
        # The held-out real slices as 8-bit PNG pictures, for the C++ test.
        import real_slices
        from PIL import Image
        os.makedirs(sys.argv[2], exist_ok=True)
        for name, picture in real_slices.heldout_slices():
            Image.fromarray(picture).save(os.path.join(sys.argv[2], name.replace(":", "_") + ".png"))
    else:
        main()
