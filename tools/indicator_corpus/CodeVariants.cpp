#include "CodeVariants.h"

#include "Synth.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace indicatorcorpus {

namespace {

// A module grid (1 = dark) drawn in `ink`, `module` pixels a module, with a quiet zone, turned
// `degrees` counter-clockwise about its middle, which lands at `centre` of `band`.
void drawGrid(
    cv::Mat& band, const cv::Mat& grid, double module, cv::Point2d centre, double degrees, const cv::Scalar& ink)
{
    const int quiet = 2;
    const cv::Size px(static_cast<int>(std::ceil((grid.cols + 2 * quiet) * module)),
        static_cast<int>(std::ceil((grid.rows + 2 * quiet) * module)));
    // Drawn three times finer, then averaged down, so that modules of a fraction of a pixel
    // keep their place.
    constexpr int kFineness = 3;
    cv::Mat fine(px * kFineness, CV_8UC1, cv::Scalar(0));
    for (int r = 0; r < grid.rows; ++r)
        for (int c = 0; c < grid.cols; ++c)
            if (grid.at<std::uint8_t>(r, c)) {
                const cv::Point a(static_cast<int>(std::lround((c + quiet) * module * kFineness)),
                    static_cast<int>(std::lround((r + quiet) * module * kFineness)));
                const cv::Point b(static_cast<int>(std::lround((c + quiet + 1) * module * kFineness)) - 1,
                    static_cast<int>(std::lround((r + quiet + 1) * module * kFineness)) - 1);
                cv::rectangle(fine, a, b, cv::Scalar(255), cv::FILLED);
            }
    cv::Mat mask;
    cv::resize(fine, mask, px, 0, 0, cv::INTER_AREA);
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(px.width / 2.0F, px.height / 2.0F), degrees, 1.0);
    m.at<double>(0, 2) += centre.x - px.width / 2.0;
    m.at<double>(1, 2) += centre.y - px.height / 2.0;
    cv::Mat placed;
    cv::warpAffine(mask, placed, m, band.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    for (int y = 0; y < band.rows; ++y) {
        const std::uint8_t* a = placed.ptr<std::uint8_t>(y);
        auto* p = band.ptr<cv::Vec3b>(y);
        for (int x = 0; x < band.cols; ++x) {
            const double t = a[x] / 255.0;
            for (int ch = 0; ch < 3; ++ch)
                p[x][ch] = cv::saturate_cast<std::uint8_t>(p[x][ch] * (1 - t) + ink[ch] * t);
        }
    }
}

cv::Mat zxingGrid(ZXing::BarcodeFormat format, const std::string& text)
{
    const ZXing::BitMatrix m = ZXing::MultiFormatWriter(format).setMargin(0).encode(text, 1, 1);
    cv::Mat g(m.height(), m.width(), CV_8UC1);
    for (int y = 0; y < m.height(); ++y)
        for (int x = 0; x < m.width(); ++x)
            g.at<std::uint8_t>(y, x) = m.get(x, y) ? 1 : 0;
    return g;
}

// Damage to the data modules of a Data Matrix grid (finder left column, bottom row; timing
// top row, right column), well past what its error correction mends, its finder and timing
// left as they are: what a drop of ink, a wet glove, a label over its corner or a smear
// leave.
enum class Damage { Blot, WhiteWipe, BlankedCorner, Smear };
constexpr Damage kDamages[] = { Damage::Blot, Damage::WhiteWipe, Damage::BlankedCorner, Damage::Smear };

const char* damageName(Damage d)
{
    switch (d) {
    case Damage::Blot:
        return "blotted code";
    case Damage::WhiteWipe:
        return "code wiped white";
    case Damage::BlankedCorner:
        return "code with a blanked corner";
    case Damage::Smear:
        break;
    }
    return "smeared code";
}

cv::Mat damagedGrid(const std::string& text, Damage how, dmtxsynth::Rng& rng)
{
    cv::Mat grid = dmtxsynth::libdmtxModules("\x1d" + text);
    const int rows = grid.rows, cols = grid.cols;
    // The data modules: all but the border.
    cv::Mat data = grid(cv::Rect(1, 1, cols - 2, rows - 2));
    const int n = data.rows, m = data.cols;
    switch (how) {
    case Damage::Blot: {
        const cv::Point middle(cols / 2, rows / 2);
        cv::ellipse(grid, middle,
            cv::Size(
                static_cast<int>(cols * rng.uniform(0.36, 0.42)) - 1, static_cast<int>(rows * rng.uniform(0.28, 0.34))),
            rng.uniform(0, 180), 0, 360, cv::Scalar(1), cv::FILLED);
        // The blot stays off the border.
        const cv::Mat finder = dmtxsynth::libdmtxModules("\x1d" + text);
        finder.row(0).copyTo(grid.row(0));
        finder.row(rows - 1).copyTo(grid.row(rows - 1));
        finder.col(0).copyTo(grid.col(0));
        finder.col(cols - 1).copyTo(grid.col(cols - 1));
        break;
    }
    case Damage::WhiteWipe: {
        // A light band across the data, 40 to 55 % of it wide, at any slant.
        const double width = rng.uniform(0.4, 0.55) * n, slant = rng.uniform(-0.6, 0.6);
        const double offset = rng.uniform(-0.1, 0.1) * n;
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < m; ++c) {
                const double across = (r - n / 2.0) - slant * (c - m / 2.0) - offset;
                if (std::abs(across) < width / 2)
                    data.at<std::uint8_t>(r, c) = 0;
            }
        break;
    }
    case Damage::BlankedCorner: {
        // A corner of the data light, 60 to 70 % of it along each side.
        const int h = static_cast<int>(std::lround(rng.uniform(0.6, 0.7) * n));
        const int w = static_cast<int>(std::lround(rng.uniform(0.6, 0.7) * m));
        const int corner = rng.integer(0, 3);
        data(cv::Rect(corner % 2 ? m - w : 0, corner / 2 ? n - h : 0, w, h)).setTo(0);
        break;
    }
    case Damage::Smear: {
        // The ink of the middle rows (or columns) dragged 2 to 4 modules along them.
        const bool alongRows = rng.chance(0.5);
        const int drag = rng.integer(2, 4);
        const int from = n / 5, to = n - n / 5;
        const cv::Mat before = data.clone();
        for (int a = from; a < to; ++a)
            for (int b = 0; b < m; ++b) {
                std::uint8_t ink = 0;
                for (int d = 0; d <= drag && b - d >= 0; ++d)
                    ink |= alongRows ? before.at<std::uint8_t>(a, b - d) : before.at<std::uint8_t>(b - d, a);
                (alongRows ? data.at<std::uint8_t>(a, b) : data.at<std::uint8_t>(b, a)) = ink;
            }
        break;
    }
    }
    return grid;
}

cv::Mat checkerboardGrid(int n)
{
    cv::Mat g(n, n, CV_8UC1);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            g.at<std::uint8_t>(r, c) = (r + c) % 2 == 0 ? 1 : 0;
    return g;
}

// The base pages: single indicators only, the run ending in success.
constexpr int kBasePages[kCodePagesPerSeed] = { 0, 1, 3, 4 };

} // namespace

Page makeCodePage(std::uint64_t seed, int index)
{
    if (index < 0 || index >= kCodePagesPerSeed)
        throw std::out_of_range("no such code page in the corpus");
    Page page = makePage(seed, kBasePages[index]);
    page.name = "seed " + std::to_string(seed) + " code page " + std::to_string(index);
    dmtxsynth::Rng rng(seed * 2654435761ULL + static_cast<std::uint64_t>(index) * 97 + 3);

    // Two bands below the indicators, of the lid's shade (the page's top-left corner): the
    // first with other square print, the second with four damaged codes.
    const double ppm = page.ppm;
    const cv::Scalar lid = cv::mean(page.scan(cv::Rect(0, 0, 20, 20)));
    const int bandRows = static_cast<int>(std::lround(36 * ppm));
    cv::Mat band(2 * bandRows, page.scan.cols, CV_8UC3, lid);
    const cv::Scalar ink(36, 34, 38);
    // The codes' own sizes, anywhere in their room, at any turn.
    const auto module = [&] { return std::max(3.0, rng.uniform(0.42, 0.5) * ppm); };
    const auto at = [&](int slot, int slots, int bandIndex) {
        const double step = page.scan.cols / (slots + 1.0);
        return cv::Point2d(step * (slot + 1) + rng.uniform(-0.15, 0.15) * step,
            bandRows * (bandIndex + 0.5) + rng.uniform(-0.12, 0.12) * bandRows);
    };
    const auto any = [&] { return rng.uniform(0, 360); };
    drawGrid(band, zxingGrid(ZXing::BarcodeFormat::QRCode, "https://example.invalid/lot/" + std::to_string(seed)),
        module(), at(0, 5, 0), any(), ink);
    drawGrid(band, dmtxsynth::zintModules("-b 97 -d 'L24" + std::to_string(rng.integer(1000, 99999)) + "'"), module(),
        at(1, 5, 0), any(), ink);
    drawGrid(band, zxingGrid(ZXing::BarcodeFormat::Aztec, "0104012345678901 10L24 17261231"), module(), at(2, 5, 0),
        any(), ink);
    // A PDF417 symbol as wide as two or three codes.
    const cv::Mat pdf417 = zxingGrid(ZXing::BarcodeFormat::PDF417, "0104012345678901 10L24" + std::to_string(index));
    drawGrid(band, pdf417, module() * 18 * rng.uniform(2.0, 3.0) / pdf417.cols, at(3, 5, 0), any(), ink);
    drawGrid(band, checkerboardGrid(rng.integer(12, 19)), module(), at(4, 5, 0), any(), ink);

    // The damaged codes: of the page's models, each a lot of its own.
    const Json& models = page.settingsIqs;
    std::vector<Truth> damaged;
    for (std::size_t d = 0; d < std::size(kDamages); ++d) {
        auto model = models.begin();
        std::advance(model, static_cast<std::ptrdiff_t>(d % models.size()));
        const std::string gtin = model.value()["GTIN"][0].get<std::string>();
        char lot[32];
        std::snprintf(
            lot, sizeof lot, "LB%02d%d%06d", index, static_cast<int>(d), static_cast<int>(rng.integer(0, 999999)));
        const cv::Point2d where = at(static_cast<int>(d), 4, 1);
        drawGrid(band,
            damagedGrid("01" + gtin + "10" + lot
                    + "\x1d"
                      "17261231",
                kDamages[d], rng),
            module(), where, any(), ink);
        Truth t;
        t.lot = lot;
        t.model = model.key();
        t.kind = damageName(kDamages[d]);
        t.readable = false;
        t.codeCentre = where;
        damaged.push_back(t);
    }
    // Scanned as the page was: optics' blur and sensor noise.
    cv::GaussianBlur(band, band, cv::Size(), rng.uniform(0.4, 0.8));
    cv::Mat noise(band.size(), CV_16SC3);
    cv::RNG noiseRng(rng.next());
    noiseRng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(2));
    cv::Mat noisy;
    band.convertTo(noisy, CV_16SC3);
    noisy += noise;
    noisy.convertTo(band, CV_8UC3);

    const int top = page.scan.rows;
    cv::vconcat(page.scan, band, page.scan);
    for (Truth& t : damaged) {
        t.codeCentre.y += top;
        page.indicators.push_back(std::move(t));
        ++page.unreadCodes;
    }
    return page;
}

} // namespace indicatorcorpus
