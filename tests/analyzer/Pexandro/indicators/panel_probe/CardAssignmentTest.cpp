// The card's construction, slot geometry, slot assignment and data completion.

#include "CardFixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <numbers>

using namespace cardtest;
using Pexandro::indicator::IndicatorError;

namespace {

// indicators_present as class -> slot -> label.
std::map<std::string, std::map<std::size_t, std::string>> placed(const MultiIndicator& card)
{
    std::map<std::string, std::map<std::size_t, std::string>> out;
    for (const auto& present : card.indicators_present()) {
        EXPECT_FALSE(present.slots.empty()) << present.slot_class;
        for (const auto& [slot, ind] : present.slots)
            out[present.slot_class][slot] = dynamic_cast<const FakeIndicator&>(*ind).label;
    }
    return out;
}

std::vector<std::string> classOrder(const MultiIndicator& card)
{
    std::vector<std::string> out;
    for (const auto& present : card.indicators_present())
        out.push_back(present.slot_class);
    return out;
}

std::vector<std::string> labels(const List& list)
{
    std::vector<std::string> out;
    for (const auto& ind : list)
        out.push_back(dynamic_cast<const FakeIndicator&>(*ind).label);
    return out;
}

int codeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const TException& e) {
        return e.code();
    }
    return 0;
}

} // namespace

TEST(CardConstruction, FreshCardAndItsSettings)
{
    Json geometry = cardGeometry();
    geometry["bounding_res"]["eo"][1] = { 220.25, 84.5, 40, 8 };
    const Json settings = cardSettings(Json::array({ "steam" }), geometry);
    const auto card = Scene {}.card(settings);

    EXPECT_EQ(card->get_indicator_code(), "VIRESKA_CARD");
    EXPECT_EQ(card->bounding_res(), geometry["bounding_res"]); // millimetres, as stored
    EXPECT_EQ(card->bounding_roi(), geometry["bounding_roi"]);
    EXPECT_TRUE(card->indicators_present().empty());
    EXPECT_EQ(card->result(), Json::object());
    EXPECT_EQ(card->get_result(), "SAFE");
    EXPECT_EQ(card->get_result(false), Json::object());
    EXPECT_TRUE(card->cropped_iq().empty());
    EXPECT_EQ(card->to_export(), Json::object());
    EXPECT_EQ(card->shape_px(), (Vec2 { 1000, 3000 }));
    EXPECT_EQ(card->get_extreme_points()[0], (Pexandro::frame_probe::Point { 50, 50 }));
    EXPECT_EQ(card->get_extreme_points()[2], (Pexandro::frame_probe::Point { 3150, 1150 }));
}

TEST(CardConstruction, RefusedCards)
{
    // The card's box leaves the scan: the base refuses it before any slot is looked at.
    Scene off;
    off.origin = { 20, 100 };
    EXPECT_EQ(codeOf([&] { (void)off.card(); }), TEvent::IndicatorOutOfBound.code());

    const std::vector<std::pair<std::string, std::function<void(Json&)>>> broken = {
        { "no bounding_res", [](Json& g) { g.erase("bounding_res"); } },
        { "bounding_res a list", [](Json& g) { g["bounding_res"] = Json::array(); } },
        { "bounding_roi a list",
            [](Json& g) {
                g["bounding_roi"] = Json::array({ { 1, 2, 3, 4 } });
            } },
        { "slot box of three",
            [](Json& g) {
                g["bounding_roi"]["eo"][1] = { 1, 2, 3 };
            } },
        { "slot box of texts",
            [](Json& g) {
                g["bounding_roi"]["steam"][0] = { "1", 2, 3, 4 };
            } },
    };
    for (const auto& [what, change] : broken) {
        Json geometry = cardGeometry();
        change(geometry);
        EXPECT_THROW((void)Scene {}.card(cardSettings(Json::array({ "steam" }), geometry)), IndicatorError) << what;
    }

    // A card model without its list of compatible models cannot take indicators.
    Json settings = cardSettings();
    settings.erase("compatibles");
    const auto card = Scene {}.card(settings);
    List list;
    list.push_back(Scene {}.indicator("CI_STEAM", inSlot("steam", 0), "A"));
    EXPECT_THROW((void)card->preprocess(defaultScan(), std::move(list)), IndicatorError);
    EXPECT_EQ(list.size(), 1u);
}

TEST(CardConstruction, GeometryFollowsTheCardsOwnBatch)
{
    // Revision r1 moves the slot of class "eo"; the default keeps it.
    Json r1 = cardGeometry();
    r1["bounding_roi"]["eo"] = Json::array({ { 270, 10, 32, 70 } });
    r1["bounding_res"]["eo"] = Json::array({ { 270, 84, 32, 8 } });
    Json settings = cardSettings(Json::array());
    settings["rev"] = { { "r1", { 240101, 241231 } } };
    settings["dims"] = { { "r1", r1 }, { "default", cardGeometry() } };

    const Scene scene;
    // The card's own batch (24 and 15 May 2024) selects r1.
    EXPECT_EQ(scene.card(settings, gs1("08400000000017", "C240524"))->bounding_res(), r1["bounding_res"]);
    EXPECT_EQ(scene.card(settings, gs1("08400000000017", "C150524"))->bounding_roi(), r1["bounding_roi"]);

    // A card code without a batch keeps the default geometry, even though its first
    // indicator's batch, which it takes over, lies in r1.
    auto card = scene.card(settings);
    List list;
    list.push_back(scene.indicator("CI_STEAM", inSlot("steam", 0), "A", 0.5, gs1("08400000000024", "L240524")));
    (void)card->preprocess(defaultScan(), std::move(list));
    EXPECT_EQ(card->data()["BATCH/LOT_10"], Json({ "10", "L240524" }));
    EXPECT_EQ(card->bounding_res(), cardGeometry()["bounding_res"]);
    EXPECT_EQ(card->bounding_roi(), cardGeometry()["bounding_roi"]);
}

TEST(CardGeometry, SlotBoxInTheScan)
{
    struct Case {
        double angle;
        Vec2 origin;
        Json box;
        std::vector<Pexandro::frame_probe::Point> points;
        Pexandro::frame_probe::Box extent;
    };
    const double halfPi = std::numbers::pi / 2;
    const std::vector<Case> cases = {
        { 0, { 100, 100 }, { 10, 10, 40, 70 }, { { 200, 200 }, { 600, 200 }, { 600, 900 }, { 200, 900 } },
            { 200, 900, 200, 600 } },
        // Real multiplication, truncated only after the origin is added.
        { 0, { 100.5, 100 }, { 1.05, 2, 3.3, 4 }, { { 111, 120 }, { 144, 120 }, { 144, 160 }, { 111, 160 } },
            { 120, 160, 111, 144 } },
        // Turned a quarter counter-clockwise: the card's x runs up the scan, its y right.
        { halfPi, { 100, 2000 }, { 10, 10, 40, 70 }, { { 200, 1900 }, { 200, 1500 }, { 900, 1500 }, { 900, 1900 } },
            { 1500, 1900, 200, 900 } },
        // Nothing is held to the scan: corners left of and above it stay negative.
        { 0, { 100, 100 }, { -20, -30, 5, 5 }, { { -100, -200 }, { -50, -200 }, { -50, -150 }, { -100, -150 } },
            { -200, -150, -100, -50 } },
    };
    // A card of 1 x 1 mm, so that it fits the scan wherever its code lies: the slot boxes
    // read only the card's origin, angle and resolution.
    Json geometry = cardGeometry();
    geometry["bounding"] = { 0, 0, 1, 1 };
    for (const Case& c : cases) {
        const auto card = Indicator::create<MultiIndicator>(decoded(gs1("08400000000017"), c.origin, c.angle),
            "VIRESKA_CARD", cardSettings(Json::array(), geometry), kLimits, kPpm);
        const Pexandro::frame_probe::PointBox got = card->_get_CI_box(c.box);
        EXPECT_FALSE(got.clipped);
        EXPECT_EQ(got.points, c.points) << c.box.dump();
        EXPECT_EQ(got.box, c.extent) << c.box.dump();
    }
}

TEST(CardPreprocess, CutsTheCardOutOfTheScan)
{
    for (const double angle : { 0.0, 0.4, std::numbers::pi / 2 }) {
        const Scene scene = angle == 0 ? Scene {} : Scene::turned(angle);
        const cv::Mat scan = angle == 0 ? defaultScan() : scene.scan();
        auto card = scene.card();
        const List rest = card->preprocess(scan, List {});
        EXPECT_TRUE(rest.empty());
        EXPECT_TRUE(card->indicators_present().empty());
        EXPECT_TRUE(samePixels(card->cropped_iq(), card->crop(scan))) << angle;
        EXPECT_EQ(card->cropped_iq().size(), cv::Size(3000, 1000)) << angle;
        // One picture under three names.
        EXPECT_EQ(card->ink().data, card->cropped_iq().data);
        EXPECT_EQ(card->ink_corrected().data, card->cropped_iq().data);
    }

    auto card = Scene {}.card();
    cv::Mat grey(kLimits[0], kLimits[1], CV_8UC1, cv::Scalar(0));
    EXPECT_THROW((void)card->preprocess(grey, List {}), IndicatorError);
}

// Which indicator goes where. Each row places labelled indicators of a model at a
// card-frame point (tolerance 0.5 mm unless given) and gives the expected slots and the
// expected order of the returned list, or the event that ends the preparation.
TEST(CardPreprocess, SlotAssignment)
{
    struct Put {
        std::string model;
        Vec2 mm;
        std::string label;
        double tolerance = 0.5;
    };
    struct Case {
        std::string what;
        std::vector<Put> input;
        std::map<std::string, std::map<std::size_t, std::string>> slots;
        std::vector<std::string> returned;
        int code = 0;
    };
    const Vec2 offCard = { 20, 120 };
    const Vec2 between = { 54, 15 }; // on the card, between slots 0 and 1 of "steam"
    const std::vector<Case> cases = {
        { "nothing to take", {}, {}, {} },
        { "incompatible, placed, compatible off the card",
            { { "CI_OTHER", inSlot("steam", 1), "A" }, { "CI_STEAM", inSlot("steam", 0), "B" },
                { "CI_EO", offCard, "C" } },
            { { "steam", { { 0, "B" } } } }, { "A", "C" } },
        { "incompatible ones come first", { { "CI_EO", offCard, "D" }, { "CI_OTHER", offCard, "A" } }, {},
            { "A", "D" } },
        { "slots fill in settings order, whatever the input order",
            { { "CI_EO", inSlot("eo", 1), "E" }, { "CI_STEAM", inSlot("steam", 2), "S2" },
                { "CI_STEAM", inSlot("steam", 0), "S0" } },
            { { "steam", { { 0, "S0" }, { 2, "S2" } } }, { "eo", { { 1, "E" } } } }, {} },
        { "no test of the slot class against the model",
            { { "CI_STEAM", inSlot("eo", 0), "X" }, { "CI_EO", inSlot("steam", 1), "Y" } },
            { { "steam", { { 1, "Y" } } }, { "eo", { { 0, "X" } } } }, {} },
        { "the earlier of two indicators in one slot takes it; the other is misplaced",
            { { "CI_STEAM", inSlot("steam", 0), "P" }, { "CI_STEAM", { 16, 16 }, "Q" } }, {}, {},
            TEvent::MIIndicatorMisplaced.code() },
        { "a compatible indicator between two slots", { { "CI_EO", between, "M" } }, {}, {},
            TEvent::MIIndicatorMisplaced.code() },
        { "an incompatible indicator on the card is no concern of the card",
            { { "CI_OTHER", between, "A" }, { "CI_OTHER", inSlot("eo", 0), "B" } }, {}, { "A", "B" } },
        { "partly on the card", { { "CI_STEAM", { 280, 80 }, "P" } }, {}, { "P" } },
        // Slot 0 of "steam" is columns 200 to 600 of the scan; the box of an indicator
        // without tolerance whose code lies at x mm spans columns 100 + 10x to 400 + 10x.
        { "one pixel inside the slot's edge", { { "CI_STEAM", { 19.9, 15 }, "K", 0.0 } },
            { { "steam", { { 0, "K" } } } }, {} },
        { "on the slot's edge", { { "CI_STEAM", { 20, 15 }, "K", 0.0 } }, {}, {}, TEvent::MIIndicatorMisplaced.code() },
        { "one pixel across the slot's edge", { { "CI_STEAM", { 20.1, 15 }, "K", 0.0 } }, {}, {},
            TEvent::MIIndicatorMisplaced.code() },
        // The box reaches 0.3 mm past the slot; its tolerance corners, 0.5 mm in, do not.
        { "the tolerance corners decide", { { "CI_STEAM", { 20.3, 15 }, "T", 0.5 } }, { { "steam", { { 0, "T" } } } },
            {} },
    };
    const Scene scene;
    const cv::Mat& scan = defaultScan();
    for (const Case& c : cases) {
        List input;
        for (const Put& p : c.input)
            input.push_back(scene.indicator(p.model, p.mm, p.label, p.tolerance));
        const std::vector<Indicator*> given = [&] {
            std::vector<Indicator*> v;
            for (const auto& i : input)
                v.push_back(i.get());
            return v;
        }();
        auto card = scene.card();
        if (c.code) {
            EXPECT_EQ(codeOf([&] { (void)card->preprocess(scan, std::move(input)); }), c.code) << c.what;
            // Nothing is lost: the caller still holds every indicator, in its order.
            ASSERT_EQ(input.size(), given.size()) << c.what;
            for (std::size_t i = 0; i < given.size(); ++i)
                EXPECT_EQ(input[i].get(), given[i]) << c.what;
            EXPECT_TRUE(card->indicators_present().empty()) << c.what;
            continue;
        }
        const List rest = card->preprocess(scan, std::move(input));
        EXPECT_EQ(labels(rest), c.returned) << c.what;
        EXPECT_EQ(placed(*card), c.slots) << c.what;
        EXPECT_TRUE(input.empty()) << c.what;
    }
}

TEST(CardPreprocess, SlotEdgeFixtureIsWhatItSays)
{
    // The slot-edge rows above rely on these whole-pixel positions.
    const Scene scene;
    const auto card = scene.card();
    EXPECT_EQ(card->_get_CI_box(cardGeometry()["bounding_roi"]["steam"][0]).points[1],
        (Pexandro::frame_probe::Point { 600, 200 }));
    const std::vector<std::pair<double, int>> right = { { 19.9, 599 }, { 20, 600 }, { 20.1, 601 } };
    for (const auto& [x, column] : right)
        EXPECT_EQ(scene.indicator("CI_STEAM", { x, 15 }, "K", 0.0)->get_extreme_points(true)[1][0], column) << x;
    const auto t = scene.indicator("CI_STEAM", { 20.3, 15 }, "T", 0.5);
    EXPECT_EQ(t->get_extreme_points()[1][0], 603);
    EXPECT_EQ(t->get_extreme_points(true)[1][0], 598);
}

TEST(CardPreprocess, OverlappingSlotsAndTurnedCards)
{
    // Two classes whose single slots are the same box: the first class in settings
    // order takes the first indicator, the second class the next one.
    Json geometry = cardGeometry();
    geometry["bounding_roi"]
        = { { "first", Json::array({ { 10, 10, 40, 70 } }) }, { "second", Json::array({ { 10, 10, 40, 70 } }) } };
    geometry["bounding_res"]
        = { { "first", Json::array({ { 10, 84, 40, 8 } }) }, { "second", Json::array({ { 10, 84, 40, 8 } }) } };
    const Scene scene;
    auto card = scene.card(cardSettings(Json::array(), geometry));
    List input;
    input.push_back(scene.indicator("CI_STEAM", inSlot("steam", 0), "A"));
    input.push_back(scene.indicator("CI_EO", { 16, 14 }, "B"));
    EXPECT_TRUE(card->preprocess(defaultScan(), std::move(input)).empty());
    EXPECT_EQ(placed(*card),
        (std::map<std::string, std::map<std::size_t, std::string>> {
            { "first", { { 0, "A" } } }, { "second", { { 0, "B" } } } }));

    // Turned cards with turned indicators: every slot takes its own.
    for (const double angle : { 0.4, std::numbers::pi / 2, -2.5 }) {
        const Scene turned = Scene::turned(angle);
        auto card = turned.card();
        List input;
        input.push_back(turned.indicator("CI_OTHER", inSlot("eo", 1), "other"));
        for (int slot : { 1, 0 })
            input.push_back(turned.indicator("CI_EO", inSlot("eo", slot), "eo" + std::to_string(slot)));
        for (int slot : { 2, 0, 1 })
            input.push_back(turned.indicator("CI_STEAM", inSlot("steam", slot), "steam" + std::to_string(slot)));
        input.push_back(turned.indicator("CI_STEAM", { 150, 120 }, "off"));
        const List rest = card->preprocess(turned.scan(), std::move(input));
        EXPECT_EQ(labels(rest), (std::vector<std::string> { "other", "off" })) << angle;
        EXPECT_EQ(placed(*card),
            (std::map<std::string, std::map<std::size_t, std::string>> {
                { "steam", { { 0, "steam0" }, { 1, "steam1" }, { 2, "steam2" } } },
                { "eo", { { 0, "eo0" }, { 1, "eo1" } } } }))
            << angle;
        EXPECT_EQ(classOrder(*card), (std::vector<std::string> { "steam", "eo" })) << angle;
    }
}

TEST(CardPreprocess, MisplacedAgainstTheCardsConfiguredCorners)
{
    // A card with a 3 mm overlap tolerance. An indicator in the margin between its
    // tolerance corners and its configured corners still lies on the card.
    Json geometry = cardGeometry();
    geometry["ol_tolerance"] = { { 3, 3 }, { 3, 3 }, { 3, 3 }, { 3, 3 } };
    const Scene scene;
    auto card = scene.card(cardSettings(Json::array(), geometry));
    List input;
    input.push_back(scene.indicator("CI_STEAM", { -4.5, 20 }, "margin"));
    EXPECT_EQ(
        codeOf([&] { (void)card->preprocess(defaultScan(), std::move(input)); }), TEvent::MIIndicatorMisplaced.code());
    EXPECT_EQ(input.size(), 1u);
}

TEST(CardPreprocess, CompletesTheCardsData)
{
    Json first = gs1("08400000000024", "L24010721");
    first["SERIAL_21"] = { "21", "S1" };
    const Json second = gs1("08400000000031", "L99999999");
    struct Case {
        std::string what;
        Json cardData;
        std::vector<std::pair<Vec2, Json>> input;
        Json expected;
    };
    Json own = gs1("08400000000017", "C311299");
    Json completed = gs1("08400000000017");
    completed["BATCH/LOT_10"] = { "10", "L24010721" };
    completed["SERIAL_21"] = { "21", "S1" };
    Json ownCompleted = own;
    ownCompleted["SERIAL_21"] = { "21", "S1" };
    Json fromSecond = gs1("08400000000017");
    fromSecond["BATCH/LOT_10"] = { "10", "L99999999" };
    const std::vector<Case> cases = {
        { "a card code without a batch takes that of slot 0 of the first class", gs1("08400000000017"),
            { { inSlot("eo", 0), second }, { inSlot("steam", 0), first } }, completed },
        { "the card's own fields keep their values", own, { { inSlot("steam", 0), first } }, ownCompleted },
        // Slot 0 of the first class is empty: the first filled slot in settings order.
        { "first filled slot when slot 0 is empty", gs1("08400000000017"),
            { { inSlot("eo", 0), first }, { inSlot("steam", 2), second } }, fromSecond },
        { "no indicator, nothing to take", gs1("08400000000017"), {}, gs1("08400000000017") },
    };
    const Scene scene;
    const cv::Mat& scan = defaultScan();
    for (const Case& c : cases) {
        auto card = scene.card(cardSettings(), c.cardData);
        List input;
        for (const auto& [mm, data] : c.input)
            input.push_back(scene.indicator("CI_STEAM", mm, "I", 0.5, data));
        (void)card->preprocess(scan, std::move(input));
        EXPECT_EQ(card->data(), c.expected) << c.what;
        EXPECT_EQ(card->data().dump(), c.expected.dump()) << c.what; // in this order
        // The indicators' own data stay as they were.
        for (const auto& present : card->indicators_present())
            for (const auto& [slot, ind] : present.slots)
                EXPECT_TRUE(ind->data() == first || ind->data() == second) << c.what;
    }
}
