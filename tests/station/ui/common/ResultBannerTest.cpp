// The banner over the result lists: the administrator's texts, and those of any other user,
// whose lists hold his own rows only.
#include "ui/common/ResultBanner.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::ui;
using uitest::str;

TEST(ResultBanner, TellsWhatTheListHoldsAndItsSort)
{
    const QString start = QStringLiteral("Start time");
    const struct {
        bool own;
        bool filtered;
        bool sorted;
        const char* banner;
    } cases[] = {
        { false, false, false, "Showing all results " },
        { false, false, true, "Showing all results sorted by Start time" },
        { false, true, false, "Showing results matching the given criteria " },
        { false, true, true, "Showing results matching the given criteria (sorted by Start time)" },
        { true, false, false, "Showing your own results " },
        { true, false, true, "Showing your own results sorted by Start time" },
        { true, true, false, "Showing your own results matching the given criteria " },
        { true, true, true, "Showing your own results matching the given criteria (sorted by Start time)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(str(ResultListBanner(c.own, c.filtered, c.sorted, start)), c.banner);
    EXPECT_EQ(str(ResultListHeading(true, false)), "Showing your own results");
    EXPECT_EQ(str(ResultListHeading(false, false)), "Showing all results");
}

TEST(ResultBanner, CriteriaAreTheUsersOwnConditions)
{
    const Condition own { QStringLiteral("Operator"), Condition::Op::Equal, QStringLiteral("nurse1") };
    const Condition typed { QStringLiteral("Operator"), Condition::Op::Like, QStringLiteral("%nurse1%") };
    const Condition cycle { QStringLiteral("Cycle"), Condition::Op::Equal, 4 };
    // The administrator: any condition, as the lists have always counted them.
    EXPECT_FALSE(HoldsCriteria({}, true, QStringLiteral("admin")));
    EXPECT_TRUE(HoldsCriteria({ own }, true, QStringLiteral("admin")));
    // Anybody else: not the condition that keeps him to his rows, after a remove or an
    // apply with nothing set; a filter left from another user's sign-in is one.
    EXPECT_FALSE(HoldsCriteria({}, false, QStringLiteral("nurse1")));
    EXPECT_FALSE(HoldsCriteria({ own }, false, QStringLiteral("nurse1")));
    EXPECT_TRUE(HoldsCriteria({ own, cycle }, false, QStringLiteral("nurse1")));
    EXPECT_TRUE(HoldsCriteria({ typed, own }, false, QStringLiteral("nurse1")));
    EXPECT_TRUE(HoldsCriteria({ own }, false, QStringLiteral("nurse2")));
}
