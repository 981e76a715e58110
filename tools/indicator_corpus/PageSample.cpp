// Writes one page of the indicator corpus as a picture and prints its truth, to look at
// what the generator makes.
//   indicator_corpus_page <seed> <page> <out.png> [code | small]
// "code" takes the seed's code page of that number, "small" its small-code page.
#include "CodeVariants.h"
#include "Corpus.h"

#include <opencv2/imgcodecs.hpp>

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    const std::string kind = argc == 5 ? argv[4] : "";
    if ((argc != 4 && argc != 5) || (argc == 5 && kind != "code" && kind != "small")) {
        std::cerr << "usage: indicator_corpus_page <seed> <page 0.." << indicatorcorpus::kPagesPerSeed - 1
                  << "> <out.png> [code | small]\n";
        return 2;
    }
    const std::uint64_t seed = std::stoull(argv[1]);
    const int index = std::stoi(argv[2]);
    const indicatorcorpus::Page page = kind == "code" ? indicatorcorpus::makeCodePage(seed, index)
        : kind == "small"                             ? indicatorcorpus::makeSmallCodePage(seed, index)
                                                      : indicatorcorpus::makePage(seed, index);
    std::cout << page.name << ": " << page.scan.cols << " x " << page.scan.rows << " px at " << page.ppm
              << " px/mm, status " << page.status << ", unread codes " << page.unreadCodes << "\n";
    for (const indicatorcorpus::Truth& t : page.indicators) {
        std::cout << "  " << t.lot << " " << t.model << " " << t.kind << " -> "
                  << (t.readable ? t.result : std::string("(code unread)")) << " at " << t.degrees << " deg\n";
        for (const indicatorcorpus::Truth& s : t.slots)
            std::cout << "    slot " << s.lot << " " << s.model << " " << s.kind << " -> " << s.result << "\n";
    }
    return cv::imwrite(argv[3], page.scan) ? 0 : 1;
}
