// The card's completeness checks, the reading of its indicators, the marked card
// picture and the export record.

#include "CardFixtures.h"

#include "Pexandro/crypt/cipherkit.h"
#include "Pexandro/miscellaneous/Banners.h"
#include "Pexandro/pyjson/PyJson.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <stdexcept>

using namespace cardtest;

namespace {

const std::string kOracle = QUORVEL_SOURCE_DIR "/tests/analyzer/Pexandro/indicators/panel_probe/stamp_oracle.py";

cv::Mat picture(const std::string& base64)
{
    const std::string png = Pexandro::crypt::base64DecodeLenient(base64);
    return cv::imdecode(std::vector<unsigned char>(png.begin(), png.end()), cv::IMREAD_COLOR);
}

struct Fill {
    std::string slotClass;
    int slot;
    Json reading = "SAFE";
};

// A prepared card with the given slots filled, in the order given, and its indicators.
struct Judged {
    std::unique_ptr<MultiIndicator> card;
    std::vector<FakeIndicator*> fakes;
    std::vector<std::string> log;
    cv::Mat before; // the card picture as preprocess cut it
};

std::unique_ptr<Judged> prepare(const std::vector<Fill>& fills, const Json& settings = cardSettings(),
    const Scene& scene = Scene {}, const cv::Mat& scan = cv::Mat())
{
    auto j = std::make_unique<Judged>();
    j->card = scene.card(settings);
    List input;
    for (const Fill& f : fills) {
        auto ind = scene.indicator(f.slotClass == "steam" ? "CI_STEAM" : "CI_EO", inSlot(f.slotClass, f.slot),
            f.slotClass + std::to_string(f.slot));
        ind->reading = f.reading;
        ind->log = &j->log;
        j->fakes.push_back(ind.get());
        input.push_back(std::move(ind));
    }
    const bool isDefault = scene.limits == kLimits && scene.origin == kCardOrigin && scene.angle == 0;
    const List rest = j->card->preprocess(!scan.empty() ? scan
            : isDefault                                 ? defaultScan()
                                                        : scene.scan(),
        std::move(input));
    EXPECT_TRUE(rest.empty());
    j->before = j->card->cropped_iq().clone();
    return j;
}

const std::vector<Fill> kAllSteam = { { "steam", 0 }, { "steam", 1 }, { "steam", 2 } };

std::vector<Fill> operator+(std::vector<Fill> a, const std::vector<Fill>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The card-picture rectangle where the mark of a result box [x, y, w, h] (card frame,
// mm) lands in the fixture: its centre is (10x + 5w, 10y + 5h) pixels.
cv::Rect markArea(double x, double y, double w, double h)
{
    return { static_cast<int>(10 * x + 5 * w) - 64, static_cast<int>(10 * y + 5 * h) - 64, 128, 128 };
}

cv::Rect resultArea(const std::string& slotClass, int slot)
{
    return markArea(slotClass == "steam" ? 10 + 50 * slot : 170 + 50 * slot, 84, 40, 8);
}

// The result areas of the fixture that show the mark.
std::vector<std::pair<std::string, int>> stamped(const Judged& j)
{
    const cv::Mat mark = picture(Pexandro::misc::exclam_img());
    std::vector<std::pair<std::string, int>> out;
    for (const auto& [slotClass, slots] : { std::pair<std::string, int> { "steam", 3 }, { "eo", 2 } }) {
        for (int slot = 0; slot < slots; ++slot) {
            const cv::Rect area = resultArea(slotClass, slot);
            if (samePixels(j.card->ink()(area), mark))
                out.emplace_back(slotClass, slot);
            else
                EXPECT_TRUE(samePixels(j.card->ink()(area), j.before(area))) << slotClass << slot;
        }
    }
    return out;
}

void expectBanner(const Judged& j, bool ok)
{
    const cv::Mat& marked = j.card->cropped_iq();
    ASSERT_EQ(marked.rows, j.before.rows + 164);
    ASSERT_EQ(marked.cols, j.before.cols);
    EXPECT_TRUE(samePixels(marked.rowRange(0, j.before.rows), j.card->ink()));
    const cv::Mat banner = marked.rowRange(j.before.rows, marked.rows);
    EXPECT_TRUE(samePixels(banner, picture(ok ? Pexandro::misc::banner_ok() : Pexandro::misc::banner_wrn())));
    // The band's colour, B, G, R.
    EXPECT_EQ(banner.at<cv::Vec3b>(5, 5), ok ? cv::Vec3b(137, 177, 0) : cv::Vec3b(94, 91, 235));
}

} // namespace

// Completeness, checked before any indicator is read: the event, and nothing changed.
TEST(CardJudgement, CompletenessEvents)
{
    struct Case {
        std::string what;
        Json minimal;
        std::vector<Fill> fills;
        int code;
    };
    const std::vector<Fill> allEo = { { "eo", 0 }, { "eo", 1 } };
    const std::vector<Case> cases = {
        { "minimal class empty, the others full", { "steam" }, allEo, TEvent::MIMinimalNotPresent.code() },
        { "minimal class without slots", { "ghost" }, kAllSteam + allEo, TEvent::MIMinimalNotPresent.code() },
        { "minimal class 2 of 3", { "steam" }, { { "steam", 0 }, { "steam", 2 } }, TEvent::MIMinimalIndMissing.code() },
        { "minimal set first: missing minimal and a partly filled other", { "steam" }, { { "eo", 1 } },
            TEvent::MIMinimalNotPresent.code() },
        { "minimal classes in their order", { "eo", "steam" }, { { "steam", 0 }, { "eo", 0 } },
            TEvent::MIMinimalIndMissing.code() },
        { "other class 1 of 2", { "steam" }, kAllSteam + std::vector<Fill> { { "eo", 0 } },
            TEvent::MIIndMissing.code() },
        { "other class empty", { "steam" }, kAllSteam, 0 },
        { "other class full", { "steam" }, kAllSteam + allEo, 0 },
        { "both minimal and full", { "steam", "eo" }, kAllSteam + allEo, 0 },
        { "no minimal set, empty card", Json::array(), {}, 0 },
    };
    for (const Case& c : cases) {
        auto j = prepare(c.fills, cardSettings(c.minimal));
        if (!c.code) {
            EXPECT_NO_THROW(j->card->process()) << c.what;
            continue;
        }
        try {
            j->card->process();
            ADD_FAILURE() << c.what << ": no event";
        } catch (const TException& e) {
            EXPECT_EQ(e.code(), c.code) << c.what;
        }
        EXPECT_TRUE(j->log.empty()) << c.what;
        EXPECT_EQ(j->card->result(), Json::object()) << c.what;
        EXPECT_EQ(j->card->to_export(), Json::object()) << c.what;
        EXPECT_TRUE(samePixels(j->card->cropped_iq(), j->before)) << c.what;
    }

    // A card model without a minimal set is a settings error, not an event.
    Json settings = cardSettings();
    settings.erase("minimal");
    auto j = prepare(kAllSteam, settings);
    EXPECT_THROW(j->card->process(), Pexandro::indicator::IndicatorError);
    EXPECT_TRUE(j->log.empty());
}

TEST(CardJudgement, EmptyCardWithoutMinimalSet)
{
    auto j = prepare({}, cardSettings(Json::array()));
    j->card->process();
    EXPECT_TRUE(stamped(*j).empty());
    expectBanner(*j, true);
    EXPECT_EQ(j->card->get_result(), "SAFE");
    EXPECT_EQ(j->card->get_result(false), Json::object());
    EXPECT_EQ(j->card->to_export()["PARAMS"], Json::object());
}

TEST(CardJudgement, ReadsEveryIndicatorAndMarksTheFailedOnes)
{
    auto j = prepare({ { "eo", 1 }, { "steam", 2 }, { "steam", 1, "UNSAFE" }, { "eo", 0 }, { "steam", 0 } });
    j->card->process();

    // Classes in settings order, slots ascending, each indicator once.
    EXPECT_EQ(j->log, (std::vector<std::string> { "steam0", "steam1", "steam2", "eo0", "eo1" }));
    for (const FakeIndicator* f : j->fakes)
        EXPECT_EQ(f->processed, 1) << f->label;
    EXPECT_EQ(
        j->card->get_result(false), Json::parse(R"({"steam": ["SAFE", "UNSAFE", "SAFE"], "eo": ["SAFE", "SAFE"]})"));
    EXPECT_EQ(j->card->get_result(), "UNSAFE");
    EXPECT_EQ(stamped(*j), (std::vector<std::pair<std::string, int>> { { "steam", 1 } }));
    expectBanner(*j, false);
    // ink and ink_corrected are still the stamped card picture, without the banner.
    EXPECT_EQ(j->card->ink().data, j->card->ink_corrected().data);
    EXPECT_EQ(j->card->ink().rows, 1000);

    const Json& record = j->card->to_export();
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "DATA", "NAME", "RESULT", "LEXICON", "PARAMS" }));
    EXPECT_EQ(record["DATA"], j->card->data());
    EXPECT_EQ(record["NAME"], "VIRESKA_CARD");
    EXPECT_EQ(record["RESULT"], "UNSAFE");
    EXPECT_EQ(record["LEXICON"], cardSettings());
    ASSERT_EQ(record["PARAMS"].size(), 2u);
    std::vector<std::string> exported;
    for (const auto& [slotClass, records] : record["PARAMS"].items())
        for (const Json& r : records)
            exported.push_back(slotClass + ":" + r["label"].get<std::string>() + ":" + r["RESULT"].get<std::string>());
    EXPECT_EQ(exported,
        (std::vector<std::string> {
            "steam:steam0:SAFE", "steam:steam1:UNSAFE", "steam:steam2:SAFE", "eo:eo0:SAFE", "eo:eo1:SAFE" }));
    // The record is written out by the Python-compatible writer.
    EXPECT_EQ(Pexandro::pyjson::dumps(record).rfind("{\"DATA\": {\"GTIN_01\": [\"01\", \"08400000000017\"], ", 0), 0u);
}

// Each reading of one slot: whether it is marked, the banner, the card's result.
TEST(CardJudgement, ResultValues)
{
    struct Case {
        Json reading;
        bool marked;
        std::string result;
    };
    const std::vector<Case> cases = {
        { "SAFE", false, "SAFE" },
        { "UNSAFE", true, "UNSAFE" },
        { "UNKNOWN", true, "UNSAFE" },
        // Not a failure the card counts, but not "SAFE" either: marked and warned, while
        // the card's result stays "SAFE".
        { nullptr, true, "SAFE" },
        { "unsafe", true, "SAFE" },
    };
    for (const Case& c : cases) {
        auto j = prepare({ { "steam", 0 }, { "steam", 1 }, { "steam", 2, c.reading } });
        j->card->process();
        using Slots = std::vector<std::pair<std::string, int>>;
        const Slots expected = c.marked ? Slots { { "steam", 2 } } : Slots {};
        EXPECT_EQ(stamped(*j), expected) << c.reading.dump();
        expectBanner(*j, !c.marked);
        EXPECT_EQ(j->card->get_result(), c.result) << c.reading.dump();
        EXPECT_EQ(j->card->to_export()["RESULT"], c.result) << c.reading.dump();
        EXPECT_EQ(j->card->get_result(false)["steam"][2], c.reading);
    }
}

TEST(CardJudgement, ExportRecordKeepsWhatWasThere)
{
    auto j = prepare(kAllSteam);
    j->card->to_export_append(Json::parse(R"({"img": "iqs_3.jpg", "RESULT": "old"})"));
    j->card->process();
    std::vector<std::string> keys;
    for (const auto& [key, value] : j->card->to_export().items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "img", "RESULT", "DATA", "NAME", "LEXICON", "PARAMS" }));
    EXPECT_EQ(j->card->to_export()["RESULT"], "SAFE");
    EXPECT_EQ(j->card->to_export()["img"], "iqs_3.jpg");
}

TEST(CardJudgement, AFailingIndicatorStopsTheReading)
{
    auto j = prepare({ { "steam", 0, "UNSAFE" }, { "steam", 1 }, { "steam", 2 } });
    j->fakes[1]->onProcess = [] { throw std::runtime_error("ink zone unreadable"); };
    EXPECT_THROW(j->card->process(), std::runtime_error);
    EXPECT_EQ(j->log, (std::vector<std::string> { "steam0", "steam1" }));
    // What was done stays: the first slot's mark and result; no banner, no record.
    EXPECT_EQ(stamped(*j), (std::vector<std::pair<std::string, int>> { { "steam", 0 } }));
    EXPECT_EQ(j->card->cropped_iq().rows, 1000);
    EXPECT_EQ(j->card->get_result(false), Json::parse(R"({"steam": ["UNSAFE"]})"));
    EXPECT_EQ(j->card->to_export(), Json::object());
}

TEST(CardJudgement, MarkIsCentredOnTheResultBox)
{
    // Result box (10, 20, 6, 4) mm, card box offset (2, 1) mm, no pad, 10 px/mm: centre
    // (110, 210), the mark covers columns 46 to 173 and rows 146 to 273. A box 0.05 mm
    // further right has its centre at 110.5 and covers the same columns.
    for (const double x : { 10.0, 10.05 }) {
        Json geometry = cardGeometry();
        geometry["bounding"] = { 2, 1, 300, 110 };
        geometry["shape"] = { 110, 300 };
        geometry["pad"] = { 0, 0 };
        geometry["bounding_roi"] = { { "steam", Json::array({ { 10, 10, 40, 70 } }) } };
        geometry["bounding_res"] = { { "steam", Json::array({ { x, 20, 6, 4 } }) } };
        auto j = prepare({ { "steam", 0, "UNSAFE" } }, cardSettings(Json::array(), geometry));
        j->card->process();
        const cv::Mat mark = picture(Pexandro::misc::exclam_img());
        const cv::Mat& ink = j->card->ink();
        EXPECT_TRUE(samePixels(ink(cv::Rect(46, 146, 128, 128)), mark)) << x;
        // Only those pixels changed.
        cv::Mat outside = j->before.clone();
        mark.copyTo(outside(cv::Rect(46, 146, 128, 128)));
        EXPECT_TRUE(samePixels(ink, outside)) << x;
    }
}

TEST(CardJudgement, MarkReachingPastTheCardPicture)
{
    // A result box whose centre lies 20 px from the picture's left and top edges: the
    // part of the mark that lies on the picture is drawn, the card is still judged.
    Json geometry = cardGeometry();
    geometry["bounding_res"]["steam"][0] = { 0, 0, 4, 4 };
    auto j = prepare(
        { { "steam", 0, "UNSAFE" }, { "steam", 1 }, { "steam", 2 } }, cardSettings(Json::array({ "steam" }), geometry));
    j->card->process();
    const cv::Mat mark = picture(Pexandro::misc::exclam_img());
    EXPECT_TRUE(samePixels(j->card->ink()(cv::Rect(0, 0, 84, 84)), mark(cv::Rect(44, 44, 84, 84))));
    expectBanner(*j, false);
    EXPECT_EQ(j->card->get_result(), "UNSAFE");
}

TEST(CardJudgement, BannerOnCardsOfOtherWidths)
{
    // The banners hold their caption at the right end of a plain band: a narrower card
    // keeps the banner's right part, a wider one has the band continued on the left.
    for (const int widthMm : { 200, 320 }) {
        Json geometry = cardGeometry();
        geometry["shape"] = { 110, widthMm + 10 };
        geometry["bounding"] = { -5, -5, widthMm + 10, 110 };
        geometry["bounding_roi"] = { { "steam", Json::array({ { 10, 10, 40, 70 } }) } };
        geometry["bounding_res"] = { { "steam", Json::array({ { 10, 84, 40, 8 } }) } };
        Scene scene;
        scene.limits = { 2000, 3500, 3 };
        for (const bool ok : { true, false }) {
            auto j = prepare({ { "steam", 0, ok ? "SAFE" : "UNSAFE" } }, cardSettings(Json::array(), geometry), scene);
            j->card->process();
            const int width = widthMm * 10;
            ASSERT_EQ(j->before.cols, width);
            const cv::Mat& marked = j->card->cropped_iq();
            ASSERT_EQ(marked.size(), cv::Size(width, 1164));
            const cv::Mat banner = picture(ok ? Pexandro::misc::banner_ok() : Pexandro::misc::banner_wrn());
            const cv::Mat bottom = marked.rowRange(1000, 1164);
            const int shown = std::min(width, 3000);
            EXPECT_TRUE(samePixels(bottom.colRange(width - shown, width), banner.colRange(3000 - shown, 3000)));
            if (width > 3000) {
                const cv::Mat band(164, width - 3000, CV_8UC3, cv::Scalar(banner.at<cv::Vec3b>(0, 0)));
                EXPECT_TRUE(samePixels(bottom.colRange(0, width - 3000), band));
            }
        }
    }
}

// The marked card picture computed by python3-opencv from the picture preprocess cut,
// the result boxes and the card's geometry, at a resolution that puts the marks'
// centres between pixels.
TEST(CardJudgement, MarkedPictureMatchesOpenCvInPython)
{
    testsupport::TempDir dir;
    const double ppm = 12.5;
    Json geometry;
    geometry["shape"] = { 90, 244 };
    geometry["bounding"] = { -3.3, -4.1, 246, 92 };
    geometry["pad"] = { 10, 4 };
    geometry["bounding_roi"] = { { "a", Json::array({ { 5, 5, 40, 70 }, { 55, 5, 40, 70 } }) },
        { "b", Json::array({ { 150, 5, 40, 70 } }) } };
    geometry["bounding_res"] = { { "a", Json::array({ { 10.37, 70.1, 30.3, 7.9 }, { 60.11, 69.95, 31, 8.05 } }) },
        { "b", Json::array({ { 155.55, 70.01, 29.9, 8.13 } }) } };
    Json settings = cardSettings(Json::array({ "a" }), geometry);
    settings["compatibles"] = { "CI_STEAM" };

    Scene scene;
    scene.limits = { 1400, 3400, 3 };
    auto card = Indicator::create<MultiIndicator>(
        decoded(gs1("08400000000017"), scene.origin, 0.0), "VIRESKA_CARD", settings, scene.limits, ppm);
    std::vector<FakeIndicator*> fakes;
    List input;
    const std::vector<std::pair<Vec2, Json>> places
        = { { { 8, 8 }, "UNSAFE" }, { { 58, 8 }, "UNKNOWN" }, { { 153, 8 }, "UNSAFE" } };
    for (const auto& [mm, reading] : places) {
        const Vec2 at = { scene.origin[0] + mm[0] * ppm, scene.origin[1] + mm[1] * ppm };
        auto ind = Indicator::create<FakeIndicator>(
            decoded(gs1("08400000000024"), at, 0.0), "CI_STEAM", indicatorSettings(0.5), scene.limits, ppm);
        ind->reading = reading;
        input.push_back(std::move(ind));
    }
    ASSERT_TRUE(card->preprocess(scene.scan(11), std::move(input)).empty());
    ASSERT_EQ(card->cropped_iq().cols, 3000);
    ASSERT_TRUE(cv::imwrite((dir / "card.png").string(), card->cropped_iq()));
    card->process();

    testsupport::writeFile(dir / "mark.b64", Pexandro::misc::exclam_img());
    testsupport::writeFile(dir / "banner.b64", Pexandro::misc::banner_wrn());
    Json job;
    job["ppm"] = ppm;
    job["bounding"] = geometry["bounding"];
    job["pad"] = geometry["pad"];
    job["boxes"] = Json::array();
    for (const auto& [slotClass, boxes] : geometry["bounding_res"].items())
        for (const Json& box : boxes)
            job["boxes"].push_back(box);
    testsupport::writeFile(dir / "job.json", job.dump());

    const testsupport::CommandResult r = testsupport::runPython(testsupport::readFile(kOracle),
        { (dir / "card.png").string(), (dir / "mark.b64").string(), (dir / "banner.b64").string(),
            (dir / "job.json").string(), (dir / "expected.png").string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const cv::Mat expected = cv::imread((dir / "expected.png").string(), cv::IMREAD_COLOR);
    EXPECT_TRUE(samePixels(card->cropped_iq(), expected));
    EXPECT_EQ(card->get_result(), "UNSAFE");
}
