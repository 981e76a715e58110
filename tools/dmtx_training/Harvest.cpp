// Generates synthetic scans and writes the classifier inputs of every candidate that
// the detector's own candidate search finds on them, labelled from the known placement
// of the codes.
//
//   dmtx_harvest <reject-all weights> <first seed> <scans> <samples.bin> [threads]
//                [sheets | short-sheets]
//
// With `sheets` the scans are whole 3000 x 2200 sheets of the hard mix
// (dmtxsynth::makeSheet) instead of the smaller strip scans; `short-sheets` gives such
// sheets with short texts, whose symbols are the small ones.
//
// Each record of samples.bin is one label byte followed by the 105 x 105 input as bytes
// k (the network sees k / 255), row by row. Bit 0 of the label is 1 for a code, 0 for
// no code; bit 1 is set when the candidate box lies square to the scan's axes (within
// 5 degrees of a quarter turn), so results can be given for such candidates apart.
// Candidates that hold a code among other detail (a box much larger than the code) are
// left out.
// Scan i uses seed <first seed> + i, so the output does not depend on the thread count.

#include "Synth.h"

#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Pexandro::symbol_net;

namespace {

struct Sample {
    std::uint8_t label;
    std::vector<std::uint8_t> pixels;
};

struct ScanResult {
    std::vector<Sample> samples;
    int symbols = 0;
    int symbolsWithCandidate = 0;
    int ambiguous = 0;
};

// 1: the candidate holds the whole code and little else; 0: it holds no whole code;
// -1: it holds a code among much other detail.
int labelOf(const Candidate& candidate, const std::vector<dmtxsynth::PlantedSymbol>& symbols, std::vector<bool>& hit)
{
    const std::vector<cv::Point2f> quad(candidate.begin(), candidate.end());
    const double side = std::sqrt(std::abs(cv::contourArea(quad)));
    for (std::size_t s = 0; s < symbols.size(); ++s) {
        int inside = 0;
        for (const cv::Point2d& p : symbols[s].corners)
            inside += cv::pointPolygonTest(quad, cv::Point2f(p), false) >= 0 ? 1 : 0;
        if (inside < 4)
            continue;
        if (side < 1.8 * (symbols[s].side + 20)) {
            hit[s] = true;
            return 1;
        }
        return -1;
    }
    return 0;
}

bool squareToAxes(const Candidate& candidate)
{
    const cv::Point d = candidate[1] - candidate[0];
    const double degrees = std::atan2(std::abs(d.y), std::abs(d.x)) * 180.0 / 3.14159265358979323846;
    return std::min(degrees, 90.0 - degrees) <= 5.0;
}

ScanResult harvest(DMDetector& detector, std::uint64_t seed, bool sheets, dmtxsynth::SheetMix mix)
{
    const dmtxsynth::Scan scan = sheets ? dmtxsynth::makeSheet(seed, mix) : dmtxsynth::makeScan(seed);
    detector.detect(scan.image);
    ScanResult result;
    result.symbols = static_cast<int>(scan.symbols.size());
    std::vector<bool> hit(scan.symbols.size(), false);
    for (const Candidate& candidate : detector.squares()) {
        const std::optional<NetInput> input = prepareNetInput(detector.masked_image(), candidate, 105);
        if (!input)
            continue;
        const int label = labelOf(candidate, scan.symbols, hit);
        if (label < 0) {
            ++result.ambiguous;
            continue;
        }
        Sample sample { static_cast<std::uint8_t>(label | (squareToAxes(candidate) ? 2 : 0)),
            std::vector<std::uint8_t>(105 * 105) };
        for (std::size_t i = 0; i < sample.pixels.size(); ++i)
            sample.pixels[i] = static_cast<std::uint8_t>(std::lround(input->net_in[i] * 255.0));
        result.samples.push_back(std::move(sample));
    }
    for (std::size_t i = 0; i < hit.size(); ++i) {
        result.symbolsWithCandidate += hit[i] ? 1 : 0;
        if (!hit[i] && std::getenv("DMTX_HARVEST_VERBOSE"))
            std::fprintf(stderr, "missed: seed %llu %s side %.0f at (%.0f, %.0f)\n",
                static_cast<unsigned long long>(seed), scan.symbols[i].encoder.c_str(), scan.symbols[i].side,
                scan.symbols[i].centre.x, scan.symbols[i].centre.y);
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::cerr << "usage: dmtx_harvest <reject-all weights> <first seed> <scans> <samples.bin> [threads] [sheets | "
                     "short-sheets]\n";
        return 2;
    }
    const std::string weights = argv[1];
    const std::uint64_t first = std::stoull(argv[2]);
    const int count = std::stoi(argv[3]);
    const std::string out = argv[4];
    const int threads = argc > 5 ? std::stoi(argv[5]) : static_cast<int>(std::thread::hardware_concurrency());
    const std::string kind = argc > 6 ? argv[6] : "";
    const bool sheets = kind == "sheets" || kind == "short-sheets";
    const dmtxsynth::SheetMix mix = kind == "short-sheets" ? dmtxsynth::SheetMix::Short : dmtxsynth::SheetMix::Hard;

    // Scans run in parallel already; OpenCV's own workers would only contend.
    cv::setNumThreads(0);
    std::vector<ScanResult> results(static_cast<std::size_t>(count));
    std::atomic<int> next { 0 };
    std::vector<std::thread> pool;
    for (int t = 0; t < std::max(1, threads); ++t)
        pool.emplace_back([&] {
            for (int i = next++; i < count; i = next++) {
                DMDetector detector(weights); // one detector per scan, as the analyzer does
                results[static_cast<std::size_t>(i)]
                    = harvest(detector, first + static_cast<std::uint64_t>(i), sheets, mix);
            }
        });
    for (std::thread& t : pool)
        t.join();

    std::ofstream file(out, std::ios::binary);
    long positives = 0, negatives = 0, symbols = 0, found = 0, ambiguous = 0, squareCandidates = 0;
    for (const ScanResult& r : results) {
        symbols += r.symbols;
        found += r.symbolsWithCandidate;
        ambiguous += r.ambiguous;
        for (const Sample& s : r.samples) {
            file.put(static_cast<char>(s.label));
            file.write(reinterpret_cast<const char*>(s.pixels.data()), static_cast<std::streamsize>(s.pixels.size()));
            ((s.label & 1) ? positives : negatives)++;
            squareCandidates += (s.label & 2) ? 1 : 0;
        }
    }
    if (!file) {
        std::cerr << "cannot write " << out << "\n";
        return 1;
    }
    std::cout << "scans " << count << ", codes " << symbols << ", codes with a candidate " << found << " ("
              << (symbols ? 100.0 * found / symbols : 0.0) << " %), samples " << positives << " positive, " << negatives
              << " negative (" << squareCandidates << " square to the axes), " << ambiguous << " left out\n";
    return 0;
}
