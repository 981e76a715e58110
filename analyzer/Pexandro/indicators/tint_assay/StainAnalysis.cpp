/*
 * Judges whether the ink of an image zone is of one even colour and, if not, separates the
 * odd-coloured part and measures both. analyse checks the image and mask settings, obtains the ink
 * mask and hands it to the private constructor, which runs the remaining steps once. Their order
 * matters, since each reads members filled before it: working copies, channel profiles, verdict,
 * split, colours. Verdict and weighted split level come from the reduced copies, while masks,
 * colours and areas are full size.
 */
#include "Pexandro/ImageBounds.h"
#include "Pexandro/indicators/tint_assay/Settings.h"
#include "Pexandro/indicators/tint_assay/tint_assay.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <stdexcept>
#include <string>

namespace Pexandro::tint_assay {

namespace {

// `image` where `mask` is non-zero, 0 elsewhere, as a new image.
cv::Mat masked(const cv::Mat& image, const cv::Mat& mask)
{
    // bitwise_and writes only where the mask is set, so these zeros are what remains elsewhere.
    cv::Mat out = cv::Mat::zeros(image.size(), image.type());
    // A value ANDed with itself keeps its bits, so this also copies the 64-bit weights of
    // calc_threshold unchanged.
    cv::bitwise_and(image, image, out, mask);
    return out;
}

Json colourEntry(const Colour& colour, int area)
{
    const lexicon::HLVar hlv = lexicon::bgr2hlvar(colour);
    Json entry = Json::object();
    entry["BGR"] = Json::array({ colour[0], colour[1], colour[2] });
    // A colour without a defined hue is exported with hue 0, which by value equals a real hue of
    // 0.
    entry["HLVar"] = Json::array({ hlv.hueDefined ? Json(hlv.H) : Json(0), Json(hlv.L), Json(hlv.Var) });
    entry["AREA"] = area;
    return entry;
}

} // namespace

Reading<StainAnalysis> StainAnalysis::analyse(const cv::Mat& image, const Json& params)
{
    if (image.empty() || image.type() != CV_8UC3)
        throw std::invalid_argument("StainAnalysis: the image must be a non-empty 8-bit image of three channels");
    const std::optional<double> circleMinArea = settings::optionalNumber(params, "circle_min_area");
    const double maskThreshold = settings::number(params, "mask_threshold");
    const long long iterations = settings::integer(params, "ink_mask_iterations");
    // Checked before the narrowing to int below, so that the cast cannot change the value.
    if (iterations < 0 || iterations > kMaxInkMaskIterations)
        throw SettingsError("setting \"ink_mask_iterations\" must be a whole number from 0 to "
            + std::to_string(kMaxInkMaskIterations));
    const bool circleInk = settings::truth(params, "circle_ink");
    if (circleInk && !circleMinArea)
        throw SettingsError("setting \"circle_min_area\" is needed when \"circle_ink\" is set");

    Reading<cv::Mat> inkMask
        = lexicon::ink_mask(image, maskThreshold, static_cast<int>(iterations), circleMinArea, circleInk);
    if (!inkMask)
        return inkMask.failure();
    return StainAnalysis(image, params, std::move(inkMask).value());
}

StainAnalysis::StainAnalysis(const cv::Mat& image, const Json& settings_, cv::Mat inkMask)
    : params(settings_)
    , image_roi(image)
    , ink_mask(std::move(inkMask))
{
    // A working copy of about "area_to_resize" pixels, whatever the scan resolution.
    const double area = settings::number(params, "area_to_resize");
    // The negated comparison also refuses NaN.
    if (!(area >= 0.) || std::isinf(area))
        throw SettingsError("setting \"area_to_resize\" must be a number of pixels, at least 0");
    const int W = ink_mask.cols;
    const int H = ink_mask.rows;
    // One factor for both sides keeps the proportions: a 400 x 200 zone with an area of 20000
    // gives k = 0.5 and a copy of 200 x 100.
    const double k = std::sqrt(area / (static_cast<double>(W) * static_cast<double>(H)));
    const double wScaled = W * k;
    const double hScaled = H * k;
    // Very thin zones can lose a side: 1000 x 2 with an area of 100 gives about 223.6 x 0.45,
    // which is refused. An area of 0 passes the check above and ends here.
    if (!(wScaled >= 1. && hScaled >= 1.) || !withinPixelBound(std::trunc(wScaled), std::trunc(hScaled)))
        throw SettingsError("setting \"area_to_resize\" gives a working copy without pixels or too large");
    const cv::Size working(static_cast<int>(wScaled), static_cast<int>(hScaled));

    cv::resize(image_roi, image_roi_resized, working, 0, 0, cv::INTER_AREA);
    // Averaging can leave in-between values along the mask's edge. masked takes any non-zero value
    // as ink, so partly inked edge pixels belong to the reduced zone.
    cv::resize(ink_mask, ink_mask_resized, working, 0, 0, cv::INTER_AREA);
    ink_zone = masked(image_roi, ink_mask);
    ink_zone_resized = masked(image_roi_resized, ink_mask_resized);

    const double sensitivity = settings::number(params, "homogeneity_sens");
    cv::Mat planes[3];
    cv::split(ink_zone_resized, planes);
    channels.reserve(3);
    for (const cv::Mat& plane : planes)
        channels.emplace_back(plane, ink_mask_resized, sensitivity);

    // Forcing leaves the channel at -1. That is never used as an index, because stain_mask_split
    // returns early on a homogeneous verdict.
    if (settings::truth(params, "force_homogeneity")) {
        m_isHomogeneous = true;
        m_chlSelect = -1;
    } else {
        std::tie(m_isHomogeneous, m_chlSelect) = check_homogeneity();
    }

    // Needs the verdict and channel set above, and may itself turn the verdict back to homogeneous
    // when the stain is too small.
    StainSplit split = stain_mask_split();
    threshold = split.threshold;
    stain_mask = std::move(split.stain);
    not_stain_mask = std::move(split.notStain);

    std::tie(m_colorA, m_colorB) = calc_colors();
}

// Compares the largest error of each channel with the limit and selects the channel with the
// greatest one, even when the verdict is homogeneous. Errors of 4, 12 and 9 against a limit of 10
// give { false, 1 }; 4, 6 and 5 give { true, 1 }.
std::pair<bool, int> StainAnalysis::check_homogeneity() const
{
    const double limit = settings::number(params, "homogeneity_th");
    bool homogeneous = true;
    // Starts below 0 so that an error of exactly 0 can still select a channel; on a tie the
    // earlier channel stays.
    double bestError = -1;
    int selected = -1;
    // A missing error compares false both ways: it neither breaks homogeneity
    // nor gets selected.
    for (int i = 0; i < 3; ++i) {
        const std::optional<double>& e = channels[static_cast<std::size_t>(i)].max_error;
        if (!e)
            continue;
        if (*e > limit)
            homogeneous = false;
        if (*e > bestError) {
            selected = i;
            bestError = *e;
        }
    }
    return { homogeneous, selected };
}

StainAnalysis::StainSplit StainAnalysis::stain_mask_split()
{
    // Both masks are the whole ink and share its pixels, so both colours and both areas come out
    // equal.
    if (m_isHomogeneous)
        return { 0, ink_mask, ink_mask };

    cv::Mat planes[3];
    cv::split(ink_zone, planes);
    const cv::Mat& plane = planes[m_chlSelect];
    std::optional<double> t = calc_threshold();
    if (!t) {
        // No weights: the selected plane changes along one axis only, as with two
        // bands side by side. Its error still broke homogeneity, so the ink is split
        // at the plane's mean over the ink, which lies between its colours whatever
        // their shares, and judged like any other stain.
        t = cv::mean(plane, ink_mask)[0];
    }

    // Pixels outside the ink are 0 in this plane, so a level of 0 or more keeps them out of
    // stainA, and the XOR below leaves the rest of the ink as stainB.
    cv::Mat stainA;
    cv::threshold(plane, stainA, *t, 255, cv::THRESH_BINARY);
    cv::Mat stainB;
    cv::bitwise_xor(ink_mask, stainA, stainB);
    // The stain is the smaller part, whatever its brightness.
    const cv::Mat& smaller = cv::countNonZero(stainA) < cv::countNonZero(stainB) ? stainA : stainB;
    cv::Mat stain;
    // Erosion strips the outermost pixels and removes specks and thin lines, such as those along
    // blurred colour borders.
    cv::erode(smaller, stain, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3)));
    cv::Mat notStain;
    // Pixels lost to the erosion fall to this mask, so the two still make up the whole ink.
    cv::bitwise_xor(ink_mask, stain, notStain);

    const double minStainArea = settings::number(params, "min_stain_area");
    // The setting is a share of the ink, not a pixel count: 300 stain pixels in 10000 of ink are
    // 0.03, too few for a minimum of 0.05.
    const double fraction
        = static_cast<double>(cv::countNonZero(stain)) / static_cast<double>(cv::countNonZero(ink_mask));
    // Only the verdict and masks are reset; the level and selected channel stay and are exported
    // beside "IS_HOMO" true.
    if (fraction < minStainArea) {
        m_isHomogeneous = true;
        return { *t, ink_mask, ink_mask };
    }
    return { *t, stain, notStain };
}

// Averages the selected plane with weights that are high where both the row and the column error
// signal are high. No value tells stain_mask_split to use the plain mean.
std::optional<double> StainAnalysis::calc_threshold() const
{
    const Channel& c = channels[static_cast<std::size_t>(m_chlSelect)];
    const std::vector<double>& rowSignal = c.error_signals[1].values();
    const std::vector<double>& colSignal = c.error_signals[0].values();
    const int rows = static_cast<int>(rowSignal.size());
    const int cols = static_cast<int>(colSignal.size());

    // The product takes the values underneath missing entries, which are 0.
    cv::Mat weights(rows, cols, CV_64F);
    for (int y = 0; y < rows; ++y) {
        auto* w = weights.ptr<double>(y);
        for (int x = 0; x < cols; ++x)
            w[x] = rowSignal[static_cast<std::size_t>(y)] * colSignal[static_cast<std::size_t>(x)];
    }
    double maximum = 0;
    cv::minMaxLoc(weights, nullptr, &maximum);
    if (!(maximum > 0.) || !std::isfinite(maximum))
        return std::nullopt;
    weights = lexicon::normalize_signal(weights, 1);
    // Squaring favours the peaks: a weight half as large as another counts a quarter as much. It
    // also makes negative products positive.
    weights = weights.mul(weights);
    const cv::Mat weights_masked = masked(weights, ink_mask_resized);

    cv::Mat products;
    c.values.convertTo(products, CV_64F);
    products = products.mul(weights_masked);
    // Both matrices are freshly allocated and thus continuous, so one pointer can walk all rows.
    const auto* wp = weights_masked.ptr<double>();
    const auto* pp = products.ptr<double>();
    const std::size_t n = weights_masked.total();
    const double weightSum = lexicon::detail::numpySum(wp, n);
    // The positive weights may all lie outside the ink, which leaves nothing after masking.
    if (!(weightSum > 0.))
        return std::nullopt;
    // For example, values 40 and 200 with weights 1 and 0.25 give (40 + 50) / 1.25 = 72.
    const double level = lexicon::detail::numpySum(pp, n) / weightSum;
    if (!std::isfinite(level))
        return std::nullopt;
    return level;
}

std::pair<Colour, Colour> StainAnalysis::calc_colors() const
{
    // Taken from the full-size image; cv::mean gives 0 for a mask without pixels.
    const cv::Scalar a = cv::mean(image_roi, not_stain_mask);
    const cv::Scalar b = cv::mean(image_roi, stain_mask);
    return { Colour { a[0], a[1], a[2] }, Colour { b[0], b[1], b[2] } };
}

std::pair<cv::Mat, cv::Mat> StainAnalysis::masked_zones() const
{
    return { masked(ink_zone, stain_mask), masked(ink_zone, not_stain_mask) };
}

Json StainAnalysis::to_export_dict() const
{
    Json out = Json::object();
    out["IS_HOMO"] = m_isHomogeneous;
    out["COLOR_A"] = colourEntry(m_colorA, cv::countNonZero(not_stain_mask));
    out["COLOR_B"] = colourEntry(m_colorB, cv::countNonZero(stain_mask));
    out["CH_SEL"] = m_chlSelect;
    // Visiting keeps the type, so the 0 of an analysis without a split is written as an integer
    // and a computed level as a real number.
    out["THRESHOLD"] = std::visit([](auto v) { return Json(v); }, threshold);
    return out;
}

} // namespace Pexandro::tint_assay
