// Exact-text recall, precision and time per sheet of the analyzer's Data Matrix reading on
// synthetic sheets from seeds the classifier was not trained on: the detection pass (a
// detector constructed per sheet, as the analyzer does), the pass followed by the second
// look, and `dmtxread -G 29` over the whole of the same sheets, side by side.
//
//   symbol_net_bench [--mixes typical,hard,damaged] [--sheets N = 40] [--seed-offset N = 0]
//                    [--dmtxread-sheets N = all | --no-cli] [--dmtxread-ms N = none]
//                    [--jobs N = 2] [--zxingreader] [--tries grey,grey:1,dotgain:3]
//                    [--pass-box-tries ...]
//                    [--second-look-ms N = 250] [--rejected-from X = 0.05]
//                    [--weights FILE] [--dmtx-timeout-ms N = 150] [--strip-scans] [--misses]
//
// Sheets are 3000 x 2200 (dmtxsynth::makeSheet) of each mix, seeds from 6000001
// (typical), 7000001 (hard) and 8000001 (damaged), each moved by --seed-offset (tune on
// one offset, report on another). --strip-scans measures the smaller strip scans of
// dmtxsynth::makeScan (seeds from 3000001) instead. OpenCV runs on the calling thread
// only; times are the CPU time of the reading thread, and of each dmtxread process,
// so that a busy machine does not change them. dmtxread runs after all sheets have been
// read by the analyzer, --jobs processes at a time, with no time limit unless
// --dmtxread-ms sets its own -m; --zxingreader also runs `ZXingReader -format DataMatrix`
// over each sheet. --tries and --pass-box-tries (each a preparation and how many times it
// is enlarged, none for the size rule), --second-look-ms and --rejected-from set the
// second look's options,
// to compare them; --weights and --dmtx-timeout-ms likewise for the pass. --misses lists
// every code the analyzer did not read, whether a box held it and whether it was told, and
// the time each sheet took to find the codes not read (and dmtxread's runs list the codes
// only it read).
//
// A record is a hit when its GS1 fields are exactly those of a code on the sheet (each
// code counted once), and wrong when it carries fields that no code holds: a wrong text
// counts against precision. Records without any field and second records of a code
// already read are counted apart. A tool's line is compared the same way.
//
// The codes found but not read, which a run tells the station (unreadCodes after the
// second look), are counted per mix: boxes on a code that nobody read, boxes on the fake
// Data Matrix codes of the clutter (which are codes in all but their data), false alarms
// (a box on anything else, each listed), and the sheets on which every code was read that
// still had a false alarm.

#include "Synth.h"
#include "TestSupport.h"

#include "Pexandro/SymbolLib/symbol_net/SecondLook.h"
#include "Pexandro/SymbolLib/symbol_net/Unread.h"
#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Fields = std::set<std::pair<std::string, std::string>>;
using Pexandro::symbol_net::Json;

struct Tally {
    long codes = 0, hits = 0, wrong = 0, empty = 0, repeats = 0;
    std::vector<double> seconds = {};

    double percentile(double p) const
    {
        if (seconds.empty())
            return 0.0;
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        const std::size_t i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(s.size()))) - 1;
        return s[std::min(i, s.size() - 1)];
    }
    double total() const
    {
        double t = 0;
        for (const double s : seconds)
            t += s;
        return t;
    }
    std::string recall() const
    {
        char b[64];
        std::snprintf(b, sizeof b, "%.1f %% (%ld/%ld)", codes ? 100.0 * hits / codes : 0.0, hits, codes);
        return b;
    }
    std::string precision() const
    {
        const long reported = hits + wrong;
        char b[64];
        std::snprintf(b, sizeof b, "%.1f %% (%ld wrong)", reported ? 100.0 * hits / reported : 100.0, wrong);
        return b;
    }
};

// Codes of one kind read, out of those planted.
struct KindCount {
    long codes = 0, pass = 0, withLook = 0, dmtxread = 0;
};

Fields plantedFields(const dmtxsynth::PlantedSymbol& code)
{
    const auto f = dmtxsynth::gs1Fields(code.text);
    return { f.begin(), f.end() };
}

Fields recordFields(const Json& record)
{
    Fields out;
    for (const auto& [key, value] : record["data"].items())
        out.emplace(value[0].get<std::string>(), value[1].get<std::string>());
    return out;
}

// Counts fields against the sheet's codes, each code once; which codes were read.
std::vector<bool> match(const std::vector<Fields>& read, const std::vector<Fields>& codes, Tally& tally)
{
    std::vector<bool> used(codes.size(), false);
    for (const Fields& f : read) {
        if (f.empty()) {
            ++tally.empty;
            continue;
        }
        bool known = false;
        for (std::size_t i = 0; i < codes.size(); ++i) {
            if (codes[i] != f)
                continue;
            known = true;
            if (!used[i]) {
                used[i] = true;
                ++tally.hits;
            } else {
                ++tally.repeats;
            }
            break;
        }
        tally.wrong += known ? 0 : 1;
    }
    tally.codes += static_cast<long>(codes.size());
    return used;
}

// A tool's text as the fields it stands for: separators as ZXingReader escapes them
// ("<GS>") or as the byte, a leading symbology identifier or FNC1 dropped.
Fields toolFields(std::string text)
{
    for (std::size_t at; (at = text.find("<GS>")) != std::string::npos;)
        text.replace(at, 4, "\x1d");
    if (text.rfind("]d2", 0) == 0)
        text.erase(0, 3);
    while (!text.empty() && (text.front() == 29 || text.front() == '\r'))
        text.erase(0, 1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    const auto f = dmtxsynth::gs1Fields(text);
    return { f.begin(), f.end() };
}

std::vector<std::string> lines(const std::string& out)
{
    std::vector<std::string> result;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            result.push_back(line);
    return result;
}

// The texts of ZXingReader's report: one `Text:       "..."` line per symbol.
std::vector<std::string> zxingTexts(const std::string& out)
{
    std::vector<std::string> result;
    for (const std::string& line : lines(out)) {
        if (line.rfind("Text:", 0) != 0)
            continue;
        const std::size_t first = line.find('"'), last = line.rfind('"');
        if (first != std::string::npos && last > first)
            result.push_back(line.substr(first + 1, last - first - 1));
    }
    return result;
}

double threadSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double timed(const std::function<void()>& f)
{
    const double start = threadSeconds();
    f();
    return threadSeconds() - start;
}

// Runs a tool with its standard output into `outFile` (no pipes, so that several may run
// at once from threads) and returns the CPU time it used, in seconds.
double runTool(const std::vector<std::string>& argv, const std::string& outFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        throw std::runtime_error("lost " + argv[0]);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

enum Kind { SquareToAxes, SmallModules, Rectangular, AtEdge, kKinds };
const char* const kKindNames[kKinds]
    = { "square to the axes (within 5 degrees)", "modules under 3.5 px", "rectangular", "within 10 px of an edge" };

std::vector<bool> kindsOf(const dmtxsynth::PlantedSymbol& code, cv::Size sheet)
{
    std::vector<bool> k(kKinds, false);
    const double degrees = std::fmod(code.angle * 180.0 / std::numbers::pi, 90.0);
    k[SquareToAxes] = std::min(degrees, 90.0 - degrees) <= 5.0;
    k[SmallModules] = code.module < 3.5;
    k[Rectangular] = code.rows != code.cols;
    for (const cv::Point2d& p : code.corners)
        k[AtEdge] = k[AtEdge] || p.x < 10 || p.y < 10 || p.x > sheet.width - 10 || p.y > sheet.height - 10;
    return k;
}

struct ToolJob {
    std::string mix;
    std::string file;
    std::uint64_t seed = 0;
    std::vector<Fields> codes;
    std::vector<std::vector<bool>> kinds;
    std::vector<bool> byLook;
    std::vector<std::string> describe;
};

struct MixResult {
    Tally pass, withLook, dmtxread, zxing;
    std::vector<double> lookSeconds;
    std::vector<double> tellSeconds; // finding the codes found but not read
    KindCount kinds[kKinds];
    long found[Pexandro::symbol_net::kBoxSources] = {};
    long looked[Pexandro::symbol_net::kBoxSources] = {};
    long added[Pexandro::symbol_net::kBoxSources] = {};
    long reads = 0, outOfTime = 0, sheets = 0;
    std::vector<long> addedByTry;
    // Codes found but not read, as the run tells the station: boxes on a code that nobody
    // read (right), on a fake code of the clutter (a Data Matrix border with random modules,
    // which no reader can read either), on anything else (false alarms); sheets on which
    // every code was read, and those of them with a false alarm; codes nobody read, and
    // those told.
    long unreadRight = 0, unreadFake = 0, unreadFalse = 0, cleanSheets = 0, cleanSheetsAlarmed = 0, missedCodes = 0,
         missedTold = 0;
    // Of the codes nobody read, those a box held (a candidate of the pass or a square box of
    // the second look) and of those the ones told; false alarms on other symbols (QR, Aztec,
    // PDF417 codes, checkerboards); the share of a sheet's reading time that finding the
    // codes found but not read took.
    long missedLocated = 0, missedLocatedTold = 0, unreadOnOtherSymbols = 0;
    std::vector<double> tellShare;
};

// Whether a candidate of the pass or a square box of the second look holds `at`.
bool located(
    const Pexandro::symbol_net::DMDetector& detector, const std::vector<cv::RotatedRect>& squareBoxes, cv::Point2d at)
{
    for (const auto& c : detector.squares())
        if (cv::pointPolygonTest(std::vector<cv::Point>(c.begin(), c.end()), cv::Point2f(at), false) >= 0)
            return true;
    for (const cv::RotatedRect& r : squareBoxes) {
        cv::Point2f p[4];
        r.points(p);
        if (cv::pointPolygonTest(std::vector<cv::Point2f>(p, p + 4), cv::Point2f(at), false) >= 0)
            return true;
    }
    return false;
}

// Which of `codes` (not read: `read` false) each unread box lies on, by the code's centre;
// which codes were told.
std::vector<bool> tallyUnread(const std::vector<Pexandro::symbol_net::UnreadCode>& unread, const dmtxsynth::Scan& scan,
    const std::vector<bool>& read, MixResult& result, const std::string& mix, std::uint64_t seed,
    const std::vector<bool>& wasLocated)
{
    const std::vector<dmtxsynth::PlantedSymbol>& codes = scan.symbols;
    std::vector<bool> told(codes.size(), false);
    bool falseAlarm = false;
    for (const auto& box : unread) {
        const std::vector<cv::Point> polygon(box.corners.begin(), box.corners.end());
        bool onMissed = false;
        for (std::size_t c = 0; c < codes.size(); ++c)
            if (!read[c] && cv::pointPolygonTest(polygon, cv::Point2f(codes[c].centre), false) >= 0)
                onMissed = told[c] = true;
        const bool onFake = std::any_of(scan.fakeCodes.begin(), scan.fakeCodes.end(),
            [&](const cv::Point2d& c) { return cv::pointPolygonTest(polygon, cv::Point2f(c), false) >= 0; });
        if (onMissed) {
            ++result.unreadRight;
        } else if (onFake) {
            ++result.unreadFake;
        } else {
            ++result.unreadFalse;
            falseAlarm = true;
            result.unreadOnOtherSymbols += std::any_of(scan.otherSymbols.begin(), scan.otherSymbols.end(),
                [&](const cv::Point2d& c) { return cv::pointPolygonTest(polygon, cv::Point2f(c), false) >= 0; });
            std::fprintf(stderr, "false alarm: %s sheet %llu, box at (%d, %d)\n", mix.c_str(),
                static_cast<unsigned long long>(seed), box.centre.x, box.centre.y);
        }
    }
    const long missed = static_cast<long>(std::count(read.begin(), read.end(), false));
    result.missedCodes += missed;
    result.missedTold += static_cast<long>(std::count(told.begin(), told.end(), true));
    for (std::size_t c = 0; c < codes.size(); ++c)
        if (!read[c] && wasLocated[c]) {
            ++result.missedLocated;
            result.missedLocatedTold += told[c] ? 1 : 0;
        }
    if (missed == 0) {
        ++result.cleanSheets;
        result.cleanSheetsAlarmed += falseAlarm ? 1 : 0;
    }
    return told;
}

std::vector<std::string> split(const std::string& s)
{
    std::vector<std::string> parts;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, ','))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

std::string seconds(double s)
{
    char b[32];
    std::snprintf(b, sizeof b, s >= 10 ? "%.1f" : "%.3f", s);
    return b;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace Pexandro::symbol_net;
    std::vector<std::string> mixes { "typical", "hard", "damaged" };
    int sheets = 40;
    std::uint64_t offset = 0;
    int toolSheets = -1;
    long dmtxreadMs = 0;
    int jobs = 2;
    bool zxingreader = false;
    bool misses = false;
    bool strips = false;
    long timeoutMs = kDefaultDecodeBudget.count();
    SecondLookOptions look;
    // The weights as the analyzer finds them: beside the module, in the application folder.
    std::string weights = QUORVEL_ANALYZER_DIR "/dtmx_weights.kvz";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--mixes" && more)
            mixes = split(argv[++i]);
        else if (a == "--sheets" && more)
            sheets = std::stoi(argv[++i]);
        else if (a == "--seed-offset" && more)
            offset = std::stoull(argv[++i]);
        else if (a == "--dmtxread-sheets" && more)
            toolSheets = std::stoi(argv[++i]);
        else if (a == "--no-cli")
            toolSheets = 0;
        else if (a == "--dmtxread-ms" && more)
            dmtxreadMs = std::stol(argv[++i]);
        else if (a == "--jobs" && more)
            jobs = std::max(1, std::stoi(argv[++i]));
        else if (a == "--misses")
            misses = true;
        else if (a == "--zxingreader")
            zxingreader = true;
        else if (a == "--strip-scans")
            strips = true;
        else if (a == "--dmtx-timeout-ms" && more)
            timeoutMs = std::stol(argv[++i]);
        else if (a == "--weights" && more)
            weights = argv[++i];
        else if (a == "--second-look-ms" && more)
            look.budget = std::chrono::milliseconds(std::stol(argv[++i]));
        else if (a == "--rejected-from" && more)
            look.rejectedFrom = std::stod(argv[++i]);
        else if ((a == "--tries" || a == "--pass-box-tries") && more) {
            static const std::map<std::string, ReadVariant> names { { "grey", ReadVariant::Grey },
                { "dotgain", ReadVariant::DotGain } };
            std::vector<ReadTry>& list = a == "--tries" ? look.tries : look.passBoxTries;
            list.clear();
            for (const std::string& t : split(argv[++i])) {
                const std::size_t colon = t.find(':');
                list.push_back({ names.at(t.substr(0, colon)),
                    colon == std::string::npos ? 0.0 : std::stod(t.substr(colon + 1)) });
            }
        } else {
            std::cerr << "unknown argument " << a << " (see the head of SymbolNetBench.cpp)\n";
            return 2;
        }
    }
    if (strips)
        mixes = { "strips" };
    std::vector<std::string> triesText;
    std::vector<ReadTry> allTries = look.tries;
    allTries.insert(allTries.end(), look.passBoxTries.begin(), look.passBoxTries.end());
    for (const ReadTry& t : allTries) {
        static const char* const names[] = { "grey", "dotgain" };
        triesText.push_back(std::string(names[static_cast<int>(t.variant)])
            + (t.enlargement > 0 ? ":" + std::to_string(static_cast<int>(t.enlargement)) : std::string()));
    }
    static const std::map<std::string, std::pair<std::uint64_t, dmtxsynth::SheetMix>> kMixes {
        { "typical", { 6000001, dmtxsynth::SheetMix::Typical } }, { "hard", { 7000001, dmtxsynth::SheetMix::Hard } },
        { "damaged", { 8000001, dmtxsynth::SheetMix::Damaged } }, { "strips", { 3000001, dmtxsynth::SheetMix::Hard } }
    };

    cv::setNumThreads(0);
    testsupport::TempDir dir;
    std::map<std::string, MixResult> results;
    std::vector<ToolJob> toolJobs;
    for (const std::string& mix : mixes) {
        if (!kMixes.contains(mix)) {
            std::cerr << "unknown mix " << mix << "\n";
            return 2;
        }
        const auto [first, kind] = kMixes.at(mix);
        MixResult& result = results[mix];
        const int every = toolSheets > 0 ? std::max(1, sheets / toolSheets) : 1;
        for (int i = 0; i < sheets; ++i) {
            const std::uint64_t seed = first + offset + static_cast<std::uint64_t>(i);
            const dmtxsynth::Scan scan = strips ? dmtxsynth::makeScan(seed) : dmtxsynth::makeSheet(seed, kind);
            std::vector<Fields> codes;
            std::vector<std::vector<bool>> kinds;
            for (const auto& code : scan.symbols) {
                codes.push_back(plantedFields(code));
                kinds.push_back(kindsOf(code, scan.image.size()));
            }

            std::vector<Json> records;
            SecondLookResult second;
            std::optional<DMDetector> detector;
            // The pass's trace lines (one per fallback result it looks at) are not for here.
            std::ostringstream traces;
            std::streambuf* const stdoutBuffer = std::cout.rdbuf(traces.rdbuf());
            const double passSeconds = timed([&] {
                detector.emplace(weights, Readers {}, std::chrono::milliseconds(timeoutMs));
                records = detector->detect(scan.image);
            });
            std::cout.rdbuf(stdoutBuffer);
            const double lookSeconds = timed([&] { second = secondLook(*detector, look); });
            result.pass.seconds.push_back(passSeconds);
            result.withLook.seconds.push_back(passSeconds + lookSeconds);
            result.lookSeconds.push_back(lookSeconds);
            ++result.sheets;

            std::vector<Fields> read;
            for (const Json& r : records)
                read.push_back(recordFields(r));
            const std::vector<bool> byPass = match(read, codes, result.pass);
            for (const Json& r : second.records)
                read.push_back(recordFields(r));
            const std::vector<bool> byLook = match(read, codes, result.withLook);
            std::vector<Json> all = records;
            all.insert(all.end(), second.records.begin(), second.records.end());
            std::vector<Pexandro::symbol_net::UnreadCode> unread;
            result.tellSeconds.push_back(timed([&] { unread = unreadCodes(*detector, all, second.squareBoxes); }));
            result.tellShare.push_back(
                result.tellSeconds.back() / (passSeconds + lookSeconds + result.tellSeconds.back()));
            std::vector<bool> wasLocated;
            for (const dmtxsynth::PlantedSymbol& code : scan.symbols)
                wasLocated.push_back(located(*detector, second.squareBoxes, code.centre));
            const std::vector<bool> told = tallyUnread(unread, scan, byLook, result, mix, seed, wasLocated);
            for (std::size_t c = 0; c < codes.size(); ++c)
                for (int k = 0; k < kKinds; ++k) {
                    if (!kinds[c][static_cast<std::size_t>(k)])
                        continue;
                    ++result.kinds[k].codes;
                    result.kinds[k].pass += byPass[c] ? 1 : 0;
                    result.kinds[k].withLook += byLook[c] ? 1 : 0;
                }
            for (int s = 0; s < kBoxSources; ++s) {
                result.found[s] += second.found[static_cast<std::size_t>(s)];
                result.looked[s] += second.looked[static_cast<std::size_t>(s)];
                result.added[s] += second.added[static_cast<std::size_t>(s)];
            }
            result.reads += second.reads;
            result.addedByTry.resize(second.addedByTry.size());
            for (std::size_t t = 0; t < second.addedByTry.size(); ++t)
                result.addedByTry[t] += second.addedByTry[t];
            result.outOfTime += second.outOfTime ? 1 : 0;
            std::fprintf(stderr, "%s %d/%d: %zu codes, pass %zu in %.2f s, second look +%zu in %.3f s\n", mix.c_str(),
                i + 1, sheets, codes.size(), records.size(), passSeconds, second.records.size(), lookSeconds);

            if (misses) {
                for (std::size_t c = 0; c < codes.size(); ++c)
                    if (!byLook[c])
                        std::fprintf(stderr,
                            "missed: %s sheet %llu, %s %dx%d, modules %.2f px, finder (%.0f, %.0f), %.0f degrees, "
                            "%s\n",
                            mix.c_str(), static_cast<unsigned long long>(seed), scan.symbols[c].encoder.c_str(),
                            scan.symbols[c].rows, scan.symbols[c].cols, scan.symbols[c].module,
                            scan.symbols[c].corners[0].x, scan.symbols[c].corners[0].y,
                            scan.symbols[c].angle * 180 / std::numbers::pi,
                            !wasLocated[c] ? "not located"
                                : told[c]  ? "located, told"
                                           : "located, silent");
                std::fprintf(stderr, "tell time: %s sheet %llu, %.1f ms, %.1f %% of the sheet's\n", mix.c_str(),
                    static_cast<unsigned long long>(seed), 1000 * result.tellSeconds.back(),
                    100 * result.tellShare.back());
            }
            const bool tool = toolSheets < 0 || (toolSheets > 0 && i % every == 0 && i / every < toolSheets);
            if (!tool)
                continue;
            const std::string file = (dir / (mix + std::to_string(i) + ".png")).string();
            cv::imwrite(file, scan.image);
            std::vector<std::string> describe;
            for (const auto& code : scan.symbols) {
                char b[160];
                std::snprintf(b, sizeof b, "%s %dx%d, modules %.2f px, finder (%.0f, %.0f), %.0f degrees",
                    code.encoder.c_str(), code.rows, code.cols, code.module, code.corners[0].x, code.corners[0].y,
                    code.angle * 180 / std::numbers::pi);
                describe.emplace_back(b);
            }
            toolJobs.push_back({ mix, file, seed, codes, kinds, byLook, describe });
        }
    }

    // The outside tools, after the analyzer, so that they do not share its core.
    struct ToolOutcome {
        double dmtxSeconds = 0, zxingSeconds = 0;
        std::string dmtxOut, zxingOut;
    };
    std::vector<ToolOutcome> outcomes(toolJobs.size());
    std::atomic<std::size_t> next { 0 };
    std::mutex printing;
    const auto worker = [&] {
        for (std::size_t j; (j = next++) < toolJobs.size();) {
            const ToolJob& job = toolJobs[j];
            std::vector<std::string> args { "dmtxread", "-G", "29", "-n" };
            if (dmtxreadMs > 0) {
                args.emplace_back("-m");
                args.push_back(std::to_string(dmtxreadMs));
            }
            args.push_back(job.file);
            const std::string out = job.file + ".dmtxread";
            outcomes[j].dmtxSeconds = runTool(args, out);
            outcomes[j].dmtxOut = testsupport::readFile(out);
            if (zxingreader) {
                const std::string zout = job.file + ".zxing";
                outcomes[j].zxingSeconds
                    = runTool({ "ZXingReader", "-escape", "-format", "DataMatrix", job.file }, zout);
                outcomes[j].zxingOut = testsupport::readFile(zout);
            }
            const std::lock_guard<std::mutex> lock(printing);
            std::fprintf(stderr, "dmtxread %zu/%zu (%s): %.1f s\n", j + 1, toolJobs.size(), job.mix.c_str(),
                outcomes[j].dmtxSeconds);
        }
    };
    std::vector<std::thread> pool;
    for (int j = 0; j < jobs; ++j)
        pool.emplace_back(worker);
    for (std::thread& t : pool)
        t.join();
    for (std::size_t j = 0; j < toolJobs.size(); ++j) {
        const ToolJob& job = toolJobs[j];
        MixResult& result = results[job.mix];
        result.dmtxread.seconds.push_back(outcomes[j].dmtxSeconds);
        std::vector<Fields> dm;
        for (const std::string& line : lines(outcomes[j].dmtxOut))
            dm.push_back(toolFields(line));
        const std::vector<bool> hit = match(dm, job.codes, result.dmtxread);
        for (std::size_t c = 0; c < job.codes.size(); ++c)
            if (hit[c] && !job.byLook[c])
                std::fprintf(stderr, "read by dmtxread only: %s sheet %llu, %s\n", job.mix.c_str(),
                    static_cast<unsigned long long>(job.seed), job.describe[c].c_str());
        for (std::size_t c = 0; c < job.codes.size(); ++c)
            for (int k = 0; k < kKinds; ++k)
                result.kinds[k].dmtxread += job.kinds[c][static_cast<std::size_t>(k)] && hit[c] ? 1 : 0;
        if (zxingreader) {
            result.zxing.seconds.push_back(outcomes[j].zxingSeconds);
            std::vector<Fields> zx;
            for (const std::string& text : zxingTexts(outcomes[j].zxingOut))
                zx.push_back(toolFields(text));
            match(zx, job.codes, result.zxing);
        }
    }

    std::printf("%d %s per mix, seeds moved by %llu; libdmtx budget %ld ms per attempt; second look budget %lld ms, "
                "%zu read tries per box, rejected candidates from %.2f; times are CPU seconds per sheet\n\n",
        sheets, strips ? "strip scans" : "sheets", static_cast<unsigned long long>(offset), timeoutMs,
        static_cast<long long>(look.budget.count()), look.tries.size(), look.rejectedFrom);
    std::printf("| mix | reader | exact-text recall | precision | median per sheet | max per sheet |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const std::string& mix : mixes) {
        const MixResult& r = results[mix];
        const auto row = [&](const char* name, const Tally& t) {
            if (t.seconds.empty())
                return;
            std::printf("| %s (%ld sheets) | %s | %s | %s | %s s | %s s |\n", mix.c_str(),
                static_cast<long>(t.seconds.size()), name, t.recall().c_str(), t.precision().c_str(),
                seconds(t.percentile(0.5)).c_str(), seconds(t.percentile(1.0)).c_str());
        };
        row("analyzer, detection pass only", r.pass);
        row("analyzer with the second look", r.withLook);
        const std::string dmtxName
            = dmtxreadMs > 0 ? "dmtxread -G 29 -m " + std::to_string(dmtxreadMs) : "dmtxread -G 29";
        row(dmtxName.c_str(), r.dmtxread);
        row("ZXingReader -format DataMatrix", r.zxing);
    }
    std::printf("\n");
    for (const std::string& mix : mixes) {
        const MixResult& r = results[mix];
        Tally look;
        look.seconds = r.lookSeconds;
        std::printf("%s: the second look took median %.3f s, max %.3f s; %ld reads, out of time on %ld of %ld sheets; "
                    "time against dmtxread: %.1f times faster (with the second look)\n",
            mix.c_str(), look.percentile(0.5), look.percentile(1.0), r.reads, r.outOfTime, r.sheets,
            r.dmtxread.seconds.empty() ? 0.0
                                       : (r.dmtxread.total() / static_cast<double>(r.dmtxread.seconds.size()))
                    / (r.withLook.total() / static_cast<double>(r.withLook.seconds.size())));
        Tally tell;
        tell.seconds = r.tellSeconds;
        std::printf("%s: finding the codes found but not read took median %.3f s, max %.3f s\n", mix.c_str(),
            tell.percentile(0.5), tell.percentile(1.0));
        static const char* const sourceNames[kBoxSources] = { "accepted, unread", "past the top or left edge",
            "rejected", "closed mask, square", "closed mask, elongated", "coarse grey threshold" };
        for (int s = 0; s < kBoxSources; ++s)
            std::printf("  boxes %-26s found %5ld, looked at %5ld, codes added %4ld\n", sourceNames[s], r.found[s],
                r.looked[s], r.added[s]);
        std::printf("  codes added by each try:");
        for (std::size_t t = 0; t < r.addedByTry.size(); ++t)
            std::printf(" %s %ld", triesText[t].c_str(), r.addedByTry[t]);
        std::printf("\n");
        for (int k = 0; k < kKinds; ++k)
            std::printf("  %-38s %4ld codes: pass %4ld, with the second look %4ld, dmtxread %4ld (on its sheets)\n",
                kKindNames[k], r.kinds[k].codes, r.kinds[k].pass, r.kinds[k].withLook, r.kinds[k].dmtxread);
        std::printf("  found but not read: %ld boxes on codes nobody read, %ld on fake codes of the clutter, %ld false "
                    "alarms; %ld of %ld codes nobody read were told; %ld of %ld sheets with every code read had a "
                    "false alarm\n",
            r.unreadRight, r.unreadFake, r.unreadFalse, r.missedTold, r.missedCodes, r.cleanSheetsAlarmed,
            r.cleanSheets);
        Tally share;
        share.seconds = r.tellShare;
        std::printf("  of the codes nobody read, %ld located (a candidate or a square box holds them), %ld of them "
                    "told; %ld false alarms on other symbols; finding them took median %.1f %%, max %.1f %% of a "
                    "sheet's time\n",
            r.missedLocated, r.missedLocatedTold, r.unreadOnOtherSymbols, 100 * share.percentile(0.5),
            100 * share.percentile(1.0));
    }
    return 0;
}
