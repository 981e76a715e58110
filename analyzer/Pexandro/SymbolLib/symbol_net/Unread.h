#pragma once

#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"

#include <opencv2/core/types.hpp>

#include <chrono>
#include <span>
#include <vector>

// The codes of a scan that the detection located but that no reader read.
namespace Pexandro::symbol_net {

struct UnreadCode {
    // The candidate's box, as the candidate search padded it.
    Candidate corners;
    // The middle of that box, in whole scan pixels.
    cv::Point centre;
};

// Telling a code that was not read costs the operator a second scan, so a candidate is
// told only when the classifier is this sure of it, or when libdmtx locates a symbol in it
// (its finder and timing patterns) that it cannot decode. Other square print that the
// classifier lets through, such as QR codes and logos, scores lower.
inline constexpr double kSureOfACode = 0.995;

// The candidates of `detector`'s pass that its classifier took for a code and from which
// the pass made no record, and on which no record of `records` lies (its finder corner
// inside the box: the pass's own records and those the second look added), in the pass's
// order; of these, those that kSureOfACode describes. Call after `detect`; `records` are
// all the run goes on with. Each libdmtx search (on the candidate's crop, then on the crop
// enlarged twice) stops after `budget`.
[[nodiscard]] std::vector<UnreadCode> unreadCodes(
    const DMDetector& detector, std::span<const Json> records, std::chrono::milliseconds budget = kDefaultDecodeBudget);

} // namespace Pexandro::symbol_net
