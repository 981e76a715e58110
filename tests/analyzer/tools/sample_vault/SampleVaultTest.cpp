/*
 * Checks sample_vault, which finds the Data Matrix codes on a scan, reads the strip beside each
 * and stores pictures and readings in an archive grouped by scanner serial and model. Bench builds
 * an installation in a temporary folder, runs the tool in process and reads the archive back
 * through a Python script, so the tool's own code does not vouch for its output. The tests cover a
 * first and a continued session, scans that yield little or nothing, a failure midway, and a table
 * of failures that must leave no files. The last tests start the built program and check its
 * folders, exit statuses and messages. The order in which the two strips of a scan are found is
 * left open throughout.
 */
#include "tools/sample_vault/SampleVault.h"

#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/miscellaneous/Compatibility.h"

#include "RunFixture.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <functional>
#include <set>
#include <sstream>

using namespace runfixture;
namespace vault = Pexandro::tools::sample_vault;

namespace {

const std::string kGtinA = "08470001234561"; // model WASH-A
const std::string kGtinB = "08470009876543"; // model WASH-B
// The serial is the fourth field between underscores, after the three of the date; the failure
// table below breaks this form in several ways.
const std::string kScanName = "2024_05_10_" + kSerial + "_optic_color.bmp";
// Serves both as the text of a calibration file and, parsed, as the value expected under "poly".
const std::string kNoCorrection = "[[0.0], [0.0], [0.0]]";

// Strip A (magenta ink) above strip B (clean), both turned 30 degrees.
cv::Mat twoStripScan(const std::string& first = gs1(kGtinA), const std::string& second = gs1(kGtinB))
{
    cv::Mat scan = blankScan(760, 760);
    drawStrip(scan, first, { 140, 400 }, 30, true);
    drawStrip(scan, second, { 265, 617 }, 30, false);
    return scan;
}

// Keeps the object's own order, so a comparison with a vector pins the order as well as the names:
// DATA, NAME, RESULT, READING is not alphabetical.
std::vector<std::string> keysOf(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.items())
        keys.push_back(k);
    return keys;
}

// An analyzer installation with a sample folder, the calibration of scanner SN0042 in
// the installation's data folder, and a result folder not made yet.
struct Bench {
    Bench()
    {
        // Puts the settings on disk. A test that changes inst.settings_iqs afterwards has to call
        // write() again, or the tool still reads the old ones.
        inst.write();
        fs::create_directories(samples);
    }

    void putScan(const std::string& name, const cv::Mat& scan) const
    {
        // A failed ASSERT leaves putScan alone, not the test that called it.
        ASSERT_TRUE(cv::imwrite((samples / name).string(), scan));
    }

    // Runs the tool in this process; what it printed on each stream.
    struct Printed {
        std::string out;
        std::string err;
    };
    // The outcome is assigned after the tool returns, so it keeps its old value when the tool
    // throws. The captured text is lost in that case too; a test that needs it calls vault::run
    // itself.
    Printed run(vault::Outcome* outcome = nullptr) const
    {
        std::ostringstream out;
        std::ostringstream err;
        const vault::Outcome result = vault::run({ .secret_key = inst.key,
            .settings_folder = inst.app,
            .sample_folder = samples,
            .calibration_folder = inst.data,
            .result_folder = results,
            .out = &out,
            .err = &err });
        if (outcome)
            *outcome = result;
        return { out.str(), err.str() };
    }

    fs::path archive() const { return results / "bak_file.kvz"; }
    // Lies among the scans, not in the result folder, so tests of a failed run have to look in
    // both places.
    fs::path preview() const { return samples / "Test.bmp"; }

    // h5py's view of the archive, and the pixels of the preview.
    Json oracle() const
    {
        // A separate process opens the archive, so the tool must have closed it by then. The
        // preview may be missing, as it is after a scan without codes.
        const auto r = testsupport::run(
            { testsupport::systemPython(), QUORVEL_SOURCE_DIR "/tests/analyzer/tools/sample_vault/archive_oracle.py",
                archive().string(), preview().string() });
        // Throws because the ASSERT macros need a function that returns void.
        if (r.exitCode != 0)
            throw std::runtime_error("archive_oracle.py failed: " + r.err);
        return Json::parse(r.out);
    }

    // Declared ahead of the two paths, which are built from its root during initialisation.
    Installation inst;
    fs::path samples = inst.root / "samples";
    fs::path results = inst.root / "results";
};

// Leaves out RESULT, which depends on the ink of the strip and not on the model; callers check it
// themselves.
void expectEntry(const Json& entry, const std::string& model)
{
    // Rows, columns and channels: the stored picture is the cut-out strip at a fixed size, not the
    // 760 by 760 scan.
    EXPECT_EQ(entry["shape"], Json::array({ 180, 500, 3 }));
    EXPECT_EQ(entry["dtype"], "uint8");
    EXPECT_EQ(entry["compression"], Json::array({ "gzip", 1 }));
    EXPECT_TRUE(entry["chunked"].get<bool>());
    const Json& meta = entry["metadata"];
    EXPECT_EQ(keysOf(meta), (std::vector<std::string> { "DATA", "NAME", "RESULT", "READING" }));
    EXPECT_EQ(meta["NAME"], model);
    EXPECT_EQ(meta["DATA"]["GTIN_01"], Json::array({ "01", model == "WASH-A" ? kGtinA : kGtinB }));
}

} // namespace

TEST(SampleVault, ArchivesTheCodesOfTheFirstScanAndContinuesAnExistingArchive)
{
    Bench bench;
    // Written last, listed first: the scan is chosen by name, and its serial with it.
    bench.putScan("2024_05_12_ZZ8_optic_color.bmp", blankScan(200, 200));
    bench.putScan("2024_05_11_ZZ9_optic_color.bmp", blankScan(200, 200));
    bench.putScan(kScanName, twoStripScan());
    // This name and the next would sort ahead of the chosen scan. They must be passed over, one
    // for its upper-case extension, the other because .txt follows .bmp.
    bench.putScan("0000_00_00_ZZ7_optic_color.BMP", blankScan(200, 200));
    testsupport::writeFile(bench.samples / "0000_00_00_ZZ6_optic_color.bmp.txt", "notes");

    vault::Outcome outcome;
    const auto first = bench.run(&outcome);
    EXPECT_EQ(first.out, "dmtxs found:2\nImagen 0\nImagen 1\n");
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(outcome.archive, bench.archive());
    EXPECT_EQ(outcome.archived, 2u);

    Json seen = bench.oracle();
    ASSERT_EQ(keysOf(seen["archive"]), std::vector<std::string> { kSerial });
    const Json& scanner = seen["archive"][kSerial];
    EXPECT_EQ(scanner["poly"], Json::parse(kNoCorrection));
    EXPECT_EQ(scanner["groups"], Json::array({ "data" }));
    ASSERT_EQ(keysOf(scanner["models"]), (std::vector<std::string> { "WASH-A", "WASH-B" }));
    // Copies, not references: seen is assigned anew after the second session, and these entries
    // are compared with it then.
    const Json entryA = scanner["models"]["WASH-A"]["00000"];
    const Json entryB = scanner["models"]["WASH-B"]["00000"];
    expectEntry(entryA, "WASH-A");
    expectEntry(entryB, "WASH-B");
    // Strip A carries ink and strip B is clean, so the two verdicts also show that each reading
    // went to its own model.
    EXPECT_EQ(entryA["metadata"]["RESULT"], "UNSAFE");
    EXPECT_EQ(entryB["metadata"]["RESULT"], "SAFE");
    EXPECT_NE(entryA["sha256"], entryB["sha256"]);
    // The preview is overwritten picture by picture, and either strip may have been the last.
    EXPECT_TRUE(seen["picture"] == entryA["sha256"] || seen["picture"] == entryB["sha256"]);

    // A second session: two strips of one model, another calibration.
    bench.putScan(kScanName, twoStripScan(gs1(kGtinA), gs1(kGtinA)));
    testsupport::writeFile(bench.inst.data / (kSerial + "_calibration_file.txt"), "[[0.0], [0.0], [2.0]]");
    const auto second = bench.run(&outcome);
    EXPECT_EQ(second.out, "dmtxs found:2\nImagen 0\nImagen 1\n");
    EXPECT_EQ(outcome.archived, 2u);

    seen = bench.oracle();
    ASSERT_EQ(keysOf(seen["archive"]), std::vector<std::string> { kSerial });
    const Json& again = seen["archive"][kSerial];
    // The scanner's correction is replaced by the new calibration, while the entries from the
    // first session stay untouched.
    EXPECT_EQ(again["poly"], Json::parse("[[0.0], [0.0], [2.0]]"));
    const Json& models = again["models"];
    // Numbering goes on per model: WASH-A had 00000, so its two new strips become 00001 and 00002,
    // while WASH-B gains nothing.
    ASSERT_EQ(keysOf(models["WASH-A"]), (std::vector<std::string> { "00000", "00001", "00002" }));
    ASSERT_EQ(keysOf(models["WASH-B"]), std::vector<std::string> { "00000" });
    EXPECT_EQ(models["WASH-A"]["00000"], entryA);
    EXPECT_EQ(models["WASH-B"]["00000"], entryB);
    // A set, because the inked strip may get either number; equality still demands one of each
    // verdict.
    std::set<std::string> readings;
    for (const std::string key : { "00001", "00002" }) {
        expectEntry(models["WASH-A"][key], "WASH-A");
        readings.insert(models["WASH-A"][key]["metadata"]["RESULT"].get<std::string>());
    }
    EXPECT_EQ(readings, (std::set<std::string> { "SAFE", "UNSAFE" }));
    // The preview holds the last picture archived.
    EXPECT_EQ(seen["picture"], models["WASH-A"]["00002"]["sha256"]);
}

TEST(SampleVault, AScanWithoutCodesLeavesAnArchiveWithItsScannerOnly)
{
    Bench bench;
    bench.putScan(kScanName, blankScan(400, 500));

    const auto printed = bench.run();
    EXPECT_EQ(printed.out, "dmtxs found:0\n");
    EXPECT_FALSE(fs::exists(bench.preview()));
    const Json seen = bench.oracle();
    ASSERT_EQ(keysOf(seen["archive"]), std::vector<std::string> { kSerial });
    EXPECT_EQ(seen["archive"][kSerial]["poly"], Json::parse(kNoCorrection));
    EXPECT_EQ(seen["archive"][kSerial]["groups"], Json::array({ "data" }));
    // An empty object, not a missing group: the scanner's layout is made before a code is
    // archived.
    EXPECT_EQ(seen["archive"][kSerial]["models"], Json::object());
}

TEST(SampleVault, ACodeOfNoModelIsLeftOutWithANote)
{
    Bench bench;
    bench.putScan(kScanName, twoStripScan(gs1(kGtinA), gs1("08470000000007")));

    const auto printed = bench.run();
    // Two codes are found but one is archived, and it is Imagen 0 whichever strip came first: the
    // number counts archived pictures, not codes found.
    EXPECT_EQ(printed.out, "dmtxs found:2\nImagen 0\n");
    EXPECT_NE(printed.err.find("(GTIN 08470000000007) matches no single-indicator model: left out"), std::string::npos)
        << printed.err;
    const Json seen = bench.oracle();
    const Json& models = seen["archive"][kSerial]["models"];
    ASSERT_EQ(keysOf(models), std::vector<std::string> { "WASH-A" });
    ASSERT_EQ(keysOf(models["WASH-A"]), std::vector<std::string> { "00000" });
    EXPECT_EQ(seen["picture"], models["WASH-A"]["00000"]["sha256"]);
}

TEST(SampleVault, AFailedReadingKeepsWhatWasArchivedBeforeItInAClosedArchive)
{
    Bench bench;
    // WASH-B's reading has no limit to judge its ink with.
    bench.inst.settings_iqs["WASH-B"].erase("lims");
    bench.inst.write();
    bench.putScan(kScanName, twoStripScan());

    std::ostringstream out;
    std::ostringstream err;
    // Called directly, since Bench::run would lose its streams in the throw and the printed text
    // is needed below.
    EXPECT_ANY_THROW(vault::run({ .secret_key = bench.inst.key,
        .settings_folder = bench.inst.app,
        .sample_folder = bench.samples,
        .calibration_folder = bench.inst.data,
        .result_folder = bench.results,
        .out = &out,
        .err = &err }));
    // Whichever strip came first: what the console reported is in the archive.
    const bool aFirst = out.str() == "dmtxs found:2\nImagen 0\n";
    EXPECT_TRUE(aFirst || out.str() == "dmtxs found:2\n") << out.str();
    // That the script can read the file at all shows that it was closed in spite of the exception.
    const Json seen = bench.oracle();
    const Json& models = seen["archive"][kSerial]["models"];
    EXPECT_EQ(keysOf(models), aFirst ? std::vector<std::string> { "WASH-A" } : std::vector<std::string> {});
    // The preview goes with an archived picture, so it is absent when the first reading fails.
    EXPECT_EQ(fs::exists(bench.preview()), aFirst);
}

namespace {

// A set-up that fails before the archive phase, and how it must fail.
struct EarlyFailure {
    std::string name;
    // Runs on a Bench whose installation is already on disk, so changes to inst stay in memory
    // unless it calls write().
    std::function<void(Bench&)> arrange;
    int event = 0; // the analyzer event; 0: another error
    std::function<bool(const std::exception&)> isExpected; // for another error
};

// Built afresh on each call. The test range, the test names and the test body all pick cases by
// index, so content and order must not vary between calls. Names become part of the test names and
// have to be unique, of letters and digits.
std::vector<EarlyFailure> earlyFailures()
{
    const auto sampleError
        = [](const std::exception& e) { return dynamic_cast<const vault::SampleError*>(&e) != nullptr; };
    return {
        { "WrongKey",
            [](Bench& b) {
                b.putScan(kScanName, twoStripScan());
                // No write() follows: the settings on disk stay enciphered with the former key,
                // and the tool is given this one.
                b.inst.key = "Aa1Bb2Cc3Dd4Ee5F";
            },
            Pexandro::TEvent::DecryptSettingsError.code(), nullptr },
        { "NoMatchingScan",
            [](Bench& b) {
                // Right in all but the extension; the next one differs in the case of its letters
                // alone.
                b.putScan("2024_05_10_SN0042_optic_color.png", twoStripScan());
                b.putScan("2024_05_10_SN0042_Optic_Color.bmp", twoStripScan());
            },
            0, sampleError },
        { "SampleFolderMissing", [](Bench& b) { fs::remove_all(b.samples); }, 0, sampleError },
        { "NameOfThreeFields", [](Bench& b) { b.putScan("SN0042_optic_color.bmp", twoStripScan()); }, 0, sampleError },
        { "EmptySerialField",
            [](Bench& b) {
                // Would otherwise take the first calibration file there is.
                b.putScan("2024_05_10__optic_color.bmp", twoStripScan());
            },
            0, sampleError },
        { "CalibrationMissing", [](Bench& b) { b.putScan("2024_05_10_ZZ1_optic_color.bmp", twoStripScan()); },
            Pexandro::TEvent::CalibrationNotFound.code(), nullptr },
        { "ScanUnreadable", [](Bench& b) { testsupport::writeFile(b.samples / kScanName, "not a picture"); },
            Pexandro::TEvent::IsNotImage.code(), nullptr },
        { "CodeWithoutGtin",
            [](Bench& b) {
                cv::Mat scan = blankScan(520, 620);
                // The code can be decoded, but its text has no GTIN to look a model up with.
                drawStrip(scan, "HELLO WORLD", { 140, 420 }, 0, false);
                b.putScan(kScanName, scan);
            },
            0,
            [](const std::exception& e) {
                return dynamic_cast<const Pexandro::misc::CompatibilityError*>(&e) != nullptr;
            } },
        { "IndicatorLeavesTheScan",
            [](Bench& b) {
                // The code is whole, the strip's box runs past the right edge.
                cv::Mat scan = blankScan(520, 470);
                // The same strip at the same place fits a scan made with blankScan(520, 620), as
                // the program test below shows; with 470 its box no longer does.
                drawStrip(scan, gs1(kGtinA), { 140, 420 }, 30, false);
                b.putScan(kScanName, scan);
            },
            Pexandro::TEvent::IndicatorOutOfBound.code(), nullptr },
    };
}

class FailureBeforeTheArchive : public ::testing::TestWithParam<std::size_t> { };

} // namespace

TEST_P(FailureBeforeTheArchive, EndsTheRunAndWritesNothing)
{
    // A copy, since the vector returned here is gone at the end of the statement and a reference
    // would dangle.
    const EarlyFailure failure = earlyFailures()[GetParam()];
    Bench bench;
    failure.arrange(bench);

    // Stays 0 unless a TException arrives, which matches the 0 that marks a case expecting another
    // kind of error.
    int event = 0;
    bool failed = false;
    try {
        const auto printed = bench.run();
        ADD_FAILURE() << "no failure; printed: " << printed.out << printed.err;
    } catch (const Pexandro::TException& e) {
        // TException has its own handler ahead of std::exception, so its code is kept for the
        // comparison below.
        failed = true;
        event = e.code();
    } catch (const std::exception& e) {
        failed = true;
        // A case that expects an event has no predicate, so an error of another kind fails here
        // instead of passing unnoticed.
        EXPECT_TRUE(failure.isExpected && failure.isExpected(e)) << "unexpected error: " << e.what();
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(event, failure.event);
    // The folder itself must be absent: the tool may not create it until the checks before
    // archiving have passed.
    EXPECT_FALSE(fs::exists(bench.results));
    EXPECT_FALSE(fs::exists(bench.preview()));
}

// The upper end of the range is excluded, so a case added to the table is picked up without a
// change here.
INSTANTIATE_TEST_SUITE_P(EveryCase, FailureBeforeTheArchive, ::testing::Range<std::size_t>(0, earlyFailures().size()),
    [](const ::testing::TestParamInfo<std::size_t>& info) { return earlyFailures()[info.param].name; });

namespace {

testsupport::CommandResult runProgram(const Installation& inst, const std::vector<std::string>& args = {})
{
    // Variables that could redirect the settings or folders, or give access to a display, are
    // removed, so the environment of the test run has no influence.
    std::vector<std::string> argv { "/usr/bin/env", "-u", "QUORVEL_SETTINGS", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
        "-u", "PEXANDRO_SAMPLE_DIR", "-u", "PEXANDRO_CALIBRATION_DIR", "-u", "PEXANDRO_RESULT_DIR",
        (inst.app / "sample_vault").string() };
    // Placed after the program's path, so env passes them on instead of taking them as its own
    // options.
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv);
}

} // namespace

TEST(SampleVaultProgram, UsesTheFoldersBesideTheAnalyzerAndTheInstallationKey)
{
    Bench bench;
    // Bench's own samples folder and the calibration in inst.data play no part here; the program
    // looks in this folder beside its executable.
    const fs::path devtools = bench.inst.app / "devtools" / "sample_vault";
    fs::create_directories(devtools / "samples");
    fs::create_directories(devtools / "calibration");
    cv::Mat scan = blankScan(520, 620);
    drawStrip(scan, gs1(kGtinB), { 140, 420 }, 30, false);
    ASSERT_TRUE(cv::imwrite((devtools / "samples" / kScanName).string(), scan));
    testsupport::writeFile(devtools / "calibration" / (kSerial + "_calibration_file.txt"), kNoCorrection);

    const auto r = runProgram(bench.inst);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "dmtxs found:1\nImagen 0\n");
    EXPECT_EQ(r.err, "");
    // Points archive() and preview() at the program's folders, so that oracle() reads what the
    // program wrote.
    bench.samples = devtools / "samples";
    bench.results = devtools / "results";
    const Json seen = bench.oracle();
    const Json& models = seen["archive"][kSerial]["models"];
    ASSERT_EQ(keysOf(models), std::vector<std::string> { "WASH-B" });
    expectEntry(models["WASH-B"]["00000"], "WASH-B");
    EXPECT_EQ(seen["picture"], models["WASH-B"]["00000"]["sha256"]);
}

TEST(SampleVaultProgram, RefusesArgumentsAndReportsAFailureWithoutTheKey)
{
    Bench bench;
    const auto usage = runProgram(bench.inst, { "--samples", "x" });
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_EQ(usage.out, "");
    // rfind with position 0 matches at the very start alone, so this demands that the message
    // opens with the usage line.
    EXPECT_EQ(usage.err.rfind("usage: sample_vault (no arguments)\n", 0), 0u) << usage.err;

    // The default folders do not exist here.
    const auto failed = runProgram(bench.inst);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find("sample_vault: cannot list the sample folder"), std::string::npos) << failed.err;

    // Another key than the installation's: the settings cannot be read.
    testsupport::writeFile(bench.inst.root / "quorvel.ini", "AnalyzerResultKey = Aa1Bb2Cc3Dd4Ee5F\n");
    // The sample folder is still missing, yet the settings error is reported: the settings are
    // read before the folder is listed.
    const auto undeciphered = runProgram(bench.inst);
    EXPECT_EQ(undeciphered.exitCode, 1);
    EXPECT_EQ(undeciphered.err.rfind("sample_vault: TEvent.DecryptSettingsError (11) ", 0), 0u) << undeciphered.err;
    for (const std::string& text :
        { usage.out, usage.err, failed.out, failed.err, undeciphered.out, undeciphered.err }) {
        // Neither the installation's key nor the wrong one may appear in the output, in the run
        // that fails over the key as in the other two.
        EXPECT_EQ(text.find(bench.inst.key), std::string::npos);
        EXPECT_EQ(text.find("Aa1Bb2Cc3Dd4Ee5F"), std::string::npos);
    }
}
