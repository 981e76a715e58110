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

// Telling a code that was not read costs the operator a second scan, so a candidate of the
// pass is told only when libdmtx locates a symbol in it (a border that reads as a symbol's
// finder and timing patterns), whatever the classifier's score (the damage that keeps a
// code from being read, a blot over its modules above all, lowers that score, down to
// nothing), or when the classifier accepted it and is this sure of it (codes too small or
// soft for libdmtx to locate). Other square print, such as QR and Aztec codes, logos and
// checkerboards, passes neither.
inline constexpr double kSureOfACode = 0.999;

// The candidates of `detector`'s pass from which the pass made no record, and on which no
// record of `records` lies (its finder corner inside the box: the pass's own records and
// those the second look added), in the pass's order; of these, those that kSureOfACode
// describes. Call after `detect`; `records` are all the run goes on with. Each libdmtx
// search (on the candidate's crop, then on the crop enlarged twice) stops after `budget`
// of the thread's CPU time.
[[nodiscard]] std::vector<UnreadCode> unreadCodes(
    const DMDetector& detector, std::span<const Json> records, std::chrono::milliseconds budget = kDefaultDecodeBudget);

} // namespace Pexandro::symbol_net
