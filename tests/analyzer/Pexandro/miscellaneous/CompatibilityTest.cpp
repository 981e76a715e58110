#include "Pexandro/miscellaneous/Compatibility.h"
#include "Pexandro/miscellaneous/PyText.h"

#include <gtest/gtest.h>

using namespace Pexandro::misc;
using Pexandro::pyjson::Json;

namespace {

const Json kIqs = Json::parse(R"({
  "FRONT": {"GTIN": ["08437000000011", "08437000000028"], "dims": {"r1": {}, "r2": {}},
            "rev": {"r1": [200101, 201231], "r2": [201201, 211231]}},
  "STAIN": {"GTIN": "08437000000035", "dims": {"default": {}, "r1": {}}, "rev": {"r1": [100101, 100102]}},
  "NOREV": {"GTIN": ["08437000000042"], "dims": {"r1": {}}},
  "TWIN_A": {"GTIN": ["08437000000059"], "dims": {"r1": {}}, "rev": {"r1": [190101, 191231]}},
  "TWIN_B": {"GTIN": ["08437000000059"], "dims": {"r1": {}}, "rev": {"r1": [200101.0, 201231]}},
  "MULTI": {"GTIN": "08437000000066,08437000000073", "dims": {"default": {}}},
  "SHARED": {"GTIN": ["08437000000097"], "dims": {"r9": {}}, "rev": {"r9": [990101, 991231]}}
})");
const Json kMics = Json::parse(R"({
  "CARD": {"GTIN": ["08437000000080"], "dims": {"default": {}}, "compatibles": ["STAIN"]},
  "SHARED": {"GTIN": ["08437000000097"], "dims": {"default": {}}}
})");

// The run's model map: single models first, then cards; a name in both keeps its
// place and takes the card's GTIN.
Json modelMap()
{
    Json map = Json::object();
    for (const auto& [name, entry] : kIqs.items())
        map[name] = entry["GTIN"];
    for (const auto& [name, entry] : kMics.items())
        map[name] = entry["GTIN"];
    return map;
}

Json dmtx(const std::string& gtin, const std::optional<std::string>& batch = std::nullopt)
{
    Json data = Json::object();
    data["GTIN_01"] = { "01", gtin };
    if (batch)
        data["BATCH/LOT_10"] = { "10", *batch };
    return { { "data", data }, { "origin", { 120, 340 } }, { "angle", 0.25 } };
}

} // namespace

TEST(ParseBatch, ReversesTheTrailingDate)
{
    const std::vector<std::pair<std::string, std::int64_t>> cases = { { "L310521", 210531 }, { "ABC310521", 210531 },
        { "0310521", 210531 }, { "-1234567", 674523 }, { "Lote\u00f1310521", 210531 }, { "310521", 10521 },
        { "123456", 23456 }, { "12", 12 }, { "1_2", 12 }, { " 12", 12 }, { "X 1234", 1234 },
        // A lot that another field followed keeps its closing blank: the date stands before it.
        { "L24010724 ", 240701 }, { "X150620 ", 200615 }, { "L24010724~", 240701 } };
    for (const auto& [text, date] : cases)
        EXPECT_EQ(parse_batch(text), std::optional<std::int64_t>(date)) << text;
    EXPECT_EQ(parse_batch(std::nullopt), std::nullopt);
    for (const char* text : { "L31-521", "", "notadate", "ABCDEF", "12.34" })
        EXPECT_THROW((void)parse_batch(std::string(text)), InvalidNumber) << text;
}

TEST(GetIndicatorRev, FirstRangeThatHoldsTheDate)
{
    const Json rev = Json::parse(R"({"r1": [200101, 201231], "r2": [201201, 211231], "r3": [220101.5, 221231]})");
    const std::vector<std::pair<std::int64_t, std::optional<std::string>>> cases
        = { { 200101, "r1" }, { 201231, "r1" }, { 201215, "r1" }, { 210531, "r2" }, { 211231, "r2" },
              { 220101, std::nullopt }, { 220102, "r3" }, { 191231, std::nullopt }, { 230101, std::nullopt } };
    for (const auto& [batch, key] : cases)
        EXPECT_EQ(get_indicator_rev(batch, &rev), key) << batch;
    EXPECT_EQ(get_indicator_rev(std::nullopt, &rev), std::nullopt);
    EXPECT_EQ(get_indicator_rev(210531, nullptr), std::nullopt);
    const Json null;
    EXPECT_EQ(get_indicator_rev(210531, &null), std::nullopt);
    const Json empty = Json::object();
    EXPECT_EQ(get_indicator_rev(210531, &empty), std::nullopt);

    // The last bound is read only when the first holds, as in a chained comparison.
    const Json short_range = Json::parse(R"({"late": [300101], "ok": [200101, 211231, "ignored"]})");
    EXPECT_EQ(get_indicator_rev(210531, &short_range), std::optional<std::string>("ok"));
    for (const char* bad : { R"({"r": [200101]})", R"({"r": ["200101", 211231]})", R"({"r": [200101, null]})",
             R"([[200101, 211231]])", R"({"r": 200101})" }) {
        const Json table = Json::parse(bad);
        EXPECT_THROW((void)get_indicator_rev(210531, &table), CompatibilityError) << bad;
    }
}

TEST(CheckCompatibles, NamesTheFirstModelThatAccepts)
{
    const std::vector<std::pair<Json, std::string>> cases = {
        { dmtx("08437000000011", "L310521"), "FRONT" }, // second revision
        { dmtx("08437000000028", "X150620"), "FRONT" }, // second GTIN of the list, first revision
        { dmtx("08437000000011", "X010120"), "FRONT" }, // first day of a range
        { dmtx("08437000000011", "X311221"), "FRONT" }, // last day of a range
        { dmtx("08437000000011", "L010119"), "UNKNOWN" }, // no revision holds it
        { dmtx("08437000000035"), "STAIN" }, // default geometry: no batch needed
        // Default and ranges: a lot without a date is an unknown revision, not the default.
        { dmtx("08437000000035", "notadate"), "UNKNOWN" },
        { dmtx("08437000000035", "ABC "), "UNKNOWN" },
        { dmtx("08437000000035", "X 1234"), "UNKNOWN" }, // no date to the indicator, though int() takes it
        { dmtx("08437000000035", "L24010724 "), "STAIN" }, // a date in no range: the default
        { dmtx("08437000000011", "X150620 "), "FRONT" }, // the closing blank hides no date
        { dmtx("08437000000042", "L310521"), "UNKNOWN" }, // no default and no rev: never
        { dmtx("08437000000059", "L150620"), "TWIN_B" }, // same GTIN, the first model's ranges miss
        { dmtx("08437000000059", "L150619"), "TWIN_A" },
        { dmtx("08437000000059", "L150621"), "UNKNOWN" },
        { dmtx("0843700000001"), "UNKNOWN" }, // a list setting matches whole GTINs only
        { dmtx("08437000000073"), "MULTI" }, // a text setting holds the GTIN
        { dmtx("000000066,0843"), "MULTI" }, // ... matched as a substring
        { dmtx("08437000000080"), "CARD" },
        // In both maps: the single entry has no default, so its ranges decide.
        { dmtx("08437000000097", "L010120"), "UNKNOWN" },
        { dmtx("08437000000097", "L010199"), "SHARED" },
        { dmtx("08437000000099", "L310521"), "UNKNOWN" },
    };
    std::vector<Json> records;
    std::vector<std::string> expected;
    for (const auto& [record, name] : cases) {
        records.push_back(record);
        expected.push_back(name);
    }
    EXPECT_EQ(check_compatibles(records, modelMap(), kIqs, kMics), expected);
    EXPECT_TRUE(check_compatibles(std::vector<Json> {}, modelMap(), kIqs, kMics).empty());
}

TEST(CheckCompatibles, AnUnknownCodeAmongKnownOnes)
{
    const std::vector<Json> records
        = { dmtx("08437000000035"), dmtx("12345678901234", "L310521"), dmtx("08437000000080") };
    EXPECT_EQ(
        check_compatibles(records, modelMap(), kIqs, kMics), (std::vector<std::string> { "STAIN", "UNKNOWN", "CARD" }));
}

TEST(CheckCompatibles, AnEmptyModelMapReadsOnlyTheData)
{
    const std::vector<Json> records
        = { { { "data", Json::object() } }, { { "data", { { "OTHER_91", { "91", "x" } } } } } };
    EXPECT_EQ(
        check_compatibles(records, Json::object(), kIqs, kMics), (std::vector<std::string> { "UNKNOWN", "UNKNOWN" }));
    EXPECT_THROW((void)check_compatibles(std::vector<Json> { { { "origin", { 0, 0 } } } }, Json::object(), kIqs, kMics),
        CompatibilityError);
}

TEST(CheckCompatibles, RecordsItCannotRead)
{
    const Json models = modelMap();
    // no GTIN as soon as one model is tried
    EXPECT_THROW((void)check_compatibles(std::vector<Json> { { { "data", Json::object() } } }, models, kIqs, kMics),
        CompatibilityError);
    // no batch where a batch check is needed
    EXPECT_THROW(
        (void)check_compatibles(std::vector<Json> { dmtx("08437000000011") }, models, kIqs, kMics), CompatibilityError);
    // a batch that is no number
    EXPECT_THROW((void)check_compatibles(std::vector<Json> { dmtx("08437000000011", "L31-521") }, models, kIqs, kMics),
        InvalidNumber);
    // a model entry without dims
    Json iqs = kIqs;
    iqs["FRONT"].erase("dims");
    EXPECT_THROW((void)check_compatibles(std::vector<Json> { dmtx("08437000000011", "L310521") }, models, iqs, kMics),
        CompatibilityError);
    // a GTIN setting that is neither list nor text
    EXPECT_THROW((void)check_compatibles(std::vector<Json> { dmtx("08437000000011", "L310521") },
                     Json { { "ODD", 8437000000011 } }, kIqs, kMics),
        CompatibilityError);
}
