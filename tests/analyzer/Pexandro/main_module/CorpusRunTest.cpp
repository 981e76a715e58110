#include "CorpusRun.h"

#include "CodeVariants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

namespace {

// Seed 1 is the corpus the readings' crops were chosen on, seed 2 one they never saw.
class CorpusPage : public ::testing::TestWithParam<std::tuple<std::uint64_t, int>> { };

// The pages past the seed's own are its code pages (other square print and damaged codes
// beside the indicators), and past those its small-code pages.
constexpr int kCodePagesFrom = indicatorcorpus::kPagesPerSeed;
constexpr int kSmallPagesFrom = kCodePagesFrom + indicatorcorpus::kCodePagesPerSeed;

indicatorcorpus::Page corpusPage(std::uint64_t seed, int index)
{
    if (index >= kSmallPagesFrom)
        return indicatorcorpus::makeSmallCodePage(seed, index - kSmallPagesFrom);
    if (index >= kCodePagesFrom)
        return indicatorcorpus::makeCodePage(seed, index - kCodePagesFrom);
    return indicatorcorpus::makePage(seed, index);
}

} // namespace

// Every indicator of the page read as its design says, every card strip with it, no
// result for a code that cannot be read but a note of it, and the run ending with the
// page's event. Every code is read or told, and nothing else is told: a code of 3-pixel
// modules under a heavy blur (a soft code) either reads as its design says or is told at
// its place, and each box told lies on a code that was not read.
TEST_P(CorpusPage, EveryIndicatorReadsAsItsDesignSays)
{
    const auto [seed, index] = GetParam();
    const indicatorcorpus::Page page = corpusPage(seed, index);
    const corpusrun::Outcome out = corpusrun::runPage(page);
    ASSERT_EQ(out.status, std::to_string(page.status)) << page.name << "\n" << out.log;
    if (page.status != 0) {
        // A failed run leaves no note; its log tells the codes.
        EXPECT_EQ(out.unreadLogged, page.unreadCodes) << page.name << "\n" << out.log;
        return;
    }
    // The log tells every code the note tells.
    EXPECT_EQ(out.unreadLogged, out.unreadNoted) << page.name << "\n" << out.log;
    const auto toldAt = [&](const indicatorcorpus::Truth& t) {
        return std::any_of(out.unreadPlaces.begin(), out.unreadPlaces.end(),
            [&](const cv::Point2d& place) { return cv::norm(t.codeCentre - place) < 3 * page.ppm; });
    };
    const auto verdictOf = [&](const indicatorcorpus::Truth& t) {
        return std::find_if(
            out.verdicts.begin(), out.verdicts.end(), [&](const corpusrun::Verdict& v) { return v.lot == t.lot; });
    };
    // What may be told: the codes that cannot be read, and the soft codes that were not.
    int mustBeTold = 0;
    std::vector<const indicatorcorpus::Truth*> unread;
    for (const indicatorcorpus::Truth& t : page.indicators) {
        const bool notRead
            = !t.readable || (t.softCode && verdictOf(t) != out.verdicts.end() && verdictOf(t)->got == "missing");
        if (!notRead)
            continue;
        unread.push_back(&t);
        ++mustBeTold;
        EXPECT_TRUE(toldAt(t)) << page.name << ": the code of " << t.lot << " (" << t.kind << ", at " << t.codeCentre.x
                               << ", " << t.codeCentre.y << ") is neither read nor told";
    }
    EXPECT_EQ(out.unreadNote, mustBeTold > 0) << page.name;
    EXPECT_EQ(out.unreadNoted, mustBeTold) << page.name;
    for (const cv::Point2d& place : out.unreadPlaces) {
        const bool onAnUnreadCode = std::any_of(unread.begin(), unread.end(),
            [&](const indicatorcorpus::Truth* t) { return cv::norm(t->codeCentre - place) < 3 * page.ppm; });
        EXPECT_TRUE(onAnUnreadCode) << page.name << ": a code found but not read at " << place.x << ", " << place.y;
    }
    EXPECT_FALSE(out.verdicts.empty());
    for (const corpusrun::Verdict& v : out.verdicts) {
        const auto truth = std::find_if(page.indicators.begin(), page.indicators.end(),
            [&](const indicatorcorpus::Truth& t) { return t.lot == v.lot; });
        if (truth != page.indicators.end() && truth->softCode && v.got == "missing")
            continue; // told above
        EXPECT_TRUE(v.right()) << page.name << ": " << v.lot << " (" << v.kind << ") read " << v.got << ", not "
                               << v.expected << "; its reading: " << v.reading;
    }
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
        ::testing::Range(kCodePagesFrom, kCodePagesFrom + indicatorcorpus::kCodePagesPerSeed)),
    [](const ::testing::TestParamInfo<CorpusPage::ParamType>& info) {
        return "seed" + std::to_string(std::get<0>(info.param)) + "_codepage"
            + std::to_string(std::get<1>(info.param) - kCodePagesFrom);
    });

// One seed of the small-code pages: every kind of single indicator three times, its code
// of 3-pixel modules under a print blur of 1.4 to 1.7 px (more seeds in the bench).
INSTANTIATE_TEST_SUITE_P(SmallCodeSeeds, CorpusPage,
    ::testing::Combine(::testing::Values<std::uint64_t>(1),
        ::testing::Range(kSmallPagesFrom, kSmallPagesFrom + indicatorcorpus::kSmallCodePagesPerSeed)),
    [](const ::testing::TestParamInfo<CorpusPage::ParamType>& info) {
        return "seed" + std::to_string(std::get<0>(info.param)) + "_smallcodepage"
            + std::to_string(std::get<1>(info.param) - kSmallPagesFrom);
    });
