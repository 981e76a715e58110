// Recall, precision and time per scan of the detector (constructed per scan, as the
// analyzer does) against `dmtxread -G 29` and `ZXingReader -format DataMatrix`, on
// synthetic scans from seeds the classifier was not trained on.
//
//   symbol_net_bench [first seed = 3000001] [scans = 30] [--no-cli] [--dmtx-timeout-ms N]
//                    [--weights FILE]
//
// --weights measures another weights file than the shipped one (to compare two on the
// same scans).
//
// --dmtx-timeout-ms measures a variant whose libdmtx search gives up on a crop after
// N ms (the detector itself keeps libdmtx's defaults, which set no time limit).
//
// A detector record counts as a hit when its GTIN is that of a code on the scan and its
// origin lies near that code's finder corner; a tool's line counts when its text is
// that of a code on the scan (group separators aside). Each code is matched once.

#include "Synth.h"
#include "TestSupport.h"

#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"

#include <opencv2/imgcodecs.hpp>

#include <dmtx.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Tally {
    const char* name;
    long codes = 0, hits = 0, results = 0;
    double seconds = 0.0;
    void print(int scans) const
    {
        std::printf("%-12s recall %6.2f %%  precision %6.2f %%  %8.1f ms per scan  (%ld/%ld codes, %ld results)\n",
            name, codes ? 100.0 * hits / codes : 0.0, results ? 100.0 * hits / results : 0.0,
            scans ? 1000.0 * seconds / scans : 0.0, hits, codes, results);
    }
};

std::string withoutSeparators(const std::string& s)
{
    std::string out;
    for (const char c : s)
        if (c != 29 && c != '\n' && c != '\r')
            out += c;
    return out;
}

// Matches texts against the codes of a scan, each code once.
long matchTexts(const std::vector<std::string>& texts, const std::vector<dmtxsynth::PlantedSymbol>& codes)
{
    std::vector<bool> used(codes.size(), false);
    long hits = 0;
    for (const std::string& t : texts)
        for (std::size_t i = 0; i < codes.size(); ++i)
            if (!used[i] && withoutSeparators(t) == withoutSeparators(codes[i].text)) {
                used[i] = true;
                ++hits;
                break;
            }
    return hits;
}

// Which codes of the scan the records read, each code once.
std::vector<bool> matchRecords(
    const std::vector<Pexandro::symbol_net::Json>& records, const std::vector<dmtxsynth::PlantedSymbol>& codes)
{
    std::vector<bool> used(codes.size(), false);
    for (const auto& r : records) {
        const auto& data = r["data"];
        if (!data.contains("GTIN_01"))
            continue;
        const std::string gtin = data["GTIN_01"][1].get<std::string>();
        const cv::Point2d origin(r["origin"][0].get<double>(), r["origin"][1].get<double>());
        for (std::size_t i = 0; i < codes.size(); ++i)
            if (!used[i] && gtin == codes[i].gtin
                && cv::norm(origin - codes[i].corners[0]) <= std::max(6.0, 0.15 * codes[i].side)) {
                used[i] = true;
                break;
            }
    }
    return used;
}

// Within a few degrees of a quarter turn, as most strips lie in production scans.
bool squareToAxes(const dmtxsynth::PlantedSymbol& code)
{
    const double degrees = std::fmod(std::abs(code.angle) * 180.0 / 3.14159265358979323846, 90.0);
    return std::min(degrees, 90.0 - degrees) <= dmtxsynth::kNearAxisDegrees + 1e-9;
}

std::vector<std::string> lines(const std::string& out)
{
    std::vector<std::string> result;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            result.push_back(line);
    return result;
}

// The texts of ZXingReader's report: one `Text:       "..."` line per symbol.
std::vector<std::string> zxingTexts(const std::string& out)
{
    std::vector<std::string> result;
    for (const std::string& line : lines(out)) {
        const std::string key = "Text:";
        if (line.rfind(key, 0) != 0)
            continue;
        const std::size_t first = line.find('"'), last = line.rfind('"');
        if (first != std::string::npos && last > first)
            result.push_back(line.substr(first + 1, last - first - 1));
    }
    return result;
}

// libdmtx with a time limit per image, for the variant measurement only.
std::optional<Pexandro::symbol_net::DmtxRead> readDmtxWithin(const cv::Mat& image, long ms)
{
    cv::Mat pixels = image.isContinuous() ? image : image.clone();
    DmtxImage* img = dmtxImageCreate(pixels.data, pixels.cols, pixels.rows, DmtxPack24bppRGB);
    DmtxDecode* dec = dmtxDecodeCreate(img, 1);
    DmtxTime limit = dmtxTimeAdd(dmtxTimeNow(), ms);
    std::optional<Pexandro::symbol_net::DmtxRead> read;
    while (!read) {
        DmtxRegion* reg = dmtxRegionFindNext(dec, &limit);
        if (!reg)
            break;
        if (DmtxMessage* msg = dmtxDecodeMatrixRegion(dec, reg, DmtxUndefined)) {
            DmtxVector2 p00 { 0.0, 0.0 }, p11 { 1.0, 1.0 };
            dmtxMatrix3VMultiplyBy(&p00, reg->fit2raw);
            dmtxMatrix3VMultiplyBy(&p11, reg->fit2raw);
            const int x0 = static_cast<int>(p00.X + 0.5), y0 = static_cast<int>(p00.Y + 0.5);
            const char* out = reinterpret_cast<const char*>(msg->output);
            read = Pexandro::symbol_net::DmtxRead { std::string(out, strnlen(out, msg->outputSize)), x0, y0,
                static_cast<int>(p11.X + 0.5) - x0, static_cast<int>(p11.Y + 0.5) - y0 };
            dmtxMessageDestroy(&msg);
        }
        dmtxRegionDestroy(&reg);
    }
    dmtxDecodeDestroy(&dec);
    dmtxImageDestroy(&img);
    return read;
}

double timed(const std::function<void()>& f)
{
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t first = 3000001;
    int scans = 30;
    bool cli = true;
    long timeoutMs = 0;
    // The weights as the analyzer finds them: beside the module, in the application folder.
    std::string weights = QUORVEL_ANALYZER_DIR "/dtmx_weights.kvz";
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--no-cli")
            cli = false;
        else if (a == "--dmtx-timeout-ms" && i + 1 < argc)
            timeoutMs = std::stol(argv[++i]);
        else if (a == "--weights" && i + 1 < argc)
            weights = argv[++i];
        else
            positional.push_back(a);
    }
    if (!positional.empty())
        first = std::stoull(positional[0]);
    if (positional.size() > 1)
        scans = std::stoi(positional[1]);

    testsupport::TempDir dir;
    Tally detect { "detect" }, dmtxread { "dmtxread" }, zxing { "ZXingReader" };
    long classified = 0, candidates = 0, squareCodes = 0, squareHits = 0;
    for (int i = 0; i < scans; ++i) {
        const dmtxsynth::Scan scan = dmtxsynth::makeScan(first + static_cast<std::uint64_t>(i));
        const long codes = static_cast<long>(scan.symbols.size());

        std::vector<Pexandro::symbol_net::Json> records;
        std::size_t accepted = 0, found = 0;
        detect.seconds += timed([&] {
            Pexandro::symbol_net::Readers readers;
            if (timeoutMs > 0)
                readers.primary = [timeoutMs](const cv::Mat& m) { return readDmtxWithin(m, timeoutMs); };
            Pexandro::symbol_net::DMDetector detector(weights, readers);
            records = detector.detect(scan.image);
            accepted = detector.CNN_contours().size();
            found = detector.squares().size();
        });
        classified += static_cast<long>(accepted);
        candidates += static_cast<long>(found);
        detect.codes += codes;
        detect.results += static_cast<long>(records.size());
        const std::vector<bool> read = matchRecords(records, scan.symbols);
        for (std::size_t c = 0; c < read.size(); ++c) {
            detect.hits += read[c] ? 1 : 0;
            if (squareToAxes(scan.symbols[c])) {
                ++squareCodes;
                squareHits += read[c] ? 1 : 0;
            }
        }

        if (!cli)
            continue;
        const std::string file = (dir / ("scan" + std::to_string(i) + ".png")).string();
        cv::imwrite(file, scan.image);
        testsupport::CommandResult r;
        dmtxread.seconds += timed([&] { r = testsupport::run({ "dmtxread", "-G", "29", "-n", file }); });
        const std::vector<std::string> dm = lines(r.out);
        dmtxread.codes += codes;
        dmtxread.results += static_cast<long>(dm.size());
        dmtxread.hits += matchTexts(dm, scan.symbols);

        zxing.seconds += timed([&] { r = testsupport::run({ "ZXingReader", "-format", "DataMatrix", file }); });
        const std::vector<std::string> zx = zxingTexts(r.out);
        zxing.codes += codes;
        zxing.results += static_cast<long>(zx.size());
        zxing.hits += matchTexts(zx, scan.symbols);
        std::fprintf(stderr, "scan %d/%d\r", i + 1, scans);
    }
    std::printf("%d scans from seed %llu; detector: %ld candidates, %ld accepted by the network\n", scans,
        static_cast<unsigned long long>(first), candidates, classified);
    if (timeoutMs > 0)
        std::printf("(libdmtx limited to %ld ms per crop)\n", timeoutMs);
    detect.print(scans);
    std::printf("detect, codes square to the axes: recall %6.2f %%  (%ld/%ld codes)\n",
        squareCodes ? 100.0 * squareHits / squareCodes : 0.0, squareHits, squareCodes);
    if (cli) {
        dmtxread.print(scans);
        zxing.print(scans);
        if (detect.seconds > 0)
            std::printf("detect is %.1f times as fast as dmtxread per scan\n", dmtxread.seconds / detect.seconds);
    }
    return 0;
}
