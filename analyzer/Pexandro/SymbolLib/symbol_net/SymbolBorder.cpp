#include "Pexandro/SymbolLib/symbol_net/SymbolBorder.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace Pexandro::symbol_net {

namespace {

// ISO/IEC 16022's symbol sizes (rows x columns). The outer border of every one is the L
// and the alternating timing, data regions or not: a region's width is even, so the
// timing of the next region goes on in step.
struct Size {
    int rows;
    int cols;
};
constexpr std::array<Size, 30> kSizes { { { 10, 10 }, { 12, 12 }, { 14, 14 }, { 16, 16 }, { 18, 18 }, { 20, 20 },
    { 22, 22 }, { 24, 24 }, { 26, 26 }, { 32, 32 }, { 36, 36 }, { 40, 40 }, { 44, 44 }, { 48, 48 }, { 52, 52 },
    { 64, 64 }, { 72, 72 }, { 80, 80 }, { 88, 88 }, { 96, 96 }, { 104, 104 }, { 120, 120 }, { 132, 132 }, { 144, 144 },
    { 8, 18 }, { 8, 32 }, { 12, 26 }, { 12, 36 }, { 16, 36 }, { 16, 48 } } };

// Sides of the upright box: 0 top, 1 right, 2 bottom, 3 left; side s and s + 1 (mod 4)
// share a corner.
constexpr int kSides = 4;

// The upright box is enlarged (up to three times) until its longer side has this many
// pixels, so that its edges are found to a fraction of a module.
constexpr double kUprightSide = 110.0;

// Below this spread of grey levels between the box's paper and its ink there is nothing
// to read.
constexpr double kMinContrast = 24.0;

// The value of `k` (one 32-bit float plane) at (x, y), bilinear, 0 outside.
float at(const cv::Mat& k, double x, double y)
{
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    if (x0 < 0 || y0 < 0 || x0 + 1 >= k.cols || y0 + 1 >= k.rows)
        return 0.0F;
    const auto fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
    const float* r0 = k.ptr<float>(y0);
    const float* r1 = k.ptr<float>(y0 + 1);
    return (r0[x0] * (1 - fx) + r0[x0 + 1] * fx) * (1 - fy) + (r1[x0] * (1 - fx) + r1[x0 + 1] * fx) * fy;
}

// The symbol's edges in the upright box: left, right (columns), top, bottom (rows), as
// first guessed.
struct Edges {
    double left = 0, right = 0, top = 0, bottom = 0;
    [[nodiscard]] double width() const { return right - left; }
    [[nodiscard]] double height() const { return bottom - top; }
};

// The symbol's outline in the upright box: its four corners, top left, top right, bottom
// right, bottom left; a point of it by (u, v) from 0 to 1 across and down.
struct Quad {
    std::array<cv::Point2d, 4> corner;
    [[nodiscard]] cv::Point2d map(double u, double v) const
    {
        return (corner[0] * (1 - u) + corner[1] * u) * (1 - v) + (corner[3] * (1 - u) + corner[2] * u) * v;
    }
    [[nodiscard]] double width() const
    {
        return (cv::norm(corner[1] - corner[0]) + cv::norm(corner[2] - corner[3])) / 2;
    }
    [[nodiscard]] double height() const
    {
        return (cv::norm(corner[3] - corner[0]) + cv::norm(corner[2] - corner[1])) / 2;
    }
};

// Where the ink begins, going from `from` towards `to` through `profile` (the mean ink of
// each column or row): the first rise, from outside, that is at least 60 % as steep as
// the steepest (inside a symbol the rows of data can rise as steeply as its edge does),
// to a tenth of a pixel; and how steep it is.
std::pair<double, double> outermostRise(const std::vector<float>& profile, int from, int to)
{
    const int step = to > from ? 1 : -1;
    const int n = static_cast<int>(profile.size());
    const auto riseAt = [&](int j) -> double {
        if (j - 1 < 0 || j + 1 >= n)
            return -1e9;
        return profile[static_cast<std::size_t>(j + step)] - profile[static_cast<std::size_t>(j - step)];
    };
    double steepest = -1e9;
    for (int j = from; j != to; j += step)
        steepest = std::max(steepest, riseAt(j));
    int i = from;
    for (int j = from; j != to; j += step)
        if (riseAt(j) >= 0.6 * steepest && riseAt(j) >= riseAt(j + step)) {
            i = j;
            break;
        }
    // A parabola through the rise there and either side of it.
    const double a = riseAt(i - 1), b = riseAt(i), c = riseAt(i + 1);
    const double bend = a - 2 * b + c;
    const double shift
        = a > -1e8 && c > -1e8 && std::abs(bend) > 1e-9 ? std::clamp(0.5 * (a - c) / bend, -0.5, 0.5) : 0.0;
    // Pixel i's middle lies at i + 0.5 of the box.
    return { i + shift + 0.5, b };
}

// A line x = a + b t (or y = a + b t) through the points (t, x) of one side: of the
// lines through two of them, turned no more than the box may be against the symbol, the
// one that most of the others lie near (a stretch can meet a blot or a row of data
// instead of the edge), refitted to those, least squares.
std::pair<double, double> fitLine(const std::vector<std::pair<double, double>>& points, double middle, double edge)
{
    constexpr double kMostTurn = 0.045; // about 2.5 degrees
    constexpr double kNear = 1.5;
    const auto fit = [](const std::vector<std::pair<double, double>>& on) {
        double st = 0, sx = 0, stt = 0, stx = 0;
        for (const auto& [t, x] : on) {
            st += t;
            sx += x;
            stt += t * t;
            stx += t * x;
        }
        const auto n = static_cast<double>(on.size());
        const double det = n * stt - st * st;
        const double b = n > 1 && std::abs(det) > 1e-9 ? (n * stx - st * sx) / det : 0.0;
        return std::pair<double, double> { (sx - b * st) / n, b };
    };
    std::vector<std::pair<double, double>> best;
    double bestOff = 1e9;
    for (std::size_t i = 0; i < points.size(); ++i)
        for (std::size_t j = i; j < points.size(); ++j) {
            const auto [ti, xi] = points[i];
            const auto [tj, xj] = points[j];
            const double b = j == i || tj == ti ? 0.0 : (xj - xi) / (tj - ti);
            if (std::abs(b) > kMostTurn)
                continue;
            std::vector<std::pair<double, double>> near;
            for (const auto& p : points)
                if (std::abs(p.second - (xi + b * (p.first - ti))) <= kNear)
                    near.push_back(p);
            // Of as many, the one nearest the edge found over the whole side.
            const double off = std::abs(xi + b * (middle - ti) - edge);
            if (near.size() > best.size() || (near.size() == best.size() && off < bestOff)) {
                best = std::move(near);
                bestOff = off;
            }
        }
    if (best.empty())
        best = points;
    auto line = fit(best);
    line.second = std::clamp(line.second, -kMostTurn, kMostTurn);
    return line;
}

// Each side of `guess` moved to where the ink begins, within `reach` of it, over the
// middle of the side; then measured again in five stretches along it, near that, and
// fitted with a line, so that a box turned a degree or two against the symbol still
// meets its edges; the corners where those lines cross.
Quad refine(const cv::Mat& ink, const Edges& guess, double reach, double near)
{
    const auto clampTo = [](double v, int hi) { return std::clamp(static_cast<int>(std::lround(v)), 0, hi); };
    constexpr int kStretches = 5;
    // Lines x = a + b y for the left and right sides, y = a + b x for the top and bottom.
    std::array<std::pair<double, double>, 4> lines {};
    for (int side = 0; side < kSides; ++side) {
        const bool vertical = side % 2 == 1; // the right and the left side
        const double lo = vertical ? guess.top : guess.left, hi = vertical ? guess.bottom : guess.right;
        const int limit = (vertical ? ink.cols : ink.rows) - 1;
        const int lengthLimit = (vertical ? ink.rows : ink.cols) - 1;
        // Outside in: from beyond the edge towards the symbol's middle.
        const bool fromLow = side == 0 || side == 3;
        const auto edgeIn = [&](double t0, double t1, double around, double within) {
            const int a0 = clampTo(t0, lengthLimit);
            const int a1 = std::max(a0 + 1, clampTo(t1, lengthLimit));
            const int at = clampTo(around, limit);
            const int r = std::max(2, static_cast<int>(std::lround(within)));
            const int from = fromLow ? std::max(0, at - r) : std::min(limit, at + r);
            const int to = fromLow ? std::min(limit, at + r) : std::max(0, at - r);
            // Only the stretch searched, and the two pixels either side of it that the
            // rise and its parabola look at, is summed, not the picture's whole width: a
            // side is searched six times.
            const int first = std::max(0, std::min(from, to) - 2), last = std::min(limit, std::max(from, to) + 2);
            cv::Mat reduced;
            if (vertical)
                cv::reduce(ink(cv::Range(a0, a1), cv::Range(first, last + 1)), reduced, 0, cv::REDUCE_AVG);
            else
                cv::reduce(ink(cv::Range(first, last + 1), cv::Range(a0, a1)), reduced, 1, cv::REDUCE_AVG);
            const std::vector<float> profile(reduced.begin<float>(), reduced.end<float>());
            auto rise = outermostRise(profile, from - first, to - first);
            rise.first += first;
            return rise;
        };
        const double guessed = side == 0 ? guess.top : side == 1 ? guess.right : side == 2 ? guess.bottom : guess.left;
        const double edge = edgeIn(lo + 0.15 * (hi - lo), hi - 0.15 * (hi - lo), guessed, reach).first;
        std::vector<std::pair<double, double>> points;
        for (int k = 0; k < kStretches; ++k) {
            const double t0 = lo + (hi - lo) * (0.1 + 0.8 * k / kStretches);
            const double t1 = lo + (hi - lo) * (0.1 + 0.8 * (k + 1) / kStretches);
            const auto [where, rise] = edgeIn(t0, t1, edge, near);
            if (rise > 0.05)
                points.emplace_back((t0 + t1) / 2, where);
        }
        if (points.size() < 3)
            points = { { lo, edge }, { hi, edge } };
        lines[static_cast<std::size_t>(side)] = fitLine(points, (lo + hi) / 2, edge);
    }
    // Where a line x = a + b y (left or right) meets a line y = c + d x (top or bottom).
    const auto cross = [](const std::pair<double, double>& upright, const std::pair<double, double>& across) {
        const auto [a, b] = upright;
        const auto [c, d] = across;
        const double denominator = 1 - b * d;
        const double y = std::abs(denominator) > 1e-9 ? (c + d * a) / denominator : c;
        return cv::Point2d(a + b * y, y);
    };
    Quad q;
    q.corner = { cross(lines[3], lines[0]), cross(lines[1], lines[0]), cross(lines[1], lines[2]),
        cross(lines[3], lines[2]) };
    return q;
}

// A point `along` the side (0 at its first corner, 1 at its last) and `depth` inside it
// (pixels), in the upright box. A side runs clockwise: the top from left to right, the
// right from top to bottom, the bottom from right to left, the left from bottom to top.
cv::Point2d onSide(const Quad& q, int side, double along, double depth)
{
    const double du = depth / q.width(), dv = depth / q.height();
    switch (side) {
    case 0:
        return q.map(along, dv);
    case 1:
        return q.map(1 - du, along);
    case 2:
        return q.map(1 - along, 1 - dv);
    default:
        return q.map(du, 1 - along);
    }
}

double sideLength(const Quad& q, int side)
{
    return side % 2 == 0 ? q.width() : q.height();
}

// The ink along a side, one value a pixel, in a band from its edge to `depth` inside.
std::vector<double> sideProfile(const cv::Mat& ink, const Quad& e, int side, double depth)
{
    const int n = std::max(8, static_cast<int>(sideLength(e, side)));
    std::vector<double> profile(static_cast<std::size_t>(n));
    const int layers = std::max(1, static_cast<int>(std::ceil(depth)));
    for (int i = 0; i < n; ++i) {
        double sum = 0;
        for (int d = 0; d < layers; ++d) {
            const cv::Point2d p = onSide(e, side, (i + 0.5) / n, 0.5 + d * depth / layers);
            sum += at(ink, p.x, p.y);
        }
        profile[static_cast<std::size_t>(i)] = sum / layers;
    }
    return profile;
}

// The strongest whole number of periods along a profile, from 4 (a side of 8 modules) to
// 72 (of 144), and the share of the profile's variance it holds.
struct Tone {
    int periods = 0;
    double share = 0;
};

Tone strongestTone(const std::vector<double>& profile)
{
    const auto n = static_cast<int>(profile.size());
    double mean = 0;
    for (const double v : profile)
        mean += v;
    mean /= n;
    std::vector<double> centred(profile.size());
    double variance = 0;
    for (std::size_t i = 0; i < profile.size(); ++i) {
        centred[i] = profile[i] - mean;
        variance += centred[i] * centred[i];
    }
    Tone best;
    if (variance <= 1e-9)
        return best;
    // The power of each tone by Goertzel's recurrence (a multiply a pixel, where turning a
    // complex phase takes four), all tones side by side so that they run in step.
    constexpr int kLowest = 4, kHighest = 72;
    const int tones = std::min(kHighest, n / 3) - kLowest + 1;
    if (tones <= 0)
        return best;
    std::array<double, kHighest - kLowest + 1> turn {}, s1 {}, s2 {};
    for (int t = 0; t < tones; ++t)
        turn[static_cast<std::size_t>(t)] = 2 * std::cos(2 * std::numbers::pi * (t + kLowest) / n);
    for (const double v : centred)
        for (std::size_t t = 0; t < static_cast<std::size_t>(tones); ++t) {
            const double s0 = v + turn[t] * s1[t] - s2[t];
            s2[t] = s1[t];
            s1[t] = s0;
        }
    for (int t = 0; t < tones; ++t) {
        const auto i = static_cast<std::size_t>(t);
        const double power = s1[i] * s1[i] + s2[i] * s2[i] - turn[i] * s1[i] * s2[i];
        // Both the tone and its mirror frequency, against the whole variance.
        const double share = 2 * power / (n * variance);
        if (share > best.share)
            best = { t + kLowest, share };
    }
    return best;
}

// The ink of each module along a side, read at its middle along the side and in a band
// from a tenth to half of a module deep, so that under a heavy blur the light beyond the
// edge (even) counts more than the data modules within; module 0 lies at the side's first
// corner.
std::vector<double> modulesAlong(const cv::Mat& ink, const Quad& e, int side, int count, double depthPitch)
{
    std::vector<double> values(static_cast<std::size_t>(count));
    for (int j = 0; j < count; ++j) {
        double sum = 0;
        int samples = 0;
        for (const double a : { -0.2, 0.0, 0.2 })
            for (const double d : { 0.05, 0.2, 0.35 }) {
                const cv::Point2d p = onSide(e, side, (j + 0.5 + a) / count, d * depthPitch);
                sum += at(ink, p.x, p.y);
                ++samples;
            }
        values[static_cast<std::size_t>(j)] = sum / samples;
    }
    return values;
}

// How a reading of the border came out for one corner of the L and one size.
struct Fit {
    bool border = false;
    double strength = 0; // the weaker timing side's alternation, in ink levels
    std::string why;
};

// The L of solid sides `first` and `first + 1`; the timing on the other two, each from
// the end that meets the L (ink) to the corner they share (light). `along[s]` is the
// number of modules of side s.
Fit fitBorder(const cv::Mat& ink, const Quad& e, int first, const std::array<int, kSides>& along)
{
    Fit fit;
    const int solidA = first % kSides, solidB = (first + 1) % kSides;
    const int timingA = (first + 2) % kSides, timingB = (first + 3) % kSides;
    const auto pitchAcross = [&](int side) { return sideLength(e, (side + 1) % kSides) / along[(side + 1) % kSides]; };

    std::array<std::vector<double>, kSides> modules;
    for (const int s : { solidA, solidB, timingA, timingB })
        modules[static_cast<std::size_t>(s)]
            = modulesAlong(ink, e, s, along[static_cast<std::size_t>(s)], pitchAcross(s));
    // Side timingA runs from the corner it shares with solidB (its first) to the timing
    // corner; side timingB from the timing corner to the corner it shares with solidA: so
    // turn timingB round to start at the L.
    std::vector<double>& b = modules[static_cast<std::size_t>(timingB)];
    std::reverse(b.begin(), b.end());

    double solid = 0;
    int solidCount = 0;
    for (const int s : { solidA, solidB })
        for (const double v : modules[static_cast<std::size_t>(s)]) {
            solid += v;
            ++solidCount;
        }
    solid /= solidCount;

    double weakest = 1e9;
    double darkTiming = 0, paleTiming = 0;
    for (std::size_t t = 0; t < 2; ++t) {
        const std::vector<double>& v = modules[static_cast<std::size_t>(t == 0 ? timingA : timingB)];
        const auto n = v.size();
        double dark = 0, pale = 0;
        for (std::size_t j = 0; j < n; ++j)
            (j % 2 == 0 ? dark : pale) += v[j];
        dark /= static_cast<double>((n + 1) / 2);
        pale /= static_cast<double>(n / 2);
        darkTiming += dark / 2;
        paleTiming += pale / 2;
        // Each inner module against its two neighbours: ink between light, light between ink.
        int agree = 0;
        for (std::size_t j = 1; j + 1 < n; ++j) {
            const double neighbours = (v[j - 1] + v[j + 1]) / 2;
            agree += (j % 2 == 0) == (v[j] > neighbours) ? 1 : 0;
        }
        if (static_cast<double>(agree) / static_cast<double>(n - 2) < 0.7) {
            fit.why = "timing modules do not alternate";
            return fit;
        }
        weakest = std::min(weakest, dark - pale);
    }
    // Under a heavy blur the timing's light modules take in much of the ink around them, so
    // the L is judged against the timing itself: every module of it (but those at its ends,
    // read beside the light around the symbol or beside a light timing module) at least as
    // dark as the timing's middle, and no alternation along it. A light module in a side
    // (a micro QR code's timing, a checkerboard) is no finder, nor is a side that
    // alternates.
    const double middle = (darkTiming + paleTiming) / 2;
    if (weakest < 0.03 || weakest < 0.12 * (solid - paleTiming)) {
        fit.why = "timing too faint";
        return fit;
    }
    for (const int s : { solidA, solidB }) {
        const std::vector<double>& v = modules[static_cast<std::size_t>(s)];
        if (std::any_of(v.begin() + 1, v.end() - 1, [&](double x) { return x < middle; })) {
            fit.why = "a light module in the L";
            return fit;
        }
        double even = 0, odd = 0;
        for (std::size_t j = 1; j + 1 < v.size(); ++j)
            (j % 2 == 0 ? even : odd) += v[j];
        const double inner = static_cast<double>(v.size() - 2);
        if (std::abs(even - odd) / (inner / 2) > 0.5 * weakest) {
            fit.why = "the L alternates";
            return fit;
        }
    }
    fit.border = true;
    fit.strength = weakest;
    return fit;
}

// The longest run of the pixels of patch `patch` of `labels` along one row (or, `down`,
// one column) of `within`, a one-pixel gap bridged (noise, a blur thinning the line): its
// row or column, and where it begins and ends (inclusive).
struct InkRun {
    int line = 0, from = 0, to = -1;
    [[nodiscard]] int length() const { return to - from + 1; }
};

InkRun longestRun(const cv::Mat& labels, int patch, const cv::Rect& within, bool down)
{
    InkRun best;
    const int lines = down ? within.width : within.height, length = down ? within.height : within.width;
    const auto keep = [&](int l, int from, int to) {
        if (to - from + 1 > best.length())
            best = { (down ? within.x : within.y) + l, (down ? within.y : within.x) + from,
                (down ? within.y : within.x) + to };
    };
    for (int l = 0; l < lines; ++l) {
        int from = -1, lastSet = -1;
        for (int k = 0; k < length; ++k) {
            const int y = down ? within.y + k : within.y + l, x = down ? within.x + l : within.x + k;
            if (labels.at<int>(y, x) != patch)
                continue;
            if (from < 0 || k - lastSet > 2) {
                if (from >= 0)
                    keep(l, from, lastSet);
                from = k;
            }
            lastSet = k;
        }
        if (from >= 0)
            keep(l, from, lastSet);
    }
    return best;
}

// Where a symbol smaller than its box may lie within it (a box of the label or the frame
// that a code is printed on), at most two guesses, in the order to read them. First the
// largest patch of ink (a symbol's L holds it together) as square as a symbol or as long
// as a rectangular one, 30 to 90 % of the box's side and from a third to nine tenths ink
// (not a filled square). Then the square that the L of the largest patch of ink bounds,
// for when what is printed a module beside a code (its lot number above all) joins its
// patch: the L's two sides are the patch's longest straight runs of ink, across and down,
// that meet at a corner. `ink` is the upright picture (enlarged `scale` times), `inner`
// the box in it. The patches are found every second pixel of the scan: a module of a code
// that can be read spans more than two, and labelling the patches is the costliest part
// of the search.
std::vector<cv::Rect> symbolsWithin(const cv::Mat& ink, const cv::Rect& inner, double scale)
{
    std::vector<cv::Rect> guesses;
    const cv::Rect box = inner & cv::Rect(0, 0, ink.cols, ink.rows);
    if (box.empty())
        return guesses;
    const int every = std::max(1, static_cast<int>(std::lround(2 * scale)));
    const double side = std::max(inner.width, inner.height);
    cv::Mat inked((box.height + every - 1) / every, (box.width + every - 1) / every, CV_8U);
    for (int r = 0; r < inked.rows; ++r) {
        const float* from = ink.ptr<float>(box.y + r * every) + box.x;
        uchar* to = inked.ptr<uchar>(r);
        for (int c = 0; c < inked.cols; ++c)
            to[c] = from[c * every] > 0.5F ? 255 : 0;
    }
    // A box fitted to a label takes in a pixel or two of what lies around it, and that ink
    // (the strip's colour, a frame) would join everything that touches it: a side of the
    // box that is ink nearly all along is left out. A side that cuts through a code is ink
    // only in its dark modules.
    const int edge = std::max(1, static_cast<int>(std::lround(0.02 * side / every)));
    if (inked.rows > 4 * edge && inked.cols > 4 * edge)
        for (const cv::Rect& band :
            { cv::Rect(0, 0, inked.cols, edge), cv::Rect(0, inked.rows - edge, inked.cols, edge),
                cv::Rect(0, 0, edge, inked.rows), cv::Rect(inked.cols - edge, 0, edge, inked.rows) })
            if (cv::countNonZero(inked(band)) >= 0.8 * band.area())
                inked(band).setTo(0);
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(inked, labels, stats, centroids, 8, CV_32S);
    const auto upright = [&](const cv::Rect& r) {
        return cv::Rect(
            box.x + r.x * every - every / 2, box.y + r.y * every - every / 2, r.width * every, r.height * every);
    };
    const auto symbolShaped = [&](const cv::Rect& r) {
        const double longer = std::max(r.width, r.height), shorter = std::min(r.width, r.height);
        const double shape = longer / std::max(1.0, shorter);
        return longer >= 0.3 * side && longer <= 0.9 * side && shorter >= 8 * scale
            && (shape <= 1.3 || (shape >= 2.0 && shape <= 3.2));
    };
    int largest = 0, largestArea = 0, shaped = 0, shapedArea = 0;
    for (int i = 1; i < n; ++i) {
        const cv::Rect at(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
            stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (area > largestArea && std::max(at.width, at.height) * every >= 0.3 * side) {
            largest = i;
            largestArea = area;
        }
        if (!symbolShaped(upright(at)) || area < at.area() / 3 || area > at.area() * 9 / 10)
            continue;
        if (area > shapedArea) {
            shaped = i;
            shapedArea = area;
        }
    }
    if (shaped > 0)
        guesses.push_back(
            upright(cv::Rect(stats.at<int>(shaped, cv::CC_STAT_LEFT), stats.at<int>(shaped, cv::CC_STAT_TOP),
                stats.at<int>(shaped, cv::CC_STAT_WIDTH), stats.at<int>(shaped, cv::CC_STAT_HEIGHT))));
    if (largest == 0)
        return guesses;
    const cv::Rect patch(stats.at<int>(largest, cv::CC_STAT_LEFT), stats.at<int>(largest, cv::CC_STAT_TOP),
        stats.at<int>(largest, cv::CC_STAT_WIDTH), stats.at<int>(largest, cv::CC_STAT_HEIGHT));
    const InkRun across = longestRun(labels, largest, patch, false);
    const InkRun down = longestRun(labels, largest, patch, true);
    // The runs meet where the L bends: each one's line lies within the other's ends, at
    // one of them, to a module or so of the shorter side.
    const int near = std::max(2, static_cast<int>(0.12 * std::min(across.length(), down.length())));
    const auto atAnEnd = [near](int line, const InkRun& run) {
        return std::abs(line - run.from) <= near || std::abs(line - run.to) <= near;
    };
    if (across.length() < 8 || down.length() < 8 || !atAnEnd(down.line, across) || !atAnEnd(across.line, down))
        return guesses;
    const cv::Rect l = upright(cv::Rect(across.from, down.from, across.length(), down.length()));
    // The same square as the patch's (a patch of the code alone) is read once.
    const double same = 0.04 * side;
    const bool again = !guesses.empty() && std::abs(l.x - guesses[0].x) <= same && std::abs(l.y - guesses[0].y) <= same
        && std::abs(l.br().x - guesses[0].br().x) <= same && std::abs(l.br().y - guesses[0].br().y) <= same;
    if (symbolShaped(l) && !again)
        guesses.push_back(l);
    return guesses;
}

// The border in the upright picture `ink` (enlarged `scale` times) of a symbol of about
// `w` x `h` scan pixels first guessed at `guess`.
SymbolBorder readUpright(const cv::Mat& ink, double scale, double w, double h, const Edges& guess)
{
    SymbolBorder result;
    const auto none = [&](const std::string& why) {
        result.why = why;
        return result;
    };
    const Quad e = refine(ink, guess, (0.08 * std::max(w, h) + 2) * scale, (0.04 * std::max(w, h) + 1.5) * scale);
    if (e.width() < 8 * scale || e.height() < 8 * scale)
        return none("no edges");

    // The number of periods along each side: its strongest tone, from a band as deep as
    // a quarter of the largest module that a side of it could hold, and from thinner
    // bands for symbols of many small modules.
    // The two timing sides meet at a corner, so one of them is the top or the bottom and
    // the other the left or the right: when neither of a pair of opposite sides has a tone
    // strong enough, there is no timing to look for.
    constexpr double kToneShare = 0.2;
    std::array<Tone, kSides> tones {};
    for (const int s : { 0, 2, 1, 3 }) {
        const double length = sideLength(e, s);
        for (const double depth : { length / 40, length / 100 }) {
            const Tone t = strongestTone(sideProfile(ink, e, s, std::max(1.0, depth)));
            if (t.share > tones[static_cast<std::size_t>(s)].share)
                tones[static_cast<std::size_t>(s)] = t;
        }
        if (s == 2 && tones[0].share < kToneShare && tones[2].share < kToneShare)
            return none("no timing");
    }

    Fit best;
    std::string why = "no timing";
    for (int first = 0; first < kSides; ++first) {
        const int timingA = (first + 2) % kSides, timingB = (first + 3) % kSides;
        // Sides 0 and 2 run along the columns, 1 and 3 along the rows.
        for (const Size& sz : kSizes) {
            for (const bool turned : { false, true }) {
                const int alongWidth = turned ? sz.rows : sz.cols, alongHeight = turned ? sz.cols : sz.rows;
                if (turned && sz.rows == sz.cols)
                    continue;
                // The box's shape must be the symbol's, give or take 15 %.
                const double shape = (e.width() / alongWidth) / (e.height() / alongHeight);
                if (shape < 0.85 || shape > 1.18)
                    continue;
                const std::array<int, kSides> along { alongWidth, alongHeight, alongWidth, alongHeight };
                // The timing's tone must give this size, to a period or so.
                bool heard = true;
                for (const int t : { timingA, timingB }) {
                    const Tone& tone = tones[static_cast<std::size_t>(t)];
                    heard = heard && tone.share >= kToneShare
                        && std::abs(2 * tone.periods - along[static_cast<std::size_t>(t)]) <= 2;
                }
                if (!heard)
                    continue;
                const Fit fit = fitBorder(ink, e, first, along);
                if (!fit.border) {
                    why = fit.why;
                    continue;
                }
                if (fit.strength > best.strength) {
                    best = fit;
                    // Clockwise, the symbol's bottom (side `first`), its left, its top and
                    // its right: its rows lie along its left side, its columns along its top.
                    result.rows = along[static_cast<std::size_t>((first + 1) % kSides)];
                    result.cols = along[static_cast<std::size_t>(timingA)];
                }
            }
        }
    }
    result.dataMatrix = best.border;
    if (!result.dataMatrix) {
        result.rows = result.cols = 0;
        return none(why);
    }
    return result;
}

} // namespace

SymbolBorder readSymbolBorder(const cv::Mat& image, const cv::RotatedRect& box)
{
    SymbolBorder result;
    if (image.empty() || image.type() != CV_8UC3 || box.size.width < 8 || box.size.height < 8) {
        result.why = "no box";
        return result;
    }
    const double w = box.size.width, h = box.size.height;
    const double scale = std::clamp(kUprightSide / std::max(w, h), 1.0, 3.0);
    const double margin = std::max(4.0, 0.3 * std::max(w, h));
    // cv::RotatedRect::points: bottom left, top left, top right, bottom right of the box in
    // its own frame.
    cv::Point2f corners[4];
    box.points(corners);
    const auto f = static_cast<float>(scale);
    const auto m = static_cast<float>(margin);
    // The part of the scan the upright picture is drawn from, made grey first, so that the
    // warp moves one plane instead of three.
    const cv::Rect reach
        = (cv::RotatedRect(box.center,
               cv::Size2f(static_cast<float>(w + 2 * margin), static_cast<float>(h + 2 * margin)), box.angle)
                  .boundingRect()
              - cv::Point(2, 2) + cv::Size(4, 4))
        & cv::Rect(0, 0, image.cols, image.rows);
    if (reach.empty()) {
        result.why = "no box";
        return result;
    }
    const cv::Point2f offset(static_cast<float>(reach.x), static_cast<float>(reach.y));
    const cv::Point2f from[3] = { corners[1] - offset, corners[2] - offset, corners[0] - offset };
    const cv::Point2f to[3]
        = { { m * f, m * f }, { (m + static_cast<float>(w)) * f, m * f }, { m * f, (m + static_cast<float>(h)) * f } };
    const cv::Size size(
        static_cast<int>(std::ceil((w + 2 * margin) * scale)), static_cast<int>(std::ceil((h + 2 * margin) * scale)));
    cv::Mat scanGrey, grey;
    cv::cvtColor(image(reach), scanGrey, cv::COLOR_BGR2GRAY);
    const cv::Mat toUpright = cv::getAffineTransform(from, to);
    cv::warpAffine(scanGrey, grey, toUpright, size, cv::INTER_LINEAR, cv::BORDER_REPLICATE);

    // Paper and ink of the box itself: the light around the symbol, the darkest inside it.
    const cv::Rect inner(
        static_cast<int>(m * f), static_cast<int>(m * f), static_cast<int>(w * scale), static_cast<int>(h * scale));
    // The picture is enlarged up to three times: a pixel of the scan in each direction is
    // as good a sample of its levels.
    const int every = std::max(1, static_cast<int>(scale));
    const auto percentile = [every](const cv::Mat& plane, double share) {
        std::array<long, 256> counts {};
        long samples = 0;
        for (int r = 0; r < plane.rows; r += every) {
            const uchar* row = plane.ptr<uchar>(r);
            for (int c = 0; c < plane.cols; c += every) {
                ++counts[row[c]];
                ++samples;
            }
        }
        const auto rank = static_cast<long>(share * static_cast<double>(samples - 1));
        long below = 0;
        for (std::size_t v = 0; v < counts.size(); ++v) {
            below += counts[v];
            if (below > rank)
                return static_cast<double>(v);
        }
        return 255.0;
    };
    const double paper = percentile(grey, 0.95);
    const double inkLevel = percentile(grey(inner & cv::Rect(0, 0, grey.cols, grey.rows)), 0.03);
    if (paper - inkLevel < kMinContrast) {
        result.why = "no contrast";
        return result;
    }
    cv::Mat ink;
    grey.convertTo(ink, CV_32F, -1.0 / (paper - inkLevel), paper / (paper - inkLevel));
    const Edges guess { m * scale, (m + w) * scale, m * scale, (m + h) * scale };
    result = readUpright(ink, scale, w, h, guess);
    // Its label's box: the symbol within it, read on the same picture.
    if (result.dataMatrix)
        return result;
    for (const cv::Rect& r : symbolsWithin(ink, inner, scale)) {
        SymbolBorder smaller = readUpright(ink, scale, r.width / scale, r.height / scale,
            { static_cast<double>(r.x), static_cast<double>(r.x + r.width), static_cast<double>(r.y),
                static_cast<double>(r.y + r.height) });
        if (smaller.dataMatrix)
            return smaller;
    }
    return result;
}

} // namespace Pexandro::symbol_net
