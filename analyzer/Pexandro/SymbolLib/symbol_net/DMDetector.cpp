/*
 * Finds square patches in a three-plane 8-bit image and turns those that pass the network into
 * decoded records. detect() drives the stages in a fixed order: the stored image becomes a mask,
 * the mask becomes padded four-corner candidates, each candidate is cut from the mask for the
 * network, and an accepted one is cut again from the colour image for _decode. The stages share
 * m_image and m_masked_image, so a stage reads what the one before it left there.
 */
#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <stdexcept>

namespace Pexandro::symbol_net {

namespace {

// cv::boxPoints' corners with each coordinate truncated toward zero (not rounded).
Candidate truncatedCorners(const cv::RotatedRect& rect)
{
    // Truncation sends 3.9 to 3 and -0.5 to 0, so a corner less than one pixel outside the left or
    // top edge still counts as inside the image in prepareNetInput.
    cv::Point2f corners[4];
    rect.points(corners);
    Candidate box;
    for (int i = 0; i < 4; ++i)
        box[static_cast<std::size_t>(i)] = cv::Point(static_cast<int>(corners[i].x), static_cast<int>(corners[i].y));
    return box;
}

std::vector<cv::Point> asContour(const Candidate& box)
{
    return { box.begin(), box.end() };
}

} // namespace

cv::RotatedRect padBox(const cv::RotatedRect& rect, float box)
{
    // The padding is the total added to each side length, so every edge moves out by half of it:
    // 20 x 20 padded by 4 becomes 24 x 24 about the same centre and angle.
    return cv::RotatedRect(rect.center, cv::Size2f(rect.size.width + box, rect.size.height + box), rect.angle);
}

DMDetector::DMDetector(const std::string& weights_file, Readers readers, std::chrono::milliseconds decodeBudget)
    : m_readers(std::move(readers))
{
    // Derived once: later changes of the lengths or the tolerance do not move them.
    m_max_area = m_max_len * m_max_len * (1 + m_tol_area);
    // A shortest side of 10 with a tolerance of 0.2 would give 10 * 10 * 0.8 = 80 as the lower
    // bound.
    m_min_area = m_min_len * m_min_len * (1 - m_tol_area);
    m_net_weights = _loadWeights(weights_file);
    // Readers passed in by the caller win; decodeBudget then has no effect on a supplied primary.
    // The lambda holds the budget by value because it outlives this constructor.
    if (!m_readers.primary)
        m_readers.primary = [decodeBudget](const cv::Mat& crop) { return readDmtx(crop, decodeBudget); };
    if (!m_readers.fallback)
        m_readers.fallback = &makeZXingReader;
}

void DMDetector::_getMask()
{
    if (m_image.empty())
        throw std::logic_error("DMDetector: no image to mask; detect() stores it first");
    cv::Mat filtered;
    // Smooths noise but keeps edges, which the thresholds below depend on. The result needs its
    // own Mat, since bilateralFilter cannot work in place.
    cv::bilateralFilter(m_image, filtered, m_bilat_diam, m_sig_color, m_sig_space);
    cv::Mat planes[3];
    cv::split(filtered, planes);
    cv::Mat thresholds[3];
    for (int p = 0; p < 3; ++p)
        cv::adaptiveThreshold(planes[p], thresholds[p], 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV,
            m_k_neighbours, m_mask_const);
    // Wrapping 8-bit sums (cv::add would saturate): dark in one, two or three planes
    // gives 255, 254 or 253.
    cv::Mat mask(m_image.size(), CV_8UC1);
    // None of these sums is zero, so findContours takes a pixel that is dark in just one plane as
    // foreground. Example: 255 + 255 = 510, which wraps to 254.
    for (int r = 0; r < mask.rows; ++r) {
        const std::uint8_t* b = thresholds[0].ptr<std::uint8_t>(r);
        const std::uint8_t* g = thresholds[1].ptr<std::uint8_t>(r);
        const std::uint8_t* red = thresholds[2].ptr<std::uint8_t>(r);
        std::uint8_t* out = mask.ptr<std::uint8_t>(r);
        for (int c = 0; c < mask.cols; ++c)
            out[c] = static_cast<std::uint8_t>(b[c] + g[c] + red[c]);
    }
    m_masked_image = mask;
}

Candidates DMDetector::_getContours(const cv::Mat& masked_image) const
{
    std::vector<std::vector<cv::Point>> contours;
    // Works on a clone because some OpenCV releases write into the input, and prepareNetInput
    // reads the mask again later. RETR_TREE also returns contours nested inside others, so a
    // square within a frame is tested too.
    cv::findContours(masked_image.clone(), contours, cv::RETR_TREE, cv::CHAIN_APPROX_NONE);

    cv::Mat painted = cv::Mat::zeros(masked_image.size(), masked_image.type());
    for (const auto& contour : contours) {
        const double area = cv::contourArea(contour);
        if (!(area > m_min_area && area < m_max_area))
            continue;
        const Candidate box = truncatedCorners(cv::minAreaRect(contour));
        const std::vector<cv::Point> polygon = asContour(box);
        // Hu moments do not depend on position, size or rotation, so the comparison judges the
        // shape of the box alone.
        double hu[7];
        cv::HuMoments(cv::moments(polygon), hu);
        double error = 0.0;
        for (std::size_t i = 0; i < 7; ++i) {
            const double d = hu[i] - m_sqr_moments[i];
            error += d * d;
        }
        // Mean squared difference over the seven moments. One moment off by 0.001 gives 1e-6 / 7,
        // about 1.4e-7, and is rejected; off by 0.0008 it gives about 0.9e-7 and passes.
        error /= 7.0;
        if (!(error < 1e-7))
            continue;
        // The enclosing box can be much larger than the contour it came from, so the area limits
        // are applied again to the box.
        const double boxArea = cv::contourArea(polygon);
        if (!(boxArea > m_min_area && boxArea < m_max_area))
            continue;
        // Painting accepted boxes filled on one canvas fuses overlapping and nested ones, so that
        // they yield one candidate instead of several.
        cv::drawContours(painted, std::vector<std::vector<cv::Point>> { polygon }, 0, cv::Scalar(255), cv::FILLED);
    }

    std::vector<std::vector<cv::Point>> regions;
    cv::findContours(painted, regions, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    Candidates candidates;
    candidates.reserve(regions.size());
    for (const auto& region : regions)
        candidates.push_back(truncatedCorners(padBox(cv::minAreaRect(region), static_cast<float>(m_dtmx_pad))));
    return candidates;
}

// Gives no input for a candidate that reaches past the left or top edge. The returned bounds are
// not clipped at the right and bottom, so the caller has to clip them before cutting.
std::optional<NetInput> prepareNetInput(const cv::Mat& masked_image, const Candidate& candidate, int side)
{
    const std::vector<cv::Point> corners = asContour(candidate);
    const cv::Rect bounds = cv::boundingRect(corners);
    if (bounds.y < 0 || bounds.x < 0)
        return std::nullopt;
    // Cut at the right and bottom edges, as an array slice is.
    const cv::Rect inside = bounds & cv::Rect(0, 0, masked_image.cols, masked_image.rows);
    const cv::Mat crop = masked_image(inside);

    // The quad is drawn in the crop's own coordinates: with bounds.x at 30, a corner at x = 35
    // moves to 5.
    std::vector<cv::Point> shifted;
    shifted.reserve(corners.size());
    for (const cv::Point& p : corners)
        shifted.emplace_back(p.x - bounds.x, p.y - bounds.y);
    cv::Mat quad = cv::Mat::zeros(crop.size(), CV_8UC1);
    cv::drawContours(quad, std::vector<std::vector<cv::Point>> { shifted }, -1, cv::Scalar(255, 255, 255), cv::FILLED);
    cv::Mat inQuad;
    // Blanks what lies in the upright rectangle but outside the tilted quad. Inside it, ANDing
    // with 255 leaves the mask values as they are.
    cv::bitwise_and(quad, crop, inQuad);

    cv::Mat resized;
    cv::resize(inQuad, resized, cv::Size(side, side), 0, 0, cv::INTER_AREA);
    const auto n = static_cast<std::size_t>(side);
    std::vector<double> values(n * n);
    for (int r = 0; r < side; ++r) {
        const std::uint8_t* row = resized.ptr<std::uint8_t>(r);
        for (int c = 0; c < side; ++c)
            values[static_cast<std::size_t>(r) * n + static_cast<std::size_t>(c)] = row[c] / 255.0;
    }
    return NetInput { bounds, Tensor({ n, n, 1 }, std::move(values)) };
}

// The returned reference is to the member list, to which later calls on the same detector append.
const std::vector<Json>& DMDetector::detect(const cv::Mat& image)
{
    if (image.empty() || image.type() != CV_8UC3)
        throw std::invalid_argument("DMDetector::detect needs a non-empty 8-bit image of three planes");
    // A view into a larger image would let the filters read past its edges.
    m_image = image.isSubmatrix() ? image.clone() : image;
    _getMask();
    m_squares = _getContours(m_masked_image);
    for (const Candidate& candidate : m_squares) {
        std::optional<NetInput> input = prepareNetInput(m_masked_image, candidate, m_net_input_size);
        if (!input)
            continue;
        if (!_predict(input->net_in))
            continue;
        // Recorded before decoding, so this list also keeps candidates that the network accepted
        // but _decode could not read.
        m_CNN_contours.push_back(candidate);
        const cv::Rect& bounds = input->bounds;
        // For a rectangle starting at y = 90 with height 20 in a 100-row image, the crop has 10
        // rows and ylim.y becomes 100, not 110.
        const cv::Mat crop = m_image(bounds & cv::Rect(0, 0, m_image.cols, m_image.rows));
        // The bottom of the crop actually read, which is above the rectangle's own
        // bottom when the rectangle runs past the scan's last row.
        const cv::Point ylim(bounds.x, bounds.y + crop.rows);
        if (_decode(crop, ylim))
            m_dtmx_contours.push_back(candidate);
    }
    return m_dtmx_list;
}

} // namespace Pexandro::symbol_net
