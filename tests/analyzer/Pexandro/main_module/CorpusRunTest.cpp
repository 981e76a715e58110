#include "CorpusRun.h"

#include "CodeVariants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

namespace {

// Seed 1 is the corpus the readings' crops were chosen on, seed 2 one they never saw.
class CorpusPage : public ::testing::TestWithParam<std::tuple<std::uint64_t, int>> { };

// The pages past the seed's own are its code pages: other square print and a blotted code
// beside the indicators.
indicatorcorpus::Page corpusPage(std::uint64_t seed, int index)
{
    if (index >= indicatorcorpus::kPagesPerSeed)
        return indicatorcorpus::makeCodePage(seed, index - indicatorcorpus::kPagesPerSeed);
    return indicatorcorpus::makePage(seed, index);
}

} // namespace

// Every indicator of the page read as its design says, every card strip with it, no
// result for a code that cannot be read but a note of it, and the run ending with the
// page's event.
TEST_P(CorpusPage, EveryIndicatorReadsAsItsDesignSays)
{
    const auto [seed, index] = GetParam();
    const indicatorcorpus::Page page = corpusPage(seed, index);
    const corpusrun::Outcome out = corpusrun::runPage(page);
    ASSERT_EQ(out.status, std::to_string(page.status)) << page.name << "\n" << out.log;
    // Each code rubbed past reading is logged, and none of the others.
    EXPECT_EQ(out.unreadLogged, page.unreadCodes) << page.name << "\n" << out.log;
    if (page.status != 0)
        return;
    // The station is told of them by the run's note, each at the place of its code.
    EXPECT_EQ(out.unreadNote, page.unreadCodes > 0) << page.name;
    EXPECT_EQ(out.unreadNoted, page.unreadCodes) << page.name;
    ASSERT_EQ(out.unreadPlaces.size(), static_cast<std::size_t>(page.unreadCodes)) << page.name;
    for (const cv::Point2d& place : out.unreadPlaces) {
        const bool atARubbedCode
            = std::any_of(page.indicators.begin(), page.indicators.end(), [&](const indicatorcorpus::Truth& t) {
                  return !t.readable && cv::norm(t.codeCentre - place) < 3 * page.ppm;
              });
        EXPECT_TRUE(atARubbedCode) << page.name << ": a code found but not read at " << place.x << ", " << place.y;
    }
    EXPECT_FALSE(out.verdicts.empty());
    for (const corpusrun::Verdict& v : out.verdicts)
        EXPECT_TRUE(v.right()) << page.name << ": " << v.lot << " (" << v.kind << ") read " << v.got << ", not "
                               << v.expected << "; its reading: " << v.reading;
    EXPECT_TRUE(out.unexpected.empty()) << page.name << ": results for indicators not on the page: "
                                        << ::testing::PrintToString(out.unexpected);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CorpusPage,
    ::testing::Combine(::testing::Values<std::uint64_t>(1, 2), ::testing::Range(0, indicatorcorpus::kPagesPerSeed)),
    [](const ::testing::TestParamInfo<CorpusPage::ParamType>& info) {
        return "seed" + std::to_string(std::get<0>(info.param)) + "_page" + std::to_string(std::get<1>(info.param));
    });

INSTANTIATE_TEST_SUITE_P(CodeSeeds, CorpusPage,
    ::testing::Combine(::testing::Values<std::uint64_t>(1, 2),
        ::testing::Range(indicatorcorpus::kPagesPerSeed, indicatorcorpus::kPagesPerSeed + indicatorcorpus::kCodePagesPerSeed)),
    [](const ::testing::TestParamInfo<CorpusPage::ParamType>& info) {
        return "seed" + std::to_string(std::get<0>(info.param)) + "_codepage"
            + std::to_string(std::get<1>(info.param) - indicatorcorpus::kPagesPerSeed);
    });
