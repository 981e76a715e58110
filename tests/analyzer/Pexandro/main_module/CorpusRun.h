#pragma once

#include "Corpus.h"
#include "RunFixture.h"

#include <string>
#include <vector>

// One page of the indicator corpus through a whole run as the station starts it: the
// calibration fetcher, then the analyzer, scanning the page from SANE's `pnm` device with
// this build's scan program (a SANE configuration of the run's own). What the run left is
// read with the independent readers of result_oracle.py and held against the page's truth.
namespace corpusrun {

// One indicator's reading against its truth.
struct Verdict {
    std::string lot;
    std::string kind; // the truth's kind, or "unread code" for a code rubbed past reading
    std::string expected; // "SAFE", "UNSAFE", or "not read"
    std::string got; // what the result file says ("missing" when it names no such indicator)
    std::string reading; // the reading's own record in the image archive ("READING"), as JSON
    std::vector<std::string> conditions; // the truth's conditions
    [[nodiscard]] bool right() const { return expected == got; }
};

struct Outcome {
    std::string status; // the status file ("none" when there is none)
    std::vector<Verdict> verdicts; // every indicator of the page, card strips included; none when the run must fail
    std::vector<std::string> unexpected; // results of indicators that are not on the page
    // What the run told of codes found but not read: the note beside the status file
    // (its count and places, scan pixels; none when there is no note) and the log's lines.
    bool unreadNote = false;
    int unreadNoted = 0;
    std::vector<cv::Point2d> unreadPlaces;
    int unreadLogged = 0;
    double seconds = 0; // the analyzer's run, from its start to its end
    std::string log; // the analyzer's log
};

[[nodiscard]] Outcome runPage(const indicatorcorpus::Page& page);

} // namespace corpusrun
