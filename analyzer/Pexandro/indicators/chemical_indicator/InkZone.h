#pragma once

#include <nlohmann/json.hpp>
#include <opencv2/core/mat.hpp>

// Which part of a model's ink zone ("ink_roi") each reading reads.
//
// A site sets "ink_roi" to the printed zone with a margin, so that the print lies inside
// it wherever the box tolerance lets it lie. That margin and the print's blurred edge are
// neither print nor what a reading is about, and two readings are thrown by them: the
// front reading opens its window where the blue region rises 20 pixels above its lowest
// column, which is 0 on a margin of paper, so the window then spans the whole zone; the
// stain analysis weights its split toward where its profiles change abruptly, and its
// working copy (a few pixels of the scan per pixel) mixes the rim of ink and paper into
// the first and last rows and columns of the ink, which then change more than at any
// border between two inks. So:
//
//  - front: the columns of the blue print (the region the reading itself takes as the
//    blue one), each side moved kPrintInsetMm further in, past the blur. The front row is
//    the mean row of the non-blue pixels, so the rows keep the ink wherever it lies:
//    above, across or below the blue. Only the margin beyond the blue print's straight
//    edge (the one its columns' heights are measured from, top or bottom) goes, up to
//    that edge: paper there would pull the front row toward the blue and the band into
//    it. The margin on the ink's side moves the mean away from the blue, and the ink
//    lies on that side, so it stays.
//  - stain: the printed ink as the analysis' own mask finds it (the rows and columns that
//    hold at least half as much ink as the fullest), moved kPrintInsetMm in on every
//    side, so that the zone holds ink alone. Its mask tells ink from paper by the lightest
//    and darkest values of the zone, so the zone's first pixel is set to paper white: one
//    pixel, in the corner that the mask's erosion takes off (with ink_mask_iterations 0
//    the mask's closing keeps it, one pixel among the ink's) and whose share of a profile
//    is one pixel among a row's. A round print (the model's "circle_ink") keeps the zone
//    as set: its mask is a disc the circle search finds.
//  - washer: the zone as set. It counts magenta pixels, which no paper margin holds, and
//    an inset would only lose soil at the edge.
//
// Where the zone holds nothing to fit (no blue, no ink) or the settings do not say what
// to look for, the zone stays as set and the reading reports what it finds there.
namespace Pexandro::chemical_indicator {

using Json = nlohmann::ordered_json;

// Past the blur of a print (print and scanner together spread an edge over about 0.1 to
// 0.3 mm) and the slant that the print's registration and the code's angle leave across a
// zone.
inline constexpr double kPrintInsetMm = 0.5;

// The part of the corrected ink zone `zone` (B, G, R) that the front reading reads, in
// the zone's pixels; `ppm` pixels per millimetre.
[[nodiscard]] cv::Rect frontReadingZone(const cv::Mat& zone, const Json& params, double ppm);

// The part of the corrected ink zone that the stain analysis reads.
[[nodiscard]] cv::Rect stainReadingZone(const cv::Mat& zone, const Json& params, double ppm);

// A copy of `print` whose first pixel is paper white.
[[nodiscard]] cv::Mat withPaperWhite(const cv::Mat& print);

} // namespace Pexandro::chemical_indicator
