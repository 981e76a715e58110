#include "RunFixture.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "FolderWatch.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <system_error>

using namespace runfixture;

namespace {

const std::string kGtinA = "08470001234561"; // model WASH-A, GTIN list
const std::string kGtinB = "08470009876543"; // model WASH-B, GTIN text
const std::string kGtinCard = "08470005555550";

const std::string kBanner = "_______________________________\n"
                            "/_HALVESTRA___| PEXANDRO <o> | \n"
                            "-------------------------------\n";

// One strip, square to the scan as strips mostly lie.
cv::Mat oneStripScan(const std::string& gtin = kGtinA, bool magenta = true)
{
    cv::Mat scan = blankScan(520, 620);
    drawStrip(scan, gs1(gtin), { 140, 420 }, 0, magenta);
    return scan;
}

// Strip A (magenta ink) above strip B (clean), with a gap between them; B turned
// `degreesB` counter-clockwise about its finder corner.
cv::Mat twoStripScan(double degreesB = 0)
{
    cv::Mat scan = blankScan(960, 760);
    drawStrip(scan, gs1(kGtinA), { 140, 400 }, 0, true);
    drawStrip(scan, gs1(kGtinB), { 265, 817 }, degreesB, false);
    return scan;
}

std::vector<std::string> keysOf(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.items())
        keys.push_back(k);
    return keys;
}

std::vector<std::string> filesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    if (fs::exists(folder))
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(ProductionRun, LeavesStatusPicturesResultFileAndArchive)
{
    Installation inst;
    inst.write();
    // One strip square to the scan, one turned: both pictures come out upright.
    inst.setScan(twoStripScan(30));
    // Left by an earlier reading: the run empties the result folder.
    fs::create_directories(inst.results());
    testsupport::writeFile(inst.results() / "IndicadorQuimico_7.jpg", "old");

    const auto r = inst.run();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kBanner + "version: 4.1.8 | Compatibles: ['WASH-A', 'WASH-B']\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(inst.status(), "0");
    EXPECT_FALSE(fs::exists(inst.data / "tmp.bmp"));
    EXPECT_EQ(filesIn(inst.results()),
        (std::vector<std::string> {
            "IndicadorQuimico_0.jpg", "IndicadorQuimico_1.jpg", "IndicadoresQuimicos.dat", "Scanner_process.txt" }));
    EXPECT_EQ(filesIn(inst.data / "to_export"), std::vector<std::string> { "bak_file.kvz" });

    // The scan program found its configuration, the output folder put in.
    EXPECT_NE(testsupport::readFile(inst.driver / "scanner_d.ini").find("OutputFolder=" + inst.data.string() + "\r\n"),
        std::string::npos);

    // The result lines name the indicators in the order of the result file.
    const auto results = inst.logLines("Pexandro", "INFO");
    ASSERT_EQ(results.size(), 3u) << inst.log();
    EXPECT_EQ(results[2], "El proceso finalizo sin errores.");
    EXPECT_EQ(inst.logLines("pexandroLogger", "INFO"), std::vector<std::string> { "4.1.8, 0, Success" });

    const Json xml = oracle({ "xml", (inst.results() / "IndicadoresQuimicos.dat").string(), kKey });
    EXPECT_EQ(xml["root"], "Data");
    EXPECT_EQ(xml["sn"], kSerial);
    ASSERT_EQ(xml["indicators"].size(), 2u);
    std::map<std::string, std::string> resultOf;
    for (std::size_t i = 0; i < 2; ++i) {
        const Json& ind = xml["indicators"][i];
        const std::string model = ind["name"].get<std::string>().substr(0, 6);
        EXPECT_EQ(ind["name"], model + "_" + std::to_string(i));
        EXPECT_EQ(ind["img"], "IndicadorQuimico_" + std::to_string(i) + ".jpg");
        EXPECT_EQ(ind["id"], std::to_string(i));
        EXPECT_EQ(ind["error"], "0");
        EXPECT_EQ(ind["fields"][0], Json::array({ "AI01", "GTIN", model == "WASH-A" ? kGtinA : kGtinB }));
        EXPECT_EQ(ind["fields"][2], Json::array({ "AI10", "BATCH/LOT", "L24010721" }));
        EXPECT_EQ(results[i], model + "     result: " + ind["result"].get<std::string>());
        resultOf[model] = ind["result"];
        // The picture is the strip turned upright.
        EXPECT_EQ(oracle({ "image", (inst.results() / ind["img"].get<std::string>()).string() }),
            Json::array({ 180, 500, 3 }));
    }
    EXPECT_EQ(resultOf["WASH-A"], "UNSAFE");
    EXPECT_EQ(resultOf["WASH-B"], "SAFE");

    const Json kvz = oracle({ "kvz", (inst.data / "to_export" / "bak_file.kvz").string() });
    ASSERT_EQ(keysOf(kvz), std::vector<std::string> { kSerial });
    EXPECT_EQ(kvz[kSerial]["poly"], Json::parse("[[0.0], [0.0], [0.0]]"));
    for (const std::string model : { "WASH-A", "WASH-B" }) {
        SCOPED_TRACE(model);
        const Json& entries = kvz[kSerial]["models"][model];
        ASSERT_EQ(keysOf(entries), std::vector<std::string> { "00000" });
        EXPECT_EQ(entries["00000"]["shape"], Json::array({ 180, 500, 3 }));
        const Json& meta = entries["00000"]["metadata"];
        EXPECT_EQ(keysOf(meta), (std::vector<std::string> { "DATA", "NAME", "RESULT", "READING", "img", "date" }));
        EXPECT_EQ(meta["NAME"], model);
        EXPECT_EQ(meta["RESULT"], resultOf[model]);
        EXPECT_TRUE(
            std::regex_match(meta["date"].get<std::string>(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
    }
}

TEST(ProductionRun, StartsWithTheEchoOfItsSettings)
{
    Installation inst;
    inst.config.erase("DEFAULT", "FORCE_IMAGE");
    inst.config.set("DEFAULT", "MULTI_MODE", "off");
    inst.write();
    inst.setScan(oneStripScan());
    ASSERT_EQ(inst.run().exitCode, 0);
    const std::string app = (inst.app).string();
    const std::string expected = "Pexandro|DEBUG|----- Initialization -----\n"
                                 "root|DEBUG|Develop Mode:  \tFalse\n"
                                 "root|DEBUG|Bypass Scanner:\tFalse\n"
                                 "root|DEBUG|Multi Mode:    \tFalse\n"
                                 "root|DEBUG|Forced image:  \tNone\n"
                                 "root|DEBUG|Export data:   \tTrue\n"
                                 "Pexandro|DEBUG|Base path:     \t"
        + app
        + "\n"
          "Pexandro|DEBUG|Output path:   \t"
        + inst.data.string()
        + "\n"
          "Pexandro|DEBUG|Leftovers:     \t0 temporary files removed\n"
          "Pexandro|DEBUG|----- Scanning -----\n"
          "scannerLogger|INFO| 0 | Success\n"
          "Pexandro|DEBUG|----- Scan Success -----\n"
          "Pexandro|DEBUG|Image Loaded:  \t"
        + (inst.data / "tmp.bmp").string()
        + "\n"
          "Pexandro|DEBUG|Second look:   \t0 added in <t> ms (<n> boxes)\n"
          "Pexandro|DEBUG|DMTX Found:    \t1\n"
          "Pexandro|DEBUG|CI Initialized:\t1\n"
          "Pexandro|DEBUG|MI Initialized:\t0\n"
          "Pexandro|INFO|WASH-A     result: UNSAFE\n"
          "Pexandro|INFO|El proceso finalizo sin errores.\n"
          "pexandroLogger|INFO|4.1.8, 0, Success\n";
    // The second look's time differs from run to run; the boxes it looks at, and whether a
    // slow run (a sanitizer build on a busy machine) ran out of its budget, are its own
    // business.
    EXPECT_EQ(std::regex_replace(inst.log(), std::regex(R"(added in [0-9]+ ms \([0-9]+ box(es)?(, out of time)?\))"),
                  "added in <t> ms (<n> boxes)"),
        expected);
}

// A strip whose code a dead printhead line has split: only the second look reads it, and
// from its origin and angle the strip is read as an intact one would be.
TEST(ProductionRun, ACodeOnlyTheSecondLookReadsIsAnalysedLikeAnyOther)
{
    Installation inst;
    inst.write();
    cv::Mat scan = oneStripScan();
    // The code lies above and right of its finder corner (140, 420): a white band of
    // three pixel rows through its middle, its finder's solid left edge cut too.
    cv::rectangle(scan, cv::Rect(130, 352, 160, 3), cv::Scalar(255, 255, 255), cv::FILLED);

    inst.moreSettings = "SymbolSecondLookMs = 0\n";
    inst.write();
    inst.setScan(scan);
    ASSERT_EQ(inst.run().exitCode, 0);
    EXPECT_EQ(inst.status(), "3") << inst.log();
    EXPECT_EQ(inst.log().find("Second look:"), std::string::npos);

    // A budget that no slow run (a sanitizer build on a busy machine) uses up: this asks
    // what the second look reads, not how fast.
    inst.moreSettings = "SymbolSecondLookMs = 60000\n";
    inst.write();
    inst.setScan(scan);
    ASSERT_EQ(inst.run().exitCode, 0);
    EXPECT_EQ(inst.status(), "0") << inst.log();
    EXPECT_TRUE(std::regex_search(inst.log(),
        std::regex(R"(Pexandro\|DEBUG\|Second look:   \t1 added in [0-9]+ ms \([0-9]+ box(es)?\): \('01', ')" + kGtinA
            + R"('\) at \((13[89]|14[01]), (41[89]|42[01])\)\n)")))
        << inst.log();
    const std::vector<std::string> results = inst.logLines("Pexandro", "INFO");
    ASSERT_FALSE(results.empty()) << inst.log();
    EXPECT_EQ(results.front(), "WASH-A     result: UNSAFE");
    const Json xml = oracle({ "xml", (inst.results() / "IndicadoresQuimicos.dat").string(), kKey });
    ASSERT_EQ(xml["indicators"].size(), 1u);
    EXPECT_EQ(xml["indicators"][0]["fields"][0], Json::array({ "AI01", "GTIN", kGtinA }));
    EXPECT_EQ(xml["indicators"][0]["result"], "UNSAFE");
    EXPECT_EQ(oracle({ "image", (inst.results() / "IndicadorQuimico_0.jpg").string() }), Json::array({ 180, 500, 3 }));
}

// A strip whose code no reader can read, beside two good ones: the run reads the good
// ones as always, logs the unread code with its place and leaves the station the note
// that counts it; with only the damaged code nothing is read and the note is not written.
TEST(ProductionRun, ACodeFoundButNotReadIsToldBesideTheResults)
{
    Installation inst;
    inst.write();
    cv::Mat scan = blankScan(1300, 760);
    drawStrip(scan, gs1(kGtinA), { 140, 400 }, 0, true);
    drawStrip(scan, gs1(kGtinB), { 265, 817 }, 0, false);
    const std::string damagedLabel = gs1(kGtinB, "L99");
    drawStrip(scan, damagedLabel, { 140, 1200 }, 0, false);
    const cv::Point damaged = damageCode(scan, damagedLabel, { 140, 1200 });
    inst.setScan(scan);

    ASSERT_EQ(inst.run().exitCode, 0);
    EXPECT_EQ(inst.status(), "0") << inst.log();
    EXPECT_EQ(filesIn(inst.results()),
        (std::vector<std::string> { "IndicadorQuimico_0.jpg", "IndicadorQuimico_1.jpg", "IndicadoresQuimicos.dat",
            "Scanner_process.txt", "unread_codes.txt" }));
    const Json xml = oracle({ "xml", (inst.results() / "IndicadoresQuimicos.dat").string(), kKey });
    EXPECT_EQ(xml["indicators"].size(), 2u);

    const std::string note = testsupport::readFile(inst.results() / "unread_codes.txt");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(note, m, std::regex("1\n([0-9]+) ([0-9]+)\n"))) << note;
    EXPECT_NEAR(std::stoi(m[1]), damaged.x, 6) << note;
    EXPECT_NEAR(std::stoi(m[2]), damaged.y, 6) << note;
    const std::vector<std::string> warnings = inst.logLines("Pexandro", "WARNING");
    ASSERT_EQ(warnings.size(), 1u) << inst.log();
    EXPECT_TRUE(std::regex_match(warnings[0],
        std::regex("Code found but not read at \\(" + m[1].str() + ", " + m[2].str()
            + "\\), box \\(\\([0-9]+, [0-9]+\\)(, \\([0-9]+, [0-9]+\\)){3}\\)")))
        << warnings[0];
    EXPECT_EQ(inst.logLines("pexandroLogger", "INFO"), std::vector<std::string> { "4.1.8, 0, Success" });

    // The damaged code alone: no indicator, as before; the code is still logged.
    Installation single;
    single.write();
    cv::Mat alone = blankScan(520, 620);
    drawStrip(alone, damagedLabel, { 140, 420 }, 0, false);
    damageCode(alone, damagedLabel, { 140, 420 });
    single.setScan(alone);
    ASSERT_EQ(single.run().exitCode, 0);
    EXPECT_EQ(single.status(), "3") << single.log();
    EXPECT_EQ(filesIn(single.results()), std::vector<std::string> { "Scanner_process.txt" });
    const std::vector<std::string> lines = single.logLines("Pexandro", "WARNING");
    ASSERT_EQ(lines.size(), 2u) << single.log();
    EXPECT_TRUE(lines[0].starts_with("Code found but not read at (")) << lines[0];
}

namespace {

// Two strips that read and one whose code does not: a run that leaves the note.
cv::Mat scanWithAnUnreadCode()
{
    cv::Mat scan = blankScan(1300, 760);
    drawStrip(scan, gs1(kGtinA), { 140, 400 }, 0, true);
    drawStrip(scan, gs1(kGtinB), { 265, 817 }, 0, false);
    const std::string damagedLabel = gs1(kGtinB, "L99");
    drawStrip(scan, damagedLabel, { 140, 1200 }, 0, false);
    damageCode(scan, damagedLabel, { 140, 1200 });
    return scan;
}

const std::regex kOneCodeNote("1\n[0-9]+ [0-9]+\n");

// A production run watched in its result and archive folders: each name made there
// ("<folder>/<name> +") or moved in ("<folder>/<name> >"), in order, random tags shown as
// "<tag>". With `killAt`, the run is killed (SIGKILL) as soon as that many have come.
std::vector<std::string> watchedRun(const Installation& inst, std::optional<std::size_t> killAt = std::nullopt)
{
    using testsupport::FolderWatch;
    const fs::path archives = inst.data / "to_export";
    FolderWatch watch({ inst.results(), archives });
    std::vector<std::string> argv = inst.command();
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::system_error(spawned, std::generic_category(), "cannot start the run");

    const std::regex tag(R"(\.[0-9a-f]{6}\.)");
    std::vector<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (bool ended = false; !ended;) {
        if (const auto event = watch.next(std::chrono::milliseconds(20))) {
            if (event->kind != FolderWatch::Kind::Created && event->kind != FolderWatch::Kind::MovedIn)
                continue;
            seen.push_back(event->folder.filename().string() + "/" + std::regex_replace(event->name, tag, ".<tag>.")
                + (event->kind == FolderWatch::Kind::Created ? " +" : " >"));
            if (killAt && seen.size() == *killAt)
                ::kill(pid, SIGKILL);
            continue;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
        } else if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            throw std::runtime_error("the run did not end");
        }
    }
    return seen;
}

} // namespace

// The run killed at every write of its end, from the status after the scan to the archive.
// No result is ever on the disk in the clear, and the station, which takes a reading once
// it finds the status "0", the first picture and the result file, never finds one without
// the note of its unread code: the note is in place before any picture or result.
TEST(ProductionRun, AKilledRunLeavesNoPlainResultAndNoReadingWithoutItsNote)
{
    Installation inst;
    inst.write();
    inst.setScan(scanWithAnUnreadCode());
    fs::create_directories(inst.results());
    fs::create_directories(inst.data / "to_export");

    const std::vector<std::string> writes = watchedRun(inst);
    EXPECT_EQ(inst.status(), "0") << inst.log();
    const auto at = [&writes](const std::string& write) {
        return std::find(writes.begin(), writes.end(), write) - writes.begin();
    };
    for (const std::string& write : writes)
        EXPECT_EQ(write.find("IndicadoresQuimicos.xml"), std::string::npos) << write;
    const auto note = at("reading_results/unread_codes.txt >");
    ASSERT_LT(note, static_cast<std::ptrdiff_t>(writes.size())) << ::testing::PrintToString(writes);
    EXPECT_LT(note, at("reading_results/IndicadorQuimico_0.jpg >")) << ::testing::PrintToString(writes);
    EXPECT_LT(note, at("reading_results/IndicadoresQuimicos.dat >")) << ::testing::PrintToString(writes);
    EXPECT_LT(at("reading_results/IndicadoresQuimicos.dat >"), static_cast<std::ptrdiff_t>(writes.size()));

    int complete = 0;
    for (std::size_t k = 1; k <= writes.size(); ++k) {
        SCOPED_TRACE("killed at " + writes[k - 1]);
        watchedRun(inst, k);
        for (const fs::path& folder : { inst.results(), inst.data / "to_export" })
            for (const auto& entry : fs::directory_iterator(folder)) {
                EXPECT_NE(entry.path().filename(), "IndicadoresQuimicos.xml");
                if (!entry.is_regular_file())
                    continue;
                const std::string bytes = testsupport::readFile(entry.path());
                EXPECT_EQ(bytes.find("<?xml"), std::string::npos) << entry.path();
                EXPECT_EQ(bytes.find("<Data"), std::string::npos) << entry.path();
            }
        const fs::path noteFile = inst.results() / "unread_codes.txt";
        if (fs::exists(noteFile)) {
            EXPECT_TRUE(std::regex_match(testsupport::readFile(noteFile), kOneCodeNote));
        }
        if (inst.status() == "0" && fs::exists(inst.results() / "IndicadorQuimico_0.jpg")
            && fs::exists(inst.results() / "IndicadoresQuimicos.dat")) {
            ++complete;
            EXPECT_TRUE(fs::exists(noteFile));
            const Json xml = oracle({ "xml", (inst.results() / "IndicadoresQuimicos.dat").string(), kKey });
            EXPECT_EQ(xml["indicators"].size(), 2u);
        }
    }
    // Kills before the result file and after it.
    EXPECT_GT(complete, 0);
    EXPECT_LT(complete, static_cast<int>(writes.size()));
}

// A write of the run's end that fails. The archive's, after the result file: the reading
// stands (no event) and so does its note. The note's own: the run ends with
// FileHandlerError before any picture or result, never as a reading without its note. An
// event after the note: the status tells, and no note stays.
TEST(ProductionRun, TheNoteOfUnreadCodesStandsAndFallsWithTheReading)
{
    struct Case {
        const char* name;
        std::function<void(Installation&)> setup;
        std::string status;
        std::vector<std::string> files;
        std::string resultLine;
    };
    const std::vector<Case> cases = {
        { "archive not written",
            [](Installation& inst) { inst.config.set("Export", "BACKUP_FILE", "bak_file.kvz/inner"); }, "0",
            { "IndicadorQuimico_0.jpg", "IndicadorQuimico_1.jpg", "IndicadoresQuimicos.dat", "Scanner_process.txt",
                "unread_codes.txt" },
            "" },
        { "note not written",
            [](Installation& inst) {
                // Made by the scan, after the result folder was emptied.
                inst.scannerIni += "MakeFolder=" + (inst.results() / "unread_codes.txt.tmp").string() + "\n";
            },
            "10", { "Scanner_process.txt", "unread_codes.txt.tmp" }, "4.1.8, 10, FileHandlerError" },
        { "event after the note", [](Installation& inst) { inst.config.set("DEFAULT", "MULTI_MODE", "false"); }, "7",
            { "Scanner_process.txt" }, "4.1.8, 7, MultiModeError" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        c.setup(inst);
        inst.write();
        inst.setScan(scanWithAnUnreadCode());
        inst.run();
        EXPECT_EQ(inst.status(), c.status) << inst.log();
        EXPECT_EQ(filesIn(inst.results()), c.files);
        if (fs::is_regular_file(inst.results() / "unread_codes.txt")) {
            EXPECT_TRUE(std::regex_match(testsupport::readFile(inst.results() / "unread_codes.txt"), kOneCodeNote));
        }
        if (c.resultLine.empty()) {
            EXPECT_EQ(inst.logLines("pexandroLogger", "INFO"), std::vector<std::string> {});
            const Json xml = oracle({ "xml", (inst.results() / "IndicadoresQuimicos.dat").string(), kKey });
            EXPECT_EQ(xml["indicators"].size(), 2u);
        } else {
            EXPECT_EQ(inst.logLines("pexandroLogger", "ERROR"), std::vector<std::string> { c.resultLine });
        }
        const bool noteFailed = c.status == "10";
        EXPECT_EQ(inst.log().find("Pexandro|ERROR|Unread codes note not written: ") != std::string::npos, noteFailed)
            << inst.log();
    }
}

TEST(ProductionRun, TheOutputFolderComesFromTheCommandLine)
{
    Installation inst;
    inst.write();
    inst.setScan(oneStripScan());
    const fs::path other = inst.root / "other";
    fs::create_directories(other);
    fs::copy_file(inst.data / (kSerial + "_calibration_file.txt"), other / (kSerial + "_calibration_file.txt"));

    // Forward slashes, a doubled separator and a trailing one: the folder as normalised.
    const std::string given = inst.root.path().string() + "//other/./";
    ASSERT_EQ(inst.run({ "-O", given }).exitCode, 0);
    EXPECT_EQ(testsupport::readFile(other / "reading_results" / "Scanner_process.txt"), "0");
    EXPECT_TRUE(fs::exists(other / "to_export" / "bak_file.kvz"));
    EXPECT_FALSE(fs::exists(inst.results()));
    const std::string log = testsupport::readFile(other / "pexandro.log");
    EXPECT_NE(log.find("Output path:   \t" + other.string() + "\n"), std::string::npos) << log;

    // "DEFAULT" names the configured folder; in any other spelling it is a folder name,
    // taken from the analyzer's folder, not from the working folder.
    inst.setScan(oneStripScan());
    ASSERT_EQ(inst.run({ "-O", "DEFAULT" }).exitCode, 0);
    EXPECT_EQ(inst.status(), "0");
    fs::create_directories(inst.app / "default");
    const auto r = inst.run({ "-O", "default" });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testsupport::readFile(inst.app / "default" / "reading_results" / "Scanner_process.txt"), "22");
    EXPECT_NE(testsupport::readFile(inst.app / "default" / "pexandro.log").find("Output path:   \tdefault\n"),
        std::string::npos);
}

TEST(CommandLineRun, HelpUsageErrorsAndMissingValueEndBeforeAnyFile)
{
    Installation inst;
    inst.write();
    fs::create_directories(inst.results());
    testsupport::writeFile(inst.statusFile(), "7");

    const auto help = inst.run({ "--help" }, { .realHost = true });
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.substr(0, 31), "usage: Pexandro [-h] [-O [O]]\n\n");
    const auto unknown = inst.run({ "-x" }, { .realHost = true });
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.err, "usage: Pexandro [-h] [-O [O]]\nPexandro: error: unrecognized arguments: -x\n");
    EXPECT_EQ(unknown.out, "");
    // -O without its folder: no run at all, reported on the console.
    const auto bare = inst.run({ "-O" }, { .realHost = true });
    EXPECT_NE(bare.exitCode, 0);
    EXPECT_NE(bare.err.find("-O"), std::string::npos);
    EXPECT_EQ(inst.status(), "7");
    EXPECT_EQ(inst.log(), "");
}

TEST(ConfigurationFailure, PrintsOneLineAndTouchesNothing)
{
    struct Case {
        std::string name;
        std::function<void(Installation&)> spoil;
    };
    const std::vector<Case> cases {
        { "another key", [](Installation& i) { i.key = "Aa1Bb2Cc3Dd4Ee5F"; } },
        { "logging file missing", [](Installation& i) { fs::remove(i.bin / "log.conf"); } },
        { "config not encrypted",
            [](Installation& i) { testsupport::writeFile(i.bin / "config.ini", "[DEFAULT]\n"); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        inst.write();
        const std::string installedKey = inst.key;
        c.spoil(inst);
        if (inst.key != installedKey)
            testsupport::writeFile(inst.root / "quorvel.ini", "AnalyzerResultKey = " + inst.key + "\n");
        fs::create_directories(inst.results());
        testsupport::writeFile(inst.statusFile(), "0");
        testsupport::writeFile(inst.results() / "IndicadorQuimico_0.jpg", "previous");
        const auto r = inst.run({}, { .realHost = true });
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "CONFIG LOADER ERROR\n");
        EXPECT_EQ(inst.status(), "0");
        EXPECT_TRUE(fs::exists(inst.results() / "IndicadorQuimico_0.jpg"));
        EXPECT_EQ(inst.log(), "");
    }
}

// An installation's "bin" is a link to its settings folder: the files that are missing
// are named there, where they must be put, also when that folder was never made.
TEST(ConfigurationFailure, NamesTheMissingFilesWhereTheLinkedFolderLies)
{
    Installation inst;
    inst.write();
    const fs::path site = inst.root / "site" / "analyzer";
    fs::create_directories(site.parent_path());
    fs::rename(inst.bin, site);
    fs::create_directory_symlink(site, inst.bin);
    fs::remove(site / "log.conf");
    fs::remove(site / "config.ini");
    auto r = inst.run({}, { .realHost = true });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "CONFIG LOADER ERROR\n");
    const std::string real = fs::canonical(site).string();
    EXPECT_EQ(r.err, "missing " + real + "/log.conf\nmissing " + real + "/config.ini\n");

    fs::remove_all(site);
    r = inst.run({}, { .realHost = true });
    EXPECT_EQ(r.out, "CONFIG LOADER ERROR\n");
    std::string all;
    for (const char* name : { "settings_iqs.conf", "settings_mics.conf", "log.conf", "config.ini" })
        all += "missing " + (fs::canonical(inst.root.path()) / "site" / "analyzer" / name).string() + "\n";
    EXPECT_EQ(r.err, all);
    EXPECT_FALSE(inst.status().has_value());
}

namespace {

std::string groupName(const fs::path& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return {};
    const struct group* entry = ::getgrgid(info.st_gid);
    return entry ? entry->gr_name : std::to_string(info.st_gid);
}

} // namespace

// An event whose cause is a folder this user may not write into names the folder (where
// it really is), the setting that names it and what to do: in the run's log, and for the
// station in a note beside the status, when the status can be written at all.
TEST(FailedRun, AFolderThatMayNotBeWrittenIsNamed)
{
    struct Case {
        std::string name;
        int code;
        std::string setting;
        bool statusWritten;
        std::function<fs::path(Installation&)> arrange; // the folder to refuse
    };
    const std::vector<Case> cases {
        { "the scan program's folder, taken from the analyzer's", 24, "[Paths] SCANNER_DRIVER", true,
            [](Installation& i) {
                fs::create_directories(i.app / "scanner_driver");
                i.config.set("Paths", "SCANNER_DRIVER", "scanner_driver");
                i.write();
                return i.app / "scanner_driver";
            } },
        { "the output folder the scan program writes the scan into", 12, "[Paths] OUTPUT", true,
            [](Installation& i) {
                i.setScan(oneStripScan());
                fs::create_directories(i.results());
                fs::create_directories(i.data / "to_export");
                testsupport::writeFile(i.data / "pexandro.log", "");
                return i.data;
            } },
        { "the result folder, which also holds the status", 10, "[Export] EXPORT_FOLDER", false,
            [](Installation& i) {
                i.setScan(oneStripScan());
                fs::create_directories(i.results());
                testsupport::writeFile(i.results() / "IndicadorQuimico_0.jpg", "previous");
                return i.results();
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        inst.write();
        const fs::path folder = c.arrange(inst);
        testsupport::CommandResult r;
        {
            testsupport::RefusingFolder refusing(folder);
            r = inst.run();
        }
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string real = fs::canonical(folder).string();
        const std::string data = fs::canonical(inst.data).string();
        const std::vector<std::string> errors = inst.logLines("Pexandro", "ERROR");
        const auto advice = std::find_if(errors.begin(), errors.end(), [&](const std::string& line) {
            return line.find("Cannot write into the folder " + real + " (" + c.setting + "): ") != std::string::npos;
        });
        ASSERT_NE(advice, errors.end()) << inst.log();
        EXPECT_NE(advice->find("Make it writable for the group " + groupName(inst.data)
                      + ", or name a folder inside "
                        "the data folder "
                      + data + " as " + c.setting + " in the analyzer's configuration."),
            std::string::npos)
            << *advice;
        const fs::path note = inst.results() / "unwritable_folder.txt";
        if (c.statusWritten) {
            EXPECT_EQ(inst.status(), std::to_string(c.code));
            EXPECT_EQ(testsupport::readFile(note), std::to_string(c.code) + "\n" + real + "\n" + c.setting + "\n");
        } else {
            EXPECT_FALSE(inst.status().has_value());
            EXPECT_FALSE(fs::exists(note));
        }
    }
    // A later run's other event takes the note away with the rest of the result folder.
    Installation inst;
    inst.write();
    fs::create_directories(inst.results());
    testsupport::writeFile(inst.results() / "unwritable_folder.txt", "24\n/x\n[Paths] SCANNER_DRIVER\n");
    (void)inst.run({}, { .serial = std::nullopt });
    EXPECT_EQ(inst.status(), "21");
    EXPECT_FALSE(fs::exists(inst.results() / "unwritable_folder.txt"));
}

namespace {

struct FailureCase {
    std::string name;
    int code;
    std::string event;
    std::function<void(Installation&, RunOptions&)> arrange;
    // What the result folder holds afterwards: the status, and what the run wrote before
    // its event.
    std::vector<std::string> results = { "Scanner_process.txt" };
};

// The scene is drawn when the case runs.
std::function<void(Installation&, RunOptions&)> scanOf(
    std::function<cv::Mat()> scene, std::function<void(Installation&, RunOptions&)> more = {})
{
    return [scene, more](Installation& i, RunOptions& o) {
        if (more)
            more(i, o);
        i.setScan(scene());
    };
}

// B's box covers the lower right of A's, short of A's code.
cv::Mat overlappingScan()
{
    cv::Mat scan = blankScan(760, 760);
    drawStrip(scan, gs1(kGtinA), { 140, 400 }, 0, true);
    drawStrip(scan, gs1(kGtinB), { 270, 555 }, 0, false);
    return scan;
}

std::function<void(Installation&, RunOptions&)> rewrite(std::function<void(Installation&)> change)
{
    return [change](Installation& i, RunOptions&) {
        change(i);
        i.write();
    };
}

const std::vector<FailureCase>& failureCases()
{
    static const std::vector<FailureCase> cases {
        { "NoScanner", 21, "ScannerConnectionError",
            scanOf([] { return oneStripScan(); }, [](Installation&, RunOptions& o) { o.serial.reset(); }) },
        { "NoCalibrationFile", 22, "CalibrationNotFound",
            scanOf([] { return oneStripScan(); },
                [](Installation& i, RunOptions&) { fs::remove(i.data / (kSerial + "_calibration_file.txt")); }) },
        { "NoScannerIni", 23, "ScannerFileNotFound",
            scanOf([] { return oneStripScan(); }, rewrite([](Installation& i) { i.writeScannerIni = false; })) },
        { "NoScanProgramFolder", 25, "DriversNotFound",
            scanOf([] { return oneStripScan(); }, rewrite([](Installation& i) {
                i.config.set("Paths", "SCANNER_DRIVER", (i.root / "nowhere").string());
            })) },
        { "ScanProgramMissing", 2, "ScanError",
            rewrite([](Installation& i) { i.scanProgram = (i.root / "no-such-program").string(); }) },
        { "ScanLeavesNoImage", 12, "IsNotImage", [](Installation&, RunOptions&) {} },
        { "BlankScan", 3, "IndicatorsNotFound", scanOf([] { return blankScan(400, 400); }) },
        { "UnknownGtin", 4, "IndicatorsNotCompatible", scanOf([] { return oneStripScan("08470000000000"); }) },
        { "CodeWithoutGs1Fields", 4, "IndicatorsNotCompatible", scanOf([] {
             cv::Mat scan = blankScan(520, 620);
             drawStrip(scan, "HELLO WORLD 12345", { 140, 420 }, 0, false);
             return scan;
         }) },
        // A model whose revisions go by the lot's date, with a default beside them: a lot
        // closed by a blank that holds no date is an unknown revision, not the default.
        { "LotWithoutADateOnARevisedModel", 4, "IndicatorsNotCompatible",
            scanOf(
                [] {
                    cv::Mat scan = blankScan(520, 620);
                    drawStrip(scan,
                        "\x1d"
                        "01" + kGtinA
                            + "10LOTABC 17261231",
                        { 140, 420 }, 0, true);
                    return scan;
                },
                rewrite([](Installation& i) {
                    Json& model = i.settings_iqs["WASH-A"];
                    model["dims"]["r2"] = model["dims"]["default"];
                    model["rev"] = { { "r2", { 240101, 991231 } } };
                })) },
        { "StripPastTheEdge", 8, "IndicatorOutOfBound", scanOf([] {
             cv::Mat scan = blankScan(520, 470); // the strip reaches past the right edge
             drawStrip(scan, gs1(kGtinA), { 140, 420 }, 0, false);
             return scan;
         }) },
        { "UnknownReadingType", 6, "IndicatorTypeError",
            scanOf([] { return oneStripScan(); },
                rewrite([](Installation& i) { i.settings_iqs["WASH-A"]["type"] = "litmus"; })) },
        { "InkZoneOutsideTheStrip", 5, "SettingsNotFound",
            scanOf([] { return oneStripScan(); }, rewrite([](Installation& i) {
                i.settings_iqs["WASH-A"]["ink_roi"] = { -3, 3, 25, 12 };
            })) },
        { "TwoStripsOneAtATime", 7, "MultiModeError",
            scanOf([] { return twoStripScan(); },
                rewrite([](Installation& i) { i.config.erase("DEFAULT", "MULTI_MODE"); })) },
        { "OverlappingStrips", 9, "IndicatorsOverlapped", scanOf([] { return overlappingScan(); }) },
        { "NoPictureSize", 14, "createImgError", scanOf([] { return oneStripScan(); }, rewrite([](Installation& i) {
             i.config.erase("Export", "RESIZE_AREA");
         })) },
        { "ModelNameTheResultFileCannotHold", 13, "xmlCreationError",
            scanOf([] { return oneStripScan(); }, rewrite([](Installation& i) {
                i.settings_iqs = Json { { "W\u00c4SCHE", washerModel(Json::array({ kGtinA })) } };
            })),
            // No result, and nothing of it in the clear.
            { "IndicadorQuimico_0.jpg", "Scanner_process.txt" } },
        { "FolderInTheResultFolder", 10, "FileHandlerError",
            scanOf([] { return oneStripScan(); },
                [](Installation& i, RunOptions&) { fs::create_directories(i.results() / "sub"); }),
            { "Scanner_process.txt", "sub" } },
        // The second indicator's analysis fails: the first one's picture is already written.
        { "CardMissingAStripAfterAStrip", 1002, "MIMinimalIndMissing",
            scanOf(
                [] {
                    cv::Mat scan = blankScan(1000, 1700);
                    place(scan, cardPicture(gs1(kGtinCard), { { gs1(kGtinA), { 0, 25 }, false } }), kCardFinder,
                        { 200, 450 }, 30);
                    drawStrip(scan, gs1(kGtinB), { 1150, 500 }, 0, false);
                    return scan;
                },
                rewrite([](Installation& i) {
                    i.settings_mics = Json { { "CARD-W", cardModel(Json::array({ kGtinCard })) } };
                })),
            { "IndicadorQuimico_0.jpg", "Scanner_process.txt" } },
        // Two faults at once: the stage that comes first tells.
        { "OverlappingStripsOneAtATime", 7, "MultiModeError",
            scanOf([] { return overlappingScan(); },
                rewrite([](Installation& i) { i.config.erase("DEFAULT", "MULTI_MODE"); })) },
        { "TwoStripsOneAtATimeOnePastTheEdge", 8, "IndicatorOutOfBound",
            scanOf(
                [] {
                    cv::Mat scan = blankScan(960, 640); // B reaches past the right edge
                    drawStrip(scan, gs1(kGtinA), { 140, 400 }, 0, true);
                    drawStrip(scan, gs1(kGtinB), { 265, 817 }, 0, false);
                    return scan;
                },
                rewrite([](Installation& i) { i.config.set("DEFAULT", "MULTI_MODE", "false"); })) },
        { "UnknownGtinBesideAStripPastTheEdge", 4, "IndicatorsNotCompatible", scanOf([] {
             cv::Mat scan = blankScan(960, 640);
             drawStrip(scan, gs1(kGtinA), { 140, 400 }, 0, true);
             drawStrip(scan, gs1("08470000000000"), { 265, 817 }, 0, false);
             return scan;
         }) },
        { "OverlappingStripsWithoutPictureSize", 9, "IndicatorsOverlapped",
            scanOf([] { return overlappingScan(); },
                rewrite([](Installation& i) { i.config.erase("Export", "RESIZE_AREA"); })) },
    };
    return cases;
}

class FailedStage : public ::testing::TestWithParam<std::size_t> { };

} // namespace

// Every stage's event ends the run with its code in the status file, its description
// on the run's logger and one result line, at warning level for "no indicator" and at
// error level otherwise.
TEST_P(FailedStage, StatusFileCarriesTheEventCode)
{
    const FailureCase& c = failureCases()[GetParam()];
    Installation inst;
    inst.write();
    RunOptions options;
    c.arrange(inst, options);
    // An earlier reading's archive: only a complete run replaces it.
    const fs::path archive = inst.data / "to_export" / "bak_file.kvz";
    fs::create_directories(archive.parent_path());
    testsupport::writeFile(archive, "the previous run's archive");
    const auto r = inst.run({}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(inst.status(), std::to_string(c.code));
    const std::string level = c.code == 3 ? "WARNING" : "ERROR";
    EXPECT_EQ(inst.logLines("pexandroLogger", level),
        std::vector<std::string> { "4.1.8, " + std::to_string(c.code) + ", " + c.event })
        << inst.log();
    EXPECT_EQ(inst.logLines("Pexandro", level).size(), 1u);
    // Nothing of an unfinished reading is left for the station but the pictures written
    // before the event, and the archive is the earlier one.
    EXPECT_EQ(filesIn(inst.results()), c.results);
    EXPECT_EQ(testsupport::readFile(archive), "the previous run's archive");
    EXPECT_EQ(filesIn(inst.data / "to_export"), std::vector<std::string> { "bak_file.kvz" });
}

INSTANTIATE_TEST_SUITE_P(EveryStage, FailedStage, ::testing::Range<std::size_t>(0, failureCases().size()),
    [](const ::testing::TestParamInfo<std::size_t>& info) { return failureCases()[info.param].name; });

TEST(FailedRun, OutputFolderMustExist)
{
    // The log file opens on its first line and the console shows warnings, so the
    // run's lines can be read without the output folder.
    Installation inst;
    inst.logging["handlers"]["file"]["delay"] = true;
    inst.logging["handlers"]["console"]["level"] = "WARNING";
    inst.config.set("Paths", "OUTPUT", (inst.root / "gone").string());
    inst.write();
    // With data export the result folder cannot be made first: code 10, not 1.
    auto r = inst.run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("pexandroLogger|ERROR|4.1.8, 10, FileHandlerError\n"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(inst.root / "gone"));

    // Without it only the output folder's existence counts; no status file can be
    // written, and the run still ends normally.
    inst.config.set("DEFAULT", "DATA_EXPORT", "no");
    inst.write();
    r = inst.run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("pexandroLogger|ERROR|4.1.8, 1, OutputPathNotFound\n"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(inst.root / "gone"));
}

namespace {

// Every regular file below `folder` with its bytes.
std::map<fs::path, std::string> filesBelow(const fs::path& folder)
{
    std::map<fs::path, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && !fs::is_symlink(e.path()))
            files[e.path()] = testsupport::readFile(e.path());
    return files;
}

} // namespace

// A result folder that resolves to the output folder, above it or beside it would have
// the run empty the station's data folder, database included: it is refused with the
// settings event before anything is deleted or written there.
TEST(FailedRun, ResultFolderOutsideTheOutputFolderIsRefused)
{
    struct Case {
        const char* name;
        std::function<std::string(const Installation&)> folder;
    };
    const std::vector<Case> cases {
        { "dot", [](const Installation&) { return "."; } },
        { "empty", [](const Installation&) { return ""; } },
        { "dot slash", [](const Installation&) { return ".\\"; } },
        { "parent", [](const Installation&) { return ".."; } },
        { "in and back out", [](const Installation&) { return "reading_results/.."; } },
        { "absolute, elsewhere", [](const Installation& i) { return (i.root / "outside").string(); } },
        { "absolute, the output folder", [](const Installation& i) { return i.data.string(); } },
        { "link out",
            [](const Installation& i) {
                fs::create_directory_symlink(i.root / "outside", i.data / "linked");
                return "linked";
            } },
        { "link to the output folder",
            [](const Installation& i) {
                fs::create_directory_symlink(i.data, i.data / "self");
                return "self";
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        // No folder in the data folder, so nothing would stop the emptying half-way.
        fs::create_directories(inst.root / "outside");
        testsupport::writeFile(inst.data / "quorvel.db", "the station's database");
        testsupport::writeFile(inst.data / "Scanner_process.txt", "earlier");
        testsupport::writeFile(inst.root / "outside" / "keep.txt", "someone else's");
        testsupport::writeFile(inst.root / "beside.txt", "beside the data folder");
        inst.config.set("Export", "EXPORT_FOLDER", c.folder(inst));
        inst.write();
        inst.setScan(oneStripScan());
        const auto before = filesBelow(inst.root.path());

        const auto r = inst.run();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(inst.logLines("pexandroLogger", "ERROR"), std::vector<std::string> { "4.1.8, 5, SettingsNotFound" })
            << inst.log();
        // Every file is still there as it was; the run added its log and nothing else.
        const auto after = filesBelow(inst.root.path());
        for (const auto& [file, bytes] : before) {
            const auto found = after.find(file);
            ASSERT_NE(found, after.end()) << file;
            EXPECT_EQ(found->second, bytes) << file;
        }
        for (const auto& [file, bytes] : after)
            EXPECT_TRUE(before.contains(file) || file == inst.data / "pexandro.log") << file;
        EXPECT_FALSE(fs::exists(inst.data / "tmp.bmp")) << "scanned although refused";
    }
}

// A result folder inside the output folder, however it is written, is still emptied.
TEST(ProductionRun, ResultFolderInsideTheOutputFolderIsEmptied)
{
    struct Case {
        const char* name;
        std::string folder;
        fs::path emptied;
    };
    const std::vector<Case> cases {
        { "dot first", ".\\reading_results", "reading_results" },
        { "trailing slash", "reading_results/", "reading_results" },
        { "two levels", "results/today", "results/today" },
        { "link to a folder inside", "link", "real" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        fs::create_directories(inst.data / c.emptied);
        if (c.folder == "link")
            fs::create_directory_symlink(inst.data / "real", inst.data / "link");
        testsupport::writeFile(inst.data / c.emptied / "old.jpg", "previous");
        testsupport::writeFile(inst.data / "quorvel.db", "the station's database");
        inst.config.set("Export", "EXPORT_FOLDER", c.folder);
        inst.write();
        inst.setScan(oneStripScan());
        const auto r = inst.run();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(inst.logLines("pexandroLogger", "INFO"), std::vector<std::string> { "4.1.8, 0, Success" })
            << inst.log();
        EXPECT_FALSE(fs::exists(inst.data / c.emptied / "old.jpg"));
        EXPECT_EQ(testsupport::readFile(inst.data / c.emptied / "Scanner_process.txt"), "0");
        EXPECT_TRUE(fs::exists(inst.data / c.emptied / "IndicadoresQuimicos.dat"));
        EXPECT_EQ(testsupport::readFile(inst.data / "quorvel.db"), "the station's database");
    }
}

TEST(FailedRun, OverlapIsFoundWhicheverBoxEnclosesTheOther)
{
    // A large square model whose box holds a whole strip: the strip lies inside it.
    Json big = washerModel(Json::array({ kGtinB }));
    big["dims"]["default"]["shape"] = { 70, 70 };
    big["dims"]["default"]["bounding"] = { -3, -55, 70, 70 };
    cv::Mat scan = blankScan(1100, 1150);
    drawStrip(scan, gs1(kGtinB), { 450, 900 }, 0, false);
    // The strip lies 15 mm right of and 30 mm above the big code.
    drawStrip(scan, gs1(kGtinA), { 600, 600 }, 0, false);
    cv::Mat turned;
    cv::rotate(scan, turned, cv::ROTATE_180);
    for (const cv::Mat& image : { scan, turned }) {
        Installation inst;
        inst.settings_iqs["WASH-B"] = big;
        inst.write();
        inst.setScan(image);
        ASSERT_EQ(inst.run().exitCode, 0);
        EXPECT_EQ(inst.status(), "9") << inst.log();
    }
}

TEST(FailedRun, ScanStatusStaysForAFailureWithoutEvent)
{
    // The archive folder name is taken by a file: the archive cannot be written after
    // the pictures and the result file are.
    Installation inst;
    inst.config.set("Export", "BACKUP_FILE", "bak_file.kvz/inner");
    inst.write();
    inst.setScan(oneStripScan());
    const auto r = inst.run();
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err, "");
    EXPECT_EQ(inst.status(), "0");
    EXPECT_TRUE(fs::exists(inst.results() / "IndicadorQuimico_0.jpg"));
    EXPECT_TRUE(fs::exists(inst.results() / "IndicadoresQuimicos.dat"));
    EXPECT_EQ(inst.logLines("pexandroLogger", "INFO"), std::vector<std::string> {});
    EXPECT_TRUE(filesIn(inst.data / "to_export").empty());
}

namespace {

// Developer mode with the scanner bypassed: the scan already lies in the output folder.
void developerSetup(Installation& inst)
{
    inst.config.set("DEFAULT", "DEVELOP_MODE", "True");
    inst.config.set("DEFAULT", "BY_PASS_SCANNER", "yes");
    fs::remove(inst.data / (kSerial + "_calibration_file.txt"));
    // Whatever calibration file the folder holds serves; its name gives the scanner id.
    testsupport::writeFile(inst.data / "ZX9_B_calibration_file.txt", "[[0.0], [0.0], [0.0]]");
}

} // namespace

TEST(DeveloperRun, BypassesTheScannerShowsThePicturesAndAppendsToTheArchive)
{
    Installation inst;
    developerSetup(inst);
    inst.write();
    fs::create_directories(inst.results());
    testsupport::writeFile(inst.statusFile(), "7");
    testsupport::writeFile(inst.results() / "keep.txt", "earlier");
    inst.putTmpBmp(twoStripScan());

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const auto r = inst.run({}, { .serial = std::nullopt });
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // No status, no pictures, no result file; the scan stays for the next try.
        EXPECT_EQ(inst.status(), "7");
        EXPECT_EQ(filesIn(inst.results()), (std::vector<std::string> { "Scanner_process.txt", "keep.txt" }));
        EXPECT_TRUE(fs::exists(inst.data / "tmp.bmp"));
        const auto calls = inst.viewerCalls();
        ASSERT_EQ(calls.size(), 6u * run);
        for (std::size_t k = 6 * (run - 1); k < calls.size(); k += 3) {
            const std::string gtin = calls[k].substr(0, calls[k].find('|'));
            EXPECT_TRUE(gtin == kGtinA || gtin == kGtinB) << calls[k];
            EXPECT_EQ(calls[k], gtin + "|500x180");
            EXPECT_EQ(calls[k + 1], gtin + "|250x120");
            EXPECT_EQ(calls[k + 2], gtin + "|250x120");
        }
    }
    EXPECT_FALSE(fs::exists(inst.root / "scan_runs.log"));
    const std::string log = inst.log();
    EXPECT_EQ(log.find("----- Scanning -----"), std::string::npos);
    EXPECT_NE(log.find("Pexandro|DEBUG|Data matrix detected: 2\n"), std::string::npos);

    const Json kvz = oracle({ "kvz", (inst.data / "to_export" / "bak_file.kvz").string() });
    ASSERT_EQ(keysOf(kvz), std::vector<std::string> { "ZX9" });
    for (const std::string model : { "WASH-A", "WASH-B" }) {
        const Json& entries = kvz["ZX9"]["models"][model];
        EXPECT_EQ(keysOf(entries), (std::vector<std::string> { "00000", "00001" })) << model;
        EXPECT_EQ(
            keysOf(entries["00001"]["metadata"]), (std::vector<std::string> { "DATA", "NAME", "RESULT", "READING" }));
    }
}

TEST(DeveloperRun, RemovesWhatWritesKilledInEarlierRunsLeftAndNothingElse)
{
    Installation inst;
    developerSetup(inst);
    inst.write();
    inst.putTmpBmp(oneStripScan());
    const fs::path exportFolder = inst.data / "to_export";
    const std::vector<fs::path> ours = {
        inst.results() / "Scanner_process.txt.tmp",
        inst.results() / "unread_codes.txt.tmp",
        inst.results() / "IndicadoresQuimicos.xml",
        inst.results() / "IndicadoresQuimicos.dat.tmp",
        inst.results() / ".IndicadoresQuimicos.dat.9f3e01.tmp",
        inst.results() / ".IndicadorQuimico_0.jpg.0a1b2c.jpg",
        inst.results() / ".IndicadorQuimico_12.jpg.ffffff.jpg",
        exportFolder / "bak_file.kvz.tmp",
        exportFolder / "bak_file.kvz.append.tmp",
        inst.driver / ".scanner.ini.123abc.tmp",
        inst.driver / ".scanner_d.ini.000000.tmp",
    };
    const std::vector<fs::path> kept = {
        inst.results() / "Scanner_process.txt",
        inst.results() / "unread_codes.txt",
        inst.results() / "keep.txt",
        inst.results() / ".IndicadorQuimico_0.jpg.0A1B2C.jpg",
        inst.results() / ".IndicadorQuimico_.jpg.0a1b2c.jpg",
        inst.results() / ".Other_0.jpg.0a1b2c.jpg",
        inst.results() / "bak_file.kvz.tmp",
        inst.results() / ".IndicadoresQuimicos.dat.9F3E01.tmp",
        inst.results() / ".IndicadoresQuimicos.dat.9f3e0.tmp",
        inst.results() / "IndicadoresQuimicos.dat.9f3e01.tmp",
        exportFolder / ".IndicadoresQuimicos.dat.9f3e01.tmp",
        exportFolder / "bak_file.kvz.tmp2",
        exportFolder / "Scanner_process.txt.tmp",
        inst.driver / ".scanner.ini.123abc.tmp.old",
        inst.driver / ".scanner.ini.12345.tmp",
        inst.data / "IndicadoresQuimicos.xml",
    };
    const auto before = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto* files : { &ours, &kept }) {
        for (const fs::path& file : *files) {
            fs::create_directories(file.parent_path());
            testsupport::writeFile(file, "x");
            fs::last_write_time(file, before);
        }
    }
    // A link at a temporary's name stays, and so does what it leads to.
    const fs::path linked = inst.data / "linked.txt";
    testsupport::writeFile(linked, "the user's own");
    fs::last_write_time(linked, before);
    const fs::path link = inst.results() / ".IndicadoresQuimicos.dat.abcdef.tmp";
    fs::create_symlink(linked, link);
    const auto r = inst.run({}, { .serial = std::nullopt });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const fs::path& file : ours)
        EXPECT_FALSE(fs::exists(file)) << file;
    for (const fs::path& file : kept)
        EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(testsupport::readFile(linked), "the user's own");
    EXPECT_NE(inst.log().find("Pexandro|DEBUG|Leftovers:     \t11 temporary files removed\n"), std::string::npos)
        << inst.log();
}

// A link found at a temporary's name (the clean-up leaves links alone) is removed, never
// written through.
TEST(DeveloperRun, ALinkAtTheStatusFilesTemporaryNameIsNotWrittenThrough)
{
    Installation inst;
    developerSetup(inst);
    inst.write();
    inst.putTmpBmp(blankScan(300, 300)); // no code: the run ends with a status
    const fs::path outside = inst.data / "outside.txt";
    testsupport::writeFile(outside, "the user's own");
    const fs::path temporary = inst.results() / "Scanner_process.txt.tmp";
    fs::create_directories(inst.results());
    fs::create_symlink(outside, temporary);
    const auto r = inst.run({}, { .serial = std::nullopt });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testsupport::readFile(outside), "the user's own");
    EXPECT_EQ(inst.status(), "3") << inst.log();
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
}

TEST(DeveloperRun, ForcedImageIsAnalysedAndKeptOnlyInDeveloperMode)
{
    Installation inst;
    developerSetup(inst);
    inst.config.set("DEFAULT", "FORCE_IMAGE", "on");
    inst.config.set("DEFAULT", "DATA_EXPORT", "0");
    inst.write();
    ASSERT_TRUE(cv::imwrite((inst.scans / "forced.bmp").string(), oneStripScan()));
    auto r = inst.run({}, { .serial = std::nullopt });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> results = inst.logLines("Pexandro", "INFO");
    ASSERT_FALSE(results.empty()) << inst.log();
    EXPECT_EQ(results.front(), "WASH-A     result: UNSAFE");
    EXPECT_NE(inst.log().find("Image Loaded:  \t" + (inst.scans / "forced.bmp").string()), std::string::npos);
    EXPECT_TRUE(fs::exists(inst.scans / "forced.bmp"));
    // Without data export nothing is written.
    EXPECT_FALSE(fs::exists(inst.results()));
    EXPECT_FALSE(fs::exists(inst.data / "to_export"));

    // Outside developer mode the flags are ignored: the scanner scans and its image is read.
    Installation production;
    production.config.set("DEFAULT", "FORCE_IMAGE", "on");
    production.config.set("DEFAULT", "BY_PASS_SCANNER", "on");
    production.write();
    ASSERT_TRUE(cv::imwrite((production.scans / "forced.bmp").string(), blankScan(300, 300)));
    production.setScan(oneStripScan(kGtinB, false));
    r = production.run();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(production.status(), "0");
    EXPECT_EQ(production.logLines("Pexandro", "INFO").front(), "WASH-B     result: SAFE");
    EXPECT_FALSE(fs::exists(production.data / "tmp.bmp"));
}

TEST(DeveloperRun, LogsEveryUnknownCodeBeforeRefusingTheScan)
{
    Installation inst;
    developerSetup(inst);
    inst.write();
    cv::Mat scan = blankScan(760, 760);
    drawStrip(scan, gs1("08470000000000"), { 140, 400 }, 0, false);
    drawStrip(scan, gs1(kGtinB), { 235, 617 }, 0, false);
    inst.putTmpBmp(scan);
    ASSERT_EQ(inst.run({}, { .serial = std::nullopt }).exitCode, 0);
    // A failing developer run reports its code as a production run does.
    EXPECT_EQ(inst.status(), "4");
    const auto lines = inst.logLines("Pexandro", "DEBUG");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Data matrix detected: 2"), lines.end());
    const std::regex unknown(R"(NO Compatible: GTIN = \('01', '08470000000000'\), POSITION: \(\d+(\.5)?, \d+(\.5)?\))");
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, unknown); }),
        1)
        << inst.log();
    EXPECT_EQ(inst.log().find("DMTX Found:"), std::string::npos);
}

TEST(DeveloperRun, WithoutADisplayTheViewerIsSkipped)
{
    Installation inst;
    developerSetup(inst);
    inst.config.set("DEFAULT", "DATA_EXPORT", "false");
    inst.write();
    inst.putTmpBmp(oneStripScan());
    // The real host, which would open windows and wait for a key if it could.
    const auto r = inst.run({}, { .realHost = true });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(inst.logLines("Pexandro", "DEBUG").back(), "No display: viewer windows skipped");
    const std::vector<std::string> results = inst.logLines("Pexandro", "INFO");
    ASSERT_FALSE(results.empty()) << inst.log();
    EXPECT_EQ(results.front(), "WASH-A     result: UNSAFE");
}

namespace {

// A card with `strips` on it, turned 30 degrees, in a 1000 x 1000 scan.
cv::Mat cardScan(const std::vector<CardStrip>& strips)
{
    cv::Mat scan = blankScan(1000, 1000);
    place(scan, cardPicture(gs1(kGtinCard), strips), kCardFinder, { 200, 450 }, 30);
    return scan;
}

void cardSetup(Installation& inst)
{
    inst.settings_mics = Json { { "CARD-W", cardModel(Json::array({ kGtinCard })) } };
    inst.config.set("DEFAULT", "MULTI_MODE", "false");
}

} // namespace

TEST(CardRun, TheCardTakesItsStripsAndIsReportedAsOne)
{
    Installation inst;
    cardSetup(inst);
    inst.write();
    inst.setScan(cardScan({ { gs1(kGtinA), { 0, 25 }, true }, { gs1(kGtinB), { 0, 47 }, false } }));
    const auto r = inst.run();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kBanner + "version: 4.1.8 | Compatibles: ['WASH-A', 'WASH-B', 'CARD-W']\n");
    EXPECT_EQ(inst.status(), "0") << inst.log();
    const auto debug = inst.logLines("Pexandro", "DEBUG");
    EXPECT_NE(std::find(debug.begin(), debug.end(), "CI Initialized:\t2"), debug.end());
    EXPECT_NE(std::find(debug.begin(), debug.end(), "MI Initialized:\t1"), debug.end());
    EXPECT_EQ(inst.logLines("Pexandro", "INFO"),
        (std::vector<std::string> { "CARD-W     result: UNSAFE", "El proceso finalizo sin errores." }));

    // The card's picture carries the verdict banner below it.
    EXPECT_EQ(filesIn(inst.results()),
        (std::vector<std::string> { "IndicadorQuimico_0.jpg", "IndicadoresQuimicos.dat", "Scanner_process.txt" }));
    EXPECT_EQ(oracle({ "image", (inst.results() / "IndicadorQuimico_0.jpg").string() }), Json::array({ 864, 600, 3 }));
    const Json xml = oracle({ "xml", (inst.results() / "IndicadoresQuimicos.dat").string(), kKey });
    ASSERT_EQ(xml["indicators"].size(), 1u);
    EXPECT_EQ(xml["indicators"][0]["name"], "CARD-W_0");
    EXPECT_EQ(xml["indicators"][0]["result"], "UNSAFE");

    // Only the card is archived; its record holds its strips' records by slot.
    const Json kvz = oracle({ "kvz", (inst.data / "to_export" / "bak_file.kvz").string() });
    ASSERT_EQ(keysOf(kvz[kSerial]["models"]), std::vector<std::string> { "CARD-W" });
    const Json& meta = kvz[kSerial]["models"]["CARD-W"]["00000"]["metadata"];
    EXPECT_EQ(
        keysOf(meta), (std::vector<std::string> { "DATA", "NAME", "RESULT", "LEXICON", "PARAMS", "img", "date" }));
    ASSERT_EQ(meta["PARAMS"]["wash"].size(), 2u);
    EXPECT_EQ(meta["PARAMS"]["wash"][0]["NAME"], "WASH-A");
    EXPECT_EQ(meta["PARAMS"]["wash"][0]["RESULT"], "UNSAFE");
    EXPECT_EQ(meta["PARAMS"]["wash"][1]["NAME"], "WASH-B");
    EXPECT_EQ(meta["PARAMS"]["wash"][1]["RESULT"], "SAFE");
}

TEST(CardRun, CardEventsReachTheStatusFile)
{
    struct Case {
        std::string name;
        std::vector<CardStrip> strips;
        int code;
    };
    const std::vector<Case> cases {
        { "no strip", {}, 1000 },
        { "one strip of two", { { gs1(kGtinA), { 0, 25 }, false } }, 1002 },
        // 5 mm to the right: still on the card, no longer in its slot.
        { "strip beside its slot", { { gs1(kGtinA), { 0, 25 }, false }, { gs1(kGtinB), { 5, 47 }, false } }, 1001 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        cardSetup(inst);
        inst.write();
        inst.setScan(cardScan(c.strips));
        ASSERT_EQ(inst.run().exitCode, 0);
        EXPECT_EQ(inst.status(), std::to_string(c.code)) << inst.log();
        EXPECT_EQ(inst.logLines("pexandroLogger", "ERROR").size(), 1u);
    }
}

// A model whose geometry has a default and whose revision table is empty chooses no
// geometry by the lot: like a model without the table, it reads a lot that holds no date
// with its default, and the run ends as any reading does.
TEST(ProductionRun, AnEmptyRevisionTableIsAModelWithoutRanges)
{
    for (const std::string lot : { "LOTABC ", "LOTABC", "L24010724 " }) {
        SCOPED_TRACE(lot);
        Installation inst;
        inst.settings_iqs["WASH-A"]["rev"] = Json::object();
        inst.write();
        cv::Mat scan = blankScan(520, 620);
        const std::string rest = lot.back() == ' ' ? "17261231" : std::string("\x1d") + "17261231";
        drawStrip(scan,
            "\x1d"
            "01" + kGtinA
                + "10" + lot + rest,
            { 140, 420 }, 0, true);
        inst.setScan(scan);
        const auto r = inst.run();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(inst.status(), "0") << inst.log();
        EXPECT_EQ(inst.logLines("Pexandro", "INFO").front(), "WASH-A     result: UNSAFE") << inst.log();
    }
}

TEST(ProductionRun, AModelInBothTablesIsASingleIndicatorWithTheCardsGtin)
{
    Installation inst;
    inst.settings_mics = Json { { "WASH-A", cardModel(Json::array({ kGtinCard })) } };
    // Saved pictures are brought to about this many pixels: a quarter of the strip's.
    inst.config.set("Export", "RESIZE_AREA", "22500");
    inst.write();
    inst.setScan(oneStripScan(kGtinCard, false));
    const auto r = inst.run();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kBanner + "version: 4.1.8 | Compatibles: ['WASH-A', 'WASH-B', 'WASH-A']\n");
    EXPECT_EQ(inst.status(), "0") << inst.log();
    EXPECT_EQ(inst.logLines("Pexandro", "INFO").front(), "WASH-A     result: SAFE");
    EXPECT_NE(inst.log().find("CI Initialized:\t1\n"), std::string::npos);
    EXPECT_EQ(oracle({ "image", (inst.results() / "IndicadorQuimico_0.jpg").string() }), Json::array({ 90, 250, 3 }));
    // The archive keeps the picture as cut.
    const Json kvz = oracle({ "kvz", (inst.data / "to_export" / "bak_file.kvz").string() });
    EXPECT_EQ(kvz[kSerial]["models"]["WASH-A"]["00000"]["shape"], Json::array({ 180, 500, 3 }));

    // The next production run replaces the archive.
    inst.setScan(oneStripScan(kGtinCard, true));
    ASSERT_EQ(inst.run().exitCode, 0);
    const Json again = oracle({ "kvz", (inst.data / "to_export" / "bak_file.kvz").string() });
    EXPECT_EQ(keysOf(again[kSerial]["models"]["WASH-A"]), std::vector<std::string> { "00000" });
    EXPECT_EQ(again[kSerial]["models"]["WASH-A"]["00000"]["metadata"]["RESULT"], "UNSAFE");
}

// The real host, the calibration already left, and this build's scan program driving
// SANE's virtual devices in place of the vendor's scanner: the device search finds them
// by the installation's ScannerName.
TEST(ScanProgramRun, SanesTestDeviceIsScannedAndItsPictureAnalysed)
{
    Installation inst;
    inst.useScanProgram("[Scan]\nDevice = test:0\nResolution = 100\nMode = Color\nWidth = 60\nHeight = 50\n"
                        "OutputFolder = C:/ProgramData/quorvel\nLogFile = C:/ProgramData/quorvel/scan.log\n"
                        "[Device options]\ntest-picture = Color pattern\n");
    inst.moreSettings = "ScannerName = Noname frontend-tester\n";
    inst.write();
    testsupport::writeFile(inst.data / "test-0_calibration_file.txt", "[[0.0], [0.0], [0.0]]");

    const auto r = inst.run({}, { .realHost = true, .environment = { inst.saneEnvironment() } });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The test device draws patterns and no indicator: the scan went through, the
    // picture was loaded and removed, and the detection found nothing on it.
    EXPECT_EQ(inst.status(), "3") << inst.log();
    EXPECT_EQ(inst.logLines("scannerLogger", "INFO"), std::vector<std::string> { " 0 | Success" });
    EXPECT_NE(inst.log().find("Image Loaded:"), std::string::npos) << inst.log();
    EXPECT_FALSE(fs::exists(inst.data / "tmp.bmp"));
    const std::string scanLog = testsupport::readFile(inst.data / "scan.log");
    EXPECT_NE(scanLog.find("scanned test:0 at 100 dpi: 236 x 196 pixels into " + (inst.data / "tmp.bmp").string()),
        std::string::npos)
        << scanLog;
}

TEST(ScanProgramRun, SanesFileDeviceGivesAWholeRunWithItsResultFiles)
{
    Installation inst;
    const cv::Mat scan = twoStripScan(30);
    ASSERT_TRUE(cv::imwrite((inst.scans / "source.ppm").string(), scan));
    inst.useScanProgram("[Scan]\nDevice = pnm:0\nOutputFolder = C:/ProgramData/quorvel\n"
                        "LogFile = C:/ProgramData/quorvel/scan.log\n[Device options]\nfilename = "
        + (inst.scans / "source.ppm").string() + "\n");
    inst.moreSettings = "ScannerName = Noname PNM file reader\n";
    inst.write();
    testsupport::writeFile(inst.data / "pnm-0_calibration_file.txt", "[[0.0], [0.0], [0.0]]");

    const auto r = inst.run({}, { .realHost = true, .environment = { inst.saneEnvironment() } });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(inst.status(), "0") << inst.log();
    EXPECT_EQ(filesIn(inst.results()),
        (std::vector<std::string> {
            "IndicadorQuimico_0.jpg", "IndicadorQuimico_1.jpg", "IndicadoresQuimicos.dat", "Scanner_process.txt" }));
    EXPECT_EQ(filesIn(inst.data / "to_export"), std::vector<std::string> { "bak_file.kvz" });
    const Json xml = oracle({ "xml", (inst.results() / "IndicadoresQuimicos.dat").string(), kKey });
    EXPECT_EQ(xml["sn"], "pnm-0");
    ASSERT_EQ(xml["indicators"].size(), 2u);
    std::vector<std::string> results;
    for (const Json& ind : xml["indicators"])
        results.push_back(ind["name"].get<std::string>().substr(0, 6) + " " + ind["result"].get<std::string>());
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string> { "WASH-A UNSAFE", "WASH-B SAFE" }));
    EXPECT_NE(testsupport::readFile(inst.data / "scan.log").find("scanned pnm:0 at "), std::string::npos);
}
