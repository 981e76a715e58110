// Sondarix re-reading a readers file of 1,000 and 10,000 readers (SIGHUP, as systemctl
// reload sends it) while a client asks "Refresh" again and again: how long the reload
// takes (from the service's own log lines) and how long a Refresh waits meanwhile.
//
//   build/bench/bench_sondarix_reload [--sondarix PROGRAM] [--rounds N] [SIZES...]
//
// The readers are TCP readers at addresses of 10.0.0.0/8 with names of 20 to 40
// characters; the identity probe is off, so only the file and the replies are measured.
#include "ServiceProcess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

using discoverytest::ServiceProcess;

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// A site's readers file: mixed models, names of 20 to 40 characters.
std::string readersFile(int count, std::mt19937& random)
{
    static const char* models[] = { "QX3676WL", "KEx12", "KEx12-LCD", "QX3676WLLCD", "TEKUPRO", "VLAx3", "KEx3" };
    std::uniform_int_distribution<int> model(0, 6);
    std::uniform_int_distribution<int> length(20, 40);
    std::string text = "# address  model  name\n";
    for (int i = 0; i < count; ++i) {
        std::string name = "Building " + std::to_string(i / 100) + " room " + std::to_string(i % 100) + " ";
        while (static_cast<int>(name.size()) < length(random))
            name += static_cast<char>('a' + random() % 26);
        text += "10." + std::to_string(i / 62500) + "." + std::to_string(i / 250 % 250) + "."
            + std::to_string(i % 250 + 1) + "  " + models[model(random)] + "  " + name + "\n";
    }
    return text;
}

// One Refresh: its reply size, or -1 when the service did not answer.
long refresh(const ServiceProcess& service)
{
    try {
        const std::string reply = service.ask("Refresh");
        return reply.empty() ? -1 : static_cast<long>(reply.size());
    } catch (const std::exception&) {
        return -1;
    }
}

// The milliseconds between the last log lines holding `from` and `to`, by their stamps.
double stampedMs(const std::string& log, const std::string& from, const std::string& to)
{
    static const std::regex stamp(R"((\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3}) )");
    double a = -1;
    double b = -1;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, stamp))
            continue;
        const double t = ((std::stod(m[4]) * 60 + std::stod(m[5])) * 60 + std::stod(m[6])) * 1000 + std::stod(m[7]);
        if (line.find(from) != std::string::npos)
            a = t;
        if (line.find(to) != std::string::npos)
            b = t;
    }
    return a < 0 || b < 0 ? -1 : b - a;
}

struct Sample {
    Clock::time_point at;
    double ms;
    long size;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv)
{
    std::string program; // this build's
    int rounds = 5;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sondarix" && i + 1 < argc)
            program = argv[++i];
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::atoi(arg.c_str()) > 0)
            sizes.push_back(std::atoi(arg.c_str()));
        else {
            std::cerr << "usage: bench_sondarix_reload [--sondarix PROGRAM] [--rounds N] [SIZES...]\n";
            return 2;
        }
    }
    if (sizes.empty())
        sizes = { 1000, 10000 };
    std::signal(SIGPIPE, SIG_IGN);

    std::printf("%s\n", program.empty() ? SONDARIX : program.c_str());
    std::printf("%8s %6s %10s %12s %12s %12s %14s %11s\n", "readers", "round", "reload ms", "reply bytes",
        "Refresh p50", "Refresh max", "during reload", "unanswered");
    std::printf("%8s %6s %10s %12s %12s %12s %14s %11s\n", "", "", "", "", "ms", "ms", "max ms", "");
    for (const int size : sizes) {
        char pattern[] = "/tmp/sondarix-bench-XXXXXX";
        const std::filesystem::path folder = ::mkdtemp(pattern);
        std::mt19937 random(static_cast<unsigned>(size));
        std::ofstream(folder / "readers.conf") << readersFile(size, random);
        const int port = ServiceProcess::freePort();
        {
            const std::string settings = "DiscoveryHost = 127.0.0.1\nDiscoveryPort = " + std::to_string(port)
                + "\nReadersFile = " + (folder / "readers.conf").string()
                + "\nIdentityProbe = no\nStateFile =\nClientTimeoutMs = 60000\n";
            ServiceProcess service(folder, settings, program);
            if (!service.running()) {
                std::fprintf(stderr, "the service did not start: %s\n", service.log().c_str());
                return 1;
            }
            std::atomic<bool> stop { false };
            std::mutex samplesMutex;
            std::vector<Sample> samples;
            std::thread client([&] {
                while (!stop.load()) {
                    const auto start = Clock::now();
                    const long bytes = refresh(service);
                    std::lock_guard lock(samplesMutex);
                    samples.push_back({ start, ms(Clock::now() - start), bytes });
                }
            });
            for (int round = 1; round <= rounds; ++round) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                // One more reader each round, so the file really changes.
                std::ofstream(folder / "readers.conf", std::ios::app)
                    << "10.200.0." << round << "  KEx12  Added in round " << round << "\n";
                const std::size_t before = [&] {
                    std::lock_guard lock(samplesMutex);
                    return samples.size();
                }();
                const auto sent = Clock::now();
                service.reload();
                const std::string done = std::to_string(size + round) + " readers from";
                if (!service.waitForLog(done, 120000)) {
                    std::fprintf(stderr, "no reload line\n");
                    return 1;
                }
                const auto finished = Clock::now();
                // Until the client asks anew after the reload: every request it made meanwhile is counted.
                for (bool after = false; !after;) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    std::lock_guard lock(samplesMutex);
                    after = !samples.empty() && samples.back().at > finished;
                }
                std::vector<double> quiet;
                double during = 0;
                long reply = 0;
                int unanswered = 0;
                {
                    std::lock_guard lock(samplesMutex);
                    for (std::size_t i = 0; i < samples.size(); ++i) {
                        const Sample& s = samples[i];
                        if (s.size < 0)
                            ++unanswered;
                        reply = std::max(reply, s.size);
                        // A request is "during" the reload when it was asked before the
                        // reload ended and answered after it began.
                        const auto answered = s.at
                            + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double, std::milli>(s.ms));
                        if (s.at <= finished && answered >= sent)
                            during = std::max(during, s.ms);
                        else if (i < before)
                            quiet.push_back(s.ms);
                    }
                    samples.clear();
                }
                const double reloadMs = stampedMs(
                    service.log(), "reloading the readers file", std::to_string(size + round) + " readers from");
                std::printf("%8d %6d %10.0f %12ld %12.2f %12.2f %14.2f %11d\n", size, round, reloadMs, reply,
                    percentile(quiet, 0.5), percentile(quiet, 1.0), during, unanswered);
                std::fflush(stdout);
            }
            stop = true;
            client.join();
        }
        std::filesystem::remove_all(folder);
    }
    return 0;
}
