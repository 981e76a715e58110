#include "Synth.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <dmtx.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace dmtxsynth {

namespace {

using Grid = cv::Mat; // CV_8UC1 module grid, 1 = dark

std::string digits(Rng& rng, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += static_cast<char>('0' + rng.integer(0, 9));
    return s;
}

std::string alnum(Rng& rng, int n)
{
    static const char chars[] = "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789";
    std::string s;
    for (int i = 0; i < n; ++i)
        s += chars[rng.integer(0, static_cast<int>(sizeof(chars)) - 2)];
    return s;
}

std::string yymmdd(Rng& rng)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02d%02d%02d", rng.integer(18, 35), rng.integer(1, 12), rng.integer(1, 28));
    return b;
}

// Turns or mirrors the grid until its solid L (left column, bottom row) is in place.
Grid finderDown(const Grid& g)
{
    auto ok = [](const Grid& m) {
        for (int i = 0; i < m.rows; ++i)
            if (!m.at<uchar>(i, 0))
                return false;
        for (int j = 0; j < m.cols; ++j)
            if (!m.at<uchar>(m.rows - 1, j))
                return false;
        return true;
    };
    Grid m = g.clone();
    for (int flip = 0; flip < 2; ++flip) {
        for (int turn = 0; turn < 4; ++turn) {
            if (ok(m))
                return m;
            cv::rotate(m, m, cv::ROTATE_90_CLOCKWISE);
        }
        cv::flip(m, m, 0);
    }
    throw std::runtime_error("encoder output has no Data Matrix finder");
}

Grid encodeLibdmtx(const std::string& text, int sizeRequest = DmtxSymbolSquareAuto)
{
    DmtxEncode* enc = dmtxEncodeCreate();
    dmtxEncodeSetProp(enc, DmtxPropSizeRequest, sizeRequest);
    dmtxEncodeSetProp(enc, DmtxPropModuleSize, 1);
    dmtxEncodeSetProp(enc, DmtxPropMarginSize, 0);
    dmtxEncodeSetProp(enc, DmtxPropFnc1, 29);
    std::string data = text;
    if (dmtxEncodeDataMatrix(enc, static_cast<int>(data.size()), reinterpret_cast<unsigned char*>(data.data()))
        != DmtxPass) {
        dmtxEncodeDestroy(&enc);
        throw std::runtime_error("libdmtx cannot encode the payload");
    }
    DmtxImage* img = enc->image;
    Grid g(img->height, img->width, CV_8UC1);
    for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x) {
            int v = 0;
            dmtxImageGetPixelValue(img, x, y, 0, &v);
            g.at<uchar>(img->height - 1 - y, x) = v < 128 ? 1 : 0;
        }
    dmtxEncodeDestroy(&enc);
    return finderDown(g);
}

// zint's module dump: one line of hexadecimal digits per row, padded to whole digits.
std::vector<std::string> zintDump(const std::string& arguments)
{
    const std::string command = "zint " + arguments + " --dump 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run zint");
    std::vector<std::string> rows;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string bits;
        for (const char* p = line; *p; ++p) {
            if (!std::isxdigit(static_cast<unsigned char>(*p)))
                continue;
            const int v = std::stoi(std::string(1, *p), nullptr, 16);
            for (int b = 3; b >= 0; --b)
                bits += ((v >> b) & 1) ? '1' : '0';
        }
        if (!bits.empty())
            rows.push_back(bits);
    }
    if (pclose(pipe) != 0 || rows.empty())
        throw std::runtime_error("zint failed: " + arguments);
    return rows;
}

Grid gridOf(const std::vector<std::string>& rows, int cols)
{
    const int n = static_cast<int>(rows.size());
    Grid g(n, cols, CV_8UC1);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < cols; ++c)
            g.at<uchar>(r, c) = rows[static_cast<std::size_t>(r)].at(static_cast<std::size_t>(c)) == '1';
    return g;
}

// The bracketed form zint takes for a GS1 element string.
std::string zintGs1Argument(const std::string& text)
{
    std::string arg;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == 29)
            continue;
        const std::size_t n = 2;
        const std::string ai = text.substr(i, n);
        std::size_t end = text.find('\x1d', i);
        if (ai == "01")
            end = i + 16;
        else if (ai == "11" || ai == "17")
            end = i + 8;
        if (end == std::string::npos)
            end = text.size();
        arg += "[" + ai + "]" + text.substr(i + n, end - i - n);
        i = end - 1;
    }
    return arg;
}

// zint's Data Matrix symbol of `rows` x `cols` modules (its --vers number `version`).
Grid encodeZintSized(const std::string& text, int version, int cols)
{
    const std::vector<std::string> rows
        = zintDump("-b 71 --gs1 --vers=" + std::to_string(version) + " -d '" + zintGs1Argument(text) + "'");
    return finderDown(gridOf(rows, cols));
}

// zint's module dump: one line of hexadecimal digits per row.
Grid encodeZint(const std::string& text)
{
    std::string arg;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == 29)
            continue;
        const bool three
            = text.compare(i, 3, "240") == 0 || text.compare(i, 3, "250") == 0 || text.compare(i, 3, "251") == 0;
        const std::size_t n = three ? 3 : 2;
        const std::string ai = text.substr(i, n);
        std::size_t end = text.find('\x1d', i);
        if (ai == "01")
            end = i + 16;
        else if (ai == "11" || ai == "17")
            end = i + 8;
        if (end == std::string::npos)
            end = text.size();
        arg += "[" + ai + "]" + text.substr(i + n, end - i - n);
        i = end - 1;
    }
    // zint picks a rectangle for some texts unless told otherwise; the grid below is square.
    const std::string command = "zint -b 71 --gs1 --square --dump -d '" + arg + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run zint");
    std::vector<std::string> rows;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string bits;
        for (const char* p = line; *p; ++p) {
            if (!std::isxdigit(static_cast<unsigned char>(*p)))
                continue;
            const int v = std::stoi(std::string(1, *p), nullptr, 16);
            for (int b = 3; b >= 0; --b)
                bits += ((v >> b) & 1) ? '1' : '0';
        }
        if (!bits.empty())
            rows.push_back(bits);
    }
    if (pclose(pipe) != 0 || rows.empty())
        throw std::runtime_error("zint failed on " + arg);
    const int n = static_cast<int>(rows.size());
    Grid g(n, n, CV_8UC1);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            g.at<uchar>(r, c) = rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] == '1';
    return finderDown(g);
}

Grid encodeZXing(ZXing::BarcodeFormat format, const std::string& text)
{
    const ZXing::BitMatrix m = ZXing::MultiFormatWriter(format).setMargin(0).encode(text, 1, 1);
    Grid g(m.height(), m.width(), CV_8UC1);
    for (int y = 0; y < m.height(); ++y)
        for (int x = 0; x < m.width(); ++x)
            g.at<uchar>(y, x) = m.get(x, y) ? 1 : 0;
    return g;
}

// Shrinks a writer's output that repeats each module over several pixels.
Grid unitModules(const Grid& g)
{
    int unit = g.cols;
    for (int axis = 0; axis < 2; ++axis) {
        int run = 1;
        for (int i = 1; i <= (axis ? g.rows : g.cols); ++i) {
            const bool same = i < (axis ? g.rows : g.cols)
                && (axis ? cv::countNonZero(g.row(i) != g.row(i - 1)) == 0
                         : cv::countNonZero(g.col(i) != g.col(i - 1)) == 0);
            if (same) {
                ++run;
            } else {
                unit = std::gcd(unit, run);
                run = 1;
            }
        }
    }
    if (unit <= 1)
        return g;
    Grid out;
    cv::resize(g, out, cv::Size(g.cols / unit, g.rows / unit), 0, 0, cv::INTER_NEAREST);
    return out;
}

Grid fakeDataMatrix(Rng& rng)
{
    const int n = 2 * rng.integer(5, 13);
    Grid g(n, n, CV_8UC1);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            g.at<uchar>(r, c) = rng.chance(0.5);
    for (int i = 0; i < n; ++i) {
        g.at<uchar>(i, 0) = 1;
        g.at<uchar>(n - 1, i) = 1;
        g.at<uchar>(0, i) = (i % 2 == 0);
        g.at<uchar>(i, n - 1) = ((n - 1 - i) % 2 == 1);
    }
    return g;
}

cv::Scalar inkColour(Rng& rng)
{
    const double base = rng.uniform(5, 70);
    return cv::Scalar(base + rng.uniform(0, 40), base + rng.uniform(0, 25), base + rng.uniform(0, 25));
}

cv::Scalar lightColour(Rng& rng, double lo = 190)
{
    return cv::Scalar(rng.uniform(lo, 255), rng.uniform(lo, 255), rng.uniform(lo, 255));
}

cv::Scalar stripColour(Rng& rng)
{
    cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(rng.integer(0, 179), rng.integer(40, 200), rng.integer(150, 250)));
    cv::Mat bgr;
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
    const cv::Vec3b v = bgr.at<cv::Vec3b>(0, 0);
    return cv::Scalar(v[0], v[1], v[2]);
}

// The affine map that puts a side x side patch, turned `degrees` counter-clockwise, with
// its centre at `centre`.
cv::Mat placement(double side, cv::Point2d centre, double degrees)
{
    cv::Mat m = cv::getRotationMatrix2D(
        cv::Point2f(static_cast<float>(side / 2), static_cast<float>(side / 2)), degrees, 1.0);
    m.at<double>(0, 2) += centre.x - side / 2;
    m.at<double>(1, 2) += centre.y - side / 2;
    return m;
}

cv::Point2d apply(const cv::Mat& m, cv::Point2d p)
{
    return { m.at<double>(0, 0) * p.x + m.at<double>(0, 1) * p.y + m.at<double>(0, 2),
        m.at<double>(1, 0) * p.x + m.at<double>(1, 1) * p.y + m.at<double>(1, 2) };
}

void fillRotated(cv::Mat& img, cv::Point2d centre, cv::Size2d size, double degrees, cv::Scalar colour)
{
    cv::Point2f p[4];
    cv::RotatedRect(cv::Point2f(centre), cv::Size2f(size), static_cast<float>(-degrees)).points(p);
    std::vector<cv::Point> poly;
    for (const auto& q : p)
        poly.emplace_back(cvRound(q.x), cvRound(q.y));
    cv::fillPoly(img, std::vector<std::vector<cv::Point>> { poly }, colour, cv::LINE_AA);
}

// Draws a module grid as a side x side patch of `ink` modules (optionally spread a
// little by the print) and pastes it, turned, over the scan.
void drawGrid(cv::Mat& scan, const Grid& grid, double side, cv::Point2d centre, double degrees, cv::Scalar ink,
    cv::Scalar paper, Rng& rng, int quiet = 0)
{
    const int s = std::max(8, static_cast<int>(std::lround(side)));
    cv::Mat modules(grid.rows + 2 * quiet, grid.cols + 2 * quiet, CV_8UC1, cv::Scalar(0));
    grid.copyTo(modules(cv::Rect(quiet, quiet, grid.cols, grid.rows)));
    const double scale = static_cast<double>(s) / grid.cols;
    const int w = static_cast<int>(std::lround(modules.cols * scale));
    const int h = static_cast<int>(std::lround(modules.rows * scale));
    cv::Mat big;
    cv::resize(modules * 255, big, cv::Size(w, h), 0, 0, cv::INTER_NEAREST);
    if (rng.chance(0.3)) {
        const int k = rng.integer(1, 2);
        cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * k + 1, 2 * k + 1));
        if (rng.chance(0.5) && scale > 4)
            cv::dilate(big, big, element);
        else if (scale > 4)
            cv::erode(big, big, element);
    }
    cv::Mat patch(big.size(), CV_8UC3, paper);
    patch.setTo(ink, big);
    cv::Mat m
        = cv::getRotationMatrix2D(cv::Point2f(static_cast<float>(w / 2.0), static_cast<float>(h / 2.0)), degrees, 1.0);
    m.at<double>(0, 2) += centre.x - w / 2.0;
    m.at<double>(1, 2) += centre.y - h / 2.0;
    // Warp into the patch's own bounding box only: whole-scan buffers per patch cost
    // more than the drawing.
    std::vector<cv::Point2f> corners { { 0, 0 }, { static_cast<float>(w), 0 },
        { static_cast<float>(w), static_cast<float>(h) }, { 0, static_cast<float>(h) } };
    cv::transform(corners, corners, m);
    const cv::Rect roi = (cv::boundingRect(corners) + cv::Size(2, 2)) & cv::Rect(0, 0, scan.cols, scan.rows);
    if (roi.empty())
        return;
    m.at<double>(0, 2) -= roi.x;
    m.at<double>(1, 2) -= roi.y;
    cv::Mat alpha(big.size(), CV_8UC1, cv::Scalar(255));
    cv::Mat warped, warpedAlpha;
    cv::warpAffine(patch, warped, m, roi.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv::warpAffine(alpha, warpedAlpha, m, roi.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    for (int r = 0; r < roi.height; ++r)
        for (int c = 0; c < roi.width; ++c) {
            const int a = warpedAlpha.at<uchar>(r, c);
            if (!a)
                continue;
            cv::Vec3b& dst = scan.at<cv::Vec3b>(roi.y + r, roi.x + c);
            const cv::Vec3b src = warped.at<cv::Vec3b>(r, c);
            for (int k = 0; k < 3; ++k)
                dst[k] = static_cast<uchar>((src[k] * a + dst[k] * (255 - a)) / 255);
        }
}

struct Occupied {
    cv::Point2d centre;
    double radius;
};

// Takes the spot `at` when nothing taken reaches within `reach` of it.
bool claimSpot(std::vector<Occupied>& taken, cv::Point2d at, double reach)
{
    for (const Occupied& o : taken)
        if (cv::norm(o.centre - at) <= o.radius + reach)
            return false;
    taken.push_back({ at, reach });
    return true;
}

bool findSpot(Rng& rng, const cv::Size& size, double radius, std::vector<Occupied>& taken, cv::Point2d* where)
{
    for (int attempt = 0; attempt < 60; ++attempt) {
        // Whole inside the scan, with room for the detector's padding.
        const double margin = radius + 15;
        if (2 * margin >= std::min(size.width, size.height))
            return false;
        const cv::Point2d c(rng.uniform(margin, size.width - margin), rng.uniform(margin, size.height - margin));
        if (claimSpot(taken, c, radius)) {
            *where = c;
            return true;
        }
    }
    return false;
}

// A turn in degrees: any angle, or a quarter turn give or take a few degrees, as strips
// laid against the scanner's edge lie.
double turn(Rng& rng, bool squareToAxes)
{
    if (!squareToAxes)
        return rng.uniform(0, 360);
    const double jitter = rng.chance(0.3) ? 0.0 : rng.uniform(-kNearAxisDegrees, kNearAxisDegrees);
    return 90.0 * rng.integer(0, 3) + jitter;
}

// The look-alikes drawn as a Data Matrix border with random modules, as a checkerboard and
// as another symbology's code (two kinds).
constexpr int kFakeDataMatrix = 6;
constexpr int kCheckerboard = 3;
constexpr int kOtherCode = 4;

// Returns the kind of look-alike drawn.
int drawClutter(cv::Mat& scan, Rng& rng, cv::Point2d c, double side, bool squareToAxes)
{
    const double degrees = turn(rng, squareToAxes);
    const cv::Scalar ink = inkColour(rng);
    const int kind = rng.integer(0, 8);
    switch (kind) {
    case 0: // filled square
        fillRotated(scan, c, { side, side * rng.uniform(0.9, 1.1) }, degrees, ink);
        break;
    case 1: { // frame
        fillRotated(scan, c, { side, side }, degrees, ink);
        const double t = rng.uniform(2, std::max(3.0, side / 6));
        fillRotated(scan, c, { side - 2 * t, side - 2 * t }, degrees, lightColour(rng));
        break;
    }
    case 2: { // text block
        const int lines = rng.integer(1, 4);
        const double scale = rng.uniform(0.5, 1.6);
        for (int i = 0; i < lines; ++i)
            cv::putText(scan, "LOT " + std::to_string(rng.integer(1000, 99999)) + " EXP 2026",
                cv::Point(static_cast<int>(c.x - side / 2), static_cast<int>(c.y - side / 2 + i * 35 * scale)),
                rng.integer(0, 3), scale, ink, rng.integer(1, 3), cv::LINE_AA);
        break;
    }
    case 3: { // checkerboard
        const int n = rng.integer(3, 12);
        Grid g(n, n, CV_8UC1);
        for (int r = 0; r < n; ++r)
            for (int col = 0; col < n; ++col)
                g.at<uchar>(r, col) = (r + col) % 2;
        drawGrid(scan, g, side, c, degrees, ink, lightColour(rng), rng);
        break;
    }
    case 4:
    case 5: { // other two-dimensional codes
        static const ZXing::BarcodeFormat formats[]
            = { ZXing::BarcodeFormat::QRCode, ZXing::BarcodeFormat::Aztec, ZXing::BarcodeFormat::PDF417 };
        const ZXing::BarcodeFormat f = formats[rng.integer(0, 2)];
        const Grid g = unitModules(encodeZXing(f, "https://example.invalid/" + alnum(rng, rng.integer(4, 40))));
        const double w = f == ZXing::BarcodeFormat::PDF417 ? side * 1.8 : side;
        drawGrid(scan, g, w, c, degrees, ink, cv::Scalar(250, 250, 250), rng, 2);
        break;
    }
    case kFakeDataMatrix: // fake Data Matrix border with random modules
        drawGrid(scan, fakeDataMatrix(rng), side, c, degrees, ink, cv::Scalar(248, 248, 248), rng, 1);
        break;
    case 7: // ink patch
        cv::circle(
            scan, c, static_cast<int>(side / 2), stripColour(rng) * rng.uniform(0.3, 0.9), cv::FILLED, cv::LINE_AA);
        break;
    default: // a dark rectangle that is no square
        fillRotated(scan, c, { side, side * rng.uniform(1.3, 3) }, degrees, ink);
        break;
    }
    return kind;
}

void degrade(cv::Mat& scan, Rng& rng)
{
    // Uneven light (a slope and a soft shadow) and a colour cast, in place.
    const double gx = rng.uniform(-0.25, 0.25), gy = rng.uniform(-0.25, 0.25);
    const double cast[3] = { rng.uniform(0.85, 1.05), rng.uniform(0.85, 1.05), rng.uniform(0.85, 1.05) };
    const cv::Point2d spot(rng.uniform(0, scan.cols), rng.uniform(0, scan.rows));
    const double spotGain = rng.uniform(0, 0.2), spotSize = rng.uniform(0.3, 1.0) * scan.cols;
    for (int r = 0; r < scan.rows; ++r) {
        cv::Vec3b* row = scan.ptr<cv::Vec3b>(r);
        for (int c = 0; c < scan.cols; ++c) {
            const double dx = (c - spot.x) / spotSize, dy = (r - spot.y) / spotSize;
            const double f = 1.0 + gx * (c / double(scan.cols) - 0.5) + gy * (r / double(scan.rows) - 0.5)
                - spotGain * std::exp(-(dx * dx + dy * dy));
            for (int k = 0; k < 3; ++k)
                row[c][k] = cv::saturate_cast<uchar>(row[c][k] * f * cast[k]);
        }
    }
    const double sigma = rng.uniform(0, 1.2);
    if (sigma > 0.3)
        cv::GaussianBlur(scan, scan, cv::Size(), sigma);
    // Sensor noise from this scan's own generator (cv::theRNG is shared per thread).
    cv::RNG noiseRng(rng.next());
    const double noise = rng.uniform(0, 8);
    for (int r = 0; r < scan.rows; ++r) {
        uchar* row = scan.ptr<uchar>(r);
        for (int c = 0; c < scan.cols * 3; ++c)
            row[c] = cv::saturate_cast<uchar>(row[c] + noiseRng.gaussian(noise));
    }
    if (rng.chance(0.6)) {
        std::vector<uchar> jpeg;
        cv::imencode(".jpg", scan, jpeg, { cv::IMWRITE_JPEG_QUALITY, rng.integer(50, 95) });
        scan = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    }
}

// Ink that the print left out: lines of a dead printhead element running across the
// whole label, and voids. Positions and sizes in pixels of the label as drawn (module
// area and quiet zone), before it is turned.
struct PrintDamage {
    struct Line {
        bool alongRows; // the print ran along the rows: the line is a band of rows
        double at; // centre of the band
        double width;
    };
    std::vector<Line> lines;
    std::vector<cv::RotatedRect> voids;
};

// Draws a module grid of `module` px per module, turned `degrees` about `centre`: ink
// laid by an alpha mask, the mask spread (or thinned) by the print, then robbed of what
// `damage` leaves out, and blurred by the optics before it is warped, so edges stay soft
// as a scanner sees them.
void drawPatch(cv::Mat& scan, const Grid& grid, double module, cv::Point2d centre, double degrees, cv::Scalar ink,
    cv::Scalar paper, int quiet, double spread, double blur, const PrintDamage* damage = nullptr)
{
    const int upscale = module < 6 ? 4 : 2; // drawn finer, then averaged down
    const double fine = module * upscale;
    cv::Mat modules(grid.rows + 2 * quiet, grid.cols + 2 * quiet, CV_8UC1, cv::Scalar(0));
    grid.copyTo(modules(cv::Rect(quiet, quiet, grid.cols, grid.rows)));
    const int w = std::max(4, static_cast<int>(std::lround(modules.cols * fine)));
    const int h = std::max(4, static_cast<int>(std::lround(modules.rows * fine)));
    cv::Mat big;
    cv::resize(modules * 255, big, cv::Size(w, h), 0, 0, cv::INTER_NEAREST);
    const int k = static_cast<int>(std::lround(std::abs(spread) * upscale));
    if (k > 0) {
        const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * k + 1, 2 * k + 1));
        if (spread > 0)
            cv::dilate(big, big, element);
        else
            cv::erode(big, big, element);
    }
    if (damage) {
        const double f = static_cast<double>(w) / (modules.cols * module); // label pixels to fine pixels
        for (const PrintDamage::Line& line : damage->lines) {
            const int from = static_cast<int>(std::lround((line.at - line.width / 2) * f));
            const int to = std::max(from + 1, static_cast<int>(std::lround((line.at + line.width / 2) * f)));
            if (line.alongRows)
                big.rowRange(std::clamp(from, 0, h), std::clamp(to, 0, h)).setTo(0);
            else
                big.colRange(std::clamp(from, 0, w), std::clamp(to, 0, w)).setTo(0);
        }
        for (const cv::RotatedRect& hole : damage->voids)
            cv::ellipse(big,
                cv::RotatedRect(hole.center * f,
                    cv::Size2f(hole.size.width * static_cast<float>(f), hole.size.height * static_cast<float>(f)),
                    hole.angle),
                cv::Scalar(0), cv::FILLED, cv::LINE_AA);
    }
    cv::Mat alpha;
    big.convertTo(alpha, CV_32F, 1.0 / 255);
    cv::resize(alpha, alpha, cv::Size(std::max(2, w / upscale), std::max(2, h / upscale)), 0, 0, cv::INTER_AREA);
    if (blur > 0.3)
        cv::GaussianBlur(alpha, alpha, cv::Size(), blur);
    cv::Mat m = cv::getRotationMatrix2D(
        cv::Point2f(static_cast<float>(alpha.cols / 2.0), static_cast<float>(alpha.rows / 2.0)), degrees, 1.0);
    m.at<double>(0, 2) += centre.x - alpha.cols / 2.0;
    m.at<double>(1, 2) += centre.y - alpha.rows / 2.0;
    std::vector<cv::Point2f> corners { { 0, 0 }, { static_cast<float>(alpha.cols), 0 },
        { static_cast<float>(alpha.cols), static_cast<float>(alpha.rows) }, { 0, static_cast<float>(alpha.rows) } };
    cv::transform(corners, corners, m);
    const cv::Rect roi = (cv::boundingRect(corners) + cv::Size(2, 2)) & cv::Rect(0, 0, scan.cols, scan.rows);
    if (roi.empty())
        return;
    m.at<double>(0, 2) -= roi.x;
    m.at<double>(1, 2) -= roi.y;
    cv::Mat inside(alpha.size(), CV_32F, cv::Scalar(1.0));
    cv::Mat warped, warpedInside;
    cv::warpAffine(alpha, warped, m, roi.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv::warpAffine(inside, warpedInside, m, roi.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    for (int r = 0; r < roi.height; ++r)
        for (int c = 0; c < roi.width; ++c) {
            const float cover = warpedInside.at<float>(r, c);
            if (cover <= 0)
                continue;
            const float a = warped.at<float>(r, c);
            cv::Vec3b& dst = scan.at<cv::Vec3b>(roi.y + r, roi.x + c);
            for (int ch = 0; ch < 3; ++ch) {
                const double src = paper[ch] * (1 - a) + ink[ch] * a;
                dst[ch] = cv::saturate_cast<uchar>(src * cover + dst[ch] * (1 - cover));
            }
        }
}

// A bright, soft reflection over part of the scan (a glossy strip under the lamp).
void glare(cv::Mat& scan, cv::Point2d centre, double radius, double strength)
{
    const cv::Rect roi = cv::Rect(static_cast<int>(centre.x - 2 * radius), static_cast<int>(centre.y - 2 * radius),
                             static_cast<int>(4 * radius), static_cast<int>(4 * radius))
        & cv::Rect(0, 0, scan.cols, scan.rows);
    for (int r = roi.y; r < roi.y + roi.height; ++r) {
        cv::Vec3b* row = scan.ptr<cv::Vec3b>(r);
        for (int c = roi.x; c < roi.x + roi.width; ++c) {
            const double dx = (c - centre.x) / radius, dy = (r - centre.y) / radius;
            const double g = std::exp(-(dx * dx + dy * dy));
            for (int k = 0; k < 3; ++k)
                row[c][k] = cv::saturate_cast<uchar>(row[c][k] + (255 - row[c][k]) * strength * g);
        }
    }
}

// A GS1 element string as production labels carry it: mostly a variable-length lot
// followed by the expiry and a serial, so the lot must end at its group separator.
std::string sheetPayload(Rng& rng, std::string* gtin, int form)
{
    std::string g = "0" + digits(rng, 12);
    int sum = 0;
    for (std::size_t i = 0; i < 13; ++i)
        sum += (g[i] - '0') * ((i % 2 == 0) ? 3 : 1);
    g += static_cast<char>('0' + (10 - sum % 10) % 10);
    *gtin = g;
    const std::string lot = rng.chance(0.5) ? "L" + digits(rng, rng.integer(3, 7)) : alnum(rng, rng.integer(3, 10));
    const std::string gs = "\x1d";
    switch (form) {
    case 0: // small rectangles: GTIN and a short numeric lot
        return "01" + g + "10" + digits(rng, rng.integer(3, 5));
    case 1: // lot, then expiry
        return "01" + g + "10" + lot + gs + "17" + yymmdd(rng);
    case 3: // GTIN and expiry only: the small square symbols
        return "01" + g + "17" + yymmdd(rng);
    case 4: // GTIN alone
        return "01" + g;
    case 5: // a text of no GS1 form at all
        return alnum(rng, rng.integer(3, 18));
    default: {
        const double pick = rng.uniform(0, 1);
        if (pick < 0.6)
            return "01" + g + "10" + lot + gs + "17" + yymmdd(rng) + "21" + alnum(rng, rng.integer(4, 12));
        if (pick < 0.75)
            return "01" + g + "11" + yymmdd(rng) + "10" + lot + gs + "17" + yymmdd(rng) + "21" + digits(rng, 6);
        if (pick < 0.9)
            return "01" + g + "10" + lot + gs + "21" + alnum(rng, rng.integer(4, 10)) + gs + "17" + yymmdd(rng);
        return "01" + g + "17" + yymmdd(rng) + "10" + lot; // no separator at all
    }
    }
}

struct RectSize {
    int rows, cols, libdmtx, zintVersion, form;
};

// 1D barcodes, QR codes, text, tables, logos: what else a sheet holds. True when it drew
// a fake Data Matrix code.
bool drawSheetClutter(cv::Mat& scan, Rng& rng, cv::Point2d c, double side)
{
    const double degrees = rng.chance(0.5) ? 90.0 * rng.integer(0, 3) : rng.uniform(0, 360);
    const cv::Scalar ink = inkColour(rng);
    const double pick = rng.uniform(0, 1);
    if (pick < 0.25) { // 1D barcode
        static const char* kinds[] = { "-b 20 -d 'LOT", "-b 16 --gs1 -d '[01]0", "-b 13 -d '", "-b 8 -d '" };
        const int kind = rng.integer(0, 3);
        std::string data = kind == 0 ? alnum(rng, rng.integer(4, 16))
            : kind == 1              ? digits(rng, 13) + "[10]" + alnum(rng, 6)
            : kind == 2              ? digits(rng, 12)
                                     : digits(rng, rng.integer(4, 12));
        const std::vector<std::string> rows = zintDump(std::string(kinds[kind]) + data + "'");
        std::string bits = rows.front();
        while (!bits.empty() && bits.back() == '0')
            bits.pop_back();
        Grid g(1, static_cast<int>(bits.size()), CV_8UC1);
        for (std::size_t i = 0; i < bits.size(); ++i)
            g.at<uchar>(0, static_cast<int>(i)) = bits[i] == '1';
        // As wide as the room given to it, as a label's barcode is.
        const double module = std::clamp(side * 1.5 / g.cols, 1.5, 5.0);
        const int height = static_cast<int>(rng.uniform(0.15, 0.5) * g.cols);
        Grid bars;
        cv::repeat(g, height, 1, bars);
        drawPatch(scan, bars, module, c, degrees, ink, lightColour(rng, 225), 6, 0, rng.uniform(0, 1.2));
    } else if (pick < 0.42) { // QR code
        const std::vector<std::string> rows
            = zintDump("-b 58 -d 'https://example.invalid/" + alnum(rng, rng.integer(2, 60)) + "'");
        const Grid g = gridOf(rows, static_cast<int>(rows.size()));
        drawPatch(scan, g, std::clamp(side / g.cols, 2.0, 12.0), c, degrees, ink, lightColour(rng, 225), 2,
            rng.uniform(-0.5, 0.5), rng.uniform(0, 1.2));
    } else if (pick < 0.62) { // printed text
        const int lines = rng.integer(1, 6);
        const double scale = rng.uniform(0.6, 2.0);
        const int font = rng.integer(0, 3);
        static const char* words[] = { "STERILIZATION", "INDICATOR", "CLASS 5", "STEAM 134 C", "EXP", "LOT", "REF",
            "Use by", "Batch", "PASS", "FAIL", "0123", "ISO 11140-1" };
        for (int i = 0; i < lines; ++i) {
            std::string text;
            for (int wcount = rng.integer(1, 5); wcount > 0; --wcount)
                text += std::string(words[rng.integer(0, 12)]) + " ";
            cv::putText(scan, text,
                cv::Point(static_cast<int>(c.x - side / 2), static_cast<int>(c.y - side / 2 + i * 32 * scale)), font,
                scale, ink, rng.integer(1, 3), cv::LINE_AA);
        }
    } else if (pick < 0.72) { // table grid
        const int n = rng.integer(2, 8), m = rng.integer(2, 8);
        const double cw = side / n, ch = side / m;
        const int t = rng.integer(1, 3);
        for (int i = 0; i <= n; ++i)
            cv::line(scan, c + cv::Point2d(-side / 2 + i * cw, -side / 2),
                c + cv::Point2d(-side / 2 + i * cw, side / 2), ink, t, cv::LINE_AA);
        for (int j = 0; j <= m; ++j)
            cv::line(scan, c + cv::Point2d(-side / 2, -side / 2 + j * ch),
                c + cv::Point2d(side / 2, -side / 2 + j * ch), ink, t, cv::LINE_AA);
    } else if (pick < 0.82) { // logo: a ring or a box around letters
        const cv::Scalar colour = stripColour(rng) * rng.uniform(0.3, 0.8);
        if (rng.chance(0.5))
            cv::circle(scan, c, static_cast<int>(side / 2), colour, rng.integer(3, 12), cv::LINE_AA);
        else
            fillRotated(scan, c, { side, side * rng.uniform(0.95, 1.05) }, degrees, colour);
        cv::putText(scan, alnum(rng, rng.integer(1, 3)), c - cv::Point2d(side / 3, -side / 6), cv::FONT_HERSHEY_DUPLEX,
            side / 45, rng.chance(0.5) ? cv::Scalar(250, 250, 250) : ink, 3, cv::LINE_AA);
    } else { // the look-alikes of the strip scans
        return drawClutter(scan, rng, c, side, false) == kFakeDataMatrix;
    }
    return false;
}
// The card an indicator's code is printed on: grey, cream, a pale colour or white.
cv::Scalar cardColour(Rng& rng)
{
    switch (rng.integer(0, 3)) {
    case 0: {
        const double v = rng.uniform(150, 205);
        const double b = v + rng.uniform(-4, 4);
        const double r = v + rng.uniform(-4, 4);
        return cv::Scalar(b, v, r);
    }
    case 1: {
        const double b = rng.uniform(165, 205);
        const double g = rng.uniform(215, 238);
        const double r = rng.uniform(228, 250);
        return cv::Scalar(b, g, r);
    }
    case 2: {
        const int h = rng.integer(0, 179);
        const int sat = rng.integer(45, 110);
        const int val = rng.integer(205, 245);
        cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(h, sat, val));
        cv::Mat bgr;
        cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
        const cv::Vec3b p = bgr.at<cv::Vec3b>(0, 0);
        return cv::Scalar(p[0], p[1], p[2]);
    }
    default:
        return lightColour(rng, 215);
    }
}

// One code of the damaged mix on `card`, with one kind of damage or none, each as likely:
// faint and soft print (ink 35 to 80 grey levels below the card, blurred by a Gaussian
// whose +-2 sigma spans up to 1.3 modules), heavy dot gain (ink spread by 0.15 to 0.3
// modules on every side), one or two lines of a dead printhead element across the code
// (2 to 3 px, a printhead dot at 24 px/mm), or 2 to 5 voids of half a module to two
// modules.
void drawDamagedCode(cv::Mat& scan, Rng& rng, const Grid& grid, double module, cv::Point2d centre, double degrees,
    cv::Scalar card, int quiet)
{
    cv::Scalar ink = inkColour(rng);
    double blur = rng.chance(0.3) ? rng.uniform(0.1, 0.25) * module : 0.0;
    double spread = rng.chance(0.3) ? rng.uniform(-0.15, 0.15) * module : 0.0;
    PrintDamage damage;
    const double left = quiet * module, width = grid.cols * module, height = grid.rows * module;
    switch (rng.integer(0, 6)) {
    case 0: {
        const double delta = rng.uniform(35, 80);
        const double greenShare = rng.uniform(0.85, 1.1);
        ink = cv::Scalar(card[0] - delta, card[1] - delta * greenShare, card[2] - delta);
        blur = rng.uniform(0.15, 1.3 / 4) * module;
        break;
    }
    case 1:
        spread = rng.uniform(0.15, 0.3) * module;
        break;
    case 2: {
        // The line runs the way the label went through the printer, along its rows or
        // its columns.
        const bool alongRows = rng.chance(0.5);
        for (int n = rng.integer(1, 2); n > 0; --n) {
            const double at = left + rng.uniform(0.1, 0.9) * (alongRows ? height : width);
            damage.lines.push_back({ alongRows, at, rng.uniform(2.0, 3.0) });
        }
        break;
    }
    case 3:
        for (int n = rng.integer(2, 5); n > 0; --n) {
            const double x = left + rng.uniform(0, width);
            const double y = left + rng.uniform(0, height);
            const double a = rng.uniform(0.5, 2.0) * module;
            const double b = rng.uniform(0.5, 2.0) * module;
            const double turn = rng.uniform(0, 180);
            damage.voids.emplace_back(cv::Point2f(static_cast<float>(x), static_cast<float>(y)),
                cv::Size2f(static_cast<float>(a), static_cast<float>(b)), static_cast<float>(turn));
        }
        break;
    default:
        break;
    }
    drawPatch(scan, grid, module, centre, degrees, ink, card, quiet, spread, blur, &damage);
}

} // namespace

cv::Mat libdmtxModules(const std::string& text)
{
    return encodeLibdmtx(text);
}

cv::Mat libdmtxModules(const std::string& text, int size)
{
    return encodeLibdmtx(text, size);
}

cv::Mat zintModules(const std::string& arguments)
{
    const std::vector<std::string> rows = zintDump(arguments);
    // The dump pads each row to whole hexadecimal digits: the columns that are light in
    // every row at the right end are that padding (every symbology here ends in ink).
    std::size_t cols = 0;
    for (const std::string& row : rows) {
        const std::size_t last = row.find_last_of('1');
        if (last != std::string::npos)
            cols = std::max(cols, last + 1);
    }
    return gridOf(rows, static_cast<int>(cols));
}

std::string gs1Payload(std::uint64_t seed, std::string* gtin)
{
    Rng rng(seed);
    std::string g = "0" + digits(rng, 12);
    int sum = 0;
    for (std::size_t i = 0; i < 13; ++i)
        sum += (g[i] - '0') * ((i % 2 == 0) ? 3 : 1);
    g += static_cast<char>('0' + (10 - sum % 10) % 10);
    if (gtin)
        *gtin = g;
    std::string text = "01" + g;
    if (rng.chance(0.3))
        text += "11" + yymmdd(rng);
    text += "17" + yymmdd(rng);
    text += "10" + (rng.chance(0.5) ? "L" + digits(rng, rng.integer(4, 8)) : alnum(rng, rng.integer(3, 10)));
    if (rng.chance(0.25))
        text += "\x1d"
                "21"
            + alnum(rng, rng.integer(4, 12));
    return text;
}

Scan makeScan(std::uint64_t seed)
{
    Rng rng(seed);
    Scan scan;
    const cv::Size size(rng.integer(1200, 1900), rng.integer(900, 1400));
    scan.image = cv::Mat(size, CV_8UC3, lightColour(rng, 215));
    std::vector<Occupied> taken;

    // Most scans in use hold their strips square to the scanner's edges; the rest lie
    // at any angle. Clutter follows the same habit on half of the square scans, so
    // being square to the axes tells the classifier nothing by itself.
    const bool squareScan = rng.chance(kSquareScanShare);
    const bool squareClutter = squareScan && rng.chance(0.5);
    const int codes = rng.integer(1, 4);
    for (int i = 0; i < codes; ++i) {
        // Sides spread evenly on a log scale between 40 and 300 px.
        const double side = 40.0 * std::exp(rng.uniform(0, std::log(300.0 / 40.0)));
        const double degrees = turn(rng, squareScan);
        // Two kinds of strip: a coloured body with a label around the code and an ink
        // patch beside it; or a light body whose code keeps only its one-module quiet
        // zone, with a tinted ink window and an ink spot in it.
        const bool lightStrip = rng.chance(0.4);
        const double stripLong = side * rng.uniform(2.2, 4.6), stripShort = side * rng.uniform(1.3, 1.8);
        cv::Point2d c;
        if (!findSpot(rng, size, std::hypot(stripLong, stripShort) / 2 + 10, taken, &c))
            continue;
        const double rad = degrees * std::numbers::pi / 180;
        const cv::Point2d along(std::cos(rad), -std::sin(rad));
        const cv::Point2d codeAt = c - along * (stripLong / 2 - side * 0.75);
        if (lightStrip) {
            fillRotated(scan.image, c, { stripLong, stripShort }, degrees, lightColour(rng, 225));
            const double windowLong = stripLong - side * 1.9, windowShort = stripShort * rng.uniform(0.55, 0.8);
            // From 1.5 sides past the strip's code end to 0.4 sides short of its far end.
            const cv::Point2d windowAt = c + along * (side * 0.55);
            const cv::Scalar tint = stripColour(rng);
            fillRotated(scan.image, windowAt, { windowLong, windowShort }, degrees, (tint + lightColour(rng)) * 0.5);
            if (rng.chance(0.7))
                cv::circle(scan.image, windowAt, static_cast<int>(windowShort * rng.uniform(0.2, 0.35)),
                    stripColour(rng) * rng.uniform(0.4, 0.9), cv::FILLED, cv::LINE_AA);
        } else {
            fillRotated(scan.image, c, { stripLong, stripShort }, degrees, stripColour(rng));
            fillRotated(scan.image, codeAt, { side * 1.35, side * 1.35 }, degrees, lightColour(rng, 225));
            const cv::Point2d inkAt = c + along * (stripLong / 2 - stripShort / 2);
            cv::circle(scan.image, inkAt, static_cast<int>(stripShort * 0.3), stripColour(rng) * rng.uniform(0.4, 1.0),
                cv::FILLED, cv::LINE_AA);
        }

        PlantedSymbol symbol;
        symbol.text = gs1Payload(rng.next(), &symbol.gtin);
        const double pick = rng.uniform(0, 1);
        Grid grid;
        if (pick < 0.6) {
            symbol.encoder = "libdmtx";
            grid = encodeLibdmtx("\x1d" + symbol.text);
        } else if (pick < 0.8) {
            symbol.encoder = "zint";
            grid = encodeZint(symbol.text);
        } else {
            // zxing-cpp's writer has no FNC1: the plain digits, which libdmtx returns
            // alike since it drops FNC1 by default.
            symbol.encoder = "zxing";
            std::string plain;
            for (const char ch : symbol.text)
                if (ch != 29)
                    plain += ch;
            grid = unitModules(encodeZXing(ZXing::BarcodeFormat::DataMatrix, plain));
            if (grid.rows != grid.cols) { // rectangular output is not wanted here
                grid = encodeLibdmtx("\x1d" + symbol.text), symbol.encoder = "libdmtx";
            } else {
                grid = finderDown(grid);
                // What the symbol holds: a lot that is not last swallows what follows.
                symbol.text = plain;
            }
        }
        const cv::Scalar ink = inkColour(rng);
        drawGrid(scan.image, grid, side, codeAt, degrees, ink, lightColour(rng, 225), rng, lightStrip ? 1 : 0);
        const cv::Mat m = placement(side, codeAt, degrees);
        symbol.corners = { apply(m, { 0, side }), apply(m, { side, side }), apply(m, { side, 0 }), apply(m, { 0, 0 }) };
        symbol.centre = codeAt;
        symbol.side = side;
        symbol.angle = rad;
        symbol.rows = grid.rows;
        symbol.cols = grid.cols;
        symbol.module = side / grid.cols;
        scan.symbols.push_back(std::move(symbol));
        // Text beside the code, as printed on strips.
        if (rng.chance(0.6))
            cv::putText(scan.image, "L" + digits(rng, 6),
                c + cv::Point2d(along.y, along.x) * (stripShort / 2 + 25) - cv::Point2d(stripShort / 3, 0),
                cv::FONT_HERSHEY_SIMPLEX, rng.uniform(0.5, 1.0), inkColour(rng), 2, cv::LINE_AA);
    }

    const int clutter = rng.integer(3, 10);
    for (int i = 0; i < clutter; ++i) {
        const double side = 40.0 * std::exp(rng.uniform(0, std::log(300.0 / 40.0)));
        cv::Point2d c;
        if (!findSpot(rng, size, side * 1.1, taken, &c))
            continue;
        const int kind = drawClutter(scan.image, rng, c, side, squareClutter);
        if (kind == kFakeDataMatrix)
            scan.fakeCodes.push_back(c);
        else if (kind == kCheckerboard || kind == kOtherCode || kind == kOtherCode + 1)
            scan.otherSymbols.push_back(c);
    }
    degrade(scan.image, rng);
    return scan;
}

std::vector<std::pair<std::string, std::string>> gs1Fields(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == 29) {
            ++i;
            continue;
        }
        const std::string ai = text.substr(i, 2);
        std::size_t end = ai == "01" ? i + 16 : (ai == "11" || ai == "17") ? i + 8 : text.find('\x1d', i);
        if (end == std::string::npos || end > text.size())
            end = text.size();
        fields.emplace_back(ai, text.substr(i + 2, end - i - 2));
        i = end;
    }
    return fields;
}

Scan makeSheet(std::uint64_t seed, SheetMix mix)
{
    const bool shortTexts = mix == SheetMix::Short;
    const bool hard = mix == SheetMix::Hard || shortTexts;
    // The damaged mix draws its own numbers only where it differs, so that the other
    // mixes stay the sheets they always were.
    const bool damaged = mix == SheetMix::Damaged;
    Rng rng(seed);
    Scan scan;
    const cv::Size size(kSheetWidth, kSheetHeight);
    scan.image = cv::Mat(size, CV_8UC3, lightColour(rng, 225));
    std::vector<Occupied> taken;
    static const RectSize rects[] = { { 12, 26, DmtxSymbol12x26, 27, 0 }, { 12, 36, DmtxSymbol12x36, 28, 1 },
        { 16, 36, DmtxSymbol16x36, 29, 1 }, { 16, 48, DmtxSymbol16x48, 30, 2 } };

    const int codes = rng.integer(1, 12);
    for (int i = 0; i < codes; ++i) {
        PlantedSymbol symbol;
        const bool rectangular = hard ? rng.chance(0.12) : damaged && rng.chance(0.15);
        const RectSize rect = rects[rng.integer(0, 3)];
        const int form = rectangular ? rect.form : shortTexts ? rng.integer(3, 5) : 2;
        symbol.text = sheetPayload(rng, &symbol.gtin, form);
        const bool zint = form != 5 && rng.chance(0.4); // zint --gs1 takes GS1 texts only
        Grid grid;
        if (rectangular) {
            try {
                grid = zint ? encodeZintSized(symbol.text, rect.zintVersion, rect.cols)
                            : encodeLibdmtx("\x1d" + symbol.text, rect.libdmtx);
            } catch (const std::runtime_error&) {
                grid = Grid(); // too long for the rectangle: a square one instead
            }
        }
        if (grid.empty())
            grid = zint ? encodeZint(symbol.text) : encodeLibdmtx("\x1d" + symbol.text);
        symbol.encoder = zint ? "zint" : "libdmtx";
        symbol.rows = grid.rows;
        symbol.cols = grid.cols;

        // Modules spread evenly on a log scale over 2.5 to 14 px (hard) or 4 to 12 px
        // (0.17 to 0.5 mm, as labels print them), the code kept within the sizes the
        // candidate search is built for.
        // Damaged: about a third of the codes with modules of 2.5 to 3.5 px (about 0.1 to
        // 0.15 mm), the others 3.5 to 10 px.
        double module = 0.0;
        if (damaged) {
            module = rng.chance(0.35) ? rng.uniform(2.5, 3.5) : 3.5 * std::exp(rng.uniform(0, std::log(10.0 / 3.5)));
        } else {
            const double smallest = hard ? 2.5 : 4.0, largest = hard ? 14.0 : 12.0;
            module = smallest * std::exp(rng.uniform(0, std::log(largest / smallest)));
        }
        module = std::min(module, 320.0 / std::max(grid.rows, grid.cols));
        symbol.module = module;
        const double width = module * grid.cols, height = module * grid.rows;
        const double degrees = rng.uniform(0, 360);
        const double rad = degrees * std::numbers::pi / 180;
        const cv::Point2d along(std::cos(rad), -std::sin(rad));
        const int quiet = rng.integer(1, 4);
        const double labelW = width + 2 * quiet * module, labelH = height + 2 * quiet * module;

        // Where the code goes: most on an indicator strip, some on a bare label close to
        // the right or bottom edge of the scan.
        cv::Point2d codeAt;
        const bool nearEdge = hard && rng.chance(0.15);
        const bool atEdge = damaged && rng.chance(0.15);
        // Damaged: the card under the code is grey, cream, coloured or white.
        const cv::Scalar card = damaged ? cardColour(rng) : cv::Scalar();
        const double halfX = (std::abs(along.x) * width + std::abs(along.y) * height) / 2;
        const double halfY = (std::abs(along.y) * width + std::abs(along.x) * height) / 2;
        if (atEdge) {
            // The code's outer modules 0 to 6 px from any of the four edges, its quiet
            // zone and card cut off by the edge.
            const double reach = std::hypot(labelW, labelH) / 2;
            bool placed = false;
            for (int attempt = 0; attempt < 30 && !placed; ++attempt) {
                const int edge = rng.integer(0, 3);
                const double gap = rng.uniform(0, 6);
                const double alongX = rng.uniform(reach + 40, size.width - reach - 40);
                const double alongY = rng.uniform(reach + 40, size.height - reach - 40);
                const cv::Point2d at = edge == 0 ? cv::Point2d(gap + halfX, alongY)
                    : edge == 1                  ? cv::Point2d(alongX, gap + halfY)
                    : edge == 2                  ? cv::Point2d(size.width - gap - halfX, alongY)
                                                 : cv::Point2d(alongX, size.height - gap - halfY);
                if (claimSpot(taken, at, reach)) {
                    codeAt = at;
                    placed = true;
                }
            }
            if (!placed)
                continue;
            fillRotated(scan.image, codeAt, { labelW * 1.1, labelH * 1.1 }, degrees, card);
        } else if (nearEdge) {
            const double reach = std::hypot(labelW, labelH) / 2;
            const double gap = rng.uniform(2, 25);
            bool placed = false;
            for (int attempt = 0; attempt < 30 && !placed; ++attempt) {
                const bool right = rng.chance(0.5);
                const cv::Point2d at = right
                    ? cv::Point2d(size.width - gap - halfX, rng.uniform(reach + 40, size.height - reach - 40))
                    : cv::Point2d(rng.uniform(reach + 40, size.width - reach - 40), size.height - gap - halfY);
                if (claimSpot(taken, at, reach)) {
                    codeAt = at;
                    placed = true;
                }
            }
            if (!placed)
                continue;
            fillRotated(scan.image, codeAt, { labelW, labelH }, degrees, lightColour(rng, 225));
        } else {
            const double stripLong = labelW * rng.uniform(2.2, 4.6), stripShort = labelH * rng.uniform(1.3, 1.8);
            cv::Point2d c;
            if (!findSpot(rng, size, std::hypot(stripLong, stripShort) / 2 + 10, taken, &c))
                continue;
            codeAt = c - along * (stripLong / 2 - labelW * 0.75);
            if (rng.chance(0.4)) {
                fillRotated(scan.image, c, { stripLong, stripShort }, degrees, damaged ? card : lightColour(rng, 225));
                const cv::Point2d windowAt = c + along * (labelW * 0.55);
                fillRotated(scan.image, windowAt, { stripLong - labelW * 1.9, stripShort * rng.uniform(0.55, 0.8) },
                    degrees, (stripColour(rng) + lightColour(rng)) * 0.5);
            } else {
                fillRotated(scan.image, c, { stripLong, stripShort }, degrees, stripColour(rng));
                fillRotated(scan.image, codeAt, { labelW * 1.1, labelH * 1.1 }, degrees,
                    damaged ? card : lightColour(rng, 225));
                cv::circle(scan.image, c + along * (stripLong / 2 - stripShort / 2), static_cast<int>(stripShort * 0.3),
                    stripColour(rng) * rng.uniform(0.4, 1.0), cv::FILLED, cv::LINE_AA);
            }
        }

        // The print: dark or faint ink, spread or thinned, sharp or soft.
        if (damaged) {
            drawDamagedCode(scan.image, rng, grid, module, codeAt, degrees, card, quiet);
        } else {
            const cv::Scalar paper = lightColour(rng, 215);
            cv::Scalar ink = inkColour(rng);
            if (rng.chance(0.25)) {
                const double delta = rng.uniform(45, 100);
                ink = cv::Scalar(paper[0] - delta, paper[1] - delta * rng.uniform(0.8, 1.1), paper[2] - delta);
            }
            const double spread = rng.chance(0.35) ? rng.uniform(-0.2, 0.25) * module : 0.0;
            const double blur = rng.chance(0.4) ? rng.uniform(0.25, 0.4) * std::min(module, 6.0) : 0.0;
            drawPatch(scan.image, grid, module, codeAt, degrees, ink, paper, quiet, spread, blur);
        }
        if (rng.chance(0.12))
            glare(scan.image, codeAt + cv::Point2d(rng.uniform(-0.4, 0.4) * width, rng.uniform(-0.4, 0.4) * height),
                std::max(width, height) * rng.uniform(0.3, 0.7), rng.uniform(0.3, 0.6));

        // Corners of the module area (without the quiet zone), finder corner first.
        const cv::Mat m = cv::getRotationMatrix2D(
            cv::Point2f(static_cast<float>(width / 2), static_cast<float>(height / 2)), degrees, 1.0);
        cv::Mat place = m.clone();
        place.at<double>(0, 2) += codeAt.x - width / 2;
        place.at<double>(1, 2) += codeAt.y - height / 2;
        symbol.corners = { apply(place, { 0, height }), apply(place, { width, height }), apply(place, { width, 0 }),
            apply(place, { 0, 0 }) };
        symbol.centre = codeAt;
        symbol.side = std::max(width, height);
        symbol.angle = rad;
        scan.symbols.push_back(std::move(symbol));
    }

    const int clutter = rng.integer(4, 14);
    for (int i = 0; i < clutter; ++i) {
        const double side = 60.0 * std::exp(rng.uniform(0, std::log(400.0 / 60.0)));
        cv::Point2d c;
        if (findSpot(rng, size, side * 0.8, taken, &c))
            if (drawSheetClutter(scan.image, rng, c, side))
                scan.fakeCodes.push_back(c);
    }
    degrade(scan.image, rng);
    return scan;
}

} // namespace dmtxsynth
