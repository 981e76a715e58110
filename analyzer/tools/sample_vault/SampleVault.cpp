/*
 * Takes one stored scan through detection, model matching and preprocessing, then processes each
 * indicator and appends it to an archive. run() drives it all in two passes: the first builds and
 * preprocesses the indicators while the scan is in memory, the second opens the archive and writes
 * them one by one. The serial in the scan's name selects the calibration, whose value goes both to
 * the indicators and to the archive's scanner details. The helpers turn unusable settings, folders
 * and names into a SampleError before any picture is loaded.
 */
#include "tools/sample_vault/SampleVault.h"

#include "Pexandro/KVZFormat/kvz_store.h"
#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"
#include "Pexandro/indicators/chemical_indicator/chemical_indicator.h"
#include "Pexandro/miscellaneous/miscellaneous.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <iostream>
#include <memory>
#include <system_error>

namespace Pexandro::tools::sample_vault {

namespace {

namespace fs = std::filesystem;
using chemical_indicator::ChemicalIndicator;
using pyjson::Json;

// Model name -> its GTIN setting, single-indicator models only, in settings order.
Json gtinsOf(const Json& settings_iqs)
{
    Json gtins = Json::object();
    if (!settings_iqs.is_object())
        throw SampleError("the single-indicator settings are not a map of models");
    for (const auto& [name, settings] : settings_iqs.items()) {
        // One model without a GTIN ends the run, even if the scan holds no code of that model.
        if (!settings.is_object() || !settings.contains("GTIN"))
            throw SampleError("model " + name + " has no GTIN");
        gtins[name] = settings["GTIN"];
    }
    return gtins;
}

// Reads the second element of data.GTIN_01, so a record with "GTIN_01": ["x", "123"] gives 123.
// Each level is tested before it is entered because the text only serves a console note: a record
// of another shape gives "none" instead of an error.
std::string gtinText(const Json& record)
{
    const Json* data = record.is_object() && record.contains("data") ? &record["data"] : nullptr;
    if (data && data->is_object() && data->contains("GTIN_01") && (*data)["GTIN_01"].is_array()
        && (*data)["GTIN_01"].size() >= 2 && (*data)["GTIN_01"][1].is_string())
        return (*data)["GTIN_01"][1].get<std::string>();
    return "none";
}

// The preview of the last archived picture. Only a help for the developer's eye: a
// failure to write it does not stop the run.
void writePreview(const fs::path& file, const cv::Mat& picture)
{
    // The result is dropped as well as the exception, since imwrite can report a failure either
    // way.
    try {
        (void)cv::imwrite(file.string(), picture);
    } catch (const cv::Exception&) {
    }
}

} // namespace

std::vector<std::string> listScans(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        throw SampleError("cannot list the sample folder " + folder.string() + ": " + error.message());
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(kScanSuffix))
            names.push_back(name);
    }
    // The file system's own order differs between machines; name order makes the
    // choice of the scan repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string serialOf(std::string_view scanName)
{
    std::size_t start = 0;
    // Three passes step over three separators. For "a_b_c_123_optic_color.bmp" start goes 0, 2, 4,
    // 6, and the cut up to the next "_" gives 123.
    for (int field = 1; field < 4; ++field) {
        const std::size_t separator = scanName.find('_', start);
        if (separator == std::string_view::npos)
            throw SampleError("the scan name " + std::string(scanName) + " has fewer than four \"_\"-separated fields");
        start = separator + 1;
    }
    // When no separator follows, find gives npos; the length is then larger than what is left, and
    // substr stops at the end of the name.
    const std::string serial(scanName.substr(start, scanName.find('_', start) - start));
    // An empty serial would make the calibration lookup take any calibration file.
    if (serial.empty())
        throw SampleError("the scan name " + std::string(scanName) + " has an empty serial field");
    return serial;
}

Outcome run(const Options& options)
{
    // Taken before any other work, so that it predates every file this run writes when it is
    // passed to remove_leftovers.
    const fs::file_time_type started = fs::file_time_type::clock::now();
    std::ostream& out = options.out != nullptr ? *options.out : std::cout;
    std::ostream& err = options.err != nullptr ? *options.err : std::cerr;

    // Set-up: settings, scans, calibration.
    const misc::Configs configs = options.settings_folder.empty()
        ? misc::get_configs(options.secret_key)
        : misc::get_configs(options.secret_key, options.settings_folder.string());
    const Json& settings_iqs = configs.settings_iqs;
    const Json& settings_mics = configs.settings_mics;
    const misc::ConfigParser& config = configs.config;
    const std::int64_t PPM = config.getint("DEFAULT", "PPM");
    const Json DICT_GTINS = gtinsOf(settings_iqs);
    const fs::path archive
        = misc::toFsPath(misc::join_paths(options.result_folder.string(), config.get("Export", "BACKUP_FILE")));

    // The copy that an append killed in an earlier run left beside the archive.
    const std::string copy = kvz::KVZFile::workingCopyName(archive.filename().string());
    if (misc::remove_leftovers(
            archive.parent_path(), [&copy](std::string_view name) { return name == copy; }, started)
        > 0)
        err << "removed the leftover " << copy << " of an interrupted append\n" << std::flush;

    // The scans are read from the sample folder by full path; the process's working
    // folder stays as it was.
    std::vector<std::string> scans = listScans(options.sample_folder);
    if (scans.empty())
        throw SampleError("the sample folder " + options.sample_folder.string() + " holds no file ending with "
            + std::string(kScanSuffix));
    // The list is sorted and not empty here, and the resize below keeps its first entry, so the
    // calibration belongs to the scan that is analysed.
    const misc::Calibration calibration
        = misc::load_calibration(options.calibration_folder.string(), serialOf(scans.front()));
    const kvz::ScannerInfo scanner_info { calibration.scanner_id, calibration.value };

    // Analysis: the first scan only.
    scans.resize(1);
    std::vector<std::unique_ptr<ChemicalIndicator>> indicators;
    for (const std::string& name : scans) {
        symbol_net::DMDetector detector(options.decode_budget);
        const cv::Mat scan = misc::load_image((options.sample_folder / name).string());
        const std::vector<Json> dmtxs = detector.detect(scan);
        out << "dmtxs found:" << dmtxs.size() << '\n' << std::flush;
        const std::vector<std::string> models = misc::check_compatibles(dmtxs, DICT_GTINS, settings_iqs, settings_mics);
        const std::vector<int> limits { scan.rows, scan.cols, scan.channels() };
        // models and dmtxs are read by the same index: models[k] must be the model of dmtxs[k],
        // and models must not be the longer list.
        for (std::size_t k = 0; k < models.size(); ++k) {
            if (models[k] == misc::kUnknownModel) {
                // A code of no configured model has no settings to be read with; the
                // others are still worth archiving.
                err << "code " << k << " (GTIN " << gtinText(dmtxs[k])
                    << ") matches no single-indicator model: left out\n"
                    << std::flush;
                continue;
            }
            auto indicator = ChemicalIndicator::create(
                dmtxs[k], models[k], settings_iqs[models[k]], limits, static_cast<double>(PPM));
            // The scan is released at the end of this pass of the outer loop, so the step that
            // takes the picture is done here; process() runs later without it.
            indicator->preprocess(scan, calibration.value);
            indicators.push_back(std::move(indicator));
        }
    }

    // Archive.
    Outcome outcome;
    outcome.archive = archive;
    std::error_code error;
    // A folder that already exists is no error: create_directories then returns false and leaves
    // the error code clear.
    fs::create_directories(options.result_folder, error);
    if (error)
        throw SampleError("cannot create the result folder " + options.result_folder.string() + ": " + error.message());
    kvz::KVZFile h5_file(outcome.archive.string(), "a", scanner_info);
    const fs::path preview = options.sample_folder / std::string(kPreviewName);
    for (std::size_t n = 0; n < indicators.size(); ++n) {
        ChemicalIndicator& indicator = *indicators[n];
        // Must come before the append, which takes the cropped picture and the export record from
        // the processed indicator.
        indicator.process();
        h5_file.append_image(indicator.cropped_iq(), indicator.to_export());
        // Counted only after the append has returned, so a failed append is not included.
        ++outcome.archived;
        writePreview(preview, indicator.cropped_iq());
        // n counts the indicators kept, not the codes found. If code 1 of codes 0, 1 and 2 is left
        // out, code 2 is shown as "Imagen 1", while the notes above use the code's own index.
        out << "Imagen " << n << '\n' << std::flush;
    }
    h5_file.close();
    return outcome;
}

} // namespace Pexandro::tools::sample_vault
