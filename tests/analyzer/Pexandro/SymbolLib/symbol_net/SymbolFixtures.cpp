/*
 * Makes test images and weights files by running outside programs in temporary folders and loading
 * or pointing to what they wrote. A rendered symbol carries its margin along, so that placeSymbol
 * can work out where the finder corner lands on the scan. A program that exits with an error
 * raises std::runtime_error.
 */
#include "SymbolFixtures.h"

#include "TestSupport.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <map>
#include <numbers>
#include <stdexcept>

namespace symbolfixtures {

Symbol renderSymbol(const std::string& bytes, int module, bool gs1)
{
    return renderSymbol(bytes, module, module, "s", gs1);
}

Symbol renderSymbol(const std::string& bytes, int module, int margin, const std::string& size, bool gs1)
{
    testsupport::TempDir dir;
    const std::string out = (dir / "symbol.png").string();
    std::vector<std::string> argv { "dmtxwrite", "-d", std::to_string(module), "-m", std::to_string(margin), "-s", size,
        "-o", out };
    if (gs1) {
        argv.emplace_back("-G");
        argv.emplace_back("29");
    }
    const testsupport::CommandResult r = testsupport::run(argv, bytes);
    if (r.exitCode != 0)
        throw std::runtime_error("dmtxwrite failed: " + r.err);
    Symbol symbol { cv::imread(out, cv::IMREAD_COLOR), margin };
    // imread reports an unreadable file by an empty image, not by an exception.
    if (symbol.image.empty())
        throw std::runtime_error("dmtxwrite wrote no image");
    return symbol;
}

Placement placeSymbol(cv::Mat& scan, const Symbol& symbol, cv::Point2d centre, double degrees)
{
    const cv::Point2d own(symbol.image.cols / 2.0, symbol.image.rows / 2.0);
    cv::Mat m = cv::getRotationMatrix2D(own, degrees, 1.0);
    // The rotation leaves `own` fixed, so this shift carries it onto `centre`: a symbol 100 px
    // wide placed at x = 300 moves by 250.
    m.at<double>(0, 2) += centre.x - own.x;
    m.at<double>(1, 2) += centre.y - own.y;
    cv::warpAffine(symbol.image, scan, m, scan.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    // Rows grow downwards, so the lower left module corner of a 100 px high image with margin 10
    // is (10, 90).
    const cv::Point2d corner(symbol.margin, symbol.image.rows - symbol.margin);
    const cv::Point2d finder(m.at<double>(0, 0) * corner.x + m.at<double>(0, 1) * corner.y + m.at<double>(0, 2),
        m.at<double>(1, 0) * corner.x + m.at<double>(1, 1) * corner.y + m.at<double>(1, 2));
    return { finder, degrees * std::numbers::pi / 180.0 };
}

cv::Mat blankScan(int rows, int cols)
{
    return cv::Mat(rows, cols, CV_8UC3, cv::Scalar(236, 240, 238));
}

double angleDiff(double a, double b)
{
    double d = std::fmod(a - b + std::numbers::pi, 2 * std::numbers::pi);
    // fmod keeps the sign of its dividend. For a = -3, b = 3 it gives -2.86, raised to 3.43 here
    // and returned as 0.28.
    if (d < 0)
        d += 2 * std::numbers::pi;
    return d - std::numbers::pi;
}

const std::string& weightsFixture(const std::string& kind)
{
    static testsupport::TempDir dir;
    static std::map<std::string, std::string> made;
    auto it = made.find(kind);
    if (it == made.end()) {
        const std::string file = (dir / (kind + ".kvz")).string();
        const testsupport::CommandResult r = testsupport::run(
            { testsupport::systemPython(), sourceDir() + "/detector_oracle.py", "weights", file, kind, "float64" });
        if (r.exitCode != 0)
            throw std::runtime_error("oracle failed: " + r.err);
        // Stored only after success, so a failed kind is tried again; map references survive later
        // insertions.
        it = made.emplace(kind, file).first;
    }
    return it->second;
}

std::string sourceDir()
{
    return QUORVEL_SOURCE_DIR "/tests/analyzer/Pexandro/SymbolLib/symbol_net";
}

} // namespace symbolfixtures
