/*
 * Builds indicators from a decoded symbol record and a model's settings, and checks what
 * construction makes of them. The batch date picks a revision and with it a geometry in
 * millimetres, which is scaled to pixels, placed at the symbol's origin and angle, and checked
 * against the image. Two failures are kept apart: malformed or unusable input throws
 * IndicatorError, while a box outside the image throws a TException carrying an event. The helpers
 * assemble the JSON from the inside out, so a test changes just the part it is about. The last
 * test compares whole crops with a Python script.
 */
#include "Pexandro/indicators/indicator/indicator.h"
#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/pyjson/PyJson.h"
#include "Pexandro/SymbolLib/symbol_parse/symbol_parse.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <numbers>
#include <sstream>

using namespace Pexandro::indicator;
using Pexandro::TEvent;
using Pexandro::TException;

namespace {

// Rows, columns, channels: x may reach 800 and y 1000.
const std::vector<int> kLimits = { 1000, 800, 3 };

// Each field is a pair of identifier and value. With no batch the key is left out altogether,
// which is a different case from a batch that is present but empty: the first may take the default
// geometry where the second is refused.
Json gs1(std::optional<std::string> batch)
{
    Json data = Json::object();
    data["GTIN_01"] = { "01", "08412345678905" };
    if (batch)
        data["BATCH/LOT_10"] = { "10", *batch };
    return data;
}

Json decodedRecord(Json data, Vec2 origin = { 0, 0 }, double angle = 0.0)
{
    Json d;
    d["data"] = std::move(data);
    d["origin"] = { origin[0], origin[1] };
    d["angle"] = angle;
    return d;
}

// `bounding` is x, y, width and height in millimetres from the symbol's origin. `shape` and `pad`
// are in millimetres as well, and the pad is taken off the shape when the wanted pixel size is
// worked out.
Json geometry(Json bounding, Json shape = { 30, 12 }, Json pad = { 2, 1 })
{
    Json g;
    g["shape"] = std::move(shape);
    g["bounding"] = std::move(bounding);
    g["pad"] = std::move(pad);
    g["bounding_roi"] = { { "slot", { { 1, 2, 3, 4 } } } };
    return g;
}

// A null `rev` leaves the key out, which makes a model without revision ranges; its geometry then
// does not depend on the batch.
Json settings(Json dims, Json rev = nullptr)
{
    Json p;
    p["GTIN"] = "08412345678905";
    p["type"] = "CI";
    if (!rev.is_null())
        p["rev"] = std::move(rev);
    p["dims"] = std::move(dims);
    return p;
}

Json defaultOnly(Json bounding = { 1, 2, 10, 20 })
{
    return settings({ { "default", geometry(std::move(bounding)) } });
}

// Goes through the factory, so a returned object has already had its settings read and its box
// checked. Both kinds of error therefore come out of this call.
std::unique_ptr<Indicator> make(
    const Json& decoded, const Json& params, const std::vector<int>& limits = kLimits, double ppm = 24)
{
    return Indicator::create(decoded, "MODEL_A", params, limits, ppm);
}

Corners corners(std::initializer_list<Point> p)
{
    Corners c {};
    std::copy(p.begin(), p.end(), c.begin());
    return c;
}

} // namespace

TEST(Indicator, BatchDates)
{
    // The date is a number, so leading zeros vanish: "0721" gives 721. Longer lots are reordered:
    // "L24010721" ends in 010721, day 01, month 07, year 21, which becomes 210701. "+1234" and "12
    // 34" are there because a lenient number parser could accept a sign or stop at the blank.
    const std::vector<std::pair<std::optional<std::string>, std::optional<long long>>> cases = {
        { "L24010721", 210701 }, // DDMMYY at the end becomes YYMMDD
        { "010721", 10721 }, // six characters: the last five as they stand
        { "12", 12 },
        { "0721", 721 },
        { "A311220", 201231 },
        { std::nullopt, std::nullopt }, // no batch field
        // A lot that does not end in digits has no batch date.
        { "", std::nullopt },
        { "L2401AB", std::nullopt },
        { "1234567A", std::nullopt },
        { "LOT-A", std::nullopt },
        { "+1234", std::nullopt },
        { "12 34", std::nullopt },
        // The character that closed the lot's field before the next one is no part of it.
        { "L24010724 ", 240701 },
        { "L24010724~", 240701 },
        { "L24010724#", 240701 },
        { "L24010724-", std::nullopt }, // "-" and "/" belong to a lot, they close no field
        { "L24010724/", std::nullopt },
        { "010721 ", 10721 },
        { "L24010724  ", std::nullopt }, // one closing character, not a padding
        { " ", std::nullopt },
    };
    for (const auto& [batch, date] : cases) {
        // The settings have no revision ranges, so even a lot without a readable date gets through
        // construction and _parse_batch can be asked directly.
        const auto ind = make(decodedRecord(gs1(batch)), defaultOnly());
        EXPECT_EQ(ind->_parse_batch(), date) << batch.value_or("(none)");
    }

    Json data = gs1(std::nullopt);
    data["BATCH/LOT_10"] = "L24010721"; // not a pair
    EXPECT_THROW((void)make(decodedRecord(data), defaultOnly()), IndicatorError);
    // The lot must be text; a number in its place is refused, not converted.
    data["BATCH/LOT_10"] = { "10", 240107 };
    EXPECT_THROW((void)make(decodedRecord(data), defaultOnly()), IndicatorError);
}

TEST(Indicator, RevisionChoosesTheGeometry)
{
    // Ranges are YYMMDD numbers with both ends included. The first heights below, 11, 22 and 33,
    // serve as marks that show which geometry was taken.
    const Json rev = { { "r1", { 200101, 201231 } }, { "r2", { 210101, 991231 } } };
    const Json dims = {
        { "r1", geometry({ 0, 0, 10, 10 }, { 11, 5 }) },
        { "r2", geometry({ 0, 0, 10, 10 }, { 22, 5 }) },
        { "default", geometry({ 0, 0, 10, 10 }, { 33, 5 }) },
    };
    struct Case {
        std::optional<std::string> batch;
        std::optional<std::string> revision;
        double shape0;
    };
    // A date is compared as a plain number and not checked against the calendar: "L321220" becomes
    // 201232, which lies above r1's end and below r2's start, and so takes the default.
    const std::vector<Case> cases = {
        { "L311220", "r1", 11 }, // 201231: upper end included
        { "L010121", "r2", 22 }, // 210101: lower end included
        { "L010120", "r1", 11 }, // 200101
        { "L321220", std::nullopt, 33 }, // 201232: between the ranges
        { "L000121", std::nullopt, 33 }, // 210100
        { "L010100", std::nullopt, 33 }, // 101, below r1
        { std::nullopt, std::nullopt, 33 }, // no batch: default despite the ranges
        { "L010121 ", "r2", 22 }, // the lot closed by a blank before the next field
    };
    for (const Case& c : cases) {
        const auto ind = make(decodedRecord(gs1(c.batch)), settings(dims, rev));
        EXPECT_EQ(ind->_get_indicator_rev(rev), c.revision) << c.batch.value_or("(none)");
        EXPECT_EQ(ind->shape_mm()[0], c.shape0) << c.batch.value_or("(none)");
    }

    // Overlapping ranges: the first in stored order wins.
    const Json overlapping = { { "b", { 200000, 300000 } }, { "a", { 100000, 300000 } } };
    // 210701 lies in both ranges. "b" is stored first although "a" sorts first, so the JSON type
    // has to keep insertion order; a sorted mapping would give "a".
    EXPECT_EQ(make(decodedRecord(gs1("L24010721")), defaultOnly())->_get_indicator_rev(overlapping), "b");
    EXPECT_EQ(make(decodedRecord(gs1("L24010721")), defaultOnly())->_get_indicator_rev(nullptr), std::nullopt);

    // A matching revision without its own geometry falls back to the default.
    const Json onlyDefault = { { "default", geometry({ 0, 0, 10, 10 }, { 44, 5 }) } };
    EXPECT_EQ(make(decodedRecord(gs1("L311220")), settings(onlyDefault, rev))->shape_mm()[0], 44);

    // No geometry for the batch and no default: a general error, no analyzer event.
    const Json noDefault = { { "r1", geometry({ 0, 0, 10, 10 }) } };
    // 210101 falls in r2, which has no geometry here, and there is no default to fall back on.
    // 201231 falls in r1, which has one, so the last of these three constructions succeeds.
    EXPECT_THROW((void)make(decodedRecord(gs1("L010121")), settings(noDefault, rev)), IndicatorError);
    EXPECT_THROW((void)make(decodedRecord(gs1("LOTXYZ")), settings(noDefault, rev)), IndicatorError);
    EXPECT_NO_THROW((void)make(decodedRecord(gs1("L311220")), settings(noDefault, rev)));

    // A lot whose date cannot be read, on a model whose geometry depends on its batch:
    // the same error as a batch in no range of a model without a default, whether the
    // model has a default or not; never the default geometry chosen blind.
    for (const char* lot : { "LOTXYZ", "L24010724  ", "", "L2401AB" }) {
        SCOPED_TRACE(lot);
        // This differs from a missing batch field, which does take the default: here a lot is
        // present but unreadable, and silently using the default could measure with the wrong
        // revision's geometry.
        EXPECT_THROW((void)make(decodedRecord(gs1(lot)), settings(dims, rev)), IndicatorError);
        EXPECT_THROW((void)make(decodedRecord(gs1(lot)), settings(noDefault, rev)), IndicatorError);
        // Without revision ranges the lot's date does not matter.
        EXPECT_EQ(make(decodedRecord(gs1(lot)), settings(dims))->shape_mm()[0], 33);
    }
}

// A soiled washer of the second revision, its lot closed by a blank before its expiry
// date, as its code spells it: read with the second revision's geometry.
TEST(Indicator, LotClosedByABlankReadsItsRevision)
{
    // The lot's date is 240701, inside r2. The default's height of 33 would show that the date had
    // not been read.
    const Json rev = { { "r1", { 200101, 231231 } }, { "r2", { 240101, 991231 } } };
    const Json dims = {
        { "r1", geometry({ 0, 0, 10, 10 }, { 11, 5 }) },
        { "r2", geometry({ 0, 0, 10, 10 }, { 22, 5 }) },
        { "default", geometry({ 0, 0, 10, 10 }, { 33, 5 }) },
    };
    // The lot is closed by a blank, by the group separator 0x1D, or by the end of the text. The
    // literal is split after \x1d because a hex escape takes in every hex digit that follows, so
    // the digits of the next field would become part of it.
    for (const char* text : { "0108412345678905" "10L24010724 17261231", "0108412345678905" "10L24010724\x1d" "17261231",
             "0108412345678905" "1726123110L24010724" }) {
        SCOPED_TRACE(text);
        const Json data = Pexandro::symbol_parse::parse(text);
        ASSERT_TRUE(data.contains("BATCH/LOT_10")) << data.dump();
        const auto ind = make(decodedRecord(data), settings(dims, rev));
        EXPECT_EQ(ind->_get_indicator_rev(rev), "r2");
        EXPECT_EQ(ind->shape_mm()[0], 22);
    }
}

TEST(Indicator, ParametrizationInPixels)
{
    Json params = defaultOnly();
    params["type"] = { { "kind", "migrating" } }; // taken over as it stands
    // The origin leaves room for the box: it ends at column 300 + 11 * 24 = 564 of 800 and row 300
    // + 22 * 24 = 828 of 1000.
    const auto ind = make(decodedRecord(gs1("L24010721"), { 300, 300 }), params, kLimits, 24);
    EXPECT_EQ(ind->ratio_px_mm(), 24);
    EXPECT_EQ(ind->type(), params["type"]);
    EXPECT_EQ(ind->shape_mm(), (std::vector<double> { 30, 12 }));
    EXPECT_EQ(ind->bounding_mm(), (std::vector<double> { 1, 2, 10, 20 }));
    EXPECT_EQ(ind->edge(), (std::vector<double> { 2, 1 }));
    // The pad comes off once per axis, not once per side: (30 - 2) * 24 = 672 and (12 - 1) * 24 =
    // 264.
    EXPECT_EQ(ind->shape_px(), (Vec2 { 672, 264 }));
    // The area uses the full shape, 30 * 12, without taking off the pad.
    EXPECT_EQ(ind->area_mm(), 360);
    EXPECT_EQ(ind->bounding_roi(), params["dims"]["default"]["bounding_roi"]);
    EXPECT_EQ(ind->params(), params);
    // Without a tolerance in the settings all four corners get zero, so the tolerant corners equal
    // the configured ones.
    EXPECT_EQ(ind->tolerance_mm(), (std::array<Vec2, 4> {}));
    EXPECT_EQ(ind->tolerance(), (std::array<Vec2, 4> {}));
    EXPECT_EQ(ind->data(), gs1("L24010721"));
    EXPECT_EQ(ind->indicator(), "MODEL_A");
    EXPECT_EQ(ind->get_indicator_code(), "MODEL_A");
    EXPECT_EQ(ind->origin(), (Vec2 { 300, 300 }));
    EXPECT_EQ(ind->angle(), 0.0);
}

TEST(Indicator, CornersWithTolerance)
{
    struct Case {
        const char* name;
        Json bounding;
        Json tolerance; // null: none in the settings
        Vec2 origin;
        double angle;
        double ppm;
        Corners configured;
        Corners tolerant;
        Box box;
    };
    const Json half = { { 0.5, 0.5 }, { 0.5, 0.5 }, { 0.5, 0.5 }, { 0.5, 0.5 } };
    // Corners run top left, top right, bottom right, bottom left, and a tolerance moves each one
    // inwards along both axes. In the third case the top right corner (700, 300) has { 3, 4 } mm
    // at 2 pixels per mm, so it moves by 6 and 8 pixels to (694, 308). The box comes from the
    // configured corners, not the tolerant ones, and is held to the image: the left edge at -12
    // becomes 0.
    const std::vector<Case> cases = {
        { "offsets at the origin", { 1, 2, 10, 20 }, half, { 0, 0 }, 0.0, 24,
            corners({ { 24, 48 }, { 264, 48 }, { 264, 528 }, { 24, 528 } }),
            corners({ { 36, 60 }, { 252, 60 }, { 252, 516 }, { 36, 516 } }), { 48, 528, 24, 264 } },
        { "reaching past the left edge", { -1, 0, 10, 10 }, half, { 12, 100 }, 0.0, 24,
            corners({ { -12, 100 }, { 228, 100 }, { 228, 340 }, { -12, 340 } }),
            corners({ { 0, 112 }, { 216, 112 }, { 216, 328 }, { 0, 328 } }), { 100, 340, 0, 228 } },
        { "a tolerance per corner", { 0, 0, 100, 50 }, { { 1, 2 }, { 3, 4 }, { 5, 6 }, { 7, 8 } }, { 500, 300 }, 0.0, 2,
            corners({ { 500, 300 }, { 700, 300 }, { 700, 400 }, { 500, 400 } }),
            corners({ { 502, 304 }, { 694, 308 }, { 690, 388 }, { 514, 384 } }), { 300, 400, 500, 700 } },
        { "quarter turn", { 0.5, 1, 2, 3 }, nullptr, { 100, 200 }, std::numbers::pi / 2, 20,
            corners({ { 120, 190 }, { 120, 150 }, { 180, 150 }, { 180, 190 } }),
            corners({ { 120, 190 }, { 120, 150 }, { 180, 150 }, { 180, 190 } }), { 150, 190, 120, 180 } },
    };
    for (const Case& c : cases) {
        Json g = geometry(c.bounding);
        if (!c.tolerance.is_null())
            g["ol_tolerance"] = c.tolerance;
        const auto ind
            = make(decodedRecord(gs1(std::nullopt), c.origin, c.angle), settings({ { "default", g } }), kLimits, c.ppm);
        EXPECT_EQ(ind->extreme_points(), c.configured) << c.name;
        EXPECT_EQ(ind->extreme_points_tol(), c.tolerant) << c.name;
        EXPECT_EQ(ind->get_extreme_points(), c.configured) << c.name;
        EXPECT_EQ(ind->get_extreme_points(true), c.tolerant) << c.name;
        EXPECT_EQ(ind->box(), c.box) << c.name;
    }
    // Gives all four corners the same tolerance. At 24 pixels per mm, 0.5 mm is 12 pixels, in the
    // pixel and the millimetre values alike stored per corner.
    const auto withTolerance = [&](double value) {
        Json g = geometry({ 1, 2, 10, 20 });
        g["ol_tolerance"] = { { value, value }, { value, value }, { value, value }, { value, value } };
        return make(decodedRecord(gs1(std::nullopt)), settings({ { "default", g } }));
    };
    EXPECT_EQ(withTolerance(0.5)->tolerance()[2], (Vec2 { 12, 12 }));
    EXPECT_EQ(withTolerance(0.5)->tolerance_mm()[3], (Vec2 { 0.5, 0.5 }));
}

TEST(Indicator, OutOfBoundIsEventEight)
{
    // Image of 100 rows and 200 columns, one pixel per millimetre.
    const std::vector<int> limits = { 100, 200, 3 };
    struct Case {
        const char* name;
        Json bounding;
        Json tolerance;
        bool refused;
    };
    const Json five = { { 5, 0 }, { 5, 0 }, { 5, 0 }, { 5, 0 } };
    // The tolerant corners decide, after truncation, and lying exactly on the width or height is
    // allowed. With a tolerance of 5, a box from -5 to 205 shrinks to 0 and 200 and passes;
    // starting at -6 it shrinks to -1 and is refused.
    const std::vector<Case> cases = {
        { "right corner on the width", { 0, 10, 200, 20 }, nullptr, false },
        { "one column more", { 0, 10, 201, 20 }, nullptr, true },
        { "left at -0.5 truncates to 0", { -0.5, 10, 50, 20 }, nullptr, false },
        { "left at -1.5 is -1", { -1.5, 10, 50, 20 }, nullptr, true },
        { "bottom on the height", { 0, 80, 10, 20 }, nullptr, false },
        { "one row more", { 0, 81, 10, 20 }, nullptr, true },
        { "above the image", { 0, -2, 10, 20 }, nullptr, true },
        { "configured box out, tolerance in", { -5, 10, 210, 20 }, five, false },
        { "tolerance box out too", { -6, 10, 210, 20 }, five, true },
    };
    for (const Case& c : cases) {
        Json g = geometry(c.bounding);
        if (!c.tolerance.is_null())
            g["ol_tolerance"] = c.tolerance;
        // One body serves both outcomes: reaching the first check means construction passed,
        // reaching the handler means it was refused. An exception of a type other than TException
        // escapes and fails the test.
        try {
            const auto ind = make(decodedRecord(gs1(std::nullopt)), settings({ { "default", g } }), limits, 1);
            EXPECT_FALSE(c.refused) << c.name;
            if (std::string(c.name) == "configured box out, tolerance in") {
                EXPECT_EQ(ind->box(), (Box { 10, 30, 0, 200 }));
                EXPECT_EQ(ind->extreme_points()[0], (Point { -5, 10 })); // corners are not held in
            }
        } catch (const TException& e) {
            EXPECT_TRUE(c.refused) << c.name;
            EXPECT_EQ(e.code(), 8);
            EXPECT_EQ(e.type(), "IndicatorOutOfBound");
            // Code, type name and Spanish text are compared literally, so rewording the message
            // breaks this check.
            EXPECT_EQ(e.description(), "Indicador fuera del sensor");
        }
    }
    // The worked example without tolerance leaves the image on the left.
    try {
        (void)make(decodedRecord(gs1(std::nullopt), { 12, 100 }), defaultOnly({ -1, 0, 10, 10 }));
        // The left edge lands at 12 - 24 = -12, so construction must throw before this line is
        // reached.
        ADD_FAILURE() << "accepted";
    } catch (const TException& e) {
        EXPECT_EQ(e.event(), TEvent::IndicatorOutOfBound);
    }
}

TEST(Indicator, MalformedInputIsAGeneralError)
{
    const Json good = defaultOnly();
    // Takes the settings by value, so the good originals stay whole for the other cases. It walks
    // down to the parent of the last key and erases that key; the keys before it must exist.
    const auto without = [](Json j, std::initializer_list<const char*> path) {
        Json* at = &j;
        const std::vector<const char*> keys(path);
        for (std::size_t i = 0; i + 1 < keys.size(); ++i)
            at = &(*at)[keys[i]];
        at->erase(keys.back());
        return j;
    };
    const Json decoded = decodedRecord(gs1("L24010721"));
    // Each pair is the decoded record, then the settings, with one thing broken at a time, so a
    // refusal can be put down to the named defect.
    std::vector<std::pair<const char*, std::pair<Json, Json>>> cases = {
        { "no type", { decoded, without(good, { "type" }) } },
        { "no dims", { decoded, without(good, { "dims" }) } },
        { "no shape", { decoded, without(good, { "dims", "default", "shape" }) } },
        { "no bounding", { decoded, without(good, { "dims", "default", "bounding" }) } },
        { "no pad", { decoded, without(good, { "dims", "default", "pad" }) } },
        { "no bounding_roi", { decoded, without(good, { "dims", "default", "bounding_roi" }) } },
        { "no data", { without(decoded, { "data" }), good } },
        { "no origin", { without(decoded, { "origin" }), good } },
        { "no angle", { without(decoded, { "angle" }), good } },
        { "settings not a mapping", { decoded, Json::array() } },
    };
    Json shortBounding = good;
    shortBounding["dims"]["default"]["bounding"] = { 1, 2, 3 };
    cases.push_back({ "three bounding values", { decoded, shortBounding } });
    Json threePairs = good;
    threePairs["dims"]["default"]["ol_tolerance"] = { { 1, 1 }, { 1, 1 }, { 1, 1 } };
    cases.push_back({ "three tolerance pairs", { decoded, threePairs } });
    Json textShape = good;
    // Text that looks like a number must not be converted.
    textShape["dims"]["default"]["shape"] = { "30", 12 };
    cases.push_back({ "shape as text", { decoded, textShape } });
    Json badOrigin = decoded;
    badOrigin["origin"] = { 1, 2, 3 };
    cases.push_back({ "origin of three values", { badOrigin, good } });
    Json badRev = good;
    // The range is malformed although a default geometry exists: the fallback must not hide a
    // broken revision entry.
    badRev["rev"] = { { "r1", { 200101 } } };
    cases.push_back({ "revision range of one value", { decoded, badRev } });

    for (const auto& [name, input] : cases)
        EXPECT_THROW((void)make(input.first, input.second), IndicatorError) << name;
    // Construction needs the full three-value image shape. Unlike point_box, which takes an empty
    // shape as "no bounds", it refuses an empty one, since the box could not be checked against
    // the image.
    EXPECT_THROW((void)make(decoded, good, { 1000, 800 }), IndicatorError);
    EXPECT_THROW((void)make(decoded, good, {}), IndicatorError);
}

TEST(Indicator, FreshObjectHooksAndExportRecord)
{
    auto ind = make(decodedRecord(gs1("L24010721")), defaultOnly());
    EXPECT_TRUE(ind->get_result().is_null());
    EXPECT_TRUE(ind->result().is_null());
    EXPECT_TRUE(ind->cropped_iq().empty());
    EXPECT_TRUE(ind->to_export().is_object());
    EXPECT_TRUE(ind->to_export().empty());
    // In the base class these two hooks leave the export record empty; a kind overrides them to do
    // its work.
    ind->preprocess();
    ind->process();
    EXPECT_TRUE(ind->to_export().empty());

    // Holds a reference, not a copy, so the entries appended below must show up through it.
    Json& record = ind->to_export();
    ind->to_export_append({ { "img", "IQS_0.jpg" }, { "date", "2024-06-11 10:00:00" } });
    EXPECT_EQ(Pexandro::pyjson::dumps(record), R"({"img": "IQS_0.jpg", "date": "2024-06-11 10:00:00"})");
    // A repeated key is overwritten in place: "img" gets its new value and stays first, and "date"
    // is kept.
    ind->to_export_append({ { "img", "IQS_1.jpg" } });
    EXPECT_EQ(Pexandro::pyjson::dumps(record), R"({"img": "IQS_1.jpg", "date": "2024-06-11 10:00:00"})");
    record["NAME"] = "MODEL_A"; // the caller holds the record itself
    EXPECT_EQ(ind->to_export().size(), 3u);
    EXPECT_THROW(ind->to_export_append(Json::array({ 1, 2 })), IndicatorError);
}

namespace {

// An indicator kind whose own parametrization reads a key of its own after the base's:
// its values must be in place when the box is checked against the image.
class WidenedIndicator : public Indicator {
public:
    // The key comes from the factory and is only passed on. Parametrization cannot run from the
    // base constructor, because a virtual call made there would not reach this class's override;
    // the factory has to make it once the object is complete.
    WidenedIndicator(ConstructionKey key, const Json& decoded, const std::string& indicator, double ppm)
        : Indicator(key, decoded, indicator, ppm)
    {
        m_result = Json::object(); // a kind's own initial result
    }

    // The base goes first, so the inset written here is the tolerance that stands when the box is
    // checked. At 24 pixels per mm an inset of 0.5 gives 12 pixels on each corner.
    void _parametrization(const Json& params) override
    {
        Indicator::_parametrization(params);
        ++m_calls;
        const double inset = params.at("inset").get<double>() * m_ratio_px_mm;
        for (Vec2& t : m_tolerance)
            t = { inset, inset };
    }
    [[nodiscard]] Json get_result() const override { return "SAFE"; }

    // Counts the runs, so the test can see that creation calls the override exactly once.
    int m_calls = 0;
};

} // namespace

TEST(Indicator, ConstructionRunsTheKindsOwnParametrization)
{
    Json params = defaultOnly({ -1, 0, 10, 10 }); // reaches 12 pixels past the left edge
    params["inset"] = 0.5;
    // The factory returns the derived type, so the test can read `m_calls` without a cast.
    const auto ind = Indicator::create<WidenedIndicator>(
        decodedRecord(gs1(std::nullopt), { 12, 100 }), "CARD", params, kLimits, 24);
    EXPECT_EQ(ind->m_calls, 1);
    // x is 12 - 24 + 12 = 0 and y is 100 + 12 = 112. Had the tolerance been set after the check,
    // the corner at -12 would have been refused.
    EXPECT_EQ(ind->get_extreme_points(true)[0], (Point { 0, 112 }));
    // The initial result set in the derived constructor must survive the rest of creation.
    EXPECT_EQ(ind->result(), Json::object());
    // Asked through the base type to check that the override is reached by virtual dispatch.
    const Indicator& base = *ind;
    EXPECT_EQ(base.get_result(), "SAFE");

    params["inset"] = 0.25; // 6 pixels: still 6 past the edge
    EXPECT_THROW((void)Indicator::create<WidenedIndicator>(
                     decodedRecord(gs1(std::nullopt), { 12, 100 }), "CARD", params, kLimits, 24),
        TException);
}

// The indicator's crop against the same steps in python3-opencv, from the same settings.
TEST(Indicator, CropMatchesOpenCvPythonOracle)
{
    testsupport::TempDir dir;
    cv::Mat image(700, 900, CV_8UC3);
    cv::RNG(99).fill(image, cv::RNG::UNIFORM, 0, 256);
    ASSERT_TRUE(cv::imwrite((dir / "scan.png").string(), image));
    const std::vector<int> limits = { image.rows, image.cols, image.channels() };

    const double pi = std::numbers::pi;
    const std::vector<double> angles = { 0.0, pi / 2, -pi / 2, pi, -3 * pi / 4, pi / 4, 0.004, -0.21, 1.9 };
    const Json bounding = { -2.5, 1.25, 9.5, 6.75 };
    const Json shape = { 8.0, 10.0 };
    const Json pad = { 1.0, 0.5 };
    Json cases = Json::array();
    std::vector<std::unique_ptr<Indicator>> indicators;
    // The second scale is not a whole number, so the pixel values become fractions and a
    // difference in rounding or truncation would show. Two scales and nine angles make 18 cases.
    for (const double ppm : { 24.0, 23.622047244094489 })
        for (const double angle : angles) {
            const Vec2 origin = { 450.5, 351 };
            // Creation throws when the box leaves the image, so each combination has to fit. The
            // farthest corner, (7, 8) mm, is about 10.6 mm or 255 pixels from the origin, and the
            // nearest image edge is 349 pixels away, so it fits at any angle.
            indicators.push_back(Indicator::create(decodedRecord(gs1(std::nullopt), origin, angle), "MODEL_A",
                settings({ { "default", geometry(bounding, shape, pad) } }), limits, ppm));
            // The script is given millimetres, scale and pad, not finished pixel values, so the
            // conversion is compared along with the crop.
            cases.push_back({ { "bounding", bounding }, { "shape", shape }, { "pad", pad }, { "ppm", ppm },
                { "origin", { origin[0], origin[1] } }, { "angle", angle } });
        }
    testsupport::writeFile(dir / "cases.json", Pexandro::pyjson::dumps(cases));

    const std::string oracle = QUORVEL_SOURCE_DIR "/tests/analyzer/Pexandro/indicators/frame_probe/crop_oracle.py";
    const auto r = testsupport::runPython(testsupport::readFile(oracle),
        { (dir / "scan.png").string(), (dir / "cases.json").string(), dir.path().string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    for (std::size_t i = 0; i < indicators.size(); ++i) {
        std::string line;
        // Lines are paired with indicators by position; stopping here keeps a short output from
        // being parsed as an empty line.
        ASSERT_TRUE(std::getline(lines, line));
        const Json o = Pexandro::pyjson::loads(line);
        const Indicator& ind = *indicators[i];
        const std::string where = Pexandro::pyjson::dumps(cases[i]);
        const auto points = o["points"].get<std::vector<Point>>();
        EXPECT_EQ(std::vector<Point>(ind.extreme_points().begin(), ind.extreme_points().end()), points) << where;
        EXPECT_EQ(o["box"].get<Box>(), ind.box()) << where;
        // Takes the whole scan: the indicator cuts out its own box before turning it.
        const cv::Mat mine = ind.crop(image);
        const cv::Mat theirs = cv::imread((dir / ("case_" + std::to_string(i) + ".png")).string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(theirs.empty()) << where;
        EXPECT_EQ(mine.size(), theirs.size()) << where;
        // The size is tested again because the check above does not stop the test, and cv::norm
        // throws on images of different sizes.
        EXPECT_TRUE(mine.size() == theirs.size() && cv::norm(mine, theirs, cv::NORM_INF) == 0) << where;
    }
}
