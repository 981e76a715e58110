/*
 * Checks what check_model_settings reports about maps of indicator settings, by comparing the list
 * of problem texts it returns. Small builders make settings expected to pass; the other reading
 * types and the revised model start from a copy of the washer's and change what differs. The tests
 * pass these on as they are, spoil one copy at a time beside a good model, or hand over maps that
 * are wrong as a whole. Texts are compared in full or by their start, so a reworded message needs
 * a change here too.
 */
#include "Pexandro/main_module/ModelCheck.h"

#include <gtest/gtest.h>

#include <functional>

using Pexandro::check_model_settings;
using Pexandro::pyjson::Json;

namespace {

// One width goes into both shape (height first) and bounding (left, top, width, height), so the
// two agree. The spoiled case with 400 relies on this: its strip is 18 x 400 in both.
Json geometry(double width = 50)
{
    return Json { { "shape", { 18, width } }, { "bounding", { -3, -15, width, 18 } }, { "pad", { 0, 0 } },
        { "bounding_roi", nullptr } };
}

Json washer()
{
    return Json { { "GTIN", { "08470001234561" } }, { "type", "washer" }, { "dims", { { "default", geometry() } } },
        { "ink_roi", { 20, 3, 25, 12 } }, { "hls_magenta_lims", { { 140, 60, 100 }, { 160, 200, 255 } } },
        { "lims", 200 } };
}

Json front()
{
    // washer() returns by value, so erasing its reading's own keys here leaves the other models as
    // they are.
    Json m = washer();
    m.erase("hls_magenta_lims");
    m.erase("lims");
    m["GTIN"] = { "08470001234578" };
    m["type"] = "moving_front";
    m["padding"] = 5;
    m["lim_hsv_blue"] = { { 200, 60, 50 }, { 250, 100, 100 } };
    m["lim_hsl_black"] = { { 0, 0, 0 }, { 360, 100, 30 } };
    m["lim_px"] = 40;
    return m;
}

Json stain()
{
    Json m = washer();
    m.erase("hls_magenta_lims");
    m.erase("lims");
    m["GTIN"] = "0847000123458"; // a text: a part of the code's GTIN
    m["type"] = "stain";
    const Json analysis { { "mask_threshold", 0.5 }, { "ink_mask_iterations", 1 }, { "circle_ink", false },
        { "area_to_resize", 2000.0 }, { "homogeneity_sens", 2.0 }, { "homogeneity_th", 0.5 },
        { "force_homogeneity", false }, { "min_stain_area", 0.05 } };
    // The analysis values go in at the model's top level, beside GTIN and type, not as a nested
    // map.
    for (const auto& [k, v] : analysis.items())
        m[k] = v;
    m["safe_hlvar"] = { { 200, 0.2, 0.1 }, { 250, 0.6, 1.0 } };
    return m;
}

// A model whose geometry comes by batch only: two revisions.
Json revised()
{
    Json m = washer();
    m["GTIN"] = { "08470001234592" };
    // The names under rev and dims must match, because dims has no default here: a lot dated
    // 240615 falls in R1's range and needs R1's geometry.
    m["rev"] = { { "R1", { 240101, 241231 } }, { "R2", { 250101, 251231 } } };
    m["dims"] = { { "R1", geometry() }, { "R2", geometry(48) } };
    return m;
}

std::vector<std::string> check(const Json& singles, const Json& cards = Json::object())
{
    return check_model_settings(singles, cards, 10);
}

} // namespace

TEST(ModelCheck, ModelsOfEveryReadingAndOfRevisionsPass)
{
    const Json singles { { "WASH-A", washer() }, { "FRONT-B", front() }, { "STAIN-C", stain() },
        { "REV-D", revised() } };
    EXPECT_EQ(check(singles), std::vector<std::string> {});
}

// Each mistake is named with its model, the first one of the model only; the good model
// beside it passes.
TEST(ModelCheck, EachMistakeIsNamedWithItsModel)
{
    const struct {
        const char* what;
        std::function<void(Json&)> spoil;
        std::string problem; // the start of the problem text after "BAD: "
    } cases[] = {
        { "no GTIN", [](Json& m) { m.erase("GTIN"); }, "it has no GTIN" },
        { "a GTIN of 13 digits", [](Json& m) { m["GTIN"] = { "0847000123456" }; },
            "its GTIN \"0847000123456\" is not a text of 14 digits" },
        { "an empty GTIN list", [](Json& m) { m["GTIN"] = Json::array(); },
            "its GTIN is neither a list of GTINs nor a text" },
        { "an unknown type", [](Json& m) { m["type"] = "washing"; }, "IndicatorTypeError (analyzer event 6)" },
        { "a washer without its pixel limit", [](Json& m) { m.erase("lims"); }, "" },
        { "no geometry", [](Json& m) { m.erase("dims"); }, "it has no geometry (dims)" },
        { "revisions without ranges",
            [](Json& m) {
                m["dims"] = { { "R1", geometry() } };
            },
            "no code reaches a geometry: dims has no default and rev names no batches" },
        { "a revision of no dates",
            [](Json& m) {
                m["rev"] = { { "R1", "2024" } };
                m["dims"] = { { "R1", geometry() } };
            },
            "its revision R1 has no [first, last] range of YYMMDD dates" },
        { "a revision without its geometry",
            [](Json& m) {
                m["rev"] = { { "R1", { 240101, 241231 } } };
                m["dims"] = { { "R9", geometry() } };
            },
            "" },
        { "a strip larger than any scan", [](Json& m) { m["dims"]["default"] = geometry(400); },
            "IndicatorOutOfBound (analyzer event 8)" },
        { "an ink zone outside the strip",
            [](Json& m) {
                // The strip is 50 wide, so a zone that starts at 60 lies wholly past its right
                // edge.
                m["ink_roi"] = { 60, 3, 25, 12 };
            },
            "SettingsNotFound (analyzer event 5)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json bad = washer();
        bad["GTIN"] = { "08470001234585" };
        c.spoil(bad);
        const auto problems = check(Json { { "WASH-A", washer() }, { "BAD", bad } });
        // One problem in all shows both that WASH-A passed and that BAD was told once. It is an
        // ASSERT because the next lines read problems[0].
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].rfind("BAD: " + c.problem, 0), 0u) << problems[0];
        // A case with an empty problem text fixes only the model's name above; this asks that some
        // reason follows it.
        EXPECT_GT(problems[0].size(), std::string("BAD: ").size());
    }
}

TEST(ModelCheck, TheMapsThemselves)
{
    EXPECT_EQ(check(Json::object()), std::vector<std::string> { "there is no single-indicator model" });
    EXPECT_EQ(
        check(Json::array()), std::vector<std::string> { "the models are not a map of model names to their settings" });
    EXPECT_EQ(
        check(Json { { "WASH-A", "washer" } }), std::vector<std::string> { "WASH-A: its settings are not a map" });
    // The card entry holds washer settings, yet one problem is expected: the clash of names, and
    // nothing about the card's content.
    EXPECT_EQ(check(Json { { "WASH-A", washer() } }, Json { { "WASH-A", washer() } }),
        std::vector<std::string> { "WASH-A: it is both a single indicator and a card" });
}
