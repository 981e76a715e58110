#pragma once

#include <opencv2/core/mat.hpp>

#include <string>

namespace symbolfixtures {

// One Data Matrix symbol drawn by dmtxwrite: modules of `module` pixels and a quiet
// zone of one module; `gs1` encodes every group separator (29) as FNC1.
struct Symbol {
    cv::Mat image; // B, G, R
    int margin = 0;
};
Symbol renderSymbol(const std::string& bytes, int module, bool gs1);
// The same with a quiet zone of `margin` px and `size` as dmtxwrite's -s takes it ("s"
// the smallest square, "16x36" ...).
Symbol renderSymbol(const std::string& bytes, int module, int margin, const std::string& size, bool gs1);

// Where a pasted symbol's finder corner and bottom edge ended up.
struct Placement {
    cv::Point2d finder;
    double angle = 0.0; // radians, counter-clockwise as viewed
};
// Pastes `symbol` into `scan` with its centre at `centre`, turned `degrees`
// counter-clockwise; the pixels around the symbol keep the scan's values.
Placement placeSymbol(cv::Mat& scan, const Symbol& symbol, cv::Point2d centre, double degrees);

// A light scan, `rows` x `cols`, B, G, R.
cv::Mat blankScan(int rows, int cols);

// The difference of two angles, folded into [-pi, pi).
double angleDiff(double a, double b);

// A weights file written by the Python oracle ("accept", "reject", "random" ...), made
// once per test process in its own temporary folder.
const std::string& weightsFixture(const std::string& kind);

// Folder of this test's sources (the Python oracle lies there).
std::string sourceDir();

} // namespace symbolfixtures
