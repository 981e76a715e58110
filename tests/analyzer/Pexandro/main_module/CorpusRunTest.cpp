#include "CorpusRun.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace {

// Seed 1 is the corpus the readings' crops were chosen on, seed 2 one they never saw.
class CorpusPage : public ::testing::TestWithParam<std::tuple<std::uint64_t, int>> { };

} // namespace

// Every indicator of the page read as its design says, every card strip with it, no
// result for a code that cannot be read, and the run ending with the page's event.
TEST_P(CorpusPage, EveryIndicatorReadsAsItsDesignSays)
{
    const auto [seed, index] = GetParam();
    const indicatorcorpus::Page page = indicatorcorpus::makePage(seed, index);
    const corpusrun::Outcome out = corpusrun::runPage(page);
    ASSERT_EQ(out.status, std::to_string(page.status)) << page.name << "\n" << out.log;
    if (page.status != 0)
        return;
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
