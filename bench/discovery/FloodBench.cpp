// Sondarix under a local flood: idle clients that connect again as soon as they are
// dropped, clients that ask "Refresh" and never read their replies, or both, while a
// station asks back to back (every second request 50 ms after connecting, as a slow
// station would). Prints how many of the station's Refreshes were answered and how long
// they took.
//
//   build/bench/bench_sondarix_flood [--sondarix PROGRAM] [--seconds S] [IDLE...]
//
// IDLE are the sizes of the idle floods (default 120 200 300 500); each is run alone, then
// the 64 askers alone, then 300 idle clients and the askers together.
#include "ServiceProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

using discoverytest::ClientFlood;
using discoverytest::ServiceProcess;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAskers = 64;
constexpr int kAskerHoldMs = 1000;

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

struct Flood {
    std::string name;
    int idle = 0;
    bool askers = false;
};

} // namespace

int main(int argc, char** argv)
{
    std::string program; // this build's
    int seconds = 10;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sondarix" && i + 1 < argc)
            program = argv[++i];
        else if (arg == "--seconds" && i + 1 < argc)
            seconds = std::max(1, std::atoi(argv[++i]));
        else if (std::atoi(arg.c_str()) > 0)
            sizes.push_back(std::atoi(arg.c_str()));
        else {
            std::cerr << "usage: bench_sondarix_flood [--sondarix PROGRAM] [--seconds S] [IDLE...]\n";
            return 2;
        }
    }
    if (sizes.empty())
        sizes = { 120, 200, 300, 500 };
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<Flood> floods;
    for (const int n : sizes)
        floods.push_back({ std::to_string(n) + " idle", n, false });
    floods.push_back({ std::to_string(kAskers) + " askers", 0, true });
    floods.push_back({ "300 idle + askers", 300, true });

    std::printf("%s\n", program.empty() ? SONDARIX : program.c_str());
    std::printf(
        "%-18s %8s %8s %8s %10s %10s %10s\n", "flood", "station", "asked", "answered", "p50 ms", "p99 ms", "max ms");
    char pattern[] = "/tmp/sondarix-flood-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    std::ofstream(folder / "readers.conf") << "10.8.0.1 KEx12 R1\n";
    for (const Flood& flood : floods) {
        const int port = ServiceProcess::freePort();
        const std::string settings = "DiscoveryHost = 127.0.0.1\nDiscoveryPort = " + std::to_string(port)
            + "\nReadersFile = " + (folder / "readers.conf").string() + "\nIdentityProbe = no\nStateFile =\n";
        ServiceProcess service(folder, settings, program);
        if (!service.running()) {
            std::fprintf(stderr, "the service did not start: %s\n", service.log().c_str());
            return 1;
        }
        const std::string expected = service.ask("Refresh");
        std::unique_ptr<ClientFlood> idle;
        std::unique_ptr<ClientFlood> askers;
        if (flood.idle > 0)
            idle = std::make_unique<ClientFlood>(port, flood.idle);
        if (flood.askers)
            askers = std::make_unique<ClientFlood>(port, kAskers, "Refresh", kAskerHoldMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::vector<double> times[2];
        int asked[2] = { 0, 0 };
        int answered[2] = { 0, 0 };
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        for (int i = 0; Clock::now() < end; ++i) {
            const int kind = i % 2;
            const auto start = Clock::now();
            std::string reply;
            try {
                reply = service.ask("Refresh", kind ? 50 : 0);
            } catch (const std::exception&) {
            }
            ++asked[kind];
            if (reply == expected) {
                ++answered[kind];
                times[kind].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        }
        idle.reset();
        askers.reset();
        for (int kind = 0; kind < 2; ++kind)
            std::printf("%-18s %8s %8d %8d %10.1f %10.1f %10.1f\n", flood.name.c_str(), kind ? "50 ms" : "at once",
                asked[kind], answered[kind], percentile(times[kind], 0.5), percentile(times[kind], 0.99),
                percentile(times[kind], 1.0));
        std::fflush(stdout);
        (void)service.stop();
        std::filesystem::remove(folder / "sondarix.log");
    }
    std::filesystem::remove_all(folder);
    return 0;
}
