"""Reference steps of the Data Matrix candidate search and of the classifier network,
written with OpenCV's Python binding and numpy, and the HDF5 weight fixtures (h5py).

  mask <scan.png> <mask.png>              threshold mask of a colour scan
  contours <mask.png>                     JSON {"trunc": [...], "round": [...]} candidate boxes
  boundary <mask.png>                     writes the side-ratio boundary mask
  weights <file.kvz> <kind> <dtype>       kind: random, accept, reject, extra, missing, wide
  forward <file.kvz> <inputs.bin> <n>     JSON list of predictions for n 105x105 inputs
  inputs <inputs.bin> <n> <seed>          n random inputs k/255 as float64
"""
import json
import sys

import cv2
import h5py
import numpy as np

SQR = np.array([0.166666667, 0, 0, 0, 0, 0, 0], dtype=np.float64)
MIN_AREA = 50 * 50 * (1 - 0.5)
MAX_AREA = 300 * 300 * (1 + 0.5)
PAD = 20


def mask(scan):
    f = cv2.bilateralFilter(scan, 7, 61, 61)
    planes = [cv2.adaptiveThreshold(f[:, :, p], 255, cv2.ADAPTIVE_THRESH_MEAN_C, cv2.THRESH_BINARY_INV, 15, 11)
              for p in range(3)]
    m = planes[0].copy()
    m += planes[1]  # numpy uint8 addition wraps
    m += planes[2]
    return m


def contours(m, corner):
    found, _ = cv2.findContours(m.copy(), cv2.RETR_TREE, cv2.CHAIN_APPROX_NONE)
    kept = [c for c in found if MIN_AREA < cv2.contourArea(c) < MAX_AREA]
    rects = [cv2.minAreaRect(c) for c in kept]
    blank = np.zeros_like(m)
    for r in rects:
        box = corner(cv2.boxPoints(r)).astype(np.int32)
        hu = cv2.HuMoments(cv2.moments(box)).flatten()
        err = np.mean((hu - SQR) ** 2)
        if err < 1e-7 and MIN_AREA < cv2.contourArea(box) < MAX_AREA:
            cv2.drawContours(blank, [box], 0, 255, cv2.FILLED)
    outer, _ = cv2.findContours(blank, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_NONE)
    out = []
    for c in outer:
        (cx, cy), (w, h), a = cv2.minAreaRect(c)
        out.append(np.trunc(cv2.boxPoints(((cx, cy), (w + PAD, h + PAD), a))).astype(int).tolist())
    return out


def shapes(k1=3, f1=8, k2=3, f2=16, d1=32):
    s1 = 105 - k1 + 1
    p1 = s1 // 2
    s2 = (p1 - k2) // 3 + 1
    q = s2 // 2
    return {"CONV1": ((k1, k1, 1, f1), f1), "CONV2": ((k2, k2, f1, f2), f2),
            "DENSE1": ((q * q * f2, d1), d1), "DENSE2": ((d1, 1), 1)}


def write_weights(path, kind, dtype):
    rng = np.random.default_rng(7)
    with h5py.File(path, "w") as f:
        g = f.create_group("WEIGHTS")
        for name, (kshape, blen) in shapes().items():
            layer = g.create_group(name)
            if kind in ("accept", "reject"):
                k = np.zeros(kshape)
                b = np.zeros(blen)
                if kind == "reject" and name == "DENSE2":
                    b[:] = -50.0
            else:
                fan_in = int(np.prod(kshape[:-1]))
                k = rng.normal(0.0, 1.0 / np.sqrt(fan_in), kshape)
                b = rng.normal(0.0, 0.05, blen)
                if kind == "wide" and name == "DENSE1":
                    k = np.vstack([k, np.zeros((16, kshape[1]))])  # one more row of the 8x8 grid
            layer.create_dataset("KERNEL", data=k.astype(dtype))
            if not (kind == "missing" and name == "CONV2"):
                layer.create_dataset("BIAS", data=b.astype(dtype))
            if kind == "extra":
                layer.create_dataset("NOTES", data=np.arange(3, dtype=np.int16))
        if kind == "extra":
            g.create_group("DROPOUT").create_dataset("RATE", data=np.array([0.25]))
            f.create_group("TRAINING").attrs["seed"] = 3


def conv(x, k, b, stride):
    kh = k.shape[0]
    n = (x.shape[0] - kh) // stride + 1
    out = np.zeros((n, n, k.shape[3]))
    for r in range(kh):
        for c in range(k.shape[1]):
            win = x[r:r + stride * (n - 1) + 1:stride, c:c + stride * (n - 1) + 1:stride, :]
            out += np.einsum("ijp,pf->ijf", win, k[r, c])
    return out + b


def pool(x, p):
    n = x.shape[0] // p
    return x[:n * p, :n * p].reshape(n, p, n, p, -1).max(axis=(1, 3))


def forward(w, x):
    relu = lambda v: v * (v > 0)
    c1 = relu(conv(x, w["CONV1"]["KERNEL"], w["CONV1"]["BIAS"], 1))
    c2 = relu(conv(pool(c1, 2), w["CONV2"]["KERNEL"], w["CONV2"]["BIAS"], 3))
    flat = pool(c2, 2).reshape(-1)
    d1 = relu(flat @ w["DENSE1"]["KERNEL"] + w["DENSE1"]["BIAS"])
    return float((1 / (1 + np.exp(-(d1 @ w["DENSE2"]["KERNEL"] + w["DENSE2"]["BIAS"]))))[0])


def main(argv):
    cmd = argv[1]
    if cmd == "mask":
        cv2.imwrite(argv[3], mask(cv2.imread(argv[2], cv2.IMREAD_COLOR)))
    elif cmd == "contours":
        m = cv2.imread(argv[2], cv2.IMREAD_UNCHANGED)
        print(json.dumps({"trunc": contours(m, np.trunc), "round": contours(m, np.round)}))
    elif cmd == "boundary":
        # A rotated rectangle whose fitted corners keep the sides within the square
        # test when truncated and not when rounded.
        m = np.zeros((400, 400), np.uint8)
        cv2.fillPoly(m, [np.int32(np.round(cv2.boxPoints(((200.3, 199.7), (103.0, 113.5), 17))))], 255)
        cv2.imwrite(argv[2], m)
    elif cmd == "weights":
        write_weights(argv[2], argv[3], np.dtype(argv[4]))
    elif cmd == "inputs":
        rng = np.random.default_rng(int(argv[4]))
        x = rng.integers(0, 256, size=(int(argv[3]), 105, 105, 1)) / 255.0
        x[0] = 0.0  # all zeros: the biases alone decide
        x.astype(np.float64).tofile(argv[2])
    elif cmd == "forward":
        with h5py.File(argv[2], "r") as f:
            w = {l: {d: f["WEIGHTS"][l][d][()].astype(np.float64) for d in f["WEIGHTS"][l]} for l in f["WEIGHTS"]}
        xs = np.fromfile(argv[3], dtype=np.float64).reshape(int(argv[4]), 105, 105, 1)
        print(json.dumps([forward(w, x) for x in xs]))


if __name__ == "__main__":
    main(sys.argv)
