// Codes the detection locates but nobody reads: told with their place, and only those.
#include "Pexandro/SymbolLib/symbol_net/Unread.h"
#include "Pexandro/SymbolLib/symbol_net/SecondLook.h"

#include "SymbolFixtures.h"
#include "Synth.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace Pexandro::symbol_net;
using namespace symbolfixtures;

namespace {

const std::string kGood = "\x1d"
                          "0104012345678901"
                          "10L240107"
                          "\x1d"
                          "17261231";

// The symbol with every other module of its data region (inside the finder and the timing
// borders) turned to random colours: it still looks like a Data Matrix code, and too many
// codewords are wrong for any reader to mend.
Symbol scrambled(const std::string& text, int module, std::uint64_t seed)
{
    Symbol s = renderSymbol(text, module, module, "s", true);
    const int side = (s.image.cols - 2 * s.margin) / module;
    cv::RNG rng(seed);
    for (int r = 1; r + 1 < side; ++r)
        for (int c = 1; c + 1 < side; ++c)
            if ((r + c) % 2 == 0) {
                const cv::Rect cell(s.margin + c * module, s.margin + r * module, module, module);
                const int ink = rng.uniform(0, 2) ? 0 : 255;
                s.image(cell).setTo(cv::Scalar(ink, ink, ink));
            }
    return s;
}

// A zint QR code of `scale` px modules.
cv::Mat qrCode(int scale, const std::string& text)
{
    testsupport::TempDir dir;
    const std::string png = (dir / "qr.png").string();
    const testsupport::CommandResult zint = testsupport::run(
        { "zint", "-b", "58", "--quietzones", "--scale=" + std::to_string(scale), "-d", text, "-o", png });
    if (zint.exitCode != 0)
        throw std::runtime_error("zint failed: " + zint.err);
    return cv::imread(png, cv::IMREAD_COLOR);
}

struct Pass {
    std::vector<Json> records; // the pass's, then the second look's
    std::vector<UnreadCode> unread;
};

Pass readAll(DMDetector& detector, const cv::Mat& scan)
{
    Pass p;
    p.records = detector.detect(scan);
    SecondLookOptions look;
    look.budget = std::chrono::milliseconds(60000); // what it reads, not how fast
    SecondLookResult second = secondLook(detector, look);
    for (Json& r : second.records)
        p.records.push_back(std::move(r));
    p.unread = unreadCodes(detector, p.records, second.squareBoxes);
    return p;
}

} // namespace

// A damaged code among good ones: the good ones are read and the damaged one is told, at
// its place, at any angle; with nothing damaged nothing is told, whatever else the scan
// holds.
TEST(UnreadCodes, TheDamagedCodeAmongGoodOnesIsToldAtItsPlace)
{
    struct Case {
        const char* name;
        double degrees;
        bool damaged;
    };
    const std::vector<Case> cases { { "square to the scan", 0, true }, { "turned", 33, true },
        { "a quarter turn", 90, true }, { "nothing damaged", 20, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat scan = blankScan(600, 900);
        placeSymbol(scan, renderSymbol(kGood, 6, true), { 170, 170 }, c.degrees);
        placeSymbol(scan, renderSymbol(kGood, 5, true), { 720, 430 }, -c.degrees);
        const cv::Point2d damagedAt(450, 300);
        if (c.damaged)
            placeSymbol(scan, scrambled(kGood, 6, 11), damagedAt, c.degrees);
        // Print that is no code: a filled square, a frame and a line of text.
        cv::rectangle(scan, cv::Rect(60, 420, 110, 110), cv::Scalar(40, 40, 40), cv::FILLED);
        cv::rectangle(scan, cv::Rect(230, 430, 100, 100), cv::Scalar(60, 50, 50), 5);
        cv::putText(scan, "STEAM 134 C", { 500, 560 }, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar(40, 40, 40), 3);

        DMDetector detector;
        const Pass p = readAll(detector, scan);
        EXPECT_EQ(p.records.size(), 2u);
        ASSERT_EQ(p.unread.size(), c.damaged ? 1u : 0u);
        if (!c.damaged)
            continue;
        EXPECT_NEAR(p.unread[0].centre.x, damagedAt.x, 6);
        EXPECT_NEAR(p.unread[0].centre.y, damagedAt.y, 6);
        const std::vector<cv::Point> box(p.unread[0].corners.begin(), p.unread[0].corners.end());
        EXPECT_GE(cv::pointPolygonTest(box, damagedAt, false), 0);
    }
}

// An accepted candidate is told only while no record lies on it: a code that a later look
// read there (its finder corner in the box) is no longer unread, one elsewhere changes
// nothing; records without a place are passed over.
TEST(UnreadCodes, ARecordOnTheBoxMeansTheCodeWasRead)
{
    cv::Mat scan = blankScan(500, 600);
    placeSymbol(scan, scrambled(kGood, 6, 11), { 300, 250 }, 0);
    DMDetector detector;
    const std::vector<Json> pass = detector.detect(scan);
    ASSERT_TRUE(pass.empty());
    const std::vector<UnreadCode> alone = unreadCodes(detector, pass);
    ASSERT_EQ(alone.size(), 1u);
    const Candidate& box = alone[0].corners;

    const auto recordAt = [](Json origin) {
        return Json { { "data", Json::object() }, { "origin", std::move(origin) }, { "angle", 0.0 } };
    };
    struct Case {
        const char* name;
        Json record;
        std::size_t unread;
    };
    const std::vector<Case> cases {
        { "finder corner at the box's corner", recordAt({ box[0].x, box[0].y }), 0 },
        { "finder corner inside, half a pixel", recordAt({ alone[0].centre.x + 0.5, alone[0].centre.y }), 0 },
        { "a code elsewhere", recordAt({ 20, 20 }), 1 },
        { "no origin", Json { { "data", Json::object() } }, 1 },
        { "an origin that is no point", recordAt("here"), 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unreadCodes(detector, std::vector<Json> { c.record }).size(), c.unread);
    }

    // A classifier that takes nothing for a code changes nothing: libdmtx locates the
    // symbol in the candidate all the same, and it is told at the same place.
    DMDetector rejecting(weightsFixture("reject"));
    (void)rejecting.detect(scan);
    ASSERT_TRUE(rejecting.CNN_contours().empty());
    const std::vector<UnreadCode> rejected = unreadCodes(rejecting, {});
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0].centre, alone[0].centre);
}

// QR codes that the classifier takes for Data Matrix codes: no reader reads them as such,
// and still they are not told, since the classifier is not sure of them and libdmtx finds
// no symbol in them. Telling them would ask for a second scan of every page with a QR code.
TEST(UnreadCodes, AQrCodeTheClassifierLetsThroughIsNotTold)
{
    struct Case {
        int scale;
        double degrees;
        const char* text;
    };
    const std::vector<Case> cases { { 4, 17, "https://example.invalid/a-much-longer-path-of-forty" },
        { 4, 45, "https://example.invalid/ab12" }, { 6, 17, "https://example.invalid/ab12" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " px modules, " << c.degrees << " degrees, " << c.text);
        cv::Mat scan = blankScan(600, 700);
        placeSymbol(scan, Symbol { qrCode(c.scale, c.text), 0 }, { 350, 300 }, c.degrees);
        DMDetector detector;
        const Pass p = readAll(detector, scan);
        EXPECT_TRUE(p.records.empty());
        EXPECT_FALSE(detector.CNN_contours().empty()) << "the classifier rejects it: the case shows nothing";
        EXPECT_TRUE(p.unread.empty());
    }
}

// libdmtx locates a symbol by a border that reads as one, module by module: also a code
// whose data no reader can mend, but neither a code without its finder nor other square
// print in which libdmtx finds an edge to follow.
TEST(UnreadCodes, LibdmtxLocatesASymbolByItsBorder)
{
    const auto onCard = [](const cv::Mat& picture, double degrees) {
        cv::Mat scan = blankScan(360, 360);
        placeSymbol(scan, Symbol { picture, 0 }, { 180, 180 }, degrees);
        return scan;
    };
    Symbol noFinder = scrambled(kGood, 6, 11);
    noFinder.image(cv::Rect(noFinder.margin, noFinder.margin, 6, noFinder.image.rows - 2 * noFinder.margin))
        .setTo(cv::Scalar(255, 255, 255));
    cv::Mat checkerboard(192, 192, CV_8UC3, cv::Scalar(250, 250, 250));
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            if ((r + c) % 2 == 0)
                checkerboard(cv::Rect(16 + c * 10, 16 + r * 10, 10, 10)).setTo(cv::Scalar(40, 40, 40));
    cv::GaussianBlur(checkerboard, checkerboard, cv::Size(0, 0), 2.5);
    cv::Mat square(160, 160, CV_8UC3, cv::Scalar(250, 250, 250));
    square(cv::Rect(20, 20, 120, 120)).setTo(cv::Scalar(40, 40, 40));

    struct Case {
        const char* name;
        cv::Mat scan;
        bool located;
    };
    const std::vector<Case> cases {
        { "a good code", onCard(renderSymbol(kGood, 6, true).image, 21), true },
        { "a code whose data is lost", onCard(scrambled(kGood, 6, 11).image, 0), true },
        { "the same, turned", onCard(scrambled(kGood, 6, 12).image, 38), true },
        { "a code without its finder's left side", onCard(noFinder.image, 0), false },
        { "a QR code", onCard(qrCode(4, "https://example.invalid/ab12"), 17), false },
        { "a blurred checkerboard", onCard(checkerboard, 12), false },
        { "a filled square", onCard(square, 0), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat bigger;
        cv::resize(c.scan, bigger, cv::Size(), 2, 2, cv::INTER_LINEAR);
        EXPECT_EQ(dmtxLocatesSymbol(c.scan) || dmtxLocatesSymbol(bigger), c.located);
    }
}

// Generated strip scans, with the look-alikes the classifier was trained against: the
// dot-gained QR code of 3001086 and the blurred checkerboard of 3002074, which the
// classifier takes for codes and in which libdmtx finds an edge to follow, are not told;
// on any scan, every box told lies on a code that nobody read, or on a fake code (a Data
// Matrix border with random modules, which no reader reads either).
TEST(UnreadCodes, OnGeneratedScansOnlyCodesNobodyReadAreTold)
{
    for (const std::uint64_t seed : { 3001086u, 3002074u, 3000012u, 3000013u, 3000020u, 3000037u }) {
        SCOPED_TRACE(seed);
        const dmtxsynth::Scan scan = dmtxsynth::makeScan(seed);
        DMDetector detector;
        const Pass p = readAll(detector, scan.image);
        if (seed == 3001086u || seed == 3002074u) {
            EXPECT_GT(detector.CNN_contours().size(), detector.dtmx_contours().size())
                << "the look-alike is not accepted: the scan shows nothing";
        }
        for (const UnreadCode& code : p.unread) {
            const std::vector<cv::Point> box(code.corners.begin(), code.corners.end());
            const auto inBox = [&](cv::Point2d at) { return cv::pointPolygonTest(box, cv::Point2f(at), false) >= 0; };
            bool onUnreadCode = false;
            for (const dmtxsynth::PlantedSymbol& planted : scan.symbols) {
                const bool read = std::any_of(p.records.begin(), p.records.end(), [&](const Json& r) {
                    return r["data"].contains("GTIN_01") && r["data"]["GTIN_01"][1] == planted.gtin;
                });
                onUnreadCode = onUnreadCode || (!read && inBox(planted.centre));
            }
            const bool onFake = std::any_of(scan.fakeCodes.begin(), scan.fakeCodes.end(), inBox);
            EXPECT_TRUE(onUnreadCode || onFake) << "told at (" << code.centre.x << ", " << code.centre.y << ")";
        }
    }
}

namespace {

// A zint symbol of `symbology` (58 QR, 92 Aztec) with `scale` px modules.
cv::Mat zintSymbol(int symbology, int scale, const std::string& text)
{
    testsupport::TempDir dir;
    const std::string png = (dir / "symbol.png").string();
    const testsupport::CommandResult zint = testsupport::run({ "zint", "-b", std::to_string(symbology), "--quietzones",
        "--scale=" + std::to_string(scale), "-d", text, "-o", png });
    if (zint.exitCode != 0)
        throw std::runtime_error("zint failed: " + zint.err);
    return cv::imread(png, cv::IMREAD_COLOR);
}

// The code with an ink blot over the middle of its data modules, its finder and timing
// borders left: what a drop of ink or a stamp leaves.
Symbol blotted(const std::string& text, int module)
{
    Symbol s = renderSymbol(text, module, module, "s", true);
    const cv::Point middle(s.image.cols / 2, s.image.rows / 2);
    const int side = s.image.cols - 2 * s.margin;
    cv::ellipse(s.image, middle, cv::Size(side * 3 / 10, side / 4), 25, 0, 360, cv::Scalar(30, 28, 34), cv::FILLED);
    return s;
}

// The classifier's score of the pass's candidate that holds `at`, or -1 for none.
double scoreAt(const DMDetector& detector, cv::Point2d at)
{
    for (const Candidate& c : detector.squares()) {
        const std::vector<cv::Point> box(c.begin(), c.end());
        if (cv::pointPolygonTest(box, cv::Point2f(at), false) < 0)
            continue;
        const std::optional<NetInput> input = prepareNetInput(detector.masked_image(), c, detector.net_input_size());
        return input ? detector._prediction(input->net_in) : -1;
    }
    return -1;
}

} // namespace

// A code the classifier rejects, a blot over its data modules, is still told at its place
// when libdmtx locates it by its finder and timing borders; QR and Aztec codes and a
// checkerboard beside it, which no reader reads as Data Matrix codes, are not told.
TEST(UnreadCodes, ABlottedCodeTheClassifierRejectsIsToldOtherSquarePrintIsNot)
{
    struct Case {
        const char* name;
        cv::Mat picture;
        double degrees;
        bool told;
    };
    cv::Mat checkerboard(170, 170, CV_8UC3, cv::Scalar(250, 250, 250));
    for (int r = 0; r < 15; ++r)
        for (int c = 0; c < 15; ++c)
            if ((r + c) % 2 == 0)
                checkerboard(cv::Rect(10 + c * 10, 10 + r * 10, 10, 10)).setTo(cv::Scalar(40, 40, 40));
    const std::vector<Case> cases {
        { "a blotted code", blotted(kGood, 6).image, 0, true },
        { "a blotted code, turned", blotted(kGood, 6).image, 27, true },
        { "a QR code", zintSymbol(58, 5, "https://example.invalid/lot/L240107"), 12, false },
        { "an Aztec code", zintSymbol(92, 5, "0104012345678901 10L240107 17261231"), 33, false },
        { "a checkerboard", checkerboard, 8, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat scan = blankScan(560, 900);
        placeSymbol(scan, renderSymbol(kGood, 6, true), { 160, 160 }, 10);
        placeSymbol(scan, renderSymbol(kGood, 5, true), { 740, 400 }, -15);
        const cv::Point2d at(450, 280);
        placeSymbol(scan, Symbol { c.picture, 0 }, at, c.degrees);
        DMDetector detector;
        const Pass p = readAll(detector, scan);
        EXPECT_EQ(p.records.size(), 2u);
        if (c.told) {
            ASSERT_LT(scoreAt(detector, at), 0.5) << "the classifier accepts the blotted code: the case shows nothing";
        }
        ASSERT_EQ(p.unread.size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_NEAR(p.unread[0].centre.x, at.x, 8);
            EXPECT_NEAR(p.unread[0].centre.y, at.y, 8);
        }
    }
}

// Codes of 3-pixel modules under heavy print blur (1.4 to 1.7 px, as at 10 px/mm): each
// that a candidate of the pass holds is read, or told at its place; one that dmtxread
// reads from the scan is read; the lightest blur is read; nothing else is told.
TEST(UnreadCodes, ThreePixelModulesUnderHeavyBlurAreReadOrTold)
{
    struct Case {
        double blur;
        double degrees;
        const char* lot;
    };
    const std::vector<Case> cases { { 1.4, 0, "L240107" }, { 1.5, 23, "L24010799" }, { 1.6, 61, "LOT4471" },
        { 1.7, 8, "L2401" }, { 1.7, 140, "L240107X2" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "blur " << c.blur << " px, " << c.degrees << " degrees, lot " << c.lot);
        const std::string text = std::string("\x1d"
                                             "0104012345678901"
                                             "10")
            + c.lot
            + "\x1d"
              "17261231";
        Symbol small = renderSymbol(text, 3, true);
        cv::GaussianBlur(small.image, small.image, cv::Size(), c.blur);
        cv::Mat scan = blankScan(420, 640);
        placeSymbol(scan, renderSymbol(kGood, 6, true), { 150, 210 }, 12);
        const cv::Point2d at(460, 210);
        placeSymbol(scan, small, at, c.degrees);
        DMDetector detector;
        const Pass p = readAll(detector, scan);
        const bool read = std::any_of(p.records.begin(), p.records.end(),
            [&](const Json& r) { return r["data"].contains("BATCH/LOT_10") && r["data"]["BATCH/LOT_10"][1] == c.lot; });
        const bool told = std::any_of(p.unread.begin(), p.unread.end(),
            [&](const UnreadCode& u) { return cv::norm(cv::Point2d(u.centre) - at) < 12; });
        // Located: a candidate of the pass holds it (most at this blur never become one).
        const bool located = scoreAt(detector, at) >= 0;
        if (located) {
            EXPECT_TRUE(read || told);
        }
        EXPECT_FALSE(read && told);
        EXPECT_EQ(p.unread.size(), told ? 1u : 0u) << "a tell elsewhere";

        testsupport::TempDir dir;
        const std::string png = (dir / "scan.png").string();
        cv::imwrite(png, scan(cv::Rect(320, 70, 280, 280)));
        const testsupport::CommandResult oracle = testsupport::run({ "dmtxread", "-G", "29", "-N", "1", png });
        if (oracle.out.find(std::string("10") + c.lot) != std::string::npos) {
            EXPECT_TRUE(read) << "dmtxread reads it";
        }
        if (c.blur < 1.45) {
            EXPECT_TRUE(read);
        }
    }
}
