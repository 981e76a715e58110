/*
 * Takes one page through the calibration fetcher and the analyzer and turns what they leave behind
 * into verdicts. The page is saved as a picture that the scan program reads as its device, and the
 * fetcher has to succeed before the analyzer starts. Results and readings are then collected in
 * maps keyed by lot. Each expected indicator takes its result out, so the top-level results still
 * there at the end belong to nothing on the page.
 */
#include "CorpusRun.h"

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <map>
#include <sstream>
#include <stdexcept>

namespace corpusrun {

namespace {

using runfixture::Installation;
using runfixture::Json;

// The lot of a decoded GS1 field list of the result file, or "".
std::string lotOfFields(const Json& fields)
{
    // A field is an array with its name first and the text used here third. The first AI10 field
    // wins.
    for (const Json& f : fields)
        if (f[0] == "AI10")
            return f[2].get<std::string>();
    return {};
}

// The lot of an export record (its GS1 data), or "".
std::string lotOfRecord(const Json& record)
{
    const auto data = record.find("DATA");
    if (data == record.end() || !data->contains("BATCH/LOT_10"))
        return {};
    // In an export record the lot text is the second element, not the third as in the field lists
    // above.
    return (*data)["BATCH/LOT_10"][1].get<std::string>();
}

} // namespace

// Throws when the picture cannot be written or either program exits with a nonzero code. The exit
// code is checked for every page, so a run that is meant to fail must report that through its
// status file.
Outcome runPage(const indicatorcorpus::Page& page)
{
    Installation inst;
    inst.settings_iqs = page.settingsIqs;
    inst.settings_mics = page.settingsMics;
    // The cast drops any fraction, so a page at 11.8 would be configured as 11.
    inst.config.set("DEFAULT", "PPM", std::to_string(static_cast<int>(page.ppm)));
    const runfixture::fs::path picture = inst.scans / "page.ppm";
    if (!cv::imwrite(picture.string(), page.scan))
        throw std::runtime_error("cannot write " + picture.string());
    inst.useScanProgram("[Scan]\nDevice = pnm:0\nOutputFolder = C:/ProgramData/quorvel\n"
                        "LogFile = C:/ProgramData/quorvel/scan.log\n[Device options]\nfilename = "
        + picture.string() + "\n");
    inst.moreSettings = "ScannerName = Noname PNM file reader\n";
    inst.write();
    // Without this the analyzer could work from a calibration file already in the installation,
    // and a fetcher that wrote nothing would go unnoticed.
    runfixture::fs::remove(inst.data / (runfixture::kSerial + "_calibration_file.txt"));

    // As the station starts them: the calibration fetcher, then the analyzer.
    const std::string dataDir = "QUORVEL_DATA_DIR=" + inst.data.string();
    // QUORVEL_SETTINGS is removed from the inherited environment, so a value set on the test
    // machine cannot steer the fetcher.
    const testsupport::CommandResult fetched = testsupport::run({ "/usr/bin/env", "-u", "QUORVEL_SETTINGS",
        inst.saneEnvironment(), dataDir, (inst.app / "Get_Pexandro_Calib").string() });
    if (fetched.exitCode != 0)
        throw std::runtime_error("the calibration fetcher failed: " + fetched.err);
    // Taken after the fetcher has finished, and from a steady clock, so changes to the system time
    // do not distort the duration.
    const auto start = std::chrono::steady_clock::now();
    const testsupport::CommandResult r
        = inst.run({}, { .realHost = true, .environment = { inst.saneEnvironment(), dataDir } });
    Outcome out;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.log = inst.log();
    if (r.exitCode != 0)
        throw std::runtime_error("the analyzer ended with " + std::to_string(r.exitCode) + ": " + r.err);
    out.status = inst.status().value_or("none");
    for (const std::string& line : inst.logLines("Pexandro", "WARNING"))
        out.unreadLogged += line.starts_with("Code found but not read at ") ? 1 : 0;
    const runfixture::fs::path note = inst.results() / "unread_codes.txt";
    if (runfixture::fs::exists(note)) {
        out.unreadNote = true;
        // The note starts with the count, followed by pairs of coordinates. Reading stops at the
        // first incomplete pair, and an unreadable count leaves 0 and no places.
        std::istringstream in(testsupport::readFile(note));
        in >> out.unreadNoted;
        for (double x = 0, y = 0; in >> x >> y;)
            out.unreadPlaces.emplace_back(x, y);
    }
    // Status, log and unread codes are already filled in at this point; only the verdicts are left
    // out for a page that must fail.
    if (page.status != 0)
        return out;

    // Top-level results from the result file the station reads; a card's strips from the
    // card's record in the image archive.
    std::map<std::string, std::string> results;
    const runfixture::fs::path resultFile = inst.results() / "IndicadoresQuimicos.dat";
    if (runfixture::fs::exists(resultFile)) {
        const Json xml = runfixture::oracle({ "xml", resultFile.string(), inst.key });
        // The lot is the key, so a later indicator with the same lot would replace the earlier
        // one. The lots on a page therefore have to differ.
        for (const Json& ind : xml["indicators"])
            results[lotOfFields(ind["fields"])] = ind["result"].get<std::string>();
    }
    // Strip results are kept apart from the top-level ones, so they cannot end up among the
    // unexpected results. Readings of both kinds share one map.
    std::map<std::string, std::string> slotResults;
    std::map<std::string, std::string> readings;
    const runfixture::fs::path archive = inst.data / "to_export" / "bak_file.kvz";
    if (runfixture::fs::exists(archive)) {
        const Json kvz = runfixture::oracle({ "kvz", archive.string() });
        for (const auto& [scanner, group] : kvz.items())
            for (const auto& [model, entries] : group["models"].items())
                for (const auto& [entry, item] : entries.items()) {
                    const Json& meta = item["metadata"];
                    if (meta.contains("READING"))
                        readings[lotOfRecord(meta)] = meta["READING"].dump();
                    // Only entries with PARAMS carry strips; for the others the reading above is
                    // all that is taken.
                    if (!meta.contains("PARAMS"))
                        continue;
                    for (const auto& [slotClass, records] : meta["PARAMS"].items())
                        for (const Json& record : records) {
                            slotResults[lotOfRecord(record)] = record["RESULT"].get<std::string>();
                            if (record.contains("READING"))
                                readings[lotOfRecord(record)] = record["READING"].dump();
                        }
                }
    }

    // Hands out a result and removes it, so it cannot be used twice and what is left over can be
    // listed. A lot that was not found becomes "missing", which equals no expected result.
    auto take = [](std::map<std::string, std::string>& from, const std::string& lot) {
        const auto it = from.find(lot);
        if (it == from.end())
            return std::string("missing");
        std::string result = it->second;
        from.erase(it);
        return result;
    };
    for (const indicatorcorpus::Truth& t : page.indicators) {
        if (!t.readable) {
            // Erasing the lot here keeps a wrongly read code from being reported a second time as
            // unexpected.
            const bool listed = results.erase(t.lot) > 0;
            out.verdicts.push_back({ t.lot, "unread code", "not read", listed ? "read" : "not read", {}, {} });
            continue;
        }
        // Looking up a lot without a reading yields an empty string, so a missing reading does not
        // stop the comparison.
        out.verdicts.push_back({ t.lot, t.kind, t.result, take(results, t.lot), readings[t.lot], t.conditions });
        for (const indicatorcorpus::Truth& s : t.slots)
            out.verdicts.push_back(
                { s.lot, s.kind, s.result, take(slotResults, s.lot), readings[s.lot], s.conditions });
    }
    // The map is sorted, so the leftovers come out in lot order and are the same from run to run.
    for (const auto& [lot, result] : results)
        out.unexpected.push_back(lot + " " + result);
    return out;
}

} // namespace corpusrun
