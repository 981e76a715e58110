// Scores a weights file on one printed GS1 code turned through a table of angles, on a
// plain scan and on an indicator strip (light body, ink window, magenta ink), to see
// which orientations the classifier lets through.
//
//   dmtx_angle_sweep <weights.kvz> [degrees ...]
//
// Per angle and background: the network's output for the candidate that holds the code
// (the highest, when several do) and whether detect read the code.

#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Pexandro::symbol_net;

namespace {

const char kText[] = "\x1d"
                     "0108470001234561"
                     "17261231"
                     "10L24010721";

cv::Mat dmtxwrite(int module)
{
    const std::filesystem::path out
        = std::filesystem::temp_directory_path() / ("dmtx_sweep_" + std::to_string(getpid()) + ".png");
    const std::string command = "dmtxwrite -d " + std::to_string(module) + " -m " + std::to_string(module)
        + " -G 29 -o '" + out.string() + "'";
    FILE* pipe = popen(command.c_str(), "w");
    if (!pipe)
        throw std::runtime_error("cannot run dmtxwrite");
    std::fputs(kText, pipe);
    if (pclose(pipe) != 0)
        throw std::runtime_error("dmtxwrite failed");
    cv::Mat symbol = cv::imread(out.string(), cv::IMREAD_COLOR);
    std::filesystem::remove(out);
    return symbol;
}

// The symbol on a 50 x 18 mm strip at 10 px/mm, its finder corner 3 mm from the left
// and 15 mm from the top, an ink window 20 mm in with a magenta spot.
cv::Mat strip(const cv::Mat& symbol, int module)
{
    cv::Mat s(180, 500, CV_8UC3, cv::Scalar(248, 250, 250));
    cv::rectangle(s, cv::Rect(200, 30, 250, 120), cv::Scalar(200, 235, 240), cv::FILLED);
    cv::circle(s, { 320, 90 }, 35, cv::Scalar(200, 40, 200), cv::FILLED);
    symbol.copyTo(s(cv::Rect(30 - module, 150 - (symbol.rows - module), symbol.cols, symbol.rows)));
    return s;
}

cv::Mat turnedOnto(const cv::Mat& picture, double degrees)
{
    cv::Mat scan(700, 800, CV_8UC3, cv::Scalar(236, 240, 238));
    const cv::Point2d own(picture.cols / 2.0, picture.rows / 2.0);
    cv::Mat m = cv::getRotationMatrix2D(own, degrees, 1.0);
    m.at<double>(0, 2) += 400 - own.x;
    m.at<double>(1, 2) += 350 - own.y;
    cv::warpAffine(picture, scan, m, scan.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    return scan;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: dmtx_angle_sweep <weights.kvz> [degrees ...]\n";
        return 2;
    }
    std::vector<double> angles;
    for (int i = 2; i < argc; ++i)
        angles.push_back(std::atof(argv[i]));
    if (angles.empty())
        angles = { -5, -2, 0, 2, 5, 10, 20, 30, 45, 60, 85, 88, 90, 92, 180, 270 };
    const int module = 6;
    const cv::Mat symbol = dmtxwrite(module);
    const cv::Mat onStrip = strip(symbol, module);
    std::printf("degrees   plain: output read   strip: output read\n");
    for (const double degrees : angles) {
        std::printf("%7.1f", degrees);
        for (const bool onStripToo : { false, true }) {
            const cv::Mat& picture = onStripToo ? onStrip : symbol;
            const cv::Mat scan = turnedOnto(picture, degrees);
            // The code's centre on the scan: the picture's centre for the bare symbol,
            // its own centre on the strip.
            cv::Point2d centre(400, 350);
            if (onStripToo) {
                const cv::Point2d own(onStrip.cols / 2.0, onStrip.rows / 2.0);
                const cv::Point2d code(30 - module + symbol.cols / 2.0, 150 + module - symbol.rows / 2.0);
                const cv::Mat m = cv::getRotationMatrix2D(own, degrees, 1.0);
                const cv::Point2d d = code - own;
                centre = { 400 + m.at<double>(0, 0) * d.x + m.at<double>(0, 1) * d.y,
                    350 + m.at<double>(1, 0) * d.x + m.at<double>(1, 1) * d.y };
            }
            DMDetector detector(argv[1]);
            const std::vector<Json>& found = detector.detect(scan);
            double best = -1;
            for (const Candidate& c : detector.squares()) {
                const std::vector<cv::Point> quad(c.begin(), c.end());
                if (cv::pointPolygonTest(quad, cv::Point2f(centre), false) < 0)
                    continue;
                if (const auto input = prepareNetInput(detector.masked_image(), c, 105))
                    best = std::max(best, detector._prediction(input->net_in));
            }
            std::printf("   %12.3f %4s", best, found.empty() ? "no" : "yes");
        }
        std::printf("\n");
    }
    return 0;
}
