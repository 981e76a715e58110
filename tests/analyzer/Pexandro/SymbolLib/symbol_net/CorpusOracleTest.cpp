// The detection against dmtxread on the indicator corpus's pages: every code that dmtxread
// reads around its place on the scan is read by the detection pass and the second look.
#include "Pexandro/SymbolLib/symbol_net/SecondLook.h"
#include "Pexandro/SymbolLib/symbol_net/Unread.h"

#include "Corpus.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <set>
#include <string>
#include <tuple>

using namespace Pexandro::symbol_net;

namespace {

// The lots of the records that carry one.
std::set<std::string> lotsRead(const std::vector<Json>& records)
{
    std::set<std::string> lots;
    for (const Json& r : records)
        if (r.contains("data") && r["data"].contains("BATCH/LOT_10"))
            lots.insert(r["data"]["BATCH/LOT_10"][1].get<std::string>());
    return lots;
}

// Whether dmtxread, with no time limit, reads the code of lot `lot` in the square of
// `sideMm` around `centre` (scan pixels).
bool dmtxreadReads(const cv::Mat& scan, cv::Point2d centre, double sideMm, double ppm, const std::string& lot)
{
    const int half = static_cast<int>(sideMm * ppm / 2);
    const cv::Rect window
        = cv::Rect(static_cast<int>(centre.x) - half, static_cast<int>(centre.y) - half, 2 * half, 2 * half)
        & cv::Rect(0, 0, scan.cols, scan.rows);
    testsupport::TempDir dir;
    const std::string png = (dir / "code.png").string();
    if (!cv::imwrite(png, scan(window)))
        throw std::runtime_error("cannot write " + png);
    const testsupport::CommandResult r = testsupport::run({ "dmtxread", "-G", "29", "-N", "1", png });
    return r.out.find("10" + lot) != std::string::npos;
}

class CorpusCodes : public ::testing::TestWithParam<std::tuple<std::uint64_t, int>> { };

} // namespace

// Each single indicator's and each card's own code (a card's strips carry no place in the
// truth), readable or rubbed: what dmtxread reads from its part of the scan, we read.
TEST_P(CorpusCodes, EveryCodeDmtxreadReadsIsRead)
{
    const auto [seed, index] = GetParam();
    const indicatorcorpus::Page page = indicatorcorpus::makePage(seed, index);
    DMDetector detector;
    std::vector<Json> records = detector.detect(page.scan);
    for (Json& r : secondLook(detector).records)
        records.push_back(std::move(r));
    const std::set<std::string> lots = lotsRead(records);
    for (const indicatorcorpus::Truth& t : page.indicators) {
        if (lots.contains(t.lot) || !dmtxreadReads(page.scan, t.codeCentre, 24, page.ppm, t.lot))
            continue;
        ADD_FAILURE() << page.name << ": dmtxread reads the code of " << t.lot << " (" << t.kind << ", at "
                      << t.codeCentre.x << ", " << t.codeCentre.y << ", turned " << t.degrees << " degrees); we do not";
    }
}

// Seeds 1 and 2 are those of the whole-run test; on seed 7 a stain strip's clean code once
// slipped through the candidate search.
INSTANTIATE_TEST_SUITE_P(Seeds, CorpusCodes,
    ::testing::Combine(::testing::Values<std::uint64_t>(1, 2, 7), ::testing::Range(0, indicatorcorpus::kPagesPerSeed)),
    [](const ::testing::TestParamInfo<CorpusCodes::ParamType>& info) {
        return "seed" + std::to_string(std::get<0>(info.param)) + "_page" + std::to_string(std::get<1>(info.param));
    });
