// Times whole analyzer runs (main/main itself) from a stored scan to the result files:
// developer mode with a forced image and data export, so each run reads the scan,
// detects and reads its codes, analyses every indicator and appends them to the KVZ
// archive. The scan is a 3000 x 2200 sheet holding `strips` washer-indicator strips at
// several angles beside other print.
//
//   analyzer_run_bench [runs = 10] [strips = 6, at most 6] [--keep FILE]
//
// --keep also writes the scan, to look at or to run by hand.

#include "RunFixture.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace runfixture;

cv::Mat sheet(int strips)
{
    cv::Mat scan = blankScan(2200, 3000);
    // Text and a barcode-like block along the bottom, as sheets carry besides the strips.
    for (int i = 0; i < 2; ++i)
        cv::putText(scan, "STERILIZATION CYCLE 134 C  LOT 4711-" + std::to_string(i), cv::Point(150, 2090 + 60 * i),
            cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar(40, 40, 40), 2, cv::LINE_AA);
    for (int x = 0; x < 400; x += 7 + (x % 5))
        cv::rectangle(scan, cv::Rect(2450 + x, 1990, 3 + (x % 3), 150), cv::Scalar(30, 30, 30), cv::FILLED);
    // Finder corners far enough from the edges and from each other for a 50 mm strip at
    // any of these angles.
    const double angles[] = { 0, 90, 180, 270, 30, -45 };
    for (int i = 0; i < strips; ++i) {
        const cv::Point2d finder(650 + 850.0 * (i % 3), 650 + 800.0 * (i / 3));
        drawStrip(scan, gs1(i % 2 ? "08470009876543" : "08470001234561", "L2401" + std::to_string(i)), finder,
            angles[i], i % 2 == 0);
    }
    return scan;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 10;
    int strips = 6;
    std::string keep;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--keep" && i + 1 < argc)
            keep = argv[++i];
        else
            positional.push_back(a);
    }
    if (!positional.empty())
        runs = std::stoi(positional[0]);
    if (positional.size() > 1)
        strips = std::clamp(std::stoi(positional[1]), 1, 6);

    Installation inst;
    inst.config.set("DEFAULT", "DEVELOP_MODE", "True");
    inst.config.set("DEFAULT", "BY_PASS_SCANNER", "yes");
    inst.config.set("DEFAULT", "FORCE_IMAGE", "on");
    fs::remove(inst.data / (kSerial + "_calibration_file.txt"));
    testsupport::writeFile(inst.data / "ZX9_B_calibration_file.txt", "[[0.0], [0.0], [0.0]]");
    inst.write();
    const cv::Mat scan = sheet(strips);
    if (!cv::imwrite((inst.scans / "forced.bmp").string(), scan))
        return 1;
    if (!keep.empty())
        cv::imwrite(keep, scan);

    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const testsupport::CommandResult r = inst.run({}, { .realHost = true });
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        const std::vector<std::string> info = inst.logLines("Pexandro", "INFO");
        const auto analysed = static_cast<std::size_t>(std::count_if(info.begin(), info.end(),
            [](const std::string& line) { return line.find(" result: ") != std::string::npos; }));
        if (r.exitCode != 0 || analysed != static_cast<std::size_t>(strips) * (run + 1)
            || !fs::exists(inst.data / "to_export" / "bak_file.kvz")) {
            std::fprintf(stderr, "run %d: exit %d, %zu indicator results in the log\n%s%s\n", run + 1, r.exitCode,
                analysed, r.err.c_str(), inst.log().c_str());
            return 1;
        }
        std::fprintf(stderr, "run %d: %.3f s\n", run + 1, seconds.back());
    }
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                            : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
    std::printf("%d runs, 3000 x 2200 scan with %d strips: median %.3f s, minimum %.3f s, maximum %.3f s\n", runs,
        strips, median, sorted.front(), sorted.back());
    return 0;
}
