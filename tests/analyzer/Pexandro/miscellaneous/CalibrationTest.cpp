/*
 * Checks how a scanner's calibration is found, parsed and applied to a picture. load_calibration()
 * turns a folder and an optional serial into a Calibration that holds the parsed JSON and the
 * scanner's id; correct() takes such JSON, one list of polynomial coefficients per colour, and
 * returns a corrected copy of an image. The tests write their own files into temporary folders.
 * Where the right answer depends on the folder listing or on numpy's arithmetic, Python works it
 * out from the same input and both results must be equal.
 */
#include "Pexandro/miscellaneous/Calibration.h"
#include "Pexandro/exceptions/exceptions.h"

#include "Events.h"
#include "OracleSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <functional>
#include <random>

using namespace Pexandro;
using namespace Pexandro::misc;
using Pexandro::pyjson::Json;

using misctest::eventOf;

namespace {

} // namespace

TEST(LoadCalibration, FindsTheFileOfTheSerial)
{
    testsupport::TempDir out;
    testsupport::writeFile(out / "SN01_calibration_file.txt", "[[0], [0], [0]]");
    // This content is an object rather than an array and ends in a CRLF, so neither the top-level
    // type nor trailing white space may make the load fail.
    testsupport::writeFile(out / "AB_12_calibration_file.txt", "{\"poly\": [[1.5, -2], [0.25], [3]], \"t\": 1}\r\n");

    const Calibration first = load_calibration(out.path().string(), "SN01");
    EXPECT_EQ(first.value, Json::parse("[[0], [0], [0]]"));
    EXPECT_EQ(first.scanner_id, "SN01");

    // The id stops at the serial's own underscore; the value is passed on whole.
    const Calibration second = load_calibration(out.path().string(), "AB_12");
    EXPECT_EQ(second.scanner_id, "AB");
    EXPECT_EQ(second.value, Json::parse("{\"poly\": [[1.5, -2], [0.25], [3]], \"t\": 1}"));
    EXPECT_EQ(second.value.begin().key(), "poly");
}

TEST(LoadCalibration, MissingCalibrationIsItsEvent)
{
    testsupport::TempDir out;
    testsupport::writeFile(out / "OTHER_calibration_file.txt", "[[0], [0], [0]]");
    // The suffix is matched with its case: this name differs from "_calibration_file.txt" in
    // capitals alone and must not count as a calibration.
    testsupport::writeFile(out / "Y_Calibration_File.txt", "[[0], [0], [0]]");
    const std::string folder = out.path().string();
    const int notFound = TEvent::CalibrationNotFound.code();
    // another scanner's file is not used
    EXPECT_EQ(eventOf([&] { (void)load_calibration(folder, "SN01"); }), notFound);
    // a serial that would leave the output folder names no calibration
    EXPECT_EQ(eventOf([&] { (void)load_calibration(folder, "../OTHER"); }), notFound);
    EXPECT_EQ(eventOf([&] { (void)load_calibration(folder, "x\\..\\OTHER"); }), notFound);
    // A folder that does not exist raises the same event as a folder without a match. A plain file
    // given as the folder is a different failure, see OtherFailuresAreNotTheEvent.
    EXPECT_EQ(eventOf([&] { (void)load_calibration((out / "missing").string()); }), notFound);

    testsupport::TempDir empty;
    testsupport::writeFile(empty / "Y_Calibration_File.txt", "[[0], [0], [0]]");
    // Nothing else in the folder is opened, not even a file of the placeholder's name.
    testsupport::writeFile(empty / "FileNotFound", "[[0], [0], [0]]");
    EXPECT_EQ(eventOf([&] { (void)load_calibration(empty.path().string()); }), notFound);
}

TEST(LoadCalibration, WithoutSerialTakesTheFirstListedFile)
{
    // Two files match the suffix and the order of a folder listing is up to the file system, so
    // the expected name cannot be written down here. Python lists the same folder, which must stay
    // unchanged until load_calibration() has read it.
    testsupport::TempDir out;
    testsupport::writeFile(out / "X1_calibration_file.txt", "[[1], [0], [0]]");
    testsupport::writeFile(out / "X2_calibration_file.txt", "[[2], [0], [0]]");
    testsupport::writeFile(out / "tmp.bmp", "");
    // The folder listing's order, as Python's os.listdir gives it.
    const Json listed
        = oracle::python("import json, os, sys\nprint(json.dumps([n for n in os.listdir(json.load(sys.stdin)) "
                         "if n.endswith('calibration_file.txt')][0]))",
            out.path().string());
    const Calibration found = load_calibration(out.path().string());
    EXPECT_EQ(found.scanner_id + "_calibration_file.txt", listed.get<std::string>());
    // The value has to come from the file that gave the id: X1 goes with the leading 1, X2 with
    // the leading 2.
    EXPECT_EQ(found.value, Json::parse(found.scanner_id == "X1" ? "[[1], [0], [0]]" : "[[2], [0], [0]]"));
}

TEST(LoadCalibration, OtherFailuresAreNotTheEvent)
{
    testsupport::TempDir out;
    // The JSON breaks off after its second list. The file is found, so the parser's own error
    // reaches the caller instead of CalibrationNotFound.
    testsupport::writeFile(out / "BAD_calibration_file.txt", "[[0], [0],");
    EXPECT_THROW((void)load_calibration(out.path().string(), "BAD"), pyjson::JsonError);
    // A folder that bears a calibration's name is matched by name and fails when it is read.
    std::filesystem::create_directory(out / "DIR_calibration_file.txt");
    EXPECT_THROW((void)load_calibration(out.path().string(), "DIR"), std::filesystem::filesystem_error);
    testsupport::writeFile(out / "plain", "");
    EXPECT_THROW((void)load_calibration((out / "plain").string()), std::filesystem::filesystem_error);
}

TEST(Correct, AgreesWithNumpyPixelForPixel)
{
    testsupport::TempDir dir;
    // Every value 0..255 in every channel, plus noise.
    cv::Mat img(48, 64, CV_8UC3);
    std::mt19937 random(7);
    for (int r = 0; r < img.rows; ++r)
        for (int c = 0; c < img.cols; ++c) {
            // The first 256 of the 3072 pixels are a ramp: blue is i, green 255 - i, red i * 7
            // modulo 256. As 7 is odd, red also takes each value once; i = 37 gives 259 % 256 = 3.
            const int i = r * img.cols + c;
            img.at<cv::Vec3b>(r, c) = i < 256
                ? cv::Vec3b(static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                    static_cast<unsigned char>((i * 7) % 256))
                : cv::Vec3b(static_cast<unsigned char>(random() % 256), static_cast<unsigned char>(random() % 256),
                    static_cast<unsigned char>(random() % 256));
        }
    // PNG is lossless, so Python starts from exactly the pixels that correct() gets below.
    ASSERT_TRUE(cv::imwrite((dir / "in.png").string(), img));
    // Coefficients stand highest power first, in the order red, green, blue. The fifth entry has a
    // fourth list, which the reference does not read, so correct() has to accept and ignore it
    // too.
    const std::vector<Json> polys = {
        Json::parse("[[0.001, -0.2, 5.0], [0.5], [-300.0]]"),
        Json::parse("[[1.0, 0.0], [0.0], [0.0]]"),
        Json::parse("[[1, 0], [0], [0]]"),
        Json::parse("[[0.0], [0.0], [0.0]]"),
        Json::parse("[[-1e-5, 0.004, 0.3, -7.25], [2e-6, -0.001, 0.05, 3.3], [0.0007, -0.15, 6.0], [99]]"),
        Json::parse("[[0.003, -0.77, 41.3], [-0.0021, 0.48, -13.7], [1e-7, -2e-5, 0.0013, 0.91, -40.2]]"),
    };
    Json outFiles = Json::array();
    for (std::size_t i = 0; i < polys.size(); ++i)
        outFiles.push_back((dir / ("out" + std::to_string(i) + ".png")).string());
    // The reference adds the polynomial's value to the pixel, clips to 0..255 and then drops the
    // fraction. Clipping has to come before the cast to 8 bits, which does not saturate. Each
    // channel is computed from the untouched input.
    const Json done = oracle::python(R"(
import cv2, json, sys
import numpy as np
a = json.load(sys.stdin)
img = cv2.imread(a["in"], cv2.IMREAD_UNCHANGED)
for poly, name in zip(a["polys"], a["out"]):
    out = img.copy()
    for channel, p in ((0, poly[2]), (1, poly[1]), (2, poly[0])):
        v = img[:, :, channel].astype(np.float64)
        out[:, :, channel] = np.clip(v + np.polyval(np.array(p, dtype=np.float64), v), 0, 255).astype(np.uint8)
    assert cv2.imwrite(name, out)
print("true")
)",
        { { "in", (dir / "in.png").string() }, { "out", outFiles }, { "polys", polys } });
    // A failed write trips the script's assert before it prints "true"; going on would compare
    // against missing pictures.
    ASSERT_EQ(done, Json(true));
    for (std::size_t i = 0; i < polys.size(); ++i) {
        SCOPED_TRACE(polys[i].dump());
        const cv::Mat expected = cv::imread(outFiles[i].get<std::string>(), cv::IMREAD_UNCHANGED);
        const cv::Mat corrected = correct(img, polys[i]);
        ASSERT_EQ(corrected.type(), CV_8UC3);
        // NORM_INF is the largest difference of any channel of any pixel, so 0.0 demands equality,
        // with no tolerance for rounding.
        EXPECT_EQ(cv::norm(corrected, expected, cv::NORM_INF), 0.0);
    }
}

TEST(Correct, ChannelsAndEdgeValues)
{
    cv::Mat img(1, 3, CV_8UC3);
    img.at<cv::Vec3b>(0, 0) = { 10, 20, 100 };
    img.at<cv::Vec3b>(0, 1) = { 10, 20, 200 };
    img.at<cv::Vec3b>(0, 2) = { 255, 0, 254 };
    // Assigning a cv::Mat shares its pixels; only a clone can show at the end that correct() left
    // its input alone.
    const cv::Mat copy = img.clone();

    // The example of the calibration: red 100 becomes 95.
    cv::Mat out = correct(img, Json::parse("[[0.001, -0.2, 5.0], [0.0], [0.0]]"));
    // 0.001 * 100 * 100 - 0.2 * 100 + 5 = -5, which is added to the 100.
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 95));
    // Red doubles and stops at 255; element 0 changes only channel 2.
    out = correct(img, Json::parse("[[1, 0], [0], [0]]"));
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 200));
    // 200 + 200 = 400 is clipped to 255 rather than wrapped to 144.
    EXPECT_EQ(out.at<cv::Vec3b>(0, 1), cv::Vec3b(10, 20, 255));
    // Blue far below zero clips to 0; green + 0.5 truncates back.
    out = correct(img, Json::parse("[[0.0], [0.5], [-300.0]]"));
    EXPECT_EQ(out.at<cv::Vec3b>(0, 2), cv::Vec3b(0, 0, 254));
    // Blue 10 - 300 is clipped to 0, green 20.5 loses its fraction and red gets 0 added.
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 20, 100));
    EXPECT_EQ(cv::norm(img, copy, cv::NORM_INF), 0.0);

    // Refused as invalid arguments: fewer than three lists, a coefficient that is no number, and
    // an image with a single channel.
    EXPECT_THROW((void)correct(img, Json::parse("[[0], [0]]")), std::invalid_argument);
    EXPECT_THROW((void)correct(img, Json::parse("[[0], [\"a\"], [0]]")), std::invalid_argument);
    EXPECT_THROW(
        (void)correct(cv::Mat(2, 2, CV_8UC1, cv::Scalar(1)), Json::parse("[[0], [0], [0]]")), std::invalid_argument);
}
