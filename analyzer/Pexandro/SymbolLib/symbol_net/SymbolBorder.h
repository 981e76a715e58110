#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <string>

// Whether a box of a scan shows a Data Matrix symbol's border, as ISO/IEC 16022 defines
// it, whether or not its data can be read: an L of two adjacent solid sides, and on the
// other two sides timing modules that alternate from ink at the L's ends to light at their
// common corner, as many as one of the symbol's sizes has.
namespace Pexandro::symbol_net {

struct SymbolBorder {
    bool dataMatrix = false;
    // The symbol size read from the timing (modules), when the border is one.
    int rows = 0;
    int cols = 0;
    // Why a border is none, for the tests and the tools.
    std::string why;
};

// Reads the border of the symbol that `box` outlines in `image` (B, G, R, scan pixels):
// the box may miss the symbol's edges by a module or two and be turned by a degree or
// two; its corners may lie past the image's edges. The module pitch is taken from the
// timing modules themselves, and every level from the box's own paper and ink, so that
// a code of 3-pixel modules under a print blur of 1.7 px is still read. A box that shows
// no border may be that of the label or the frame a code is printed on: then the border of
// a symbol within it counts.
[[nodiscard]] SymbolBorder readSymbolBorder(const cv::Mat& image, const cv::RotatedRect& box);

} // namespace Pexandro::symbol_net
