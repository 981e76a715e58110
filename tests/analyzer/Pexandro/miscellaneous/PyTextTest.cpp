/*
 * Compares pyInt with Python's int() on a list of texts and pins the helpers that strip, count,
 * slice and lower-case UTF-8 text by code point.
 */
#include "Pexandro/miscellaneous/PyText.h"

#include "OracleSupport.h"

#include <gtest/gtest.h>

using namespace Pexandro::misc;
using Pexandro::pyjson::Json;

TEST(PyInt, AgreesWithPythonInt)
{
    // Some literals are split in two because a \x escape takes in every hex digit that follows:
    // "\x1c1" would be a single escape and not a separator followed by 1.
    const std::vector<std::string> texts
        = { "0", "42", "-17", "+5", "007", " 12 ", "\t\n\v\f\r9\r\n", "1_000", "1__0", "_1", "1_", "+_1", "-_1", "0_0",
              "- 1", "+", "-", "", " ", "1 2", "12a", "0x10", "1.0", "1e3", "\u00a012\u3000", "\u20281",
              "\x1c"
              "1",
              "\u0661\u0662",
              "\u0663"
              "4",
              "\uff11\uff12", "9223372036854775807", "-9223372036854775808",
              "\xe2\x80\x83"
              "1",
              "--1", "+-1" };
    const Json expected = oracle::python(R"(
import json, sys
out = []
for t in json.load(sys.stdin):
    try:
        out.append(int(t))
    except ValueError:
        out.append(None)
print(json.dumps(out))
)",
        Json(texts));
    ASSERT_EQ(expected.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        // Null marks a text for which int() raised ValueError.
        if (expected[i].is_null()) {
            EXPECT_THROW((void)pyInt(texts[i]), InvalidNumber);
        } else {
            EXPECT_EQ(pyInt(texts[i]), expected[i].get<std::int64_t>());
        }
    }
}

// Python's integers have no upper limit, so these cannot be part of the comparison. The first two
// lie one past either end of the 64-bit range.
TEST(PyInt, ValuesBeyond64BitsAreRefused)
{
    EXPECT_THROW((void)pyInt("9223372036854775808"), InvalidNumber);
    EXPECT_THROW((void)pyInt("-9223372036854775809"), InvalidNumber);
    EXPECT_THROW((void)pyInt("99999999999999999999999"), InvalidNumber);
}

TEST(PyText, StripAndSlicesCountCodePoints)
{
    EXPECT_EQ(pyStrip(" \t\u00a0ab c\u3000\r\n"), "ab c");
    EXPECT_EQ(pyLStrip("\x1f x "), "x ");
    EXPECT_EQ(pyRStrip(" x\x1c"), " x");
    EXPECT_EQ(pyStrip("\u2028"), "");
    // Four code points in ten bytes: 1 + 2 + 3 + 4.
    EXPECT_EQ(codePointCount("a\u00f1\u20ac\U0001F600"), 4u);
    EXPECT_EQ(lastCodePoints("x\u00f1\u00f1y", 2), "\u00f1y");
    // Asking for more than there is gives the whole text.
    EXPECT_EQ(lastCodePoints("ab", 5), "ab");
    // The last argument is a count, not an end position: two code points from index 1.
    EXPECT_EQ(codePointSlice("\u00e1\u00e9\u00ed\u00f3", 1, 2), "\u00e9\u00ed");
    // The multiplication sign lies among the accented capitals but has no lower case, so it must
    // stay.
    EXPECT_EQ(pyLower("Develop_MODE \u00c9\u00d1\u00d7"), "develop_mode \u00e9\u00f1\u00d7");
}
