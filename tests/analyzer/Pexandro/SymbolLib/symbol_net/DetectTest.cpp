/*
 * Checks the path from a scan to its records: candidates found by the search, filtered by the
 * network, then decoded by libdmtx or a fallback reader. The early tests place rendered symbols on
 * blank scans and compare each record with the known finder corner and angle. The Decode tests
 * call _decode directly with scripted readers, which fixes the order of attempts and the
 * coordinate arithmetic without real images. The last tests use the default weights instead of the
 * accepting or rejecting fixtures. A detector keeps its records and its retry state between calls,
 * so most cases build a new one.
 */
#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"

#include "SymbolFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <numbers>

using namespace Pexandro::symbol_net;
using namespace symbolfixtures;

namespace {

// The literal is split after \x1d because a hex escape takes in all the hex digits that follow it.
// The lot has variable length and stands last, so it needs no separator after it.
const std::string kGs1 = "\x1d"
                         "0104012345678901"
                         "17251231"
                         "10LOT2401";

class Detect : public ::testing::Test {
protected:
    static std::string weightsFile(const std::string& kind) { return weightsFixture(kind); }
};

// A fallback reader that answers from a list and counts its uses.
struct ScriptedFallback {
    // No value means the reader gave no answer; an empty list means it answered and found nothing.
    std::optional<std::vector<FallbackResult>> answer;
    // May be null when the count does not matter. The counter belongs to the test and must outlive
    // the readers, whose copies of the script all point to it.
    int* calls = nullptr;
};
class ScriptedReader : public BarcodeReader {
public:
    explicit ScriptedReader(ScriptedFallback script)
        : m_script(std::move(script))
    {
    }
    // The image is ignored: the same answer comes back for whatever crop is passed.
    std::optional<std::vector<FallbackResult>> decode_buffer(const cv::Mat&) override
    {
        if (m_script.calls)
            ++*m_script.calls;
        return m_script.answer;
    }

private:
    ScriptedFallback m_script;
};
Readers withFallback(ScriptedFallback script, Readers readers = {})
{
    // The factory may run more than once, so it holds its own copy of the script and builds a
    // fresh reader from it each time. Other entries of `readers`, such as a scripted primary, are
    // left as they were.
    readers.fallback = [script] { return std::make_unique<ScriptedReader>(script); };
    return readers;
}

// Compares in scan pixels, y downwards, and in radians; 0.05 is just under 3 degrees. A failed
// assert leaves only this helper, not the calling test, but it keeps the lines below from indexing
// a const record without an origin.
void expectRecordAt(const Json& record, const Placement& at, double tolerancePx = 3.0)
{
    ASSERT_TRUE(record.contains("origin"));
    EXPECT_NEAR(record["origin"][0].get<double>(), at.finder.x, tolerancePx) << record.dump();
    EXPECT_NEAR(record["origin"][1].get<double>(), at.finder.y, tolerancePx) << record.dump();
    EXPECT_NEAR(angleDiff(record["angle"].get<double>(), at.angle), 0.0, 0.05) << record.dump();
}

} // namespace

TEST_F(Detect, ReadsTurnedGs1SymbolsWithFinderCornerAndAngle)
{
    const Symbol symbol = renderSymbol(kGs1, 5, true);
    for (const double degrees : { 0.0, 30.0, 90.0, 145.0, 200.0, -60.0 }) {
        cv::Mat scan = blankScan(500, 600);
        const Placement at = placeSymbol(scan, symbol, { 300, 240 }, degrees);
        DMDetector detector(weightsFile("accept"));
        // A reference to the detector's own list, valid only as long as the detector lives.
        const std::vector<Json>& found = detector.detect(scan);
        ASSERT_EQ(found.size(), 1u) << degrees;
        const Json& record = found[0];
        // Pins the order of the keys as well as their names: sorted by name, angle would come
        // first.
        EXPECT_EQ(std::vector<std::string>({ "data", "origin", "angle" }),
            (std::vector<std::string> {
                record.begin().key(), std::next(record.begin()).key(), std::next(record.begin(), 2).key() }));
        EXPECT_EQ(record["data"]["GTIN_01"], Json::array({ "01", "04012345678901" })) << degrees;
        EXPECT_EQ(record["data"]["USE BY OR EXPIRY_17"], Json::array({ "17", "251231" })) << degrees;
        EXPECT_EQ(record["data"]["BATCH/LOT_10"], Json::array({ "10", "LOT2401" })) << degrees;
        expectRecordAt(record, at);
        // The accepting weights let every candidate through, so both lists have the same length.
        EXPECT_EQ(detector.CNN_contours().size(), detector.squares().size());
        EXPECT_EQ(detector.dtmx_contours().size(), 1u);
        // libdmtx's angle stays in (-5/4 pi, 3/4 pi].
        EXPECT_GT(record["angle"].get<double>(), -1.25 * std::numbers::pi);
        EXPECT_LE(record["angle"].get<double>(), 0.75 * std::numbers::pi);
    }
}

TEST_F(Detect, RejectingNetworkAndEmptyScanGiveNoRecord)
{
    const Symbol symbol = renderSymbol(kGs1, 5, true);
    cv::Mat scan = blankScan(400, 400);
    placeSymbol(scan, symbol, { 200, 200 }, 10);
    DMDetector rejecting(weightsFile("reject"));
    EXPECT_TRUE(rejecting.detect(scan).empty());
    // The search did find the symbol, so the empty result above is the network's doing.
    EXPECT_FALSE(rejecting.squares().empty());
    EXPECT_TRUE(rejecting.CNN_contours().empty());

    // Here the roles are swapped: the network would accept anything, but the blank scan offers it
    // no candidate.
    DMDetector accepting(weightsFile("accept"));
    EXPECT_TRUE(accepting.detect(blankScan(300, 300)).empty());
    EXPECT_TRUE(accepting.squares().empty());
    EXPECT_TRUE(accepting.CNN_contours().empty());
    EXPECT_TRUE(accepting.dtmx_contours().empty());
}

TEST_F(Detect, CandidatesPastTheTopOrLeftAreSkippedPastTheBottomAreCut)
{
    const Symbol symbol = renderSymbol(kGs1, 4, true);
    // Half the symbol's height, so that a centre at `half` plus 2 leaves about two pixels between
    // the symbol and the scan's edge, less than the padding of the box.
    const int half = symbol.image.rows / 2;
    {
        cv::Mat scan = blankScan(400, 400);
        placeSymbol(scan, symbol, { 200.0, half + 2.0 }, 0); // padded box reaches above row 0
        DMDetector detector(weightsFile("accept"));
        EXPECT_TRUE(detector.detect(scan).empty());
        // The candidate stays in squares() and is dropped before it can reach CNN_contours().
        EXPECT_FALSE(detector.squares().empty());
        EXPECT_TRUE(detector.CNN_contours().empty());
    }
    {
        cv::Mat scan = blankScan(400, 400);
        const Placement at = placeSymbol(scan, symbol, { 200.0, 400.0 - half - 2 }, 0);
        DMDetector detector(weightsFile("accept"));
        const std::vector<Json>& found = detector.detect(scan);
        ASSERT_EQ(found.size(), 1u);
        // The finder corner on the scan, not shifted by the part of the box below it.
        expectRecordAt(found[0], at);
        // Shows that the padded box really runs below the last row, 399; without this the case
        // might pass with a box that needed no cutting.
        const cv::Rect bounds
            = cv::boundingRect(std::vector<cv::Point>(detector.squares()[0].begin(), detector.squares()[0].end()));
        EXPECT_GT(bounds.y + bounds.height, 400);
    }
}

TEST_F(Detect, RecordsAccumulateOverPassesInCandidateOrder)
{
    const Symbol a = renderSymbol(kGs1, 4, true);
    const Symbol b = renderSymbol("\x1d"
                                  "0104012345678918"
                                  "10B7",
        4, true);
    cv::Mat scan = blankScan(400, 700);
    // The first symbol lies lower on the scan than the second, so candidate order and
    // top-to-bottom order differ.
    placeSymbol(scan, a, { 150, 300 }, 0);
    placeSymbol(scan, b, { 500, 100 }, 0);
    DMDetector detector(weightsFile("accept"));
    const std::vector<Json>& first = detector.detect(scan);
    // The size must be checked before the second pass: `first` refers to the same list and grows
    // with it.
    ASSERT_EQ(first.size(), 2u);
    // findContours walks from the bottom of the image up: candidate order, not reading order.
    EXPECT_EQ(first[0]["data"]["GTIN_01"][1], "04012345678901");
    EXPECT_EQ(first[1]["data"]["GTIN_01"][1], "04012345678918");
    const std::vector<Json>& second = detector.detect(scan);
    EXPECT_EQ(&first, &second);
    ASSERT_EQ(second.size(), 4u);
    // The second pass appends after the first one's records, so the same symbol appears again two
    // places later.
    EXPECT_EQ(second[2], second[0]);
    EXPECT_EQ(detector.dtmx_contours().size(), 4u);
}

TEST_F(Detect, NonGs1AndNonAsciiTextsGiveRecordsWithoutFields)
{
    for (const std::string& text : { std::string("HELLO WORLD 42"), std::string("LOT\xe9") }) {
        const Symbol symbol = renderSymbol(text, 5, false);
        cv::Mat scan = blankScan(400, 400);
        const Placement at = placeSymbol(scan, symbol, { 200, 200 }, 20);

        // The fallback is asked; with nothing from it the record keeps libdmtx's place.
        int calls = 0;
        // The empty list stands for a fallback that was asked and found nothing. One candidate
        // means one call.
        DMDetector quiet(weightsFile("accept"), withFallback({ std::vector<FallbackResult> {}, &calls }));
        const std::vector<Json>& found = quiet.detect(scan);
        // libdmtx's text alone is enough for a record here, although it holds no field and the
        // fallback adds nothing.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(found[0]["data"].empty());
        expectRecordAt(found[0], at);

        // zxing-cpp reads it too: its record, still without fields.
        DMDetector real(weightsFile("accept"));
        const std::vector<Json>& read = real.detect(scan);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_TRUE(read[0]["data"].empty());
        expectRecordAt(read[0], at);
    }
}

TEST_F(Detect, ZXingAdapterReportsTheFinderCornerUpwardsAndTheAngleClockwise)
{
    const Symbol symbol = renderSymbol(kGs1, 5, true);
    for (const double degrees : { 0.0, 25.0, 90.0, 180.0, 250.0 }) {
        cv::Mat scan = blankScan(320, 320);
        const Placement at = placeSymbol(scan, symbol, { 160, 160 }, degrees);
        // The adapter is called without a detector, so the whole scan plays the part of the crop
        // and no offset is added to the points.
        const auto results = makeZXingReader()->decode_buffer(scan);
        ASSERT_TRUE(results.has_value());
        ASSERT_EQ(results->size(), 1u) << degrees;
        const FallbackResult& r = results->front();
        EXPECT_EQ(r.barcode_text, kGs1) << degrees;
        ASSERT_FALSE(r.localization_points.empty());
        EXPECT_NEAR(r.localization_points[0].x, at.finder.x, 3) << degrees;
        // The adapter counts y from the bottom edge, so the finder's row is taken from the scan's
        // height of 320.
        EXPECT_NEAR(r.localization_points[0].y, 320 - at.finder.y, 3) << degrees;
        EXPECT_GE(r.angle, 0);
        EXPECT_LT(r.angle, 360);
        // The clockwise degrees are turned into the counterclockwise radians of a record: 90
        // clockwise becomes 270 degrees, or 1.5 pi.
        EXPECT_NEAR(angleDiff((360 - r.angle) * std::numbers::pi / 180, at.angle), 0, 0.05) << degrees;
    }
}

// Crops that zxing-cpp cannot read as they lie in the scan (ZXingReader, the library's
// own tool, finds nothing in them): the adapter reads them turned upright, stretched and
// enlarged, and still reports the finder corner upwards and the angle clockwise.
TEST_F(Detect, ZXingAdapterReadsFaintCropsOnceTheyAreHelped)
{
    struct Case {
        const char* what;
        int module;
        double degrees;
        double contrast; // share of the print's darkness that is left
        double blur; // sigma of the Gaussian, in px
        cv::Scalar card; // B, G, R the print lies on
    };
    const std::vector<Case> cases {
        { "faint, soft print on a grey card", 6, 15, 0.25, 2.0, cv::Scalar(236, 240, 238) },
        { "fainter and softer on a cream card", 6, 28, 0.2, 2.5, cv::Scalar(150, 190, 210) },
    };
    const Symbol symbol = renderSymbol(kGs1, 6, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat scan = blankScan(220, 220);
        const Placement at = placeSymbol(scan, symbol, { 110, 110 }, c.degrees);
        // Print of `contrast` of its darkness on the card, then blurred.
        cv::Mat faint;
        // Floats from 0 to 1 keep the fading and tinting from being rounded to whole grey levels
        // at each step.
        scan.convertTo(faint, CV_32FC3, 1.0 / 255);
        // Scales the distance from white: at a contrast of 0.25, black moves from 0 to 0.75 while
        // white stays at 1. On a blue card value of 236 that black then becomes 177.
        faint = cv::Scalar::all(1.0) - (cv::Scalar::all(1.0) - faint) * c.contrast;
        cv::multiply(faint, c.card, faint);
        faint.convertTo(scan, CV_8UC3);
        cv::GaussianBlur(scan, scan, cv::Size(), c.blur);

        testsupport::TempDir dir;
        const std::string file = (dir / "crop.png").string();
        ASSERT_TRUE(cv::imwrite(file, scan));
        // A guard on the case itself: if the plain tool could read this crop, a successful read by
        // the adapter would say nothing about its extra help.
        const testsupport::CommandResult tool = testsupport::run({ "ZXingReader", "-format", "DataMatrix", file });
        EXPECT_EQ(tool.out.find("Text:"), std::string::npos) << "read as it lies: no case for the help\n" << tool.out;

        const auto results = makeZXingReader()->decode_buffer(scan);
        ASSERT_TRUE(results.has_value());
        ASSERT_EQ(results->size(), 1u);
        const FallbackResult& r = results->front();
        EXPECT_EQ(r.barcode_text, kGs1);
        ASSERT_FALSE(r.localization_points.empty());
        EXPECT_NEAR(r.localization_points[0].x, at.finder.x, 3);
        EXPECT_NEAR(r.localization_points[0].y, scan.rows - at.finder.y, 3);
        EXPECT_GE(r.angle, 0);
        EXPECT_LT(r.angle, 360);
        EXPECT_NEAR(angleDiff((360 - r.angle) * std::numbers::pi / 180, at.angle), 0, 0.05);
    }
}

TEST(Decode, LibdmtxRegionBecomesOriginAndAngle)
{
    struct Case {
        DmtxRead region;
        double x, y, angle;
    };
    // The region's x and y count from the crop's lower left corner, given as (100, 260): 100 + 12
    // = 112 and 260 - 15 = 245. The angles fit the direction of the last two numbers less pi / 4:
    // (40, 40) gives 0, and (-40, 40) gives 3/4 pi - 1/4 pi = pi / 2.
    const std::vector<Case> cases {
        { { "\x1d"
            "0104012345678901",
              12, 15, 40, 40 },
            112, 245, 0.0 },
        { { "\x1d"
            "0104012345678901",
              52, 15, -40, 40 },
            152, 245, std::numbers::pi / 2 },
    };
    for (const Case& c : cases) {
        int fallbackCalls = 0;
        Readers readers;
        readers.primary = [&](const cv::Mat&) { return std::optional<DmtxRead>(c.region); };
        DMDetector detector(weightsFixture("accept"), withFallback({ std::nullopt, &fallbackCalls }, readers));
        ASSERT_TRUE(detector._decode(cv::Mat(60, 60, CV_8UC3, cv::Scalar::all(255)), { 100, 260 }));
        const Json& record = detector.dtmx_list().back();
        EXPECT_EQ(record["origin"], Json::array({ c.x, c.y }));
        EXPECT_NEAR(record["angle"].get<double>(), c.angle, 1e-15);
        // The text holds a field, so the fallback is not consulted.
        EXPECT_EQ(fallbackCalls, 0);
    }
}

TEST(Decode, SecondTryRunsOncePerDetectorOnTheEnlargedCrop)
{
    std::vector<cv::Size> seen;
    Readers readers;
    readers.primary = [&](const cv::Mat& image) -> std::optional<DmtxRead> {
        // Logs every attempt in order, the failed ones included, for the check at the end.
        seen.push_back(image.size());
        if (image.cols == 120) // the enlarged 60 x 60 crop
            return DmtxRead { "\x1d"
                              "0104012345678901",
                25, 31, 80, 80 };
        return std::nullopt;
    };
    DMDetector detector(weightsFixture("accept"), withFallback({ std::vector<FallbackResult> {} }, readers));
    const cv::Mat crop(60, 60, CV_8UC3, cv::Scalar::all(200));
    ASSERT_TRUE(detector._decode(crop, { 100, 260 }));
    // Coordinates found in the doubled crop are halved before the offset is applied: 100 + 25 / 2
    // = 112.5 and 260 - 31 / 2 = 244.5.
    EXPECT_EQ(detector.dtmx_list().back()["origin"], Json::array({ 112.5, 244.5 }));
    EXPECT_EQ(detector.bilat_filter().size(), crop.size());
    // The next unreadable crop goes straight to the fallback, which has nothing.
    EXPECT_FALSE(detector._decode(crop, { 0, 60 }));
    // Two attempts on the first crop and one on the second: the enlarged try is spent after its
    // first use, even though it succeeded.
    EXPECT_EQ(seen, (std::vector<cv::Size> { { 60, 60 }, { 120, 120 }, { 60, 60 } }));
    EXPECT_EQ(detector.dtmx_list().size(), 1u);
}

TEST(Decode, FallbackResultsWhenLibdmtxReadsNothing)
{
    Readers none;
    // Returns nothing for every image, the enlarged retry included, so each crop ends up at the
    // fallback.
    none.primary = [](const cv::Mat&) { return std::optional<DmtxRead>(); };
    const cv::Mat crop(80, 80, CV_8UC3, cv::Scalar::all(200));
    const FallbackResult noFields { "]HELLO", { { 10.7, 20.9 } }, 90.4 };
    const FallbackResult gs1 { "]0104012345678901", { { 10.7, 20.9 }, { 0, 0 } }, 90.4 };

    // No answer at all, or answers none of which holds a field: nothing, one trace line each.
    DMDetector nothing(weightsFixture("accept"), withFallback({ std::nullopt }, none));
    EXPECT_FALSE(nothing._decode(crop, { 100, 260 }));
    DMDetector fieldless(
        weightsFixture("accept"), withFallback({ std::vector<FallbackResult> { noFields, noFields } }, none));
    // The trace goes to stdout, so it is captured around the one call that should print it.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fieldless._decode(crop, { 100, 260 }));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "20\n20\n");
    EXPECT_TRUE(fieldless.dtmx_list().empty());

    // The first result with a field makes the record; the first character is dropped.
    DMDetector fields(weightsFixture("accept"), withFallback({ std::vector<FallbackResult> { noFields, gs1 } }, none));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(fields._decode(crop, { 100, 260 }));
    // Both results are traced, so the one without a field was looked at before the second was
    // taken.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "20\n20\n");
    ASSERT_EQ(fields.dtmx_list().size(), 1u);
    const Json& record = fields.dtmx_list()[0];
    EXPECT_EQ(record["data"]["GTIN_01"], Json::array({ "01", "04012345678901" }));
    // Only the first point counts, and its coordinates are cut, not rounded: 10.7 becomes 10 and
    // 20.9 becomes 20, giving 100 + 10 and 260 - 20.
    EXPECT_EQ(record["origin"], Json::array({ 110, 240 }));
    // The angle is cut to whole degrees as well: 90.4 becomes 90, and 360 - 90 = 270 degrees is
    // 1.5 pi.
    EXPECT_NEAR(record["angle"].get<double>(), 1.5 * std::numbers::pi, 1e-15);
}

TEST(Decode, LibdmtxTextWithoutFieldsTakesTheFirstFallbackResultEvenWithoutFields)
{
    Readers readers;
    readers.primary = [](const cv::Mat&) { return std::optional<DmtxRead>(DmtxRead { "HELLO", 5, 6, 30, 30 }); };
    const FallbackResult other { "]WORLD", { { 3, 4 } }, 0 };
    DMDetector detector(weightsFixture("accept"), withFallback({ std::vector<FallbackResult> { other } }, readers));
    ASSERT_TRUE(detector._decode(cv::Mat(50, 50, CV_8UC3, cv::Scalar::all(200)), { 10, 60 }));
    const Json& record = detector.dtmx_list().back();
    EXPECT_TRUE(record["data"].empty());
    // The place comes from the fallback, 10 + 3 and 60 - 4; libdmtx's own region would have given
    // 15 and 54.
    EXPECT_EQ(record["origin"], Json::array({ 13, 56 }));
    // An angle of 0 becomes 360 - 0 degrees and is stored as a full turn, not brought back to 0.
    EXPECT_NEAR(record["angle"].get<double>(), 2 * std::numbers::pi, 1e-15);
}

TEST(ShippedWeights, FindAPrintedCodeAndPassOverPlainSquares)
{
    const Symbol symbol = renderSymbol(kGs1, 6, true);
    cv::Mat scan = blankScan(500, 800);
    const Placement at = placeSymbol(scan, symbol, { 220, 250 }, 35);
    // A plain dark square that passes the search but holds no code, so the network has something
    // to refuse.
    cv::rectangle(scan, cv::Rect(520, 180, 140, 140), cv::Scalar(40, 40, 40), cv::FILLED);
    DMDetector detector;
    const std::vector<Json>& found = detector.detect(scan);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["data"]["GTIN_01"][1], "04012345678901");
    expectRecordAt(found[0], at);
    // Both shapes are candidates and only the code survives the network, which shows that the
    // square was not simply missed by the search.
    EXPECT_EQ(detector.squares().size(), 2u);
    EXPECT_EQ(detector.CNN_contours().size(), 1u);
}

// Most scans hold their strips square to the scanner's edges: codes at a quarter turn,
// exactly or give or take a few degrees, must get through the classifier too.
TEST(ShippedWeights, FindCodesSquareToTheScan)
{
    struct Case {
        double degrees;
        int module;
    };
    // The first seven cases vary the angle at 6 px modules; the last three try other module sizes
    // at or near a quarter turn.
    const std::vector<Case> cases { { 0, 6 }, { 90, 6 }, { 2, 6 }, { 180, 6 }, { 270, 6 }, { -2, 6 }, { 88, 6 },
        { 0, 4 }, { 90, 5 }, { 2, 8 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.degrees << " degrees, " << c.module << " px modules");
        const Symbol symbol = renderSymbol(kGs1, c.module, true);
        cv::Mat scan = blankScan(500, 600);
        const Placement at = placeSymbol(scan, symbol, { 300, 250 }, c.degrees);
        DMDetector detector;
        const std::vector<Json>& found = detector.detect(scan);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0]["data"]["GTIN_01"][1], "04012345678901");
        expectRecordAt(found[0], at);
        // Counted apart from the records, so a second accepted candidate would show even if it
        // could not be decoded.
        EXPECT_EQ(detector.CNN_contours().size(), 1u);
    }
}
