// Writes synthetic scan <seed> as a PNG, to look at what the generator makes.
//   dmtx_scan_sample <seed> <out.png> [sheet]
#include "Synth.h"

#include <opencv2/imgcodecs.hpp>

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: dmtx_scan_sample <seed> <out.png> [sheet]\n";
        return 2;
    }
    const std::uint64_t seed = std::stoull(argv[1]);
    const bool sheet = argc == 4 && std::string(argv[3]) == "sheet";
    const dmtxsynth::Scan scan = sheet ? dmtxsynth::makeSheet(seed) : dmtxsynth::makeScan(seed);
    for (const dmtxsynth::PlantedSymbol& s : scan.symbols)
        std::cout << s.encoder << " " << s.rows << "x" << s.cols << " module " << s.module << " side " << s.side
                  << " angle " << s.angle << " finder " << s.corners[0] << "\n";
    return cv::imwrite(argv[2], scan.image) ? 0 : 1;
}
