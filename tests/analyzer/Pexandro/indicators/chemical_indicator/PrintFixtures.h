#pragma once

// Printed ink zones as a scan shows them, at 10 pixels per mm: the print somewhere inside
// a margin of paper, its edges softened by the printer and the scanner, with noise.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>

namespace printfixtures {

const cv::Scalar kPaper(236, 240, 238);
const cv::Scalar kBlue(200, 60, 20);
const cv::Scalar kDark(24, 22, 26);
// A colour-change ink: tan before, dark brown after (darker in every channel).
const cv::Scalar kTan(96, 176, 214);
const cv::Scalar kBrown(42, 58, 82);

// A migrating-front window of 300 x 100 px with its top-left corner at `at`: a blue wedge
// hanging from its top, 25 px high over the first 60 px and rising by 1 px every 4 px to
// 85 px at the right end; below it the wick, dark from the left end to `migrated`.
inline const cv::Size kFrontPrint(300, 100);
inline void drawFront(cv::Mat& zone, cv::Point at, int migrated)
{
    cv::rectangle(zone, cv::Rect(at.x, at.y, migrated, kFrontPrint.height), kDark, cv::FILLED);
    const std::vector<cv::Point> wedge { at, at + cv::Point(300, 0), at + cv::Point(300, 85), at + cv::Point(60, 25),
        at + cv::Point(0, 25) };
    cv::fillPoly(zone, std::vector<std::vector<cv::Point>> { wedge }, kBlue, cv::LINE_AA);
}

// Where the dark ink's lane lies against the blue region's top.
enum class FrontLayout {
    InkBelow, // the wedge above, as drawFront draws it
    InkAcross, // the same turned upside down: the wedge standing on the bottom, the wick
               // rows reaching from above its top down beside its low part
    InkAbove, // a window of 300 x 110 px: a wedge standing on the bottom, 10 px high over
              // the first 60 px and rising as drawFront's to 70 px; the ink in a lane of
              // the top 36 rows, all above the wedge's top
};

inline cv::Size frontPrint(FrontLayout layout)
{
    return layout == FrontLayout::InkAbove ? cv::Size(300, 110) : kFrontPrint;
}

inline void drawFront(cv::Mat& zone, cv::Point at, int migrated, FrontLayout layout)
{
    if (layout == FrontLayout::InkBelow) {
        drawFront(zone, at, migrated);
        return;
    }
    cv::Mat print = zone(cv::Rect(at, frontPrint(layout)));
    if (layout == FrontLayout::InkAcross) {
        cv::flip(print, print, 0);
        drawFront(print, { 0, 0 }, migrated);
        cv::flip(print, print, 0);
        return;
    }
    cv::rectangle(print, cv::Rect(0, 0, migrated, 36), kDark, cv::FILLED);
    const std::vector<cv::Point> wedge { { 0, 110 }, { 300, 110 }, { 300, 40 }, { 60, 100 }, { 0, 100 } };
    cv::fillPoly(print, std::vector<std::vector<cv::Point>> { wedge }, kBlue, cv::LINE_AA);
}

// The front reading's ink limit for that window (in every layout): a band of 10 rows (padding 5) from 5 px
// past the window's start (where the wedge stands 20 px above its low part, x = 140) to
// the accept mark at x = 230.
inline constexpr double kFrontLimit = 10 * (230 - 145);

enum class Stain { Changed, TwoBand, SideBySide, Spot };

// A colour-change patch: changed all over, or with what the process did not reach still
// tan (the top third, the left third, a spot in the middle).
inline void drawStain(cv::Mat& zone, cv::Rect patch, Stain kind)
{
    cv::rectangle(zone, patch, kBrown, cv::FILLED);
    switch (kind) {
    case Stain::TwoBand:
        cv::rectangle(zone, cv::Rect(patch.x, patch.y, patch.width, patch.height / 3), kTan, cv::FILLED);
        break;
    case Stain::SideBySide:
        cv::rectangle(zone, cv::Rect(patch.x, patch.y, patch.width / 3, patch.height), kTan, cv::FILLED);
        break;
    case Stain::Spot:
        cv::circle(zone, (patch.tl() + patch.br()) / 2, patch.height / 4, kTan, cv::FILLED, cv::LINE_AA);
        break;
    case Stain::Changed:
        break;
    }
}

// The printer's and the scanner's blur (`sigma` px), then sensor noise of up to `noise`.
inline void scanned(cv::Mat& img, double sigma, int noise, std::uint64_t seed)
{
    if (sigma > 0)
        cv::GaussianBlur(img, img, cv::Size(), sigma);
    cv::Mat n(img.size(), CV_16SC3);
    cv::RNG rng(seed);
    rng.fill(n, cv::RNG::UNIFORM, -noise, noise + 1);
    cv::Mat wide;
    img.convertTo(wide, CV_16SC3);
    wide += n;
    wide.convertTo(img, CV_8UC3);
}

} // namespace printfixtures
