// Writes synthetic scan <seed> as a PNG, to look at what the generator makes.
//   dmtx_scan_sample <seed> <out.png> [sheet | typical | hard | damaged]
// ("sheet" is a hard-mix sheet, as before there were other mixes).
#include "Synth.h"

#include <opencv2/imgcodecs.hpp>

#include <iostream>
#include <map>
#include <string>

int main(int argc, char** argv)
{
    static const std::map<std::string, dmtxsynth::SheetMix> mixes { { "sheet", dmtxsynth::SheetMix::Hard },
        { "hard", dmtxsynth::SheetMix::Hard }, { "typical", dmtxsynth::SheetMix::Typical },
        { "damaged", dmtxsynth::SheetMix::Damaged }, { "short", dmtxsynth::SheetMix::Short } };
    if ((argc != 3 && argc != 4) || (argc == 4 && !mixes.contains(argv[3]))) {
        std::cerr << "usage: dmtx_scan_sample <seed> <out.png> [sheet | typical | hard | damaged | short]\n";
        return 2;
    }
    const std::uint64_t seed = std::stoull(argv[1]);
    const dmtxsynth::Scan scan = argc == 4 ? dmtxsynth::makeSheet(seed, mixes.at(argv[3])) : dmtxsynth::makeScan(seed);
    for (const dmtxsynth::PlantedSymbol& s : scan.symbols)
        std::cout << s.encoder << " " << s.rows << "x" << s.cols << " module " << s.module << " side " << s.side
                  << " angle " << s.angle << " finder " << s.corners[0] << "\n";
    return cv::imwrite(argv[2], scan.image) ? 0 : 1;
}
