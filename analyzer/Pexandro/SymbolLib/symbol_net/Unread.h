#pragma once

#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"

#include <opencv2/core/types.hpp>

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

// The candidates of `detector`'s pass that its classifier took for a code and from which
// the pass made no record, and on which no record of `records` lies (its finder corner
// inside the box: the pass's own records and those the second look added), in the pass's
// order. Call after `detect`; `records` are all the run goes on with.
[[nodiscard]] std::vector<UnreadCode> unreadCodes(const DMDetector& detector, std::span<const Json> records);

} // namespace Pexandro::symbol_net
