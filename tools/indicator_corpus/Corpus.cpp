#include "Corpus.h"

#include "Synth.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <random>
#include <stdexcept>

namespace indicatorcorpus {

namespace {

// Every indicator is drawn this many times finer than the scan, then averaged down.
constexpr int kFine = 3;

using dmtxsynth::Rng;

// How the codes of the page being drawn are drawn, and whether the strip being drawn now
// takes that style (a soft code) or the corpus's own.
thread_local const CodeStyle* tCodeStyle = nullptr;
thread_local bool tSoftCode = false;

// ---------------------------------------------------------------------------------------
// The designs, in millimetres of each strip's own frame (x to the right, y downwards,
// from its top-left corner). The code's finder corner is the outer corner of its solid L.

struct Design {
    const char* model;
    const char* gtin;
    cv::Size2d size;
    cv::Point2d finder;
    cv::Rect2d zone; // the printed ink zone
};

const Design kFront { "FRONT-1", "08470001111111", { 60, 20 }, { 3, 16.5 }, { 16, 4, 38, 12 } };
const Design kWasher { "WASH-1", "08470002222229", { 50, 18 }, { 3, 15 }, { 20, 3, 25, 12 } };
const Design kStainY { "STAIN-Y", "08470003333337", { 40, 16 }, { 3, 13.5 }, { 17, 3.5, 18, 9 } };
const Design kStainG { "STAIN-G", "08470004444445", { 40, 16 }, { 3, 13.5 }, { 17, 3.5, 18, 9 } };
// A round print: a disc 9 mm across in the zone's square.
const Design kStainR { "STAIN-R", "08470006666661", { 40, 16 }, { 3, 13.5 }, { 21.5, 3.5, 9, 9 } };
const Design kCard { "CARD-1", "08470005555553", { 80, 66 }, { 4, 12 }, {} };

// The margin a site leaves around each printed zone in its "ink_roi": the print's
// placement tolerance, and room for its turn and for where the code is found.
constexpr double kPlacementTolerance = 1.0;
constexpr double kRoiMargin = 1.5;

// The front's wedge and accept mark (window coordinates, mm).
constexpr double kWedgeLow = 2.5;
constexpr double kWedgeHigh = 8.0;
constexpr double kWedgeRiseFrom = 8.0;
constexpr double kReservoir = 5.0;
constexpr double kAcceptMark = 28.0;
// The band around the front that the reading counts: half its height.
constexpr double kFrontBandMm = 0.4;
// The front reading opens its window where the wedge stands this many pixels above its
// lowest column.
constexpr double kWindowRisePx = 20;

// Card slots: where each strip's finder corner lies on the card (mm from the card's top-
// left), and the slot box around the strip with 2 mm all round.
const cv::Point2d kCardFrontAt(12 + kFront.finder.x, 16 + kFront.finder.y);
const cv::Point2d kCardStainAt(12 + kStainY.finder.x, 41 + kStainY.finder.y);
constexpr double kSlotPlay = 2.0;

// The inks, B, G, R.
const cv::Scalar kWedgeBlue(188, 92, 32);
const cv::Scalar kFrontInk(46, 38, 52);
const cv::Scalar kSoil(196, 52, 206);
const cv::Scalar kTan(96, 176, 214);
const cv::Scalar kBrown(42, 58, 82);
const cv::Scalar kPink(170, 128, 232);
const cv::Scalar kGreen(72, 98, 46);
const cv::Scalar kCodeInk(34, 32, 36);

Json geometry(const Design& d)
{
    Json g { { "shape", { d.size.height, d.size.width } },
        { "bounding", { -d.finder.x, -d.finder.y, d.size.width, d.size.height } }, { "pad", { 0, 0 } },
        { "ol_tolerance", { { 1, 1 }, { 1, 1 }, { 1, 1 }, { 1, 1 } } }, { "bounding_roi", nullptr } };
    return g;
}

Json singleModel(const Design& d, const char* type)
{
    const cv::Rect2d z = d.zone;
    return Json { { "GTIN", { d.gtin } }, { "type", type }, { "dims", { { "default", geometry(d) } } },
        { "ink_roi", { z.x - kRoiMargin, z.y - kRoiMargin, z.width + 2 * kRoiMargin, z.height + 2 * kRoiMargin } } };
}

int frontPadding(double ppm)
{
    return std::max(3, static_cast<int>(std::lround(kFrontBandMm * ppm)));
}

// The ink count of the band with the front right at the accept mark: the band is 2 x
// padding rows high and runs from the padding past the window's start, where the wedge
// has risen kWindowRisePx above its low part.
double frontLimit(double ppm)
{
    const double slope = (kWedgeHigh - kWedgeLow) / (kFront.zone.width - kWedgeRiseFrom);
    const double windowStart = kWedgeRiseFrom + kWindowRisePx / ppm / slope;
    const int pad = frontPadding(ppm);
    return std::round(2.0 * pad * ((kAcceptMark - windowStart) * ppm - pad));
}

Json stainModel(const Design& d, const cv::Scalar& changed)
{
    Json m = singleModel(d, "stain");
    m["mask_threshold"] = 0.5;
    m["ink_mask_iterations"] = 1;
    m["circle_ink"] = false;
    m["area_to_resize"] = 2000;
    m["homogeneity_sens"] = 2.0;
    m["homogeneity_th"] = 0.5;
    m["force_homogeneity"] = false;
    m["min_stain_area"] = 0.05;
    // The changed colour, its hue give or take 25 degrees and its lightness 0.12.
    cv::Mat px(1, 1, CV_8UC3, changed);
    cv::Mat hls;
    cv::cvtColor(px, hls, cv::COLOR_BGR2HLS_FULL);
    const cv::Vec3b c = hls.at<cv::Vec3b>(0, 0);
    const double hue = c[0] * 360.0 / 256.0;
    const double light = c[1] / 255.0;
    m["safe_hlvar"] = { { std::fmod(hue - 25 + 360, 360), std::max(0.0, light - 0.12), 0.0 },
        { std::fmod(hue + 25, 360), light + 0.12, 1.0 } };
    return m;
}

// ---------------------------------------------------------------------------------------
// Drawing on a fine raster in millimetres.

struct Sheet {
    cv::Mat bgr; // CV_32FC3
    cv::Mat alpha; // CV_32FC1: 1 on the sheet
    double k = 0; // pixels per millimetre
    cv::Size2d size; // mm
    cv::Point2d finder; // mm
    cv::Point2d codeCentre; // mm
    std::vector<std::string> conditions; // see Truth::conditions
};

Sheet blankSheet(cv::Size2d size, cv::Point2d finder, double k, const cv::Scalar& paper)
{
    Sheet s;
    s.k = k;
    s.size = size;
    s.finder = finder;
    const cv::Size px(static_cast<int>(std::ceil(size.width * k)), static_cast<int>(std::ceil(size.height * k)));
    s.bgr = cv::Mat(px, CV_32FC3, paper);
    s.alpha = cv::Mat(px, CV_32FC1, cv::Scalar(1));
    return s;
}

using Polygon = std::vector<cv::Point2d>;

// A mask of the polygons (mm) at `k` pixels per mm, with 1/16 pixel precision.
cv::Mat polygonMask(cv::Size px, const std::vector<Polygon>& polygons, double k)
{
    constexpr int kShift = 4;
    std::vector<std::vector<cv::Point>> pts;
    for (const Polygon& poly : polygons) {
        std::vector<cv::Point> p;
        for (const cv::Point2d& q : poly)
            p.emplace_back(static_cast<int>(std::lround(q.x * k * (1 << kShift))),
                static_cast<int>(std::lround(q.y * k * (1 << kShift))));
        pts.push_back(std::move(p));
    }
    cv::Mat mask(px, CV_8UC1, cv::Scalar(0));
    cv::fillPoly(mask, pts, cv::Scalar(255), cv::LINE_8, kShift);
    return mask;
}

// A smooth field around 1, varying by `amplitude` over features of `featureMm`.
cv::Mat smoothField(cv::Size px, double k, double featureMm, double amplitude, Rng& rng)
{
    const int cols = std::max(2, static_cast<int>(px.width / (featureMm * k)) + 2);
    const int rows = std::max(2, static_cast<int>(px.height / (featureMm * k)) + 2);
    cv::Mat coarse(rows, cols, CV_32FC1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            coarse.at<float>(r, c) = static_cast<float>(1.0 + rng.uniform(-amplitude, amplitude));
    cv::Mat field;
    cv::resize(coarse, field, px, 0, 0, cv::INTER_CUBIC);
    return field;
}

// Lays `colour` over the sheet where `mask` is set, `opacity` strong, its density varied by
// `density` (a field around 1; empty for none).
void paint(Sheet& s, const cv::Mat& mask, const cv::Scalar& colour, double opacity, const cv::Mat& density = {})
{
    for (int y = 0; y < s.bgr.rows; ++y) {
        const auto* m = mask.ptr<std::uint8_t>(y);
        auto* p = s.bgr.ptr<cv::Vec3f>(y);
        const float* d = density.empty() ? nullptr : density.ptr<float>(y);
        for (int x = 0; x < s.bgr.cols; ++x) {
            if (!m[x])
                continue;
            const double a = opacity * m[x] / 255.0;
            for (int c = 0; c < 3; ++c) {
                // Denser ink takes the colour further from the paper it lies on.
                const double ink = d ? 255.0 - (255.0 - colour[c]) * d[x] : colour[c];
                p[x][c] = static_cast<float>(p[x][c] * (1 - a) + std::clamp(ink, 0.0, 255.0) * a);
            }
        }
    }
}

// Maps points of a print's own frame (u, v) into the sheet: its top-left corner at `at`,
// turned `degrees` counter-clockwise about it.
struct Print {
    cv::Point2d at;
    double degrees = 0;
    [[nodiscard]] cv::Point2d operator()(double u, double v) const
    {
        const double a = degrees * std::numbers::pi / 180;
        return { at.x + u * std::cos(a) + v * std::sin(a), at.y - u * std::sin(a) + v * std::cos(a) };
    }
    [[nodiscard]] Polygon map(const Polygon& uv) const
    {
        Polygon out;
        for (const cv::Point2d& p : uv)
            out.push_back((*this)(p.x, p.y));
        return out;
    }
};

Polygon rect(double u0, double v0, double u1, double v1)
{
    return { { u0, v0 }, { u1, v0 }, { u1, v1 }, { u0, v1 } };
}

// An irregular blob: an ellipse whose radius wanders by up to `rough` of itself.
Polygon blob(cv::Point2d c, double a, double b, double turn, double rough, Rng& rng)
{
    Polygon p;
    const int n = 40;
    std::vector<double> wobble(6);
    for (double& w : wobble)
        w = rng.uniform(-rough, rough);
    for (int i = 0; i < n; ++i) {
        const double t = 2 * std::numbers::pi * i / n;
        double r = 1;
        for (std::size_t h = 0; h < wobble.size(); ++h)
            r += wobble[h] * std::sin((h + 2) * t + h) / (h + 1);
        const double x = a * r * std::cos(t), y = b * r * std::sin(t);
        p.emplace_back(c.x + x * std::cos(turn) - y * std::sin(turn), c.y + x * std::sin(turn) + y * std::cos(turn));
    }
    return p;
}

cv::Scalar varied(const cv::Scalar& c, double spread, Rng& rng)
{
    const double shade = rng.uniform(-spread, spread);
    return { std::clamp(c[0] + shade + rng.uniform(-spread, spread) / 2, 0.0, 255.0),
        std::clamp(c[1] + shade + rng.uniform(-spread, spread) / 2, 0.0, 255.0),
        std::clamp(c[2] + shade + rng.uniform(-spread, spread) / 2, 0.0, 255.0) };
}

cv::Scalar mix(const cv::Scalar& a, const cv::Scalar& b, double t)
{
    return a * (1 - t) + b * t;
}

cv::Scalar paperColour(Rng& rng)
{
    const double v = rng.uniform(236, 250);
    return { v - rng.uniform(0, 8), v - rng.uniform(0, 3), v };
}

// The code: libdmtx's modules of `text`, `module` mm each, the finder corner at the
// sheet's finder. `rubbed`: the middle of the code lost and smeared past reading, its L
// and clock tracks left, as a wet glove leaves a code.
void drawCode(Sheet& s, const std::string& text, double module, bool rubbed, Rng& rng)
{
    cv::Mat grid = dmtxsynth::libdmtxModules("\x1d" + text);
    const int n = grid.rows;
    if (rubbed) {
        const bool acrossColumns = rng.chance(0.5);
        const int from = 1 + n / 6, to = n - 1 - n / 6;
        for (int r = 1; r < n - 1; ++r)
            for (int c = 1; c < n - 1; ++c) {
                const int along = acrossColumns ? c : r;
                if (along >= from && along < to && rng.chance(0.5))
                    grid.at<std::uint8_t>(r, c) ^= 1;
            }
    }
    s.codeCentre = s.finder + cv::Point2d(grid.cols * module / 2, -n * module / 2);
    std::vector<Polygon> dark;
    const double spread = rng.uniform(-0.03, 0.05); // dot gain or thinning, mm
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < grid.cols; ++c)
            if (grid.at<std::uint8_t>(r, c)) {
                const double x0 = s.finder.x + c * module - spread;
                const double y0 = s.finder.y - (n - r) * module - spread;
                dark.push_back(rect(x0, y0, x0 + module + 2 * spread, y0 + module + 2 * spread));
            }
    paint(s, polygonMask(s.bgr.size(), dark, s.k), varied(kCodeInk, 10, rng), 1.0);
}

void drawText(Sheet& s, const std::string& text, cv::Point2d at, double heightMm, Rng& rng)
{
    cv::Mat mask(s.bgr.size(), CV_8UC1, cv::Scalar(0));
    const double scale = heightMm * s.k / 22.0;
    cv::putText(mask, text, cv::Point(static_cast<int>(at.x * s.k), static_cast<int>(at.y * s.k)),
        cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(255), std::max(1, static_cast<int>(scale * 2)), cv::LINE_AA);
    paint(s, mask, varied(cv::Scalar(70, 66, 64), 12, rng), 1.0);
}

// How far the print of a zone lies from its place: anywhere within the placement
// tolerance on both axes; a third of the prints at a corner of that range.
cv::Point2d printOffset(Rng& rng)
{
    constexpr double reach = kPlacementTolerance;
    if (rng.chance(1.0 / 3))
        return { rng.chance(0.5) ? reach : -reach, rng.chance(0.5) ? reach : -reach };
    return { rng.uniform(-reach, reach), rng.uniform(-reach, reach) };
}

// The zone's print: shifted against the code by the registration of the two printings and
// turned a little.
Print zonePrint(const Design& d, Rng& rng)
{
    const double degrees = rng.uniform(-0.4, 0.4);
    const cv::Point2d off = printOffset(rng);
    return Print { { d.zone.x + off.x, d.zone.y + off.y }, degrees };
}

// A strip of design `d` on its batch's paper, and where the print of its ink zone lies.
struct Strip {
    cv::Scalar paper;
    Sheet sheet;
    Print print;
};

Strip newStrip(const Design& d, double k, Rng& rng)
{
    const cv::Scalar paper = paperColour(rng);
    Sheet sheet = blankSheet(d.size, d.finder, k, paper);
    const Print print = zonePrint(d, rng);
    if (std::max(std::abs(print.at.x - d.zone.x), std::abs(print.at.y - d.zone.y)) > 0.6)
        sheet.conditions.push_back("print placed over 0.6 mm off");
    return { paper, std::move(sheet), print };
}

std::string label(const Design& d, const std::string& lot, Rng& rng)
{
    char expiry[16];
    std::snprintf(expiry, sizeof expiry, "%02d%02d%02d", rng.integer(26, 29), rng.integer(1, 12), rng.integer(1, 28));
    return std::string("01") + d.gtin + "17" + expiry + "10" + lot;
}

// The code's text with the lot before the expiry date, its field closed by a blank (a
// printer that puts the variable fields last but the lot first).
std::string labelLotFirst(const Design& d, const std::string& lot, Rng& rng)
{
    const std::string usual = label(d, lot, rng);
    const std::string expiry = usual.substr(18, 6);
    return std::string("01") + d.gtin + "10" + lot + " 17" + expiry;
}

// ---------------------------------------------------------------------------------------
// The strips, each by its kind.

struct Item {
    Sheet sheet;
    Truth truth;
};

double codeModule(Rng& rng)
{
    if (tSoftCode)
        return rng.uniform(tCodeStyle->moduleMm[0], tCodeStyle->moduleMm[1]);
    return rng.uniform(0.42, 0.5);
}

void finishPrint(Sheet& s, Rng& rng)
{
    // The printer's blur, 0.03 to 0.17 mm (1.7 px at 10 px/mm).
    const double sigma
        = (tSoftCode ? rng.uniform(tCodeStyle->blurMm[0], tCodeStyle->blurMm[1]) : rng.uniform(0.03, 0.17)) * s.k;
    if (sigma > 0.11 * s.k)
        s.conditions.push_back("print blur over 0.11 mm");
    cv::GaussianBlur(s.bgr, s.bgr, cv::Size(), sigma);
}

// Where the front's dark ink runs against the blue region's top: below it (the wedge
// hangs from the window's top, the wick below), across it (the wedge stands on the
// window's bottom, the wick beside and above it), or above it (the wedge standing, the
// ink in a lane of the window's top rows that ends just above the wedge's top).
enum class FrontLayout { InkBelow, InkAcross, InkAbove };

FrontLayout frontLayout(Rng& rng)
{
    return static_cast<FrontLayout>(rng.integer(0, 2));
}

const char* frontLayoutName(FrontLayout layout)
{
    switch (layout) {
    case FrontLayout::InkAcross:
        return "front ink across the blue's top";
    case FrontLayout::InkAbove:
        return "front ink above the blue's top";
    case FrontLayout::InkBelow:
        break;
    }
    return "front ink below the blue's top";
}

// The window's rows (mm) that the ink of `layout` runs along.
double frontLaneEnd(FrontLayout layout)
{
    return layout == FrontLayout::InkAbove ? kFront.zone.height - kWedgeHigh - 0.1 : kFront.zone.height;
}

// The wedge of `layout` in window coordinates.
Polygon frontWedge(FrontLayout layout)
{
    const double H = kFront.zone.height;
    Polygon wedge { { 0, 0 }, { kFront.zone.width, 0 }, { kFront.zone.width, kWedgeHigh },
        { kWedgeRiseFrom, kWedgeLow }, { 0, kWedgeLow } };
    if (layout != FrontLayout::InkBelow)
        for (cv::Point2d& p : wedge)
            p.y = H - p.y;
    return wedge;
}

Sheet frontStrip(const std::string& text, bool rubbed, double migrated, FrontLayout layout, double k, Rng& rng)
{
    auto [paper, s, p] = newStrip(kFront, k, rng);
    const double W = kFront.zone.width, H = kFront.zone.height;
    const cv::Size px = s.bgr.size();

    // The window's film over the wick.
    paint(s, polygonMask(px, { p.map(rect(0, 0, W, H)) }, k), mix(paper, cv::Scalar(200, 200, 200), 0.08), 1.0);

    // The dark ink, from the reservoir to its front; the front is ragged and fades over
    // its last 0.4 mm.
    const cv::Scalar ink = varied(kFrontInk, 10, rng);
    const double phase = rng.uniform(0, 6.3), wave = rng.uniform(2, 5);
    const double ragged = rng.uniform(0.05, 0.25);
    auto front = [&](double v, double back) {
        return std::clamp(
            migrated - back + ragged * std::sin(v * 2 * std::numbers::pi / wave + phase) + rng.uniform(-0.04, 0.04),
            0.0, W);
    };
    for (const double back : { 0.4, 0.0 }) {
        const double lane = frontLaneEnd(layout);
        Polygon body { { 0, 0 } };
        for (double v = 0; v <= lane + 1e-9; v += 0.25)
            body.emplace_back(migrated >= W ? W : front(v, back), v);
        body.emplace_back(migrated >= W ? W : front(lane, back), lane);
        body.emplace_back(0, lane);
        paint(s, polygonMask(px, { p.map(body) }, k), ink, back > 0 ? 1.0 : 0.55, smoothField(px, k, 1.5, 0.12, rng));
    }

    // The blue wedge over the top of the window, or standing on its bottom.
    const Polygon wedge = frontWedge(layout);
    paint(
        s, polygonMask(px, { p.map(wedge) }, k), varied(kWedgeBlue, 10, rng), 1.0, smoothField(px, k, 2.0, 0.06, rng));

    drawCode(s, text, codeModule(rng), rubbed, rng);
    drawText(s, "STEAM 134C  ACCEPT >", { kFront.zone.x, kFront.size.height - 0.9 }, 1.6, rng);
    finishPrint(s, rng);
    return s;
}

Sheet washerStrip(const std::string& text, bool rubbed, bool soiled, double k, Rng& rng)
{
    auto [paper, s, p] = newStrip(kWasher, k, rng);
    const double W = kWasher.zone.width, H = kWasher.zone.height;
    const cv::Size px = s.bgr.size();
    const cv::Mat zone = polygonMask(px, { p.map(rect(0, 0, W, H)) }, k);
    // The carrier's plate under the soil.
    paint(s, zone, mix(paper, cv::Scalar(225, 228, 222), 0.5), 1.0);
    const cv::Scalar soil = varied(kSoil, 12, rng);
    std::vector<Polygon> residue;
    if (soiled) {
        // 2 to 6 patches of soil the wash left, 15 to 90 mm^2 in all.
        const int n = rng.integer(2, 6);
        const double each = rng.uniform(15, 90) / n;
        for (int i = 0; i < n; ++i) {
            const double a = std::sqrt(each / std::numbers::pi) * rng.uniform(0.8, 1.5);
            const double b = each / std::numbers::pi / a;
            residue.push_back(
                p.map(blob({ rng.uniform(a, W - a), rng.uniform(b, H - b) }, a, b, rng.uniform(0, 3.1), 0.25, rng)));
        }
    } else {
        // A clean strip: at most a few specks, far below the limit.
        for (int i = rng.integer(0, 3); i > 0; --i)
            residue.push_back(p.map(blob({ rng.uniform(1, W - 1), rng.uniform(1, H - 1) }, rng.uniform(0.1, 0.3),
                rng.uniform(0.1, 0.3), 0, 0.1, rng)));
    }
    if (!residue.empty()) {
        cv::Mat m = polygonMask(px, residue, k) & zone;
        paint(s, m, soil, soiled ? rng.uniform(0.75, 1.0) : 0.6, smoothField(px, k, 1.0, 0.2, rng));
    }
    drawCode(s, text, codeModule(rng), rubbed, rng);
    drawText(s, "WASH TEST", { kWasher.zone.x, kWasher.size.height - 0.6 }, 1.4, rng);
    finishPrint(s, rng);
    return s;
}

enum class StainKind { Changed, Unchanged, TwoBand, SideBySide, Spot };

Sheet stainStrip(const Design& d, const std::string& text, bool rubbed, StainKind kind, double k, Rng& rng)
{
    const bool yellow = &d == &kStainY;
    auto [paper, s, p] = newStrip(d, k, rng);
    const double W = d.zone.width, H = d.zone.height;
    const cv::Size px = s.bgr.size();
    const cv::Scalar first = varied(yellow ? kTan : kPink, 8, rng);
    // A changed ink is changed through, give or take a trace of its first colour.
    const cv::Scalar changed = mix(varied(yellow ? kBrown : kGreen, 6, rng), first, rng.uniform(0, 0.06));
    const cv::Mat density = smoothField(px, k, 2.0, 0.05, rng);

    paint(s, polygonMask(px, { p.map(rect(0, 0, W, H)) }, k), kind == StainKind::Unchanged ? first : changed, 1.0,
        density);
    // What the process did not reach keeps its first colour, the border between them
    // softened over about 0.3 mm.
    std::vector<Polygon> inner, outer;
    const double soft = 0.15;
    switch (kind) {
    case StainKind::TwoBand: {
        const double share = rng.uniform(0.2, 0.45), wave = rng.uniform(4, 9), amp = rng.uniform(0.1, 0.5);
        const double phase = rng.uniform(0, 6.3);
        for (const double grow : { -soft, soft }) {
            Polygon band { { 0, 0 }, { W, 0 } };
            for (double u = W; u >= -1e-9; u -= 0.25)
                band.emplace_back(u, share * H + grow + amp * std::sin(u * 2 * std::numbers::pi / wave + phase));
            (grow < 0 ? inner : outer).push_back(p.map(band));
        }
        break;
    }
    case StainKind::SideBySide: {
        const double share = rng.uniform(0.2, 0.45);
        const bool left = rng.chance(0.5);
        for (const double grow : { -soft, soft }) {
            const double edge = share * W + grow;
            (grow < 0 ? inner : outer).push_back(p.map(left ? rect(0, 0, edge, H) : rect(W - edge, 0, W, H)));
        }
        break;
    }
    case StainKind::Spot: {
        const double area = rng.uniform(0.14, 0.3) * W * H;
        const double a = std::sqrt(area / std::numbers::pi) * rng.uniform(1.0, 1.5);
        const double b = std::min(area / std::numbers::pi / a, H / 2 - 0.8);
        const cv::Point2d c(rng.uniform(a + 1, W - a - 1), rng.uniform(b + 0.8, H - b - 0.8));
        const double turn = rng.uniform(-0.3, 0.3);
        std::uint64_t shape = rng.next();
        for (const double grow : { -soft, soft }) {
            Rng same(shape);
            (grow < 0 ? inner : outer).push_back(p.map(blob(c, a + grow, b + grow, turn, 0.12, same)));
        }
        break;
    }
    default:
        break;
    }
    if (!outer.empty()) {
        paint(s, polygonMask(px, outer, k), first, 0.5, density);
        paint(s, polygonMask(px, inner, k), first, 1.0, density);
    }
    drawCode(s, text, codeModule(rng), rubbed, rng);
    drawText(s, "PROCESS", { d.zone.x, d.size.height - 0.7 }, 1.4, rng);
    finishPrint(s, rng);
    return s;
}

// The round print's changed colour over paper of grey `paper`, `depth` levels darker:
// bluish (its red the darkest); unchanged, it is orange (its blue the darkest).
cv::Scalar roundInk(double paper, double depth, bool changed)
{
    const double b = paper - (changed ? 0.3 : 1.0) * depth, r = paper - (changed ? 1.0 : 0.3) * depth;
    return { b, paper - 0.65 * depth, r };
}

// A pale round colour-change print on greyish paper: paper 150 to 205, the ink 30 to 50
// levels darker, so the ink's rim and the paper lie close together.
Sheet roundStainStrip(const std::string& text, bool rubbed, bool changed, double k, Rng& rng)
{
    const double grey = rng.uniform(150, 205);
    const cv::Scalar paper(grey - rng.uniform(0, 4), grey - rng.uniform(0, 2), grey);
    Sheet s = blankSheet(kStainR.size, kStainR.finder, k, paper);
    const double radius = kStainR.zone.width / 2;
    const cv::Point2d off = printOffset(rng);
    const cv::Point2d centre(kStainR.zone.x + radius + off.x, kStainR.zone.y + radius + off.y);
    const cv::Scalar ink = roundInk(grey, rng.uniform(30, 50), changed);
    paint(s, polygonMask(s.bgr.size(), { blob(centre, radius, radius, 0, 0.0, rng) }, k), ink, 1.0,
        smoothField(s.bgr.size(), k, 2.0, 0.03, rng));
    if (std::max(std::abs(off.x), std::abs(off.y)) > 0.6)
        s.conditions.push_back("print placed over 0.6 mm off");
    drawCode(s, text, codeModule(rng), rubbed, rng);
    drawText(s, "PROC", { 33, kStainR.size.height - 0.7 }, 1.4, rng);
    finishPrint(s, rng);
    return s;
}

// Lays sheet `top` over `base` (same pixels per mm), `top`'s finder corner at `at` (mm of
// `base`), turned `degrees` counter-clockwise about it.
void layOn(Sheet& base, const Sheet& top, cv::Point2d at, double degrees)
{
    const cv::Point2f from(static_cast<float>(top.finder.x * top.k), static_cast<float>(top.finder.y * top.k));
    cv::Mat m = cv::getRotationMatrix2D(from, degrees, 1.0);
    m.at<double>(0, 2) += at.x * base.k - from.x;
    m.at<double>(1, 2) += at.y * base.k - from.y;
    cv::Mat bgr, alpha;
    cv::warpAffine(top.bgr, bgr, m, base.bgr.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv::warpAffine(top.alpha, alpha, m, base.bgr.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    for (int y = 0; y < bgr.rows; ++y) {
        const float* a = alpha.ptr<float>(y);
        const auto* t = bgr.ptr<cv::Vec3f>(y);
        auto* b = base.bgr.ptr<cv::Vec3f>(y);
        for (int x = 0; x < bgr.cols; ++x)
            if (a[x] > 0)
                b[x] = b[x] * (1 - a[x]) + t[x] * a[x];
    }
}

// ---------------------------------------------------------------------------------------
// The page.

const std::vector<std::string> kKinds { "front unmigrated", "front half-migrated", "front fully migrated",
    "front near the mark, past", "front near the mark, short", "washer clean", "washer soiled", "stain changed",
    "stain unchanged", "stain two-band", "stain side by side", "stain spot", "card" };

bool isFront(const std::string& kind)
{
    return kind.starts_with("front");
}

bool isStain(const std::string& kind)
{
    return kind.starts_with("stain");
}

struct Single {
    std::string kind;
    bool rubbed = false;
    bool inSlot = false; // a card's strip
};

// The distance the front's ink went, and the design's verdict on it.
std::pair<double, std::string> migration(const std::string& kind, Rng& rng)
{
    if (kind == "front unmigrated")
        return { rng.uniform(kReservoir, kReservoir + 1.5), "UNSAFE" };
    if (kind == "front half-migrated")
        return { rng.uniform(14, 21), "UNSAFE" };
    if (kind == "front fully migrated")
        return { rng.chance(0.5) ? kFront.zone.width : rng.uniform(35, kFront.zone.width), "SAFE" };
    if (kind == "front near the mark, past")
        return { kAcceptMark + rng.uniform(1.2, 2.0), "SAFE" };
    return { kAcceptMark - rng.uniform(1.2, 2.0), "UNSAFE" };
}

StainKind stainKind(const std::string& kind)
{
    if (kind == "stain changed")
        return StainKind::Changed;
    if (kind == "stain unchanged")
        return StainKind::Unchanged;
    if (kind == "stain two-band")
        return StainKind::TwoBand;
    if (kind == "stain side by side")
        return StainKind::SideBySide;
    return StainKind::Spot;
}

// Whether a single colour-change strip is the round print: a third of those that are
// changed or unchanged all over (the disc's reading judges its ink as one).
bool roundPrint(const Single& single, Rng& rng)
{
    if (single.inSlot || (single.kind != "stain changed" && single.kind != "stain unchanged"))
        return false;
    return rng.chance(1.0 / 3);
}

Item singleItem(const Single& single, const std::string& lot, double k, Rng& rng)
{
    Item item;
    item.truth.kind = single.kind;
    item.truth.lot = lot;
    // A third of the codes close their lot with a blank: the lot read keeps it.
    const bool lotFirst = rng.chance(1.0 / 3);
    const auto label = [&](const Design& d, const std::string& l, Rng& r) {
        return lotFirst ? labelLotFirst(d, l, r) : indicatorcorpus::label(d, l, r);
    };
    if (lotFirst)
        item.truth.lot += " ";
    item.truth.readable = !single.rubbed;
    if (isFront(single.kind)) {
        const auto [distance, result] = migration(single.kind, rng);
        item.truth.model = kFront.model;
        item.truth.result = result;
        const FrontLayout layout = frontLayout(rng);
        item.sheet = frontStrip(label(kFront, lot, rng), single.rubbed, distance, layout, k, rng);
        item.sheet.conditions.insert(item.sheet.conditions.begin(), frontLayoutName(layout));
    } else if (isStain(single.kind) && roundPrint(single, rng)) {
        const bool changed = single.kind == "stain changed";
        item.truth.model = kStainR.model;
        item.truth.result = changed ? "SAFE" : "UNSAFE";
        item.sheet = roundStainStrip(label(kStainR, lot, rng), single.rubbed, changed, k, rng);
        item.sheet.conditions.insert(item.sheet.conditions.begin(), "pale round print on greyish paper");
    } else if (isStain(single.kind)) {
        const Design& d = rng.chance(0.5) ? kStainY : kStainG;
        item.truth.model = d.model;
        item.truth.result = single.kind == "stain changed" ? "SAFE" : "UNSAFE";
        item.sheet = stainStrip(d, label(d, lot, rng), single.rubbed, stainKind(single.kind), k, rng);
    } else {
        const bool soiled = single.kind == "washer soiled";
        item.truth.model = kWasher.model;
        item.truth.result = soiled ? "UNSAFE" : "SAFE";
        item.sheet = washerStrip(label(kWasher, lot, rng), single.rubbed, soiled, k, rng);
    }
    item.truth.conditions = item.sheet.conditions;
    if (tSoftCode && !single.rubbed) {
        item.truth.softCode = true;
        item.truth.conditions.emplace_back("code of 0.3 mm modules under print blur over 0.14 mm");
    }
    if (lotFirst)
        item.truth.conditions.emplace_back("lot closed by a blank");
    return item;
}

// A card with a front strip and, unless `withoutStain`, a stain strip in its slots, each
// laid in its slot by hand: up to 0.8 mm off and 1 degree turned.
Item cardItem(const std::string& lot, const std::string& frontLot, const std::string& stainLot, bool withoutStain,
    const std::string& frontKind, const std::string& stainKind, double k, Rng& rng)
{
    // A card's code and its strips' are the corpus's own.
    const bool soft = tSoftCode;
    tSoftCode = false;
    struct Restore {
        bool soft;
        ~Restore() { tSoftCode = soft; }
    } restore { soft };
    Item item;
    item.truth.kind = "card";
    item.truth.model = kCard.model;
    item.truth.lot = lot;
    const double shade = rng.uniform(218, 236);
    Sheet card = blankSheet(kCard.size, kCard.finder, k, cv::Scalar(shade - 6, shade - 2, shade));
    std::vector<Polygon> outlines;
    for (const auto& [at, d] : { std::pair { kCardFrontAt, &kFront }, std::pair { kCardStainAt, &kStainY } }) {
        const cv::Point2d tl = at - d->finder;
        const double x0 = tl.x - kSlotPlay, y0 = tl.y - kSlotPlay;
        const double x1 = tl.x + d->size.width + kSlotPlay, y1 = tl.y + d->size.height + kSlotPlay;
        outlines.push_back(rect(x0, y0, x1, y1));
        outlines.push_back(rect(x0 + 0.2, y0 + 0.2, x1 - 0.2, y1 - 0.2));
    }
    cv::Mat lines = polygonMask(card.bgr.size(), { outlines[0] }, k) ^ polygonMask(card.bgr.size(), { outlines[1] }, k);
    lines |= polygonMask(card.bgr.size(), { outlines[2] }, k) ^ polygonMask(card.bgr.size(), { outlines[3] }, k);
    paint(card, lines, cv::Scalar(150, 150, 150), 1.0);
    drawCode(card, label(kCard, lot, rng), codeModule(rng), false, rng);
    drawText(card, "PROCESS CHALLENGE CARD", { 16, 8 }, 2.5, rng);
    finishPrint(card, rng);

    auto slot = [&](Item strip, cv::Point2d at) {
        layOn(card, strip.sheet, at + cv::Point2d(rng.uniform(-0.8, 0.8), rng.uniform(-0.8, 0.8)),
            rng.uniform(-1.0, 1.0));
        item.truth.slots.push_back(std::move(strip.truth));
    };
    slot(singleItem({ frontKind, false, true }, frontLot, k, rng), kCardFrontAt);
    if (!withoutStain)
        slot(singleItem({ stainKind, false, true }, stainLot, k, rng), kCardStainAt);
    const bool safe = std::all_of(item.truth.slots.begin(), item.truth.slots.end(), [](const Truth& t) {
        return t.result == "SAFE";
    }) && !withoutStain;
    item.truth.result = safe ? "SAFE" : "UNSAFE";
    item.sheet = std::move(card);
    return item;
}

// Strips lie square to the glass's edge, give or take 3 degrees, or at any angle.
double turnOnGlass(Rng& rng)
{
    if (rng.chance(0.5))
        return rng.uniform(0, 360);
    return 90.0 * rng.integer(0, 3) + rng.uniform(-3, 3);
}

// The scanner: uneven light, a colour cast, its optics' blur and its sensor's noise.
cv::Mat scanned(const cv::Mat& page, Rng& rng)
{
    cv::Mat f = page.clone();
    const double gx = rng.uniform(-0.04, 0.04), gy = rng.uniform(-0.04, 0.04);
    const double cast[3] = { rng.uniform(0.97, 1.01), rng.uniform(0.98, 1.01), rng.uniform(0.97, 1.01) };
    for (int y = 0; y < f.rows; ++y) {
        auto* p = f.ptr<cv::Vec3f>(y);
        for (int x = 0; x < f.cols; ++x) {
            const double light = 1 + gx * (x / double(f.cols) - 0.5) + gy * (y / double(f.rows) - 0.5);
            for (int c = 0; c < 3; ++c)
                p[x][c] = static_cast<float>(p[x][c] * light * cast[c]);
        }
    }
    cv::GaussianBlur(f, f, cv::Size(), rng.uniform(0.35, 0.8));
    cv::Mat noise(f.size(), CV_32FC3);
    cv::RNG noiseRng(rng.next());
    const double sigma = rng.uniform(1.0, 4.0);
    noiseRng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(sigma));
    f += noise;
    cv::Mat out;
    f.convertTo(out, CV_8UC3);
    return out;
}

struct Placed {
    Item item;
    double degrees = 0;
};

// Lays the items out in rows across the glass, each in the box its turned sheet needs and
// 5 mm apart, and scans the page.
cv::Mat layOut(std::vector<Placed>& placed, double ppm, Rng& rng)
{
    constexpr double kGap = 5, kMargin = 8, kMaxWidth = 200;
    struct Spot {
        cv::Point2d centre; // mm
        cv::Size2d box;
    };
    std::vector<Spot> spots;
    double x = kMargin, y = kMargin, rowHeight = 0, width = 0;
    for (const Placed& p : placed) {
        const double a = p.degrees * std::numbers::pi / 180;
        const cv::Size2d sz = p.item.sheet.size;
        const cv::Size2d box(std::abs(sz.width * std::cos(a)) + std::abs(sz.height * std::sin(a)) + kGap,
            std::abs(sz.width * std::sin(a)) + std::abs(sz.height * std::cos(a)) + kGap);
        if (x > kMargin && x + box.width > kMaxWidth) {
            x = kMargin;
            y += rowHeight;
            rowHeight = 0;
        }
        spots.push_back({ { x + box.width / 2, y + box.height / 2 }, box });
        x += box.width;
        rowHeight = std::max(rowHeight, box.height);
        width = std::max(width, x);
    }
    const cv::Size pagePx(static_cast<int>((width + kMargin) * ppm), static_cast<int>((y + rowHeight + kMargin) * ppm));
    const double lid = rng.uniform(226, 246);
    cv::Mat page(pagePx, CV_32FC3, cv::Scalar(lid, lid + rng.uniform(-2, 2), lid + rng.uniform(-2, 3)));

    for (std::size_t i = 0; i < placed.size(); ++i) {
        const Sheet& fine = placed[i].item.sheet;
        // The sheet at the scan's resolution, upright.
        Sheet s;
        s.k = ppm;
        s.size = fine.size;
        s.finder = fine.finder;
        s.codeCentre = fine.codeCentre;
        cv::resize(fine.bgr, s.bgr, cv::Size(), 1.0 / kFine, 1.0 / kFine, cv::INTER_AREA);
        cv::resize(fine.alpha, s.alpha, s.bgr.size(), 0, 0, cv::INTER_AREA);
        // Its finder corner on the page, from the centre of its box.
        const double a = placed[i].degrees * std::numbers::pi / 180;
        const auto onPage = [&](cv::Point2d p) {
            const cv::Point2d d = p - cv::Point2d(s.size.width / 2, s.size.height / 2);
            return spots[i].centre
                + cv::Point2d(d.x * std::cos(a) + d.y * std::sin(a), -d.x * std::sin(a) + d.y * std::cos(a));
        };
        const cv::Point2d finder = onPage(s.finder);
        placed[i].item.truth.codeCentre = onPage(fine.codeCentre) * ppm;
        const cv::Point2f from(static_cast<float>(s.finder.x * ppm), static_cast<float>(s.finder.y * ppm));
        cv::Mat m = cv::getRotationMatrix2D(from, placed[i].degrees, 1.0);
        m.at<double>(0, 2) += finder.x * ppm - from.x;
        m.at<double>(1, 2) += finder.y * ppm - from.y;
        cv::Mat bgr, alpha, shadow;
        cv::warpAffine(s.bgr, bgr, m, pagePx, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        cv::warpAffine(s.alpha, alpha, m, pagePx, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        // The strip stands off the glass: a faint shadow along its edges.
        cv::Mat shifted = m.clone();
        shifted.at<double>(0, 2) += 0.9;
        shifted.at<double>(1, 2) += 0.9;
        cv::warpAffine(s.alpha, shadow, shifted, pagePx, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        cv::GaussianBlur(shadow, shadow, cv::Size(), 0.8);
        for (int r = 0; r < pagePx.height; ++r) {
            const float* al = alpha.ptr<float>(r);
            const float* sh = shadow.ptr<float>(r);
            const auto* t = bgr.ptr<cv::Vec3f>(r);
            auto* b = page.ptr<cv::Vec3f>(r);
            for (int c = 0; c < pagePx.width; ++c) {
                if (al[c] <= 0 && sh[c] <= 0)
                    continue;
                const float dim = 1.0f - 0.18f * sh[c] * (1 - al[c]);
                b[c] = b[c] * dim * (1 - al[c]) + t[c] * al[c];
            }
        }
    }
    return scanned(page, rng);
}

// The round print's model: its mask is the disc the circle search finds, at least half
// the print's area; its changed colour is bluish (hue 200 to 240 degrees) at any
// lightness the greyish papers give it.
Json roundStainModel(double ppm)
{
    Json m = stainModel(kStainR, cv::Scalar(180, 160, 150));
    m["circle_ink"] = true;
    const double radius = kStainR.zone.width / 2 * ppm;
    m["circle_min_area"] = std::round(0.5 * std::numbers::pi * radius * radius);
    m["safe_hlvar"] = { { 190, 0.2, 0.0 }, { 245, 0.95, 1.0 } };
    return m;
}

// The washer's geometry by the batch date of its lot, two revisions of the same strip
// over every year the lots carry; its "default" is of another strip (its box 8 mm above
// the washer's), so a washer read without its revision reads the glass.
void washerRevisions(Json& washer)
{
    washer["rev"] = { { "r1", { 230101, 231231 } }, { "r2", { 240101, 291231 } } };
    const Json right = washer["dims"]["default"];
    Json other = right;
    other["bounding"][1] = other["bounding"][1].get<double>() - 8;
    washer["dims"] = { { "r1", right }, { "r2", right }, { "default", other } };
}

std::string lotText(int index, int item, Rng& rng)
{
    char b[40];
    std::snprintf(b, sizeof b, "L%02d%d%02d%02d%02d", index % 100, item % 10, rng.integer(1, 28), rng.integer(1, 12),
        rng.integer(23, 26));
    return b;
}

} // namespace

const std::vector<std::string>& kinds()
{
    return kKinds;
}

Json singleModels(double ppm)
{
    Json front = singleModel(kFront, "moving_front");
    front["padding"] = frontPadding(ppm);
    front["lim_hsv_blue"] = { { 195, 45, 40 }, { 250, 100, 100 } };
    front["lim_hsl_black"] = { { 0, 0, 0 }, { 360, 100, 35 } };
    front["lim_px"] = frontLimit(ppm);
    Json washer = singleModel(kWasher, "washer");
    washerRevisions(washer);
    washer["hls_magenta_lims"] = { { 138, 60, 90 }, { 170, 210, 255 } };
    washer["lims"] = std::round(3.0 * ppm * ppm);
    return Json { { kFront.model, front }, { kWasher.model, washer }, { kStainY.model, stainModel(kStainY, kBrown) },
        { kStainG.model, stainModel(kStainG, kGreen) }, { kStainR.model, roundStainModel(ppm) } };
}

Json cardModels()
{
    // Slot boxes and result boxes from the card's code: [x, y, width, height] in mm.
    const auto slotBox = [](cv::Point2d at, const Design& d) {
        const cv::Point2d tl = at - d.finder - kCard.finder;
        return Json::array(
            { tl.x - kSlotPlay, tl.y - kSlotPlay, d.size.width + 2 * kSlotPlay, d.size.height + 2 * kSlotPlay });
    };
    const auto resultBox = [](cv::Point2d at, const Design& d) {
        const cv::Point2d tl = at - d.finder - kCard.finder;
        return Json::array({ tl.x + d.zone.x, tl.y + d.zone.y, d.zone.width, d.zone.height });
    };
    Json g = geometry(kCard);
    g["bounding_roi"] = { { "front", Json::array({ slotBox(kCardFrontAt, kFront) }) },
        { "stain", Json::array({ slotBox(kCardStainAt, kStainY) }) } };
    g["bounding_res"] = { { "front", Json::array({ resultBox(kCardFrontAt, kFront) }) },
        { "stain", Json::array({ resultBox(kCardStainAt, kStainY) }) } };
    g["ol_tolerance"] = { { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } };
    Json card { { "GTIN", { kCard.gtin } }, { "type", "MI" },
        { "compatibles", { kFront.model, kStainY.model, kStainG.model } }, { "minimal", { "front", "stain" } },
        { "dims", { { "default", g } } } };
    return Json { { kCard.model, card } };
}

Page makePage(std::uint64_t seed, int index)
{
    return makePage(seed, index, CodeStyle {});
}

Page makeSmallCodePage(std::uint64_t seed, int index)
{
    if (index < 0 || index >= kSmallCodePagesPerSeed)
        throw std::out_of_range("no such small-code page in the corpus");
    CodeStyle style;
    style.ppm = 10;
    style.moduleMm[0] = style.moduleMm[1] = 0.3;
    style.blurMm[0] = 0.14;
    style.blurMm[1] = 0.17;
    style.soft = true;
    Page page = makePage(seed, index, style);
    page.name = "seed " + std::to_string(seed) + " small-code page " + std::to_string(index);
    return page;
}

Page makePage(std::uint64_t seed, int index, const CodeStyle& style)
{
    tCodeStyle = &style;
    struct Restore {
        ~Restore()
        {
            tCodeStyle = nullptr;
            tSoftCode = false;
        }
    } restore;
    if (index < 0 || index >= kPagesPerSeed)
        throw std::out_of_range("no such page in the corpus");
    // The seed's plan: every single kind three times over the first nine pages, in an
    // order of the seed's own.
    Rng plan(seed * 7919 + 17);
    std::vector<std::string> pool;
    for (const std::string& kind : kKinds)
        if (kind != "card")
            for (int i = 0; i < 3; ++i)
                pool.push_back(kind);
    plan.shuffle(pool);
    std::vector<std::string> fronts(kKinds.begin(), kKinds.begin() + 5);
    std::vector<std::string> stains(kKinds.begin() + 7, kKinds.begin() + 12);

    Rng rng(seed * 1000003 + static_cast<std::uint64_t>(index) * 7727 + 5);
    static const double kResolutions[] = { 10, 12, 16 };
    Page page;
    page.name = "seed " + std::to_string(seed) + " page " + std::to_string(index);
    page.ppm = kResolutions[rng.integer(0, 2)];
    if (style.ppm > 0)
        page.ppm = style.ppm;
    const double k = page.ppm * kFine;

    std::vector<Single> singles;
    bool card = false, cardWithoutStain = false;
    if (index < 9) {
        for (int i = 0; i < 4; ++i)
            singles.push_back({ pool[static_cast<std::size_t>(index * 4 + i)] });
        // Two of these pages carry a strip whose code was rubbed past reading.
        if (index == 2 || index == 6)
            singles.push_back({ pool[static_cast<std::size_t>(rng.integer(0, 35))], true });
    } else if (index < 12) {
        card = true;
        singles.push_back({ pool[static_cast<std::size_t>(rng.integer(0, 35))] });
    } else if (index == 12) {
        card = cardWithoutStain = true;
        singles.push_back({ pool[static_cast<std::size_t>(rng.integer(0, 35))] });
        page.status = 1000; // MIMinimalNotPresent
    } else {
        singles.push_back({ pool[static_cast<std::size_t>(rng.integer(0, 35))], true });
        page.status = 3; // IndicatorsNotFound
    }

    std::vector<Placed> placed;
    int item = 0;
    for (const Single& s : singles) {
        // Every other single indicator's code in the page's style.
        tSoftCode = style.soft && item % 2 == 0;
        Item it = singleItem(s, lotText(index, item++, rng), k, rng);
        tSoftCode = false;
        it.truth.degrees = turnOnGlass(rng);
        placed.push_back({ std::move(it), 0 });
        placed.back().degrees = placed.back().item.truth.degrees;
        page.unreadCodes += s.rubbed ? 1 : 0;
    }
    if (card) {
        const std::string lot = lotText(index, item++, rng);
        const std::string frontLot = lotText(index, item++, rng);
        const std::string stainLot = lotText(index, item++, rng);
        Item it = cardItem(
            lot, frontLot, stainLot, cardWithoutStain, fronts[rng.integer(0, 4)], stains[rng.integer(0, 4)], k, rng);
        it.truth.degrees = turnOnGlass(rng);
        placed.push_back({ std::move(it), 0 });
        placed.back().degrees = placed.back().item.truth.degrees;
    }
    rng.shuffle(placed);
    page.scan = layOut(placed, page.ppm, rng);
    for (Placed& p : placed)
        page.indicators.push_back(std::move(p.item.truth));
    page.settingsIqs = singleModels(page.ppm);
    page.settingsMics = cardModels();
    return page;
}

} // namespace indicatorcorpus
