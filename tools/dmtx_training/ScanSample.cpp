// Writes synthetic scan <seed> as a PNG, to look at what the generator makes.
//   dmtx_scan_sample <seed> <out.png>
#include "Synth.h"

#include <opencv2/imgcodecs.hpp>

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: dmtx_scan_sample <seed> <out.png>\n";
        return 2;
    }
    const dmtxsynth::Scan scan = dmtxsynth::makeScan(std::stoull(argv[1]));
    for (const dmtxsynth::PlantedSymbol& s : scan.symbols)
        std::cout << s.encoder << " side " << s.side << " angle " << s.angle << " finder " << s.corners[0] << "\n";
    return cv::imwrite(argv[2], scan.image) ? 0 : 1;
}
