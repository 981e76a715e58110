#include "RunFixture.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

using namespace runfixture;

TEST(RunSequence, Smoke)
{
    Installation inst;
    inst.write();
    cv::Mat scan = blankScan(760, 760);
    drawStrip(scan, gs1("08470001234561"), { 140, 400 }, 30, true);
    drawStrip(scan, gs1("08470009876543"), { 265, 617 }, 30, false);
    inst.setScan(scan);
    cv::imwrite("/tmp/scan.png", scan);
    const auto r = inst.run();
    std::cout << r.exitCode << "\n" << r.out << "\n" << r.err << "\n" << inst.log() << "\n";
    std::cout << inst.status().value_or("<none>") << "\n";
    std::filesystem::remove_all("/tmp/keep"); std::filesystem::copy(inst.data, "/tmp/keep", std::filesystem::copy_options::recursive);
}
