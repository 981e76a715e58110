/*
 * Supplies, as one string, the Python that tests run to get expected values for the C++ module. In
 * stain_analysis the ink is masked at full size, picture and mask are shrunk to a working area,
 * and one Channel is built per colour plane of the shrunken copy. The plane with the largest error
 * yields a threshold, which is applied to the full-size plane to split the ink into stain and
 * rest. moving_front and washing_iq stand apart from that path and take an ink zone directly. The
 * text calls masked_avr and integrator without defining them, so kTintPrelude must put
 * kLexiconReference first.
 */
#pragma once

// Reference steps of the three ink-zone readings for the system Python, run after
// the lexicon prelude of PyOracle.h. They carry the same decisions as the module
// where the steps alone leave a reading undefined: band bounds clipped to the
// zone, no front is no reading, a stain threshold without weights is the
// selected plane's mean over the ink.

#include "PyOracle.h"

#include <string>

namespace oracle {

// The working size truncates: a 90 by 70 picture with area_to_resize 2000 gives k near 0.563 and a
// size of 50 by 39. Both tests on max_error are strict, so an error equal to homogeneity_th stays
// homogeneous and the first plane wins a tie. A masked error passes neither, so an empty ink never
// reaches the division by its pixel count. The zone is black outside the ink, so pixels above t
// lie inside it and the xor yields the other part. On equal counts the part not above t is the
// stain; pixels lost to erosion join not_stain.
inline const std::string kTintReference = R"PY(
def hsi_scale(h, s, i):
    return h / 2, s / 100 * 255, i / 100 * 255

def moving_front(ink_zone, params, clip=True):
    pad = params["padding"]
    LOW_HSV, HIGH_HSV = params["lim_hsv_blue"]
    LOW_HSL, HIGH_HSL = params["lim_hsl_black"]
    lim_px = params["lim_px"]
    indicator = cv2.copyMakeBorder(ink_zone, pad, pad, pad, pad, cv2.BORDER_CONSTANT, value=(0, 0, 0))
    hsv = cv2.cvtColor(indicator, cv2.COLOR_BGR2HSV)
    img_threshold = cv2.inRange(hsv, hsi_scale(*LOW_HSV), hsi_scale(*HIGH_HSV))
    contours, _ = cv2.findContours(img_threshold, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
    best, region = 0, None
    for c in contours:
        a = cv2.contourArea(c)
        if a > best:
            best, region = a, c
    full = np.full(img_threshold.shape, 255, np.uint8)
    if region is not None:
        cv2.drawContours(full, [region], -1, 0, -1)
    inv = cv2.bitwise_not(full)
    img_mask = np.ascontiguousarray(full[pad:-pad, pad:-pad])
    mask = inv[pad:-pad, pad:-pad]
    s = np.count_nonzero(mask, axis=0)
    rising = np.nonzero(s >= s.min() + 20)[0]
    lim_xi = int(rising[0]) if len(rising) else 0
    lim_xf = int(np.nonzero(s == s.max())[0][0])
    cont = np.count_nonzero(img_mask[:, lim_xi:lim_xf], axis=1)
    if np.sum(cont) == 0:
        return None
    extreme = int(np.sum(np.arange(len(cont)) * cont) / np.sum(cont))
    img_flt = cv2.bitwise_and(ink_zone, ink_zone, mask=img_mask)
    lo = (lambda v: max(v, 0)) if clip else (lambda v: v)
    band = img_flt[lo(extreme - pad):lo(extreme + pad), lo(lim_xi + pad):lo(lim_xf - pad)]
    ink_count = 0
    if band.size:
        hls = cv2.cvtColor(np.ascontiguousarray(band), cv2.COLOR_BGR2HLS)
        l, h = hsi_scale(*LOW_HSL), hsi_scale(*HIGH_HSL)
        ink = cv2.inRange(hls, (l[0], l[2], l[1]), (h[0], h[2], h[1]))
        ink_count = cv2.countNonZero(ink)
    result = "SAFE" if ink_count > lim_px else "UNSAFE"
    return result, {"INK_COUNT:": int(ink_count), "WINDOW": [lim_xi, lim_xf], "MID": extreme,
                    "MAX_COUNT": int(cont[extreme])}

def washing_iq(ink_zone, params):
    boundRect = []
    low, high = params["hls_magenta_lims"]
    lims = params["lims"]
    hls = cv2.cvtColor(ink_zone, cv2.COLOR_BGR2HLS)
    magenta = cv2.inRange(hls, np.array(low, dtype=np.uint8), np.array(high, dtype=np.uint8))
    cant = cv2.countNonZero(magenta)
    contours, _ = cv2.findContours(magenta, cv2.RETR_TREE, cv2.CHAIN_APPROX_SIMPLE)
    if cant > lims:
        result = "UNSAFE"
        if len(contours) > 0:
            boundRect = list(cv2.boundingRect(cv2.convexHull(np.vstack(contours))))
    else:
        result = "SAFE"
    return result, boundRect, {"INK_COUNT:": cant}

class Channel:
    def __init__(self, channel, mask, sensitivity):
        self.sensitivity = sensitivity
        self.values = channel
        self.averages = masked_avr(channel, mask)
        self.integrations = [integrator(a, sensitivity) for a in self.averages]
        self.errors, self.error_signals = [], []
        for a, r in zip(self.averages, self.integrations):
            e, es = normalized_error(a, r)
            self.errors.append(e)
            self.error_signals.append(es)
        present = [e for e in self.errors if e is not ma.masked]
        self.max_error = max(present) if present else ma.masked

    def dump(self):
        return {"avg": [sig(a) for a in self.averages], "int": [sig(r) for r in self.integrations],
                "err": [num(e) for e in self.errors], "es": [sig(s) for s in self.error_signals],
                "max": num(self.max_error)}

def stain_analysis(image, p):
    cma = p["circle_min_area"] if "circle_min_area" in p else None
    ink = ink_mask(image, p["mask_threshold"], p["ink_mask_iterations"], cma, p["circle_ink"])
    if ink is None:
        return None
    h, w = ink.shape
    k = np.sqrt(p["area_to_resize"] / (w * h))
    size = (int(w * k), int(h * k))
    img_r = cv2.resize(image, size, interpolation=cv2.INTER_AREA)
    ink_r = cv2.resize(ink, size, interpolation=cv2.INTER_AREA)
    zone = cv2.bitwise_and(image, image, mask=ink)
    zone_r = cv2.bitwise_and(img_r, img_r, mask=ink_r)
    chans = [Channel(pl, ink_r, p["homogeneity_sens"]) for pl in cv2.split(zone_r)]
    if p["force_homogeneity"]:
        homo, sel = True, -1
    else:
        homo, best, sel = True, -1, -1
        for i, c in enumerate(chans):
            e = c.max_error
            if e > p["homogeneity_th"]:
                homo = False
            if e > best:
                sel, best = i, e
    threshold, stain, not_stain = 0, ink, ink
    if not homo:
        c = chans[sel]
        weights = np.outer(c.error_signals[1].filled(0), c.error_signals[0].filled(0))
        t = None
        if np.max(weights) > 0:
            weights = weights * 1 / np.max(weights)
            weights = weights ** 2
            wm = cv2.bitwise_and(weights, weights, mask=ink_r)
            if np.sum(wm) > 0:
                t = np.sum(c.values * wm) / np.sum(wm)
        plane = cv2.split(zone)[sel]
        if t is None:
            t = cv2.mean(plane, mask=ink)[0]
        _, a = cv2.threshold(plane, t, 255, cv2.THRESH_BINARY)
        b = cv2.bitwise_xor(ink, a)
        st = a if cv2.countNonZero(a) < cv2.countNonZero(b) else b
        st = cv2.erode(st, cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (3, 3)), iterations=1)
        ns = cv2.bitwise_xor(ink, st)
        threshold = float(t)
        if cv2.countNonZero(st) / cv2.countNonZero(ink) < p["min_stain_area"]:
            homo = True
            st = ns = ink
        stain, not_stain = st, ns
    ca = list(cv2.mean(image, mask=not_stain)[:3])
    cb = list(cv2.mean(image, mask=stain)[:3])
    d = {"IS_HOMO": homo,
         "COLOR_A": {"BGR": ca, "HLVar": bgr2hlvar(ca), "AREA": cv2.countNonZero(not_stain)},
         "COLOR_B": {"BGR": cb, "HLVar": bgr2hlvar(cb), "AREA": cv2.countNonZero(stain)},
         "CH_SEL": sel, "THRESHOLD": threshold}
    zones = (cv2.bitwise_and(zone, zone, mask=stain), cv2.bitwise_and(zone, zone, mask=not_stain))
    return d, ink, stain, not_stain, zones, chans
)PY";

// What every ink-zone reference script runs after: the lexicon steps, then these.
inline const std::string kTintPrelude = kLexiconReference + kTintReference;

} // namespace oracle
