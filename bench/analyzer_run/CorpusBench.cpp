// Whole analyzer runs over the indicator corpus (tools/indicator_corpus): every page of
// each seed scanned from SANE's pnm device, as CorpusRunTest runs them, and the readings
// counted against the truth, by kind, with the runs' times.
//
//   analyzer_corpus_bench [--seeds 1,2] [--jobs N] [--wrong] [--times]
//
// --jobs runs N pages at a time (the times are then not those of a machine at rest);
// --wrong lists every indicator read wrong; --times prints each page's run time.

#include "CorpusRun.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Tally {
    int right = 0;
    int total = 0;
};

// "1,2" gives 1 and 2, and an empty text gives no seeds, so main then runs nothing. An item that
// is no number makes std::stoull throw, which ends the program.
std::vector<std::uint64_t> seedList(const std::string& text)
{
    std::vector<std::uint64_t> seeds;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        seeds.push_back(std::stoull(item));
    return seeds;
}

// Takes a copy because sorting reorders it. The list must not be empty. For 1, 2, 4, 9 the result
// is (2 + 4) / 2 = 3; for an odd count it is the middle value.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

// Handles the seeds one after another: worker threads run all pages of a seed, then this thread
// alone counts the outcomes and prints the tables. An option that lacks its value falls through to
// the usage text.
int main(int argc, char** argv)
{
    std::vector<std::uint64_t> seeds { 1, 2 };
    int jobs = 1;
    bool wrong = false;
    bool times = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seeds" && i + 1 < argc)
            seeds = seedList(argv[++i]);
        else if (a == "--jobs" && i + 1 < argc)
            jobs = std::max(1, std::stoi(argv[++i]));
        else if (a == "--wrong")
            wrong = true;
        else if (a == "--times")
            times = true;
        else {
            std::fprintf(stderr, "usage: analyzer_corpus_bench [--seeds 1,2] [--jobs N] [--wrong] [--times]\n");
            return 2;
        }
    }

    for (const std::uint64_t seed : seeds) {
        // Sized before the threads start and never resized, so each worker can write to the slots
        // of its own page without a lock.
        std::vector<corpusrun::Outcome> outcomes(indicatorcorpus::kPagesPerSeed);
        std::vector<int> expectedStatus(indicatorcorpus::kPagesPerSeed);
        std::vector<int> unreadCodes(indicatorcorpus::kPagesPerSeed);
        std::vector<std::string> names(indicatorcorpus::kPagesPerSeed);
        // Each next++ hands out a page number once. A worker stops at the first number past the
        // last page, so more jobs than pages just means threads that leave at once.
        std::atomic<int> next { 0 };
        std::mutex failures;
        std::vector<std::string> errors;
        std::vector<std::thread> workers;
        for (int j = 0; j < jobs; ++j)
            workers.emplace_back([&] {
                for (int p = next++; p < indicatorcorpus::kPagesPerSeed; p = next++) {
                    // An exception leaving a thread's function would end the whole program, so it
                    // is kept as text for the main thread.
                    try {
                        const indicatorcorpus::Page page = indicatorcorpus::makePage(seed, p);
                        expectedStatus[static_cast<std::size_t>(p)] = page.status;
                        unreadCodes[static_cast<std::size_t>(p)] = page.unreadCodes;
                        names[static_cast<std::size_t>(p)] = page.name;
                        outcomes[static_cast<std::size_t>(p)] = corpusrun::runPage(page);
                    } catch (const std::exception& e) {
                        const std::lock_guard lock(failures);
                        errors.push_back("page " + std::to_string(p) + ": " + e.what());
                    }
                }
            });
        // The joins must come before the results and `errors` are read, as those reads take no
        // lock.
        for (std::thread& w : workers)
            w.join();
        for (const std::string& e : errors)
            std::fprintf(stderr, "%s\n", e.c_str());
        // A page that threw has no outcome to count, so no table is printed for this seed and
        // later seeds are not run.
        if (!errors.empty())
            return 1;

        std::map<std::string, Tally> byKind;
        std::map<std::pair<std::string, std::string>, Tally> byCondition; // (reading, condition)
        Tally all, events, told;
        int falseAlarms = 0, cleanPages = 0;
        std::vector<double> seconds;
        for (std::size_t p = 0; p < outcomes.size(); ++p) {
            const corpusrun::Outcome& o = outcomes[p];
            seconds.push_back(o.seconds);
            if (times)
                std::printf("%s: %.3f s\n", names[p].c_str(), o.seconds);
            const std::string want = std::to_string(expectedStatus[p]);
            // Codes found but not read: those the page has are told (the log; the note
            // too after a successful run), a clean page has none.
            if (unreadCodes[p] == 0) {
                ++cleanPages;
                falseAlarms += o.unreadLogged;
            } else {
                told.total += unreadCodes[p];
                // The note is asked for only when the run should succeed; on a page that must
                // fail, the log alone decides.
                const bool noted = expectedStatus[p] != 0 || o.unreadNoted == unreadCodes[p];
                // All or nothing for a page: with 3 unread codes of which 2 were logged, 0 is
                // added to the right ones and 3 to the total.
                told.right += o.unreadLogged == unreadCodes[p] && noted ? unreadCodes[p] : 0;
            }
            // Pages that must fail count by their status alone; their verdicts enter no table.
            if (expectedStatus[p] != 0) {
                ++events.total;
                events.right += o.status == want ? 1 : 0;
                if (wrong && o.status != want)
                    std::printf("%s: status %s, not %s\n", names[p].c_str(), o.status.c_str(), want.c_str());
                continue;
            }
            if (o.status != want && wrong)
                std::printf("%s: status %s, not %s\n", names[p].c_str(), o.status.c_str(), want.c_str());
            for (const corpusrun::Verdict& v : o.verdicts) {
                Tally& t = byKind[v.kind];
                ++t.total;
                // A reading counts as right only if the run also ended with the wanted status, so
                // a failed run turns all verdicts of its page into misses.
                t.right += v.right() && o.status == want ? 1 : 0;
                for (const std::string& c : v.conditions) {
                    // The reading is the kind up to its first space, or the whole kind without
                    // one. A verdict with two conditions counts in two rows, so these rows do not
                    // add up to the totals.
                    Tally& byC = byCondition[{ v.kind.substr(0, v.kind.find(' ')), c }];
                    ++byC.total;
                    byC.right += v.right() && o.status == want ? 1 : 0;
                }
                // Unread codes have a row of their own and would distort the sum over the
                // indicators.
                if (v.kind != "unread code") {
                    ++all.total;
                    all.right += v.right() && o.status == want ? 1 : 0;
                }
                if (wrong && !v.right()) {
                    // Two conditions a and b become " (a, b)"; without conditions nothing is
                    // added.
                    std::string drawn;
                    for (const std::string& c : v.conditions)
                        drawn += (drawn.empty() ? " (" : ", ") + c;
                    drawn += drawn.empty() ? "" : ")";
                    std::printf("%s: %s %s%s read %s, not %s: %s\n", names[p].c_str(), v.lot.c_str(), v.kind.c_str(),
                        drawn.c_str(), v.got.c_str(), v.expected.c_str(), v.reading.c_str());
                }
            }
            for (const std::string& u : o.unexpected)
                std::printf("%s: a result for no indicator on the page: %s\n", names[p].c_str(), u.c_str());
        }
        std::printf("seed %llu: %d pages\n\n| kind | read right / total |\n|---|---|\n",
            static_cast<unsigned long long>(seed), indicatorcorpus::kPagesPerSeed);
        // Rows follow the order of kinds(), not the map's. The contains() test keeps operator[]
        // from creating a 0 / 0 row for a kind that did not occur.
        for (const std::string& kind : indicatorcorpus::kinds())
            if (byKind.contains(kind))
                std::printf("| %s | %d / %d |\n", kind.c_str(), byKind[kind].right, byKind[kind].total);
        std::printf("| all indicators | %d / %d |\n", all.right, all.total);
        if (byKind.contains("unread code"))
            std::printf("| codes rubbed past reading, left out | %d / %d |\n", byKind["unread code"].right,
                byKind["unread code"].total);
        std::printf("| pages whose run must fail, with their event | %d / %d |\n", events.right, events.total);
        std::printf("| codes rubbed past reading, told as found but not read | %d / %d |\n", told.right, told.total);
        std::printf("| codes told as found but not read on the %d clean pages | %d |\n", cleanPages, falseAlarms);
        std::printf("\n| reading | condition | read right / total |\n|---|---|---|\n");
        for (const auto& [key, t] : byCondition)
            std::printf("| %s | %s | %d / %d |\n", key.first.c_str(), key.second.c_str(), t.right, t.total);
        // The times cover every page of the seed, including those whose run must fail, because
        // they are stored before such pages are skipped.
        std::printf("\nrun time per page: median %.3f s, minimum %.3f s, maximum %.3f s\n\n", median(seconds),
            *std::min_element(seconds.begin(), seconds.end()), *std::max_element(seconds.begin(), seconds.end()));
    }
    return 0;
}
