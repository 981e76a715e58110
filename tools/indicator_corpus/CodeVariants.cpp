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
void drawGrid(cv::Mat& band, const cv::Mat& grid, double module, cv::Point2d centre, double degrees,
    const cv::Scalar& ink)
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

// The Data Matrix grid of `text` with its data modules under a blot: an ellipse over the
// middle of the symbol, well past what its error correction mends, its finder and timing
// borders left.
cv::Mat blottedGrid(const std::string& text, dmtxsynth::Rng& rng)
{
    cv::Mat grid = dmtxsynth::libdmtxModules("\x1d" + text);
    const cv::Point middle(grid.cols / 2, grid.rows / 2);
    cv::ellipse(grid, middle, cv::Size(grid.cols * 2 / 5 - 1, grid.rows * 3 / 10), rng.uniform(0, 180), 0, 360,
        cv::Scalar(1), cv::FILLED);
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

    // A band below the indicators, of the lid's shade (the page's top-left corner).
    const double ppm = page.ppm;
    const cv::Scalar lid = cv::mean(page.scan(cv::Rect(0, 0, 20, 20)));
    const int bandRows = static_cast<int>(std::lround(36 * ppm));
    cv::Mat band(bandRows, page.scan.cols, CV_8UC3, lid);
    const double module = std::max(3.0, 0.42 * ppm);
    const cv::Scalar ink(36, 34, 38);
    const double row = bandRows / 2.0;
    const double step = page.scan.cols / 5.0;
    drawGrid(band, zxingGrid(ZXing::BarcodeFormat::QRCode, "https://example.invalid/lot/" + std::to_string(seed)),
        module, { step * 1, row }, rng.uniform(-20, 20), ink);
    drawGrid(band, zxingGrid(ZXing::BarcodeFormat::Aztec, "0104012345678901 10L24 17261231"), module,
        { step * 2, row }, rng.uniform(0, 360), ink);
    drawGrid(band, checkerboardGrid(15), module, { step * 3, row }, rng.uniform(-30, 30), ink);

    // The blotted code: one of the page's models, a lot of its own.
    const Json& models = page.settingsIqs;
    const std::string model = models.begin().key();
    const std::string gtin = models.begin().value()["GTIN"][0].get<std::string>();
    char lot[32];
    std::snprintf(lot, sizeof lot, "LB%02d%06d", index, static_cast<int>(rng.integer(0, 999999)));
    const cv::Point2d blotAt(step * 4, row);
    drawGrid(band, blottedGrid("01" + gtin + "10" + lot + "\x1d" "17261231", rng), module, blotAt,
        rng.uniform(0, 360), ink);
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
    Truth blotted;
    blotted.lot = lot;
    blotted.model = model;
    blotted.kind = "blotted code";
    blotted.readable = false;
    blotted.codeCentre = blotAt + cv::Point2d(0, top);
    page.indicators.push_back(blotted);
    ++page.unreadCodes;
    return page;
}

} // namespace indicatorcorpus
