/*
 * Lets a C++ test compare its results with Python steps that work on the same files. A test puts
 * its input into a Workspace, then calls run, which sends the prelude and the test's script
 * together and parses what they print, and finally reads back any images the script saved. The
 * folder reaches Python as the first argument, which the prelude keeps in D. The JSON helpers at
 * the end build the same shapes as sig and num in the prelude, so either side may only change
 * together with the other.
 */
#pragma once

// Exchange with the reference implementations that the ink tests run under the
// system Python (cv2, numpy, numpy.ma): images go as PNG files into a temporary
// folder, results come back as one JSON value on standard output.

#include "Pexandro/indicators/lexicon/lexicon.h"
#include "Pexandro/pyjson/PyJson.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace oracle {

using Json = Pexandro::pyjson::Json;

// Python prelude: the folder, image exchange, masked arrays as JSON, and the
// reference steps of the ink mask and of the signal and colour helpers. Squares
// are taken by multiplication: numpy.ma's ** goes through the vectorised pow,
// which rounds the last bit differently on some machines.
inline const std::string kLexiconReference = R"PY(
import sys, json
import numpy as np
import numpy.ma as ma
import cv2

D = sys.argv[1]

def img(name):
    m = cv2.imread(D + '/' + name, cv2.IMREAD_UNCHANGED)
    assert m is not None, name
    return m

def save(name, m):
    assert cv2.imwrite(D + '/' + name, m)

def sig(s):
    s = ma.asarray(s, dtype=np.float64)
    return {"v": [float(x) for x in s.filled(0)], "p": [not bool(x) for x in ma.getmaskarray(s)]}

def num(x):
    return None if x is ma.masked else float(x)

def out(value):
    sys.stdout.write(json.dumps(value))

CIRCLE_HU_MOMENTS = np.array([[0.159158482], [0.0], [9.94891101e-34], [1.83955365e-30],
                              [7.86966888e-62], [0.0], [0.0]])

def ink_mask(frame_BGR, threshold, iterations, circle_min_area=None, is_circle=False):
    kernel = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (5, 5))
    px = 20
    masks = []
    for ch in cv2.split(frame_BGR):
        t = np.max(ch) * threshold + np.min(ch) * (1 - threshold)
        _, m = cv2.threshold(ch, t, 255, cv2.THRESH_BINARY_INV)
        masks.append(m)
    union = cv2.bitwise_or(cv2.bitwise_or(masks[0], masks[1]), masks[2])

    def clean(m):
        m = cv2.morphologyEx(m, cv2.MORPH_CLOSE, kernel)
        m = cv2.copyMakeBorder(m, px, px, px, px, cv2.BORDER_CONSTANT, value=0)
        m = cv2.erode(m, kernel, iterations=iterations)
        return np.ascontiguousarray(m[px:-px, px:-px])

    if not is_circle:
        return clean(union)
    m0, m1, m2 = masks
    mask_list = [union, m0, m1, m2, cv2.bitwise_or(m0, m1), cv2.bitwise_or(m0, m2), cv2.bitwise_or(m1, m2)]
    contours_list, error_list = [], []
    for cand in mask_list:
        contours, _ = cv2.findContours(clean(cand), cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
        for cnt in contours:
            hu = cv2.HuMoments(cv2.moments(cnt))
            d = hu.T - CIRCLE_HU_MOMENTS
            err = np.mean(d * d)
            if cv2.contourArea(cnt) > circle_min_area:
                contours_list.append(cnt)
                error_list.append(err)
    if not error_list:
        return None
    best = contours_list[int(np.argmin(error_list))]
    (x, y), r = cv2.minEnclosingCircle(best)
    disc = np.zeros(frame_BGR.shape[:2], np.uint8)
    cv2.circle(disc, (int(x), int(y)), int(r), 255, -1)
    return disc

def masked_avr(channel, mask):
    c = channel.astype(np.float64)
    w = mask.astype(np.float64)
    cols = ma.divide(np.sum(c * w, axis=0), np.sum(w, axis=0))
    rows = ma.divide(np.sum(c * w, axis=1), np.sum(w, axis=1))
    return ma.asarray(cols), ma.asarray(rows)

def integrator(signal, LIM=0.2):
    result = ma.zeros(len(signal))
    result[0] = signal[0]
    for i in range(1, len(signal)):
        diff = signal[i] - result[i - 1]
        if abs(diff) > LIM:
            result[i] = result[i - 1] + np.sign(diff) * LIM
        else:
            result[i] = signal[i]
    return result

def normalized_error(signal_a, signal_b):
    base = ma.sum(signal_a * signal_a)
    diff = signal_a - signal_b
    err = diff * diff / base
    return ma.sum(err) * 100, err

def bgr2hlvar(color):
    B, G, R = [float(c) / 255 for c in color]
    Var = np.var([B, G, R], ddof=1) / np.var([1, 0, 0], ddof=1)
    L = (min(B, G, R) + max(B, G, R)) / 2
    MAX, MIN = max(R, G, B), min(R, G, B)
    if MAX == MIN:
        H = 0
    else:
        if R == MAX:
            H = (60 * (G - B) / (MAX - MIN) + 360) % 360
        if G == MAX:
            H = 60 * (B - R) / (MAX - MIN) + 120
        if B == MAX:
            H = 60 * (R - G) / (MAX - MIN) + 240
    return [H, float(L), float(Var)]
)PY";

// Owns the folder for one exchange. Input must be written before run, and an image can be fetched
// with get only after the script that saves it has run. The functions are const because they
// change files, not the object.
class Workspace {
public:
    [[nodiscard]] const std::filesystem::path& path() const { return m_dir.path(); }

    // The extension in the name selects the format. It should be a lossless one such as PNG,
    // because masks and frames are compared pixel by pixel.
    void put(const std::string& name, const cv::Mat& image) const
    {
        if (!cv::imwrite((m_dir / name).string(), image))
            throw std::runtime_error("cannot write " + name);
    }

    [[nodiscard]] cv::Mat get(const std::string& name) const
    {
        // Reading unchanged keeps the channel count, so a mask stays a single-channel image; the
        // default mode would return three channels and sameMask would reject it. A file that
        // cannot be read gives an empty matrix, which becomes an exception below.
        cv::Mat m = cv::imread((m_dir / name).string(), cv::IMREAD_UNCHANGED);
        if (m.empty())
            throw std::runtime_error("the reference left no " + name);
        return m;
    }

    // Runs the prelude followed by `script`; its standard output is one JSON value.
    [[nodiscard]] Json run(const std::string& script, const std::string& prelude = kLexiconReference) const
    {
        // The script follows the prelude in the same source, so it can call img, save, out and the
        // reference steps directly. It must call out exactly once, even if its real result is an
        // image, because the whole output is parsed as one JSON value.
        const auto r = testsupport::runPython(prelude + "\n" + script, { m_dir.path().string() });
        // A failed assert in img or save ends Python with a non-zero code, and its error text is
        // passed on in the exception.
        if (r.exitCode != 0)
            throw std::runtime_error("reference failed: " + r.err);
        return Pexandro::pyjson::loads(r.out);
    }

private:
    testsupport::TempDir m_dir;
};

// True if both images have the same size, type and pixels. The values themselves count: a mask of
// 0 and 1 differs from one of 0 and 255.
inline bool sameMask(const cv::Mat& a, const cv::Mat& b)
{
    // This comes first because cv::compare throws on images of different size or type.
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    cv::Mat diff;
    cv::compare(a, b, diff, cv::CMP_NE);
    // The comparison result has as many channels as its inputs, while countNonZero accepts only
    // one, so the channels are laid out side by side first.
    return cv::countNonZero(diff.reshape(1)) == 0;
}

// Writes values and presence flags as two parallel lists, as sig does in Python. For example, 3
// followed by a gap that reads as 0 becomes v = [3, 0] and p = [true, false]. The reference fills
// its gaps with 0, so a gap must read as 0 here for the two to compare equal.
inline Json signalJson(const Pexandro::lexicon::Signal& s)
{
    Json v = Json::array(), p = Json::array();
    for (std::size_t i = 0; i < s.size(); ++i) {
        v.push_back(s.value(i));
        p.push_back(s.present(i));
    }
    return Json { { "v", v }, { "p", p } };
}

// The reverse of signalJson; both keys must be present, and entry i of p belongs to entry i of v.
inline Pexandro::lexicon::Signal signalFrom(const Json& j)
{
    std::vector<double> v;
    std::vector<bool> p;
    for (const auto& x : j.at("v"))
        v.push_back(x.get<double>());
    for (const auto& x : j.at("p"))
        p.push_back(x.get<bool>());
    return Pexandro::lexicon::Signal(v, p);
}

// An absent number becomes null, which is also what num in the prelude yields for a masked result,
// so a missing error compares equal on both sides.
inline Json optionalJson(const std::optional<double>& x)
{
    return x ? Json(*x) : Json(nullptr);
}

} // namespace oracle
