#pragma once

#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"

#include <array>
#include <chrono>
#include <vector>

// A second look for Data Matrix codes after the detection pass, in the parts of the scan
// where the pass read nothing.
namespace Pexandro::symbol_net {

// How a box is prepared for zxing-cpp; each turns it upright, stretches its contrast and
// enlarges it.
enum class ReadVariant {
    // The grey picture.
    Grey,
    // The plane in which the box has most contrast, its ink thinned by a 3 x 3 maximum
    // filter, for print whose dots have run into each other.
    DotGain,
};

// How long the second look may take per scan unless the installation says otherwise, in
// CPU time of the calling thread.
inline constexpr std::chrono::milliseconds kDefaultSecondLookBudget { 250 };

// One way of reading a box: how it is prepared and how many times it is enlarged; 0
// means three times up to a side of 160 px and twice beyond.
struct ReadTry {
    ReadVariant variant = ReadVariant::Grey;
    double enlargement = 0.0;
};

struct SecondLookOptions {
    std::chrono::milliseconds budget = kDefaultSecondLookBudget;
    // Tried in this order on each box until one reads a code: enlarged, then as it is
    // (enlarging a gap across the modules, a dead printhead line, can hide the code).
    std::vector<ReadTry> tries = { { ReadVariant::Grey, 0.0 }, { ReadVariant::Grey, 1.0 } };
    // Tried after those on the pass's own boxes (accepted but unread, past the edge,
    // rejected), where a code is likeliest.
    std::vector<ReadTry> passBoxTries = { { ReadVariant::DotGain, 0.0 } };
    // The classifier's score from which a candidate it rejected is looked at again.
    double rejectedFrom = 0.05;
    // After every box has had those: libdmtx's own region search on the crops of the
    // square boxes that nothing read, reduced to three quarters and then as they are, each
    // attempt for at most `dmtxTry` of CPU time (0: not at all), all of them for at most
    // `dmtxTotal`.
    std::chrono::milliseconds dmtxTry { 6 };
    std::chrono::milliseconds dmtxTotal { 60 };
};

// Where the boxes of the second look come from, in the order they are looked at.
enum class BoxSource {
    Unread, // the pass's candidates that the classifier accepted and nothing read
    PastEdge, // the pass's candidates that reach past the scan's top or left edge
    Rejected, // the pass's candidates the classifier rejected, with a score not negligible
    Closed, // square boxes of the mask after a 5 x 5 closing
    Elongated, // boxes of the closed mask shaped like rectangular symbols
    Coarse, // boxes of a threshold of the grey scan at a quarter of its size, for faint print
};
inline constexpr int kBoxSources = 6;

struct SecondLookResult {
    // New records, each {"data", "origin", "angle"} as the pass makes them, in the order
    // found; every one holds at least one GS1 field.
    std::vector<Json> records;
    // Boxes found and boxes given to zxing-cpp, per source; reads that made a record.
    std::array<int, kBoxSources> found {};
    std::array<int, kBoxSources> looked {};
    std::array<int, kBoxSources> added {};
    // Calls of zxing-cpp, each on one prepared box; codes added by each of the tries
    // (`tries`, then `passBoxTries`).
    int reads = 0;
    std::vector<int> addedByTry;
    // Calls of libdmtx, each on one box's crop, and the codes they added.
    int dmtxReads = 0;
    int addedByDmtx = 0;
    // Every square box of the closed mask and of the coarse threshold, padded as the pass's
    // candidates are, whether read or not and also where the pass had a candidate: where a
    // code that nobody reads may lie.
    std::vector<cv::RotatedRect> squareBoxes;
    std::chrono::milliseconds spent { 0 };
    // The budget ran out before every box was looked at.
    bool outOfTime = false;
};

// Looks again, after `detector.detect()`, wherever that pass read nothing: no box that
// overlaps a code it read, or one found here, is looked at, and the pass's records are
// left as they are. Stops starting new reads once it has used `options.budget` of the
// thread's CPU time.
[[nodiscard]] SecondLookResult secondLook(const DMDetector& detector, const SecondLookOptions& options = {});

} // namespace Pexandro::symbol_net
