#!/usr/bin/python3
"""Trains the Data Matrix candidate classifier on harvested inputs and writes its
weights in the layout the detector reads (HDF5, /WEIGHTS/<layer>/KERNEL and BIAS).

  train.py reject <out.kvz>
      writes weights that reject every candidate (the harvester needs a detector
      whose network lets nothing through to the decoders)
  train.py fit <train.bin[,more.bin]> <held-out.bin[,more.bin]> <out.kvz> [--seed N] [--epochs N]
          [--init weights.kvz]
      trains (from random weights, or on from an existing file), writes the weights and
      prints held-out recall and precision
  train.py evaluate <weights.kvz> <samples.bin>
      recall and precision of a weights file on harvested inputs

Layers: CONV1 3x3x1x8 (stride 1), max-pool 2, CONV2 3x3x8x16 (stride 3), max-pool 2,
DENSE1 1024x32, DENSE2 32x1, relu between, sigmoid at the end; a candidate is taken
for a code when the output is 0.5 or more.
"""
import argparse
import sys
import time

import h5py
import numpy as np

SIDE = 105
K1, F1, K2, F2, D1 = 3, 8, 3, 16, 32
S1 = SIDE - K1 + 1          # 103
P1 = S1 // 2                # 51
S2 = (P1 - K2) // 3 + 1     # 17
Q = S2 // 2                 # 8
N_FLAT = Q * Q * F2         # 1024
RECORD = 1 + SIDE * SIDE


def load(paths):
    """Inputs, labels (1 code, 0 none) and whether each candidate box lies square to
    the scan's axes (bit 1 of the label byte), of one or more comma-separated files."""
    parts = []
    for path in paths.split(","):
        raw = np.fromfile(path, dtype=np.uint8)
        if raw.size % RECORD:
            sys.exit(f"{path}: not a whole number of records")
        parts.append(raw.reshape(-1, RECORD))
    raw = np.concatenate(parts)
    return (raw[:, 1:].reshape(-1, SIDE, SIDE), (raw[:, 0] & 1).astype(np.float32),
            (raw[:, 0] & 2).astype(bool))


def write_weights(path, w, attrs=None):
    with h5py.File(path, "w") as f:
        g = f.create_group("WEIGHTS")
        for layer in ("CONV1", "CONV2", "DENSE1", "DENSE2"):
            lg = g.create_group(layer)
            lg.create_dataset("KERNEL", data=np.asarray(w[layer]["KERNEL"], dtype=np.float64))
            lg.create_dataset("BIAS", data=np.asarray(w[layer]["BIAS"], dtype=np.float64))
        for k, v in (attrs or {}).items():
            f.attrs[k] = v


def read_weights(path):
    with h5py.File(path, "r") as f:
        return {l: {d: f["WEIGHTS"][l][d][()].astype(np.float64) for d in f["WEIGHTS"][l]} for l in f["WEIGHTS"]}


class Net:
    """Forward and backward passes over a batch, vectorised with numpy."""

    def __init__(self, w, dtype):
        self.w = {l: {d: np.asarray(v, dtype=dtype) for d, v in ws.items()} for l, ws in w.items()}
        self.dtype = dtype

    def forward(self, x, keep=False):
        w = self.w
        b = x.shape[0]
        p1 = np.lib.stride_tricks.sliding_window_view(x, (K1, K1), axis=(1, 2)).reshape(b, S1, S1, K1 * K1)
        z1 = p1 @ w["CONV1"]["KERNEL"].reshape(K1 * K1, F1) + w["CONV1"]["BIAS"]
        a1 = z1 * (z1 > 0)
        a1c = a1[:, :2 * P1, :2 * P1].reshape(b, P1, 2, P1, 2, F1)
        m1 = a1c.max(axis=(2, 4))
        p2 = m1.reshape(b, S2, 3, S2, 3, F1).transpose(0, 1, 3, 2, 4, 5).reshape(b, S2, S2, 9 * F1)
        z2 = p2 @ w["CONV2"]["KERNEL"].reshape(9 * F1, F2) + w["CONV2"]["BIAS"]
        a2 = z2 * (z2 > 0)
        a2c = a2[:, :2 * Q, :2 * Q].reshape(b, Q, 2, Q, 2, F2)
        m2 = a2c.max(axis=(2, 4))
        flat = m2.reshape(b, N_FLAT)
        z3 = flat @ w["DENSE1"]["KERNEL"] + w["DENSE1"]["BIAS"]
        a3 = z3 * (z3 > 0)
        z4 = a3 @ w["DENSE2"]["KERNEL"] + w["DENSE2"]["BIAS"]
        p = 1 / (1 + np.exp(-z4[:, 0]))
        if keep:
            self.cache = (p1, z1, a1c, m1, p2, z2, a2c, m2, flat, z3, a3)
        return p

    def backward(self, dz4):
        w = self.w
        p1, z1, a1c, m1, p2, z2, a2c, m2, flat, z3, a3 = self.cache
        b = dz4.shape[0]
        g = {}
        dz4 = dz4[:, None]
        g["DENSE2"] = {"KERNEL": a3.T @ dz4, "BIAS": dz4.sum(0)}
        dz3 = (dz4 @ w["DENSE2"]["KERNEL"].T) * (z3 > 0)
        g["DENSE1"] = {"KERNEL": flat.T @ dz3, "BIAS": dz3.sum(0)}
        dm2 = (dz3 @ w["DENSE1"]["KERNEL"].T).reshape(b, Q, 1, Q, 1, F2)
        da2 = np.zeros(z2.shape, dtype=self.dtype)
        da2[:, :2 * Q, :2 * Q] = ((a2c == m2[:, :, None, :, None, :]) * dm2).reshape(b, 2 * Q, 2 * Q, F2)
        dz2 = da2 * (z2 > 0)
        g["CONV2"] = {"KERNEL": np.tensordot(p2, dz2, axes=([0, 1, 2], [0, 1, 2])).reshape(K2, K2, F1, F2),
                      "BIAS": dz2.sum((0, 1, 2))}
        dp2 = dz2 @ w["CONV2"]["KERNEL"].reshape(9 * F1, F2).T
        dm1 = dp2.reshape(b, S2, S2, 3, 3, F1).transpose(0, 1, 3, 2, 4, 5).reshape(b, P1, 1, P1, 1, F1)
        da1 = np.zeros(z1.shape, dtype=self.dtype)
        da1[:, :2 * P1, :2 * P1] = ((a1c == m1[:, :, None, :, None, :]) * dm1).reshape(b, 2 * P1, 2 * P1, F1)
        dz1 = da1 * (z1 > 0)
        g["CONV1"] = {"KERNEL": np.tensordot(p1, dz1, axes=([0, 1, 2], [0, 1, 2])).reshape(K1, K1, 1, F1),
                      "BIAS": dz1.sum((0, 1, 2))}
        return g


def initial_weights(rng):
    def he(shape, fan_in):
        return rng.normal(0.0, np.sqrt(2.0 / fan_in), shape)
    return {
        "CONV1": {"KERNEL": he((K1, K1, 1, F1), K1 * K1), "BIAS": np.zeros(F1)},
        "CONV2": {"KERNEL": he((K2, K2, F1, F2), K2 * K2 * F1), "BIAS": np.zeros(F2)},
        "DENSE1": {"KERNEL": he((N_FLAT, D1), N_FLAT), "BIAS": np.zeros(D1)},
        "DENSE2": {"KERNEL": rng.normal(0.0, np.sqrt(1.0 / D1), (D1, 1)), "BIAS": np.zeros(1)},
    }


def predict(w, images, batch=256):
    """Outputs in 64-bit floats, as the detector computes them."""
    net = Net(w, np.float64)
    out = [net.forward(images[i:i + batch, :, :, None] / 255.0) for i in range(0, len(images), batch)]
    return np.concatenate(out) if out else np.zeros(0)


def scores(w, images, labels, subset=None):
    yes = predict(w, images) >= 0.5
    pos = labels > 0.5
    if subset is not None:
        yes, pos = yes[subset], pos[subset]
    tp = int(np.sum(yes & pos))
    recall = tp / max(1, int(pos.sum()))
    precision = tp / max(1, int(yes.sum()))
    return recall, precision, tp, int(pos.sum()), int(yes.sum())


def dihedral(batch, k):
    out = np.rot90(batch, k % 4, axes=(1, 2))
    return out[:, :, ::-1] if k >= 4 else out


def fit(args):
    rng = np.random.default_rng(args.seed)
    x, y, square = load(args.train)
    hx, hy, hsquare = load(args.held_out)
    print(f"training on {len(y)} inputs ({int(y.sum())} codes, {int(square.sum())} square to the axes), "
          f"held out {len(hy)} ({int(hy.sum())} codes, {int(hsquare.sum())} square to the axes)")
    w = read_weights(args.init) if args.init else initial_weights(rng)
    if args.init:
        report("held-out, initial weights", w, hx, hy, hsquare)
    net = Net(w, np.float32)
    m = {l: {d: np.zeros_like(v) for d, v in ws.items()} for l, ws in net.w.items()}
    v = {l: {d: np.zeros_like(a) for d, a in ws.items()} for l, ws in net.w.items()}
    pos_weight = args.pos_weight
    step = 0
    for epoch in range(args.epochs):
        lr = args.lr * (0.5 ** (epoch // max(1, args.epochs // 3)))
        order = rng.permutation(len(y))
        loss_sum, start = 0.0, time.time()
        for i in range(0, len(order), args.batch):
            idx = order[i:i + args.batch]
            xb = dihedral(x[idx], int(rng.integers(0, 8))).astype(np.float32)[:, :, :, None] / np.float32(255)
            yb = y[idx]
            p = np.clip(net.forward(np.ascontiguousarray(xb), keep=True), 1e-7, 1 - 1e-7)
            weight = np.where(yb > 0.5, pos_weight, 1.0).astype(np.float32)
            loss_sum += float(np.sum(-weight * (yb * np.log(p) + (1 - yb) * np.log(1 - p))))
            grads = net.backward((weight * (p - yb) / len(idx)).astype(np.float32))
            step += 1
            for l in net.w:
                for d in net.w[l]:
                    gd = grads[l][d].astype(np.float32) + np.float32(args.decay) * net.w[l][d]
                    m[l][d] = 0.9 * m[l][d] + 0.1 * gd
                    v[l][d] = 0.999 * v[l][d] + 0.001 * gd * gd
                    mh = m[l][d] / (1 - 0.9 ** step)
                    vh = v[l][d] / (1 - 0.999 ** step)
                    net.w[l][d] = (net.w[l][d] - lr * mh / (np.sqrt(vh) + 1e-8)).astype(np.float32)
        recall, precision, *_ = scores(net.w, hx, hy)
        square_recall, square_precision, *_ = scores(net.w, hx, hy, hsquare)
        print(f"epoch {epoch + 1}: loss {loss_sum / len(y):.4f}, held-out recall {recall:.4f}, "
              f"precision {precision:.4f}; square to the axes {square_recall:.4f}, {square_precision:.4f} "
              f"({time.time() - start:.0f} s)", flush=True)
    final = {l: {d: a.astype(np.float64) for d, a in ws.items()} for l, ws in net.w.items()}
    write_weights(args.out, final)
    # Measured again on the file as written, in 64-bit floats.
    report("held-out", read_weights(args.out), hx, hy, hsquare)


def report(what, w, images, labels, square):
    for name, subset in (("", None), (", square to the axes", square)):
        recall, precision, tp, npos, nyes = scores(w, images, labels, subset)
        print(f"{what}{name}: recall {recall:.4f} ({tp}/{npos}), precision {precision:.4f} ({tp}/{nyes})")


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("reject")
    r.add_argument("out")
    f = sub.add_parser("fit")
    f.add_argument("train")
    f.add_argument("held_out")
    f.add_argument("out")
    f.add_argument("--seed", type=int, default=20240517)
    f.add_argument("--epochs", type=int, default=12)
    f.add_argument("--batch", type=int, default=64)
    f.add_argument("--lr", type=float, default=2e-3)
    f.add_argument("--decay", type=float, default=1e-4)
    f.add_argument("--pos-weight", type=float, default=2.0)
    f.add_argument("--init", help="weights file to train on from")
    e = sub.add_parser("evaluate")
    e.add_argument("weights")
    e.add_argument("samples")
    args = parser.parse_args()
    if args.cmd == "reject":
        w = initial_weights(np.random.default_rng(0))
        w = {l: {d: np.zeros_like(a) for d, a in ws.items()} for l, ws in w.items()}
        w["DENSE2"]["BIAS"][:] = -50.0
        write_weights(args.out, w)
    elif args.cmd == "fit":
        fit(args)
    else:
        x, y, square = load(args.samples)
        report(args.samples, read_weights(args.weights), x, y, square)


if __name__ == "__main__":
    main()
