/*
 * Checks the free functions of the product line code with literal arguments: the reading window's
 * layout for a code and result, the product behind a GTIN, the captions required at a level, the
 * clean-up of decimal fields and the number prefix of disputed copies. The tests need no window,
 * database or fixture and share no state, so they can run in any order. Some expected values
 * return in the store tests: the export kinds name the folders there, and the prefix starts the
 * names of the copied files.
 */
#include "chemical/ProductLine.h"

#include <gtest/gtest.h>

using namespace quorvel::chemical;

// Each row gives a code and a result and the layout they must lead to. The ink legend shows how
// both count: ZYW3 with result 1 has it, MNHO2 with result 0 has not, and neither has MN86 with
// result 1, which is no cleaning code.
TEST(ProductLine, LayoutByProductCode)
{
    struct Case {
        const char* code;
        int result;
        bool cleaning;
        bool package;
        bool timeLeft;
        bool concentration; // shown
        bool concentrationEnabled;
        const char* concentrationCaption;
        bool humidity;
        bool legend;
    } cases[] = {
        { "MNHO2", 0, true, false, false, true, true, "rsconcdetergent", false, false },
        { "ZYW3", 1, true, false, false, true, true, "rsconcdetergent", false, true },
        { "MNHU", 1, true, false, false, true, true, "rsconcdetergent", false, true },
        { "MN86", 1, false, true, false, true, true, "rsconcentration", true, false },
        { "EF37X", 0, false, true, false, true, true, "rsconcentration", true, false },
        { "MN27", 0, false, true, false, true, true, "rsconcentration", false, false },
        { "EF703CY", 0, false, true, false, false, false, nullptr, false, false },
        { "BD378J/7", 1, false, false, true, false, false, nullptr, false, false },
        // Case counts: a lower-case cleaning code is a sterilization indicator here.
        { "mnho2", 0, false, true, false, false, false, nullptr, false, false },
    };
    for (const Case& c : cases) {
        // The checks below are the same lines for each row, so a failure names its product code
        // through this trace.
        SCOPED_TRACE(c.code);
        const LineLayout l = LayoutFor(QString::fromLatin1(c.code), c.result);
        EXPECT_EQ(l.cleaning, c.cleaning);
        EXPECT_EQ(l.packageVisible, c.package);
        EXPECT_EQ(l.timeAtLeftEdge, c.timeLeft);
        EXPECT_EQ(l.concentrationVisible, c.concentration);
        EXPECT_EQ(l.concentrationEnabled, c.concentrationEnabled);
        // EXPECT_STREQ tells a null pointer from an empty string. Both sides are mapped to ""
        // first, so a layout without a concentration caption may hold either.
        EXPECT_STREQ(
            l.concentrationCaption ? l.concentrationCaption : "", c.concentrationCaption ? c.concentrationCaption : "");
        EXPECT_EQ(l.humidityVisible, c.humidity);
        EXPECT_EQ(l.inkLegendVisible, c.legend);
        // These fields have no column of their own in the table: they follow the cleaning flag
        // alone.
        EXPECT_EQ(l.detergentVisible, c.cleaning);
        EXPECT_EQ(l.waterVisible, c.cleaning);
        EXPECT_EQ(l.locationVisible, c.cleaning);
        EXPECT_STREQ(l.windowCaption, c.cleaning ? "rswashingindicators" : "rssterilindicators");
        EXPECT_STREQ(l.timeCaption, c.cleaning ? "rstimewashing" : "rstimesteril");
    }
    EXPECT_EQ(ExportKind(true), QStringLiteral("CI"));
    EXPECT_EQ(ExportKind(false), QStringLiteral("SI"));
}

TEST(ProductLine, MakerProductsByGtin)
{
    const struct {
        const char* gtin;
        const char* brand;
        const char* code;
    } cases[] = { { "02513486050486", "ZINDARO", "MNHU" }, { "02513486055399", "ZINDARO", "BD378J/7" },
        { "02513486058062", "VORTANEX", "EF703CY" }, { "02513486058284", "QUORVEL", "VMNKE7LM" },
        { "02513486054354", "ZINDARO", "ZYW3" } };
    // The ASSERT leaves the test at a GTIN that is not found, before the lines below dereference
    // the empty optional.
    for (const auto& c : cases) {
        const auto p = ProductByGtin(QString::fromLatin1(c.gtin));
        ASSERT_TRUE(p.has_value()) << c.gtin;
        EXPECT_EQ(p->brand, QString::fromLatin1(c.brand));
        EXPECT_EQ(p->productCode, QString::fromLatin1(c.code));
        EXPECT_EQ(p->manufacturer, QStringLiteral("HALVESTRA"));
    }
    // The lookup takes the whole text: the first GTIN without its leading zero, or with a blank
    // behind it, finds nothing.
    EXPECT_FALSE(ProductByGtin(QStringLiteral("2513486050486")).has_value());
    EXPECT_FALSE(ProductByGtin(QStringLiteral("02513486050486 ")).has_value());
}

TEST(ProductLine, RequiredMarksByLevel)
{
    // Levels 0 and 1 ask for equally many captions, and the number grows from level 2 on.
    EXPECT_EQ(RequiredCaptions(0).size(), 4);
    EXPECT_EQ(RequiredCaptions(1).size(), 4);
    EXPECT_EQ(RequiredCaptions(2).size(), 8);
    EXPECT_EQ(RequiredCaptions(3).size(), 11);
    EXPECT_TRUE(RequiredCaptions(3).contains(QStringLiteral("lblRelativeH")));
    EXPECT_FALSE(RequiredCaptions(2).contains(QStringLiteral("lblPackage")));
}

TEST(ProductLine, DecimalFieldsKeepTwoPlacesAfterTheComma)
{
    // The third decimal is cut, not rounded: 134,567 gives 134,56, where rounding would give
    // 134,57.
    EXPECT_EQ(DecimalFieldExit(QStringLiteral("134,567")), QStringLiteral("134,56"));
    EXPECT_EQ(DecimalFieldExit(QStringLiteral("134,")), QStringLiteral("134,"));
    EXPECT_EQ(DecimalFieldExit(QStringLiteral("134")), QStringLiteral("134"));
    EXPECT_EQ(DecimalFieldExit(QStringLiteral(",5")), QStringLiteral(",5"));
    // A second comma gives no value at all, which a caller must tell from a returned text.
    EXPECT_FALSE(DecimalFieldExit(QStringLiteral("1,2,3")).has_value());
    EXPECT_FALSE(DecimalFieldExit(QStringLiteral("1,,")).has_value());
}

TEST(ProductLine, DisputedCopiesAreNumberedInFiveDigits)
{
    EXPECT_EQ(DisputedCopyPrefix(42), QStringLiteral("00042"));
    EXPECT_EQ(DisputedCopyPrefix(99999), QStringLiteral("99999"));
    // Five digits are the least width, not a limit: a longer number keeps all its digits, so two
    // numbers never share a prefix through cutting.
    EXPECT_EQ(DisputedCopyPrefix(123456), QStringLiteral("123456"));
}
