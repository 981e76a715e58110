/*
 * Holds the JSON reader and writer to Python's json module, character for character. A corpus of
 * texts and several thousand generated doubles go through both Python and the code under test, and
 * the outputs are compared entry by entry. Python runs once per test with all its input on
 * standard input, so results are matched by position alone. The last test covers non-finite
 * numbers, bad UTF-8 and malformed texts with fixed expectations.
 */
#include "Pexandro/pyjson/PyJson.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

using Pexandro::pyjson::dumps;
using Pexandro::pyjson::floatRepr;
using Pexandro::pyjson::Json;
using Pexandro::pyjson::loads;

namespace {

// json.dumps of each line of `lines` (Python literal JSON texts), one result per line.
std::vector<std::string> pythonDumps(const std::vector<std::string>& lines)
{
    std::string input;
    for (const auto& l : lines)
        input += l + "\n";
    // Each text ends with a newline, so split leaves an empty last piece, which [:-1] drops. A
    // corpus text must not contain a raw line break, or the results would shift.
    const auto r = testsupport::runPython("import sys, json\n"
                                          "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                                          "    sys.stdout.write(json.dumps(json.loads(line)) + '\\n')\n",
        {}, input);
    // A fatal assertion cannot be used in a function that returns a value; the caller's size check
    // stops the test instead.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> out;
    std::istringstream s(r.out);
    std::string line;
    while (std::getline(s, line))
        out.push_back(line);
    return out;
}

} // namespace

TEST(PyJson, MatchesPythonOnCorpus)
{
    // Several numbers sit on both sides of a change of notation: Python writes 1e15 as
    // 1000000000000000.0 but 1e16 as 1e+16, and 0.0001 in full but 0.00001 as 1e-05. The largest
    // integers reach the limits of signed and unsigned 64-bit values.
    const std::vector<std::string> corpus = {
        R"(0.1)",
        R"(1.0)",
        R"(-0.0)",
        R"(100.0)",
        R"(1e16)",
        R"(1e15)",
        R"(123456789012345678.0)",
        R"(0.0001)",
        R"(0.00001)",
        R"(1.5e-7)",
        R"(5e-324)",
        R"(1.7976931348623157e308)",
        R"(2.5e-5)",
        R"(9999999999999998.0)",
        R"(0.30000000000000004)",
        R"(1e22)",
        R"(1.234e-10)",
        R"(3.14159)",
        R"(-273.15)",
        R"(12345.678)",
        R"(1e-4)",
        R"(123e300)",
        R"(0)",
        R"(-17)",
        R"(9223372036854775807)",
        R"(18446744073709551615)",
        R"(-9223372036854775808)",
        R"(true)",
        R"(false)",
        R"(null)",
        R"("")",
        R"([])",
        R"({})",
        R"("plain text")",
        R"("quote \" backslash \\ slash /")",
        R"("\n\r\t\b\f")",
        R"("\u0001\u001f\u007f")",
        R"("ñandú °C ®")",
        R"("\u20ac \ud83d\ude00 \uffff")",
        R"("a\u0000b")",
        R"({"b": 1, "a": [1, 2.5, {"z": null, "y": "x"}], "": {"nested": {"deep": [[], {}]}}})",
        R"([1, [2, [3, [4.0e0]]]])",
        R"({"GTIN_01": ["01", "07791234567890"], "origin": [12.5, 340.25], "angle": -90.0})",
        R"([NaN, Infinity, -Infinity])",
    };
    const auto expected = pythonDumps(corpus);
    ASSERT_EQ(expected.size(), corpus.size());
    for (std::size_t i = 0; i < corpus.size(); ++i)
        EXPECT_EQ(dumps(loads(corpus[i])), expected[i]) << corpus[i];
}

TEST(PyJson, FloatReprMatchesPythonOnRandomDoubles)
{
    // The fixed seed gives the same values again when a failure is run a second time.
    std::mt19937_64 rng(20261215);
    std::vector<double> values;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 3000; ++i) {
        std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Infinities and NaN are left out because repr and json.dumps spell them differently.
        if (std::isfinite(d))
            values.push_back(d);
        // The exponent runs from -20 to 19, which covers the plain and the exponent notation.
        values.push_back(unit(rng) * std::pow(10.0, static_cast<int>(rng() % 40) - 20));
        // Gives values up to 10000 with at most two decimals, such as 0.1234567 to 1234.57.
        values.push_back(std::round(unit(rng) * 1e6) / 100.0);
    }
    std::string input;
    for (const double d : values) {
        char hex[64];
        // Hexadecimal notation carries each double to Python exactly, with no decimal rounding on
        // the way.
        std::snprintf(hex, sizeof hex, "%a\n", d);
        input += hex;
    }
    const auto r
        = testsupport::runPython("import sys, json\n"
                                 "vals = [float.fromhex(l) for l in sys.stdin.read().split()]\n"
                                 "sys.stdout.write('\\n'.join(json.dumps(v) + ' ' + repr(v) for v in vals) + '\\n')\n",
            {}, input);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream s(r.out);
    for (const double d : values) {
        std::string json, repr;
        // Neither spelling contains a blank, so two reads take one line's json.dumps and repr
        // results.
        ASSERT_TRUE(s >> json >> repr);
        ASSERT_EQ(dumps(Json(d)), json);
        ASSERT_EQ(floatRepr(d), repr);
    }
}

TEST(PyJson, NonFiniteAndErrors)
{
    EXPECT_EQ(dumps(Json(std::numeric_limits<double>::quiet_NaN())), "NaN");
    EXPECT_EQ(dumps(Json(-std::numeric_limits<double>::infinity())), "-Infinity");
    EXPECT_THROW(dumps(Json(std::string("\xff"))), Pexandro::pyjson::JsonError);
    // A lead byte with its continuation byte missing.
    EXPECT_THROW(dumps(Json(std::string("\xc3"))), Pexandro::pyjson::JsonError);
    EXPECT_THROW(dumps(Json(std::string("\xc0\x80"))), Pexandro::pyjson::JsonError); // overlong
    EXPECT_THROW(loads("{\"a\": }"), Pexandro::pyjson::JsonError);
    EXPECT_THROW(loads(""), Pexandro::pyjson::JsonError);
    // NaN inside a string stays a string.
    EXPECT_EQ(loads(R"(["NaN", NaN])")[0], "NaN");
    // NaN is unequal to itself, so it needs isnan rather than a comparison.
    EXPECT_TRUE(std::isnan(loads(R"(["NaN", NaN])")[1].get<double>()));
}
