#include "ui/incubation/Gs1Label.h"
#include "data/base/DateTimeUtil.h"

#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QString>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace quorvel;
using namespace quorvel::ui;

namespace {

struct Case {
    const char* text;
    int status;
    const char* gtin;
    const char* brand;
    const char* model;
    const char* lot;
    int year = 0; // 0: no expiry
    int month = 0;
    int day = 0;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class ParseGs1 : public ::testing::TestWithParam<Case> { };

TEST_P(ParseGs1, FillsTheLabel)
{
    const Case& c = GetParam();
    const TEAN128 label = ParseGs1Label(QString::fromUtf8(c.text));
    EXPECT_EQ(label.Status, c.status);
    EXPECT_EQ(label.GTIN, QString::fromUtf8(c.gtin));
    EXPECT_EQ(label.Brand, QString::fromUtf8(c.brand));
    EXPECT_EQ(label.Model, QString::fromUtf8(c.model));
    EXPECT_EQ(label.Lot, QString::fromUtf8(c.lot));
    if (c.year == 0)
        EXPECT_EQ(label.Expiry, kNoDateTime);
    else
        EXPECT_EQ(label.Expiry, EncodeDateTime(c.year, c.month, c.day));
}

// A label that fails before the elements are read carries nothing; one that fails
// part-way keeps what came before and still gets its product from the GTIN table.
INSTANTIATE_TEST_SUITE_P(Labels, ParseGs1,
    ::testing::Values(Case { "0102513486058109", 0, "02513486058109", "Quorvel", "KF48", "" },
        Case { "01025134860581091725123110AB-1/2c", 0, "02513486058109", "Quorvel", "KF48", "AB12c", 2025, 12, 31 },
        Case { "0102513486054187", 0, "02513486054187", "Zindaro", "VLA3 PFT", "" },
        Case { "0100000000000000", 0, "00000000000000", "", "", "" }, Case { "0102513", 1, "", "", "", "" },
        Case { "01025", 1, "", "", "", "" }, Case { "2102513486058109", 2, "", "", "", "" },
        Case { "x102513486058109", 2, "", "", "", "" },
        Case { "0102513486058109172513011", 255, "02513486058109", "Quorvel", "KF48", "" },
        Case { "0102513486058109172512001", 255, "02513486058109", "Quorvel", "KF48", "" },
        Case { "0102513486058109172302291", 255, "02513486058109", "Quorvel", "KF48", "" },
        Case { "10AB-12 34/5", 0, "", "", "", "AB12345" }, Case { "1724022910L1", 0, "", "", "", "L1", 2024, 2, 29 },
        // 21 is not read: the next two characters are the next identifier.
        Case { "01025134860581092117251231", 0, "02513486058109", "Quorvel", "KF48", "", 2025, 12, 31 },
        Case { "010251348605810910", 255, "02513486058109", "Quorvel", "KF48", "" },
        Case { "0102513486058109xx", 255, "02513486058109", "Quorvel", "KF48", "" },
        // A GTIN cut short by the end of the text.
        Case { "01025134", 0, "025134", "", "", "" }));

// The scanner types what the symbol holds: encode labels with zint as GS1-128 and read
// them back with ZXing, as a keyboard-wedge scanner would deliver them.
TEST(Gs1Oracle, LabelsEncodedAndReadByRealCodersParse)
{
    testsupport::TempDir tmp;
    struct Symbol {
        std::string elements; // zint's bracketed form
        std::string gtin;
        std::string lot;
        int year, month, day;
    };
    const std::vector<Symbol> symbols = {
        { "[01]02513486058109[17]251231[10]AB-1/2", "02513486058109", "AB12", 2025, 12, 31 },
        { "[01]02513486054101[10]L0T99", "02513486054101", "L0T99", 0, 0, 0 },
        { "[17]280229[10]X", "", "X", 2028, 2, 29 },
    };
    for (const Symbol& s : symbols) {
        const auto png = (tmp.path() / "label.png").string();
        const auto encoded = testsupport::run({ "zint", "-b", "GS1_128", "--gs1", "-d", s.elements, "-o", png });
        ASSERT_EQ(encoded.exitCode, 0) << (encoded.out + encoded.err);
        const auto read = testsupport::run({ "ZXingReader", png });
        ASSERT_EQ(read.exitCode, 0) << read.out;
        const auto start = read.out.find("Text:");
        ASSERT_NE(start, std::string::npos) << read.out;
        const auto open = read.out.find('"', start);
        const auto close = read.out.find('"', open + 1);
        const QString typed = QString::fromStdString(read.out.substr(open + 1, close - open - 1));
        const TEAN128 label = ParseGs1Label(typed);
        SCOPED_TRACE(s.elements);
        EXPECT_EQ(label.Status, TEAN128::Parsed);
        EXPECT_EQ(label.GTIN.toStdString(), s.gtin);
        EXPECT_EQ(label.Lot.toStdString(), s.lot);
        if (s.year)
            EXPECT_EQ(label.Expiry, EncodeDateTime(s.year, s.month, s.day));
        else
            EXPECT_FALSE(label.hasExpiry());
    }
}

// Which expiry dates exist: zint checks AI 17 against the calendar. (Day 00, which GS1
// allows for "end of month", is refused by the label parser; it is not asked here.)
TEST(Gs1Oracle, ExpiryDatesExistAsZintSaysTheyDo)
{
    testsupport::TempDir tmp;
    const auto png = (tmp.path() / "date.png").string();
    for (const char* date : { "240229", "230229", "251231", "251131", "250431", "250101", "251301", "250132" }) {
        const auto encoded = testsupport::run(
            { "zint", "-b", "GS1_128", "--gs1", "-d", std::string("[01]02513486058109[17]") + date, "-o", png });
        const std::string said = encoded.out + encoded.err;
        const bool zintAccepts = said.find("Invalid") == std::string::npos;
        const TEAN128 withAi = ParseGs1Label(QStringLiteral("010251348605810917") + QString::fromLatin1(date));
        EXPECT_EQ(withAi.Status == TEAN128::Parsed, zintAccepts) << date << ": " << said;
    }
}

} // namespace
