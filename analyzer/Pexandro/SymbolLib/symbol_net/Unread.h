#pragma once

#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"

#include <opencv2/core/types.hpp>

#include <span>
#include <vector>

// The codes of a scan that the detection located but that no reader read.
namespace Pexandro::symbol_net {

struct UnreadCode {
    // The box, as the candidate search (or the second look) padded it.
    Candidate corners;
    // The middle of that box, in whole scan pixels.
    cv::Point centre;
};

// Telling a code that was not read costs the operator a second scan, and leaving one
// untold costs a result: so what decides is the box's structure, never the classifier's
// score (QR and Aztec codes score as high as sharp Data Matrix codes, a blurred or blotted
// code far lower). A box is told when its border reads as a Data Matrix symbol's
// (readSymbolBorder: the solid L, and timing modules alternating in a count that one of
// the symbol's sizes has), whatever its data modules hold.
//
// The boxes looked at: every candidate of `detector`'s pass, accepted or rejected, from
// which the pass made no record, and then each of `squareBoxes` (the second look's square
// boxes, padded like the candidates) whose middle lies on no candidate that the pass read
// and on no box told before;
// none on which a record of `records` lies (its finder corner inside the box: the pass's
// own records and those the second look added). In that order. Call after `detect`;
// `records` are all the run goes on with.
[[nodiscard]] std::vector<UnreadCode> unreadCodes(
    const DMDetector& detector, std::span<const Json> records, std::span<const cv::RotatedRect> squareBoxes = {});

} // namespace Pexandro::symbol_net
