#pragma once

// Small synthetic ink zones for the reading tests.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>

namespace fixtures {

inline void addNoise(cv::Mat& img, int noise, int seed)
{
    cv::Mat n(img.size(), CV_16SC3);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    rng.fill(n, cv::RNG::UNIFORM, -noise, noise + 1);
    cv::Mat wide;
    img.convertTo(wide, CV_16SC3);
    wide += n;
    wide.convertTo(img, CV_8UC3);
}

inline const cv::Scalar kPaper(240, 238, 236);

} // namespace fixtures
