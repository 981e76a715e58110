// Exact-text recall, precision and time per scan of the detection pass (a detector
// constructed per scan, as the analyzer does) on synthetic scans from seeds the
// classifier was not trained on, and, on a few of the same scans, `dmtxread -G 29` and
// `ZXingReader -format DataMatrix` over the whole scan for the time ratio.
//
//   symbol_net_bench [first seed = 6000001] [scans = 40] [--cli-scans N = 8 | --no-cli]
//                    [--dmtxread-ms N = 120000] [--hard | --strip-scans] [--weights FILE]
//                    [--dmtx-timeout-ms N = 150]
//
// Scans are whole 3000 x 2200 sheets (dmtxsynth::makeSheet) of the typical mix; --hard
// takes the hard mix that the classifier trains on (other seeds), --strip-scans the
// smaller strip scans of dmtxsynth::makeScan. OpenCV runs on the calling thread
// only, so the times are those of one core (pin the process with taskset to be sure).
// --weights measures another weights file than the shipped one; --dmtx-timeout-ms gives
// the detector another libdmtx budget per attempt than the installation default (to
// compare budgets); --dmtxread-ms is dmtxread's own limit per image (-m).
//
// A record is a hit when its GS1 fields are exactly those of a code on the scan (each
// code counted once), and wrong when it carries fields that no code holds: a wrong text
// counts against precision. Records without any field and second records of a code
// already read are counted apart. A tool's line is compared the same way.

#include "Synth.h"
#include "TestSupport.h"

#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Fields = std::set<std::pair<std::string, std::string>>;

struct Tally {
    const char* name;
    long codes = 0, hits = 0, wrong = 0, empty = 0, repeats = 0, scans = 0;
    std::vector<double> seconds = {};

    double percentile(double p) const
    {
        if (seconds.empty())
            return 0.0;
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        const std::size_t i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(s.size()))) - 1;
        return s[std::min(i, s.size() - 1)];
    }
    void print() const
    {
        const long reported = hits + wrong;
        std::printf("%-12s exact-text recall %6.2f %% (%ld/%ld)  precision %6.2f %% (%ld wrong)  "
                    "%ld without fields, %ld repeats\n"
                    "%-12s per scan: median %.3f s, 90th percentile %.3f s, maximum %.3f s (%ld scans)\n",
            name, codes ? 100.0 * hits / codes : 0.0, hits, codes, reported ? 100.0 * hits / reported : 100.0, wrong,
            empty, repeats, "", percentile(0.5), percentile(0.9), percentile(1.0), scans);
    }
};

Fields plantedFields(const dmtxsynth::PlantedSymbol& code)
{
    const auto f = dmtxsynth::gs1Fields(code.text);
    return { f.begin(), f.end() };
}

Fields recordFields(const Pexandro::symbol_net::Json& record)
{
    Fields out;
    for (const auto& [key, value] : record["data"].items())
        out.emplace(value[0].get<std::string>(), value[1].get<std::string>());
    return out;
}

// Counts fields against the scan's codes, each code once.
void match(const std::vector<Fields>& read, const std::vector<dmtxsynth::PlantedSymbol>& codes, Tally& tally,
    std::vector<bool>* hitCodes = nullptr)
{
    std::vector<bool> used(codes.size(), false);
    for (const Fields& f : read) {
        if (f.empty()) {
            ++tally.empty;
            continue;
        }
        bool known = false;
        for (std::size_t i = 0; i < codes.size(); ++i) {
            if (plantedFields(codes[i]) != f)
                continue;
            known = true;
            if (!used[i]) {
                used[i] = true;
                ++tally.hits;
            } else {
                ++tally.repeats;
            }
            break;
        }
        tally.wrong += known ? 0 : 1;
    }
    tally.codes += static_cast<long>(codes.size());
    if (hitCodes)
        *hitCodes = used;
}

// A tool's text as the fields it stands for: separators as ZXingReader escapes them
// ("<GS>") or as the byte, a leading symbology identifier or FNC1 dropped.
Fields toolFields(std::string text)
{
    for (std::size_t at; (at = text.find("<GS>")) != std::string::npos;)
        text.replace(at, 4, "\x1d");
    if (text.rfind("]d2", 0) == 0)
        text.erase(0, 3);
    while (!text.empty() && (text.front() == 29 || text.front() == '\r'))
        text.erase(0, 1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    const auto f = dmtxsynth::gs1Fields(text);
    return { f.begin(), f.end() };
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
        if (line.rfind("Text:", 0) != 0)
            continue;
        const std::size_t first = line.find('"'), last = line.rfind('"');
        if (first != std::string::npos && last > first)
            result.push_back(line.substr(first + 1, last - first - 1));
    }
    return result;
}

// Whether one of the boxes holds all four corners of the code.
bool covered(const Pexandro::symbol_net::Candidates& boxes, const dmtxsynth::PlantedSymbol& code)
{
    for (const auto& box : boxes) {
        const std::vector<cv::Point2f> quad(box.begin(), box.end());
        int inside = 0;
        for (const cv::Point2d& p : code.corners)
            inside += cv::pointPolygonTest(quad, cv::Point2f(p), false) >= 0 ? 1 : 0;
        if (inside == 4)
            return true;
    }
    return false;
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
    std::uint64_t first = 6000001;
    int scans = 40;
    int cliScans = 8;
    long dmtxreadMs = 120000;
    bool strips = false;
    bool hard = false;
    long timeoutMs = Pexandro::symbol_net::kDefaultDecodeBudget.count();
    // The weights as the analyzer finds them: beside the module, in the application folder.
    std::string weights = QUORVEL_ANALYZER_DIR "/dtmx_weights.kvz";
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--strip-scans")
            strips = true;
        else if (a == "--hard")
            hard = true;
        else if (a == "--no-cli")
            cliScans = 0;
        else if (a == "--cli-scans" && i + 1 < argc)
            cliScans = std::stoi(argv[++i]);
        else if (a == "--dmtxread-ms" && i + 1 < argc)
            dmtxreadMs = std::stol(argv[++i]);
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
    // The outside tools run on the same scans, spread over the run.
    const int cliEvery = cliScans > 0 ? std::max(1, scans / cliScans) : 0;

    cv::setNumThreads(0);
    testsupport::TempDir dir;
    Tally detect { "detect" }, detectOnCli { "detect" }, dmtxread { "dmtxread" }, zxing { "ZXingReader" };
    long classified = 0, candidates = 0, squareCodes = 0, squareHits = 0, rectCodes = 0, rectHits = 0;
    long smallCodes = 0, smallHits = 0, withCandidate = 0, withAccepted = 0;
    for (int i = 0; i < scans; ++i) {
        const std::uint64_t seed = first + static_cast<std::uint64_t>(i);
        const dmtxsynth::Scan scan = strips
            ? dmtxsynth::makeScan(seed)
            : dmtxsynth::makeSheet(seed, hard ? dmtxsynth::SheetMix::Hard : dmtxsynth::SheetMix::Typical);

        std::vector<Pexandro::symbol_net::Json> records;
        std::size_t accepted = 0, found = 0;
        Pexandro::symbol_net::Candidates squares, acceptedBoxes;
        const double seconds = timed([&] {
            Pexandro::symbol_net::DMDetector detector(weights, {}, std::chrono::milliseconds(timeoutMs));
            records = detector.detect(scan.image);
            accepted = detector.CNN_contours().size();
            found = detector.squares().size();
            squares = detector.squares();
            acceptedBoxes = detector.CNN_contours();
        });
        detect.seconds.push_back(seconds);
        ++detect.scans;
        classified += static_cast<long>(accepted);
        candidates += static_cast<long>(found);
        std::vector<Fields> read;
        for (const auto& r : records)
            read.push_back(recordFields(r));
        std::vector<bool> hit;
        match(read, scan.symbols, detect, &hit);
        for (std::size_t c = 0; c < hit.size(); ++c) {
            const dmtxsynth::PlantedSymbol& code = scan.symbols[c];
            withCandidate += covered(squares, code) ? 1 : 0;
            withAccepted += covered(acceptedBoxes, code) ? 1 : 0;
            if (code.rows != code.cols) {
                ++rectCodes;
                rectHits += hit[c] ? 1 : 0;
            } else if (code.module < 4.0) {
                ++smallCodes;
                smallHits += hit[c] ? 1 : 0;
            }
            const double degrees = std::fmod(code.angle * 180.0 / 3.14159265358979323846, 90.0);
            if (std::min(degrees, 90.0 - degrees) <= 5.0) {
                ++squareCodes;
                squareHits += hit[c] ? 1 : 0;
            }
        }
        std::fprintf(stderr, "scan %d/%d: %zu codes, %.2f s\n", i + 1, scans, scan.symbols.size(), seconds);

        if (!cliEvery || i % cliEvery != 0 || dmtxread.scans >= cliScans)
            continue;
        detectOnCli.seconds.push_back(seconds);
        ++detectOnCli.scans;
        match(read, scan.symbols, detectOnCli);
        const std::string file = (dir / ("scan" + std::to_string(i) + ".png")).string();
        cv::imwrite(file, scan.image);
        testsupport::CommandResult r;
        dmtxread.seconds.push_back(timed([&] {
            r = testsupport::run({ "dmtxread", "-G", "29", "-n", "-m", std::to_string(dmtxreadMs), file });
        }));
        ++dmtxread.scans;
        std::vector<Fields> dm;
        for (const std::string& line : lines(r.out))
            dm.push_back(toolFields(line));
        match(dm, scan.symbols, dmtxread);

        zxing.seconds.push_back(timed([&] {
            r = testsupport::run({ "ZXingReader", "-escape", "-format", "DataMatrix", file });
        }));
        ++zxing.scans;
        std::vector<Fields> zx;
        for (const std::string& text : zxingTexts(r.out))
            zx.push_back(toolFields(text));
        match(zx, scan.symbols, zxing);
        std::fprintf(stderr, "  dmtxread %.1f s, ZXingReader %.1f s\n", dmtxread.seconds.back(), zxing.seconds.back());
    }
    std::printf("%d %s from seed %llu; detector: %ld candidates, %ld accepted by the network\n", scans,
        strips ? "strip scans" : (hard ? "sheets (hard mix)" : "sheets"), static_cast<unsigned long long>(first),
        candidates, classified);
    std::printf("(libdmtx budget %ld ms per attempt)\n", timeoutMs);
    detect.print();
    std::printf(
        "codes inside a candidate %ld, inside a candidate the network accepted %ld\n", withCandidate, withAccepted);
    std::printf("detect by kind: square to the axes %ld/%ld, modules under 4 px %ld/%ld, rectangular %ld/%ld\n",
        squareHits, squareCodes, smallHits, smallCodes, rectHits, rectCodes);
    if (dmtxread.scans > 0) {
        std::printf("\non %ld of the scans (dmtxread -G 29 -m %ld):\n", dmtxread.scans, dmtxreadMs);
        detectOnCli.print();
        dmtxread.print();
        zxing.print();
        auto total = [](const Tally& t) {
            double s = 0;
            for (const double v : t.seconds)
                s += v;
            return s;
        };
        std::printf("time against detect: dmtxread %.1f times, ZXingReader %.2f times\n",
            total(dmtxread) / total(detectOnCli), total(zxing) / total(detectOnCli));
    }
    return 0;
}
