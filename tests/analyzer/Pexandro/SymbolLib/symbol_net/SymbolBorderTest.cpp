// The border of a Data Matrix symbol, read as ISO/IEC 16022 defines it, on pictures drawn
// over the whole range of what a scan gives: every symbol size the indicators' codes
// take and some the symbology has beside, modules of 3 to 8 pixels, print blur up to
// 1.7 px, any turn, a box fitted a little off, and codes whose data middle is damaged;
// against the other square print of a sheet (QR, micro QR, Aztec and PDF417 symbols,
// checkerboards, frames, filled squares, text), which has no such border.
#include "Pexandro/SymbolLib/symbol_net/SymbolBorder.h"

#include "Synth.h"

#include <dmtx.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

using namespace Pexandro::symbol_net;

namespace {

using dmtxsynth::Rng;

struct Drawing {
    double module = 4; // pixels
    double blur = 0.5; // the print's and the scanner's together, Gaussian sigma in pixels
    double degrees = 0;
    double noise = 2; // grey levels
    double ink = 36;
    double paper = 238;
    int quiet = 2; // modules
};

struct Drawn {
    cv::Mat scan;
    cv::RotatedRect symbol; // where the grid lies
};

// `grid` (1 = ink) drawn as `how` says in the middle of a light scan, with `touch` done to
// the picture of the grid before it is blurred (the pixels of the grid, `how.module` a
// module, at four times the scan's resolution).
Drawn draw(const cv::Mat& grid, const Drawing& how, Rng& rng, const std::function<void(cv::Mat&, double)>& touch = {})
{
    constexpr int kFine = 4;
    const double fineModule = how.module * kFine;
    const int q = how.quiet;
    const cv::Size fineSize(static_cast<int>(std::ceil((grid.cols + 2 * q) * fineModule)),
        static_cast<int>(std::ceil((grid.rows + 2 * q) * fineModule)));
    cv::Mat fine(fineSize, CV_32F, cv::Scalar(0));
    for (int r = 0; r < grid.rows; ++r)
        for (int c = 0; c < grid.cols; ++c)
            if (grid.at<uchar>(r, c))
                cv::rectangle(fine,
                    cv::Point(static_cast<int>(std::lround((c + q) * fineModule)),
                        static_cast<int>(std::lround((r + q) * fineModule))),
                    cv::Point(static_cast<int>(std::lround((c + q + 1) * fineModule)) - 1,
                        static_cast<int>(std::lround((r + q + 1) * fineModule)) - 1),
                    cv::Scalar(1), cv::FILLED);
    if (touch)
        touch(fine, fineModule);
    // The blur, and enough of it for the reduction below to keep no jagged edge.
    cv::GaussianBlur(fine, fine, cv::Size(), std::max(how.blur, 0.45) * kFine);

    const double side = std::max(fineSize.width, fineSize.height) / static_cast<double>(kFine);
    const int scanSide = static_cast<int>(side * 1.6) + 40;
    cv::Mat m
        = cv::getRotationMatrix2D(cv::Point2f(fineSize.width / 2.0F, fineSize.height / 2.0F), how.degrees, 1.0 / kFine);
    m.at<double>(0, 2) += scanSide / 2.0 - fineSize.width / 2.0;
    m.at<double>(1, 2) += scanSide / 2.0 - fineSize.height / 2.0;
    cv::Mat placed;
    cv::warpAffine(fine, placed, m, cv::Size(scanSide, scanSide), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv::Mat grey = how.paper - placed * (how.paper - how.ink);
    cv::Mat noise(grey.size(), CV_32F);
    cv::RNG(rng.next()).fill(noise, cv::RNG::NORMAL, 0, how.noise);
    grey += noise;
    cv::Mat bytes, bgr;
    grey.convertTo(bytes, CV_8U);
    cv::cvtColor(bytes, bgr, cv::COLOR_GRAY2BGR);
    return { bgr,
        cv::RotatedRect(cv::Point2f(scanSide / 2.0F, scanSide / 2.0F),
            cv::Size2f(static_cast<float>(grid.cols * how.module), static_cast<float>(grid.rows * how.module)),
            static_cast<float>(-how.degrees)) };
}

// The box a search would fit: off by up to `off` pixels in place and size and by up to
// 1.5 degrees.
cv::RotatedRect fitted(const cv::RotatedRect& symbol, double off, Rng& rng)
{
    return cv::RotatedRect(symbol.center
            + cv::Point2f(static_cast<float>(rng.uniform(-off, off)), static_cast<float>(rng.uniform(-off, off))),
        symbol.size
            + cv::Size2f(static_cast<float>(rng.uniform(-off, off)), static_cast<float>(rng.uniform(-off, off))),
        symbol.angle + static_cast<float>(rng.uniform(-1.5, 1.5)));
}

std::string gs1Text(Rng& rng, int lotLength)
{
    std::string lot = "L";
    for (int i = 1; i < lotLength; ++i)
        lot += static_cast<char>('0' + rng.integer(0, 9));
    return "\x1d"
           "0108470001111111"
           "10"
        + lot
        + "\x1d"
          "17261231";
}

// A drawing over the whole range: modules of 3 to 8 px, the smallest under the heaviest
// blur, at any turn.
Drawing anyDrawing(Rng& rng)
{
    Drawing d;
    d.module = rng.chance(0.5) ? rng.uniform(3.0, 3.6) : rng.uniform(3.6, 8.0);
    const double print = rng.uniform(0.3, 1.7), scanner = rng.uniform(0.35, 0.8);
    d.blur = std::hypot(print, scanner);
    d.degrees = rng.uniform(0, 360);
    d.noise = rng.uniform(1, 4);
    d.ink = rng.uniform(25, 70);
    d.paper = rng.uniform(215, 250);
    d.quiet = rng.integer(1, 3);
    return d;
}

struct BorderOutcome {
    int shown = 0;
    int total = 0;
    std::vector<std::string> misses;
};

} // namespace

// Every size an indicator's code takes (14 x 14 to 26 x 26), larger square ones with data
// regions and the rectangular ones, drawn over the whole range: the border is read, with
// its size.
TEST(SymbolBorder, EveryDataMatrixSizeIsReadOverTheWholeRange)
{
    struct Sized {
        int libdmtxSize;
        int rows, cols;
        int codewords; // of data it holds
    };
    const std::vector<Sized> sizes { { DmtxSymbol14x14, 14, 14, 8 }, { DmtxSymbol16x16, 16, 16, 12 },
        { DmtxSymbol18x18, 18, 18, 18 }, { DmtxSymbol20x20, 20, 20, 22 }, { DmtxSymbol22x22, 22, 22, 30 },
        { DmtxSymbol24x24, 24, 24, 36 }, { DmtxSymbol26x26, 26, 26, 44 }, { DmtxSymbol32x32, 32, 32, 62 },
        { DmtxSymbol40x40, 40, 40, 114 }, { DmtxSymbol12x26, 12, 26, 16 }, { DmtxSymbol16x36, 16, 36, 32 },
        { DmtxSymbol8x18, 8, 18, 5 } };
    Rng rng(6001);
    BorderOutcome out;
    for (const Sized& s : sizes)
        for (int draw_ = 0; draw_ < 12; ++draw_) {
            // As many digits as fill the symbol, two a codeword.
            std::string text;
            for (int i = 0; i < 2 * s.codewords - 2; ++i)
                text += static_cast<char>('0' + rng.integer(0, 9));
            const cv::Mat grid = dmtxsynth::libdmtxModules(text, s.libdmtxSize);
            ASSERT_EQ(grid.rows, s.rows);
            ASSERT_EQ(grid.cols, s.cols);
            Drawing how = anyDrawing(rng);
            if (s.rows > 26)
                how.module = rng.uniform(3.0, 5.0);
            const Drawn d = draw(grid, how, rng);
            const SymbolBorder b = readSymbolBorder(d.scan, fitted(d.symbol, 1.5, rng));
            ++out.total;
            const bool right = b.dataMatrix && b.rows == s.rows && b.cols == s.cols;
            out.shown += right ? 1 : 0;
            if (!right)
                out.misses.push_back(std::to_string(s.rows) + "x" + std::to_string(s.cols) + " module "
                    + std::to_string(how.module) + " blur " + std::to_string(how.blur) + " turn "
                    + std::to_string(how.degrees) + ": "
                    + (b.dataMatrix ? std::to_string(b.rows) + "x" + std::to_string(b.cols) : b.why));
        }
    EXPECT_EQ(out.shown, out.total) << ::testing::PrintToString(out.misses);
}

namespace {

// Damage to the data middle of a code drawn `module` fine pixels a module, its finder and
// timing left: what keeps a code from being read and still shows it is one.
enum class Damage { Blot, Wipe, BlankedCorner, Smear };

void damage(cv::Mat& fine, double module, int rows, int cols, int quiet, Damage how, Rng& rng)
{
    // The data modules: inside the border, one module in from each side.
    const cv::Rect2d data((quiet + 1) * module, (quiet + 1) * module, (cols - 2) * module, (rows - 2) * module);
    const cv::Point2d middle(data.x + data.width / 2, data.y + data.height / 2);
    switch (how) {
    case Damage::Blot:
        cv::ellipse(fine, middle,
            cv::Size(static_cast<int>(data.width * rng.uniform(0.2, 0.4)),
                static_cast<int>(data.height * rng.uniform(0.15, 0.35))),
            rng.uniform(0, 180), 0, 360, cv::Scalar(1), cv::FILLED);
        break;
    case Damage::Wipe: {
        // A white band across the data, a third to a half of it wide, at any slant.
        cv::Mat band = cv::Mat::zeros(fine.size(), CV_8U);
        const double a = rng.uniform(0, std::numbers::pi), reach = data.width;
        const cv::Point2d d(std::cos(a) * reach, std::sin(a) * reach);
        cv::line(band, middle - d, middle + d, cv::Scalar(255), static_cast<int>(data.height * rng.uniform(0.3, 0.5)));
        cv::Mat inside = cv::Mat::zeros(fine.size(), CV_8U);
        cv::rectangle(inside, data, cv::Scalar(255), cv::FILLED);
        fine.setTo(0, band & inside);
        break;
    }
    case Damage::BlankedCorner: {
        // A corner of the data blanked, a third to a half of it on each side.
        const double w = data.width * rng.uniform(0.3, 0.5), h = data.height * rng.uniform(0.3, 0.5);
        const int corner = rng.integer(0, 3);
        const double x = corner % 2 ? data.x + data.width - w : data.x,
                     y = corner / 2 ? data.y + data.height - h : data.y;
        cv::rectangle(fine, cv::Rect2d(x, y, w, h), cv::Scalar(0), cv::FILLED);
        break;
    }
    case Damage::Smear: {
        // The ink of the data middle dragged across it, three to six modules long.
        const cv::Rect middleRect(
            cv::Point(static_cast<int>(data.x + data.width * 0.2), static_cast<int>(data.y + data.height * 0.2)),
            cv::Point(static_cast<int>(data.x + data.width * 0.8), static_cast<int>(data.y + data.height * 0.8)));
        const int length = static_cast<int>(module * rng.uniform(3, 6));
        cv::Mat kernel = cv::Mat::zeros(length, length, CV_32F);
        const double a = rng.uniform(0, std::numbers::pi);
        cv::line(kernel,
            cv::Point2d(length / 2.0, length / 2.0) - cv::Point2d(std::cos(a), std::sin(a)) * (length / 2.0),
            cv::Point2d(length / 2.0, length / 2.0) + cv::Point2d(std::cos(a), std::sin(a)) * (length / 2.0),
            cv::Scalar(1));
        kernel /= cv::sum(kernel)[0];
        cv::Mat region = fine(middleRect);
        cv::filter2D(region, region, -1, kernel);
        break;
    }
    }
}

const char* damageName(Damage d)
{
    switch (d) {
    case Damage::Blot:
        return "blot";
    case Damage::Wipe:
        return "white wipe";
    case Damage::BlankedCorner:
        return "blanked corner";
    case Damage::Smear:
        break;
    }
    return "smear";
}

} // namespace

// A code whose data middle a blot, a white wipe, a blanked corner or a smear damaged,
// its finder and timing left, still shows its border, over the whole range of drawing.
TEST(SymbolBorder, ADamagedDataMiddleLeavesTheBorder)
{
    Rng rng(6002);
    std::vector<std::string> misses;
    int total = 0;
    for (const Damage how : { Damage::Blot, Damage::Wipe, Damage::BlankedCorner, Damage::Smear })
        for (int i = 0; i < 24; ++i) {
            const cv::Mat grid = dmtxsynth::libdmtxModules(gs1Text(rng, rng.integer(3, 12)));
            const Drawing d = anyDrawing(rng);
            const Drawn drawn = draw(grid, d, rng,
                [&](cv::Mat& fine, double module) { damage(fine, module, grid.rows, grid.cols, d.quiet, how, rng); });
            const cv::RotatedRect fb = fitted(drawn.symbol, 1.5, rng);
            const SymbolBorder b = readSymbolBorder(drawn.scan, fb);
            ++total;
            if (!b.dataMatrix || b.rows != grid.rows)
                misses.push_back(std::string(damageName(how)) + " " + std::to_string(grid.rows) + " modules of "
                    + std::to_string(d.module) + " px, blur " + std::to_string(d.blur) + ": "
                    + (b.dataMatrix ? std::to_string(b.rows) : b.why));
        }
    EXPECT_TRUE(misses.empty()) << misses.size() << " of " << total << ": " << ::testing::PrintToString(misses);
}

namespace {

cv::Mat checkerboard(int n)
{
    cv::Mat g(n, n, CV_8U);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            g.at<uchar>(r, c) = (r + c) % 2 == 0 ? 1 : 0;
    return g;
}

cv::Mat frame(int n, int thickness)
{
    cv::Mat g = cv::Mat::ones(n, n, CV_8U);
    g(cv::Rect(thickness, thickness, n - 2 * thickness, n - 2 * thickness)).setTo(0);
    return g;
}

// Lines of letters in a square, as a grid of fine modules.
cv::Mat textBlock(int n, Rng& rng)
{
    cv::Mat g = cv::Mat::zeros(n * 8, n * 8, CV_8U);
    const int lines = rng.integer(2, 4);
    for (int i = 0; i < lines; ++i)
        cv::putText(g, "LOT " + std::to_string(rng.integer(1000, 99999)), cv::Point(2, (i + 1) * g.rows / (lines + 1)),
            cv::FONT_HERSHEY_SIMPLEX, g.cols / 160.0, cv::Scalar(1), std::max(2, g.cols / 60));
    return g;
}

std::string someText(Rng& rng, int length)
{
    std::string t;
    for (int i = 0; i < length; ++i)
        t += static_cast<char>('A' + rng.integer(0, 25));
    return t;
}

} // namespace

// Other square print has no Data Matrix border, however it is drawn: QR, micro QR, Aztec
// and PDF417 symbols, checkerboards (alternating on all four sides), frames and filled
// squares (solid on all four), and text.
TEST(SymbolBorder, OtherSquarePrintHasNone)
{
    struct Kind {
        const char* name;
        std::function<cv::Mat(Rng&)> grid;
        double moduleScale = 1.0; // of the drawing's module
    };
    const std::vector<Kind> kinds {
        { "QR code",
            [](Rng& r) {
                return dmtxsynth::zintModules(
                    "-b 58 -d 'https://example.invalid/" + someText(r, r.integer(2, 40)) + "'");
            } },
        { "micro QR code",
            [](Rng& r) { return dmtxsynth::zintModules("-b 97 -d '" + someText(r, r.integer(2, 14)) + "'"); } },
        { "Aztec code",
            [](Rng& r) {
                return dmtxsynth::zintModules("-b 92 -d '0104012345678901 10" + someText(r, r.integer(2, 30)) + "'");
            } },
        { "PDF417 symbol",
            [](Rng& r) { return dmtxsynth::zintModules("-b 55 -d '" + someText(r, r.integer(4, 30)) + "'"); } },
        { "checkerboard", [](Rng& r) { return checkerboard(r.integer(6, 24)); } },
        { "frame",
            [](Rng& r) {
                const int n = r.integer(10, 26);
                return frame(n, r.integer(1, 4));
            } },
        { "filled square", [](Rng& r) { return cv::Mat(cv::Mat::ones(r.integer(10, 26), r.integer(10, 26), CV_8U)); } },
        { "text block", [](Rng& r) { return textBlock(r.integer(12, 24), r); }, 1.0 / 8 },
    };
    Rng rng(6003);
    std::vector<std::string> told;
    for (const Kind& kind : kinds)
        for (int i = 0; i < 30; ++i) {
            const cv::Mat grid = kind.grid(rng);
            Drawing d = anyDrawing(rng);
            d.module *= kind.moduleScale;
            const Drawn drawn = draw(grid, d, rng);
            for (const double off : { 0.0, 1.5 }) {
                const SymbolBorder b = readSymbolBorder(drawn.scan, fitted(drawn.symbol, off, rng));
                if (b.dataMatrix)
                    told.push_back(std::string(kind.name) + " " + std::to_string(grid.rows) + "x"
                        + std::to_string(grid.cols) + " of " + std::to_string(d.module) + " px, blur "
                        + std::to_string(d.blur) + ", read as " + std::to_string(b.rows) + "x"
                        + std::to_string(b.cols));
            }
        }
    EXPECT_TRUE(told.empty()) << ::testing::PrintToString(told);
}

// A box of the label a symbol is printed on (an ink frame around a quiet zone of three to
// five modules) misses the symbol's edges by more than the border's search reaches: the
// border is found within it, at the symbol's size, also when the label's lot number is
// printed so near that its ink joins the symbol's; and other square print on such a label
// still has none.
TEST(SymbolBorder, WithinTheBoxOfItsLabel)
{
    // The lot number under the symbol (`grid` modules, in fine pixels of `module` a module,
    // behind a quiet zone of `quiet`), a fifth of a module below its L, from its middle to
    // past its right edge, and more than a module inside the label's frame: its ink and
    // the L's run together.
    const auto lotBelow = [](cv::Mat& fine, double module, int quiet, const cv::Mat& grid) {
        const double top = (quiet + grid.rows + 0.2) * module, height = (quiet - 2) * module;
        cv::Mat lot = cv::Mat::zeros(fine.size(), fine.type());
        cv::putText(lot, "L40127",
            cv::Point(static_cast<int>((quiet + grid.cols / 2.0) * module), static_cast<int>(top + height)),
            cv::FONT_HERSHEY_SIMPLEX, height / 22, cv::Scalar(1), std::max(1, static_cast<int>(module / 2)));
        lot.colRange(static_cast<int>((2 * quiet + grid.cols - 1.2) * module), lot.cols).setTo(0);
        fine = cv::max(fine, lot);
    };
    struct Case {
        const char* name;
        std::function<cv::Mat(Rng&)> grid;
        bool dataMatrix;
        std::function<void(cv::Mat&, double, int, const cv::Mat&)> beside = {};
    };
    const std::vector<Case> cases {
        { "square symbol", [](Rng& r) { return dmtxsynth::libdmtxModules(gs1Text(r, r.integer(3, 12))); }, true },
        { "rectangular symbol", [](Rng& r) { return dmtxsynth::libdmtxModules(gs1Text(r, 3), DmtxSymbol16x36); },
            true },
        { "QR code",
            [](Rng& r) { return dmtxsynth::zintModules("-b 58 -d 'https://example.invalid/" + someText(r, 12) + "'"); },
            false },
        { "Aztec code",
            [](Rng& r) { return dmtxsynth::zintModules("-b 92 -d '0104012345678901 10" + someText(r, 6) + "'"); },
            false },
        { "checkerboard", [](Rng& r) { return checkerboard(r.integer(10, 20)); }, false },
        { "square symbol, its lot number joining it",
            [](Rng& r) { return dmtxsynth::libdmtxModules(gs1Text(r, r.integer(3, 12))); }, true, lotBelow },
        { "QR code, a lot number joining it",
            [](Rng& r) { return dmtxsynth::zintModules("-b 58 -d 'https://example.invalid/" + someText(r, 12) + "'"); },
            false, lotBelow },
    };
    Rng rng(6004);
    for (const Case& c : cases)
        for (int i = 0; i < 6; ++i) {
            const cv::Mat grid = c.grid(rng);
            Drawing d = anyDrawing(rng);
            d.module = rng.uniform(3.5, 6.0);
            d.quiet = rng.integer(c.beside ? 4 : 3, 5);
            // The label's frame, about half a module wide, at the quiet zone's outer edge.
            const Drawn drawn = draw(grid, d, rng, [&](cv::Mat& fine, double module) {
                const int t = static_cast<int>(module);
                cv::rectangle(fine, cv::Rect(0, 0, fine.cols, fine.rows), cv::Scalar(1), t);
                if (c.beside)
                    c.beside(fine, module, d.quiet, grid);
            });
            const cv::RotatedRect label(drawn.symbol.center,
                drawn.symbol.size
                    + cv::Size2f(
                        static_cast<float>(2 * d.quiet * d.module), static_cast<float>(2 * d.quiet * d.module)),
                drawn.symbol.angle);
            SCOPED_TRACE(testing::Message()
                << c.name << " " << grid.rows << "x" << grid.cols << " of " << d.module << " px, quiet zone " << d.quiet
                << ", blur " << d.blur << ", " << d.degrees << " degrees");
            const SymbolBorder b = readSymbolBorder(drawn.scan, fitted(label, 1.5, rng));
            EXPECT_EQ(b.dataMatrix, c.dataMatrix) << b.why;
            if (c.dataMatrix) {
                EXPECT_EQ(b.rows, grid.rows);
                EXPECT_EQ(b.cols, grid.cols);
            }
        }
}
