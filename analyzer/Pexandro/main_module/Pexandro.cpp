#include "Pexandro/main_module/Pexandro.h"

#include "Pexandro/KVZFormat/kvz_store.h"
#include "Pexandro/SymbolLib/symbol_net/SecondLook.h"
#include "Pexandro/SymbolLib/symbol_net/Unread.h"
#include "Pexandro/SymbolLib/symbol_net/symbol_net.h"
#include "Pexandro/crypt/cipherkit.h"
#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/indicators/chemical_indicator/chemical_indicator.h"
#include "Pexandro/indicators/panel_probe/panel_probe.h"
#include "Pexandro/indicators/stack_guard/stack_guard.h"
#include "Pexandro/main_module/CommandLine.h"
#include "Pexandro/main_module/Leftovers.h"
#include "Pexandro/main_module/PyFormat.h"
#include "Pexandro/miscellaneous/DurableWrite.h"
#include "Pexandro/miscellaneous/miscellaneous.h"
#include "installation/Installation.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace Pexandro {

namespace {

namespace fs = std::filesystem;
using chemical_indicator::ChemicalIndicator;
using panel_probe::MultiIndicator;
using pyjson::Json;

// Any object of this library: its address names the library's file.
const char kAnchor = 0;

// An INI value the run cannot go on without. Not an analyzer event: the station
// then finds the status file as the run left it.
class ConfigurationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool isTrue(const std::optional<bool>& flag)
{
    return flag && *flag;
}

std::string flagText(const std::optional<bool>& flag)
{
    return !flag ? "None" : (*flag ? "True" : "False");
}

// What the second look added, for its log line: "2 added in 41 ms (7 boxes): ('01',
// '04012345678901') at (310, 245), ..."; ", 1 by libdmtx" for those libdmtx's own search
// read; ", out of time" when its budget ran out.
std::string secondLookSummary(const symbol_net::SecondLookResult& r)
{
    int boxes = 0;
    for (const int n : r.looked)
        boxes += n;
    std::string line = std::to_string(r.records.size()) + " added in " + std::to_string(r.spent.count()) + " ms ("
        + std::to_string(boxes) + (boxes == 1 ? " box" : " boxes")
        + (r.addedByDmtx > 0 ? ", " + std::to_string(r.addedByDmtx) + " by libdmtx" : std::string())
        + (r.outOfTime ? ", out of time)" : ")");
    for (std::size_t i = 0; i < r.records.size(); ++i) {
        const Json& data = r.records[i]["data"];
        line += (i == 0 ? ": " : ", ")
            + (data.contains("GTIN_01") ? pyformat::tupleRepr(data["GTIN_01"]) : std::string("None")) + " at "
            + pyformat::tupleRepr(r.records[i]["origin"]);
    }
    return line;
}

// "Code found but not read at (412, 318), box ((380, 290), (444, 290), (444, 346), (380, 346))".
std::string unreadCodeLine(const symbol_net::UnreadCode& code)
{
    const auto point = [](const cv::Point& p) { return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; };
    std::string line = "Code found but not read at " + point(code.centre) + ", box (";
    for (std::size_t i = 0; i < code.corners.size(); ++i)
        line += (i ? ", " : "") + point(code.corners[i]);
    return line + ")";
}

// The note of a run's unread codes, as kUnreadNoteFile describes it.
std::string unreadNoteText(const std::vector<symbol_net::UnreadCode>& codes)
{
    std::string text = std::to_string(codes.size()) + "\n";
    for (const symbol_net::UnreadCode& code : codes)
        text += std::to_string(code.centre.x) + " " + std::to_string(code.centre.y) + "\n";
    return text;
}

std::string labelled(std::string_view label, std::string_view value)
{
    return pyformat::padRight(label, 15) + "\t" + std::string(value);
}

std::string requiredText(const misc::ConfigParser& config, std::string_view section, std::string_view key)
{
    std::optional<std::string> value = config.tryGet(section, key);
    if (!value)
        throw ConfigurationError("the configuration has no [" + std::string(section) + "] " + std::string(key));
    return *std::move(value);
}

std::string compatiblesText(const std::vector<std::string>& names)
{
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i ? ", " : "") + pyformat::repr(names[i]);
    return out + "]";
}

std::string nowText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

// Replaces `path` with `text` through a temporary beside it (kStatusTemporarySuffix), on
// the disk before it takes the name. An entry left at the temporary's name (a link too) is
// removed, never written through.
void replaceText(const std::string& path, const std::string& text)
{
    const fs::path target = misc::toFsPath(path);
    fs::path temporary = target;
    temporary += kStatusTemporarySuffix;
    {
        if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
            throw std::system_error(errno, std::generic_category(), "cannot remove " + temporary.string());
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            throw std::system_error(errno, std::generic_category(), "cannot create " + temporary.string());
        const int failure = misc::write_synced_and_close(fd, text);
        if (failure != 0) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw std::system_error(failure, std::generic_category(), "cannot write " + temporary.string());
        }
    }
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw std::system_error(error, "cannot replace " + target.string());
    }
}

// A path with "." and ".." steps and symbolic links resolved, as far as it exists, and
// without a trailing separator.
fs::path resolved(const fs::path& path)
{
    fs::path out = fs::weakly_canonical(path).lexically_normal();
    if (!out.has_filename() && out.has_relative_path())
        out = out.parent_path();
    return out;
}

// Whether `folder` lies strictly inside `outer` once both are resolved, so that emptying
// it can never reach the output folder itself (the station's data folder, database
// included) or anything beside it.
bool strictlyInside(const fs::path& folder, const fs::path& outer)
{
    try {
        const fs::path inner = resolved(folder);
        const fs::path base = resolved(outer);
        const auto [b, i] = std::mismatch(base.begin(), base.end(), inner.begin(), inner.end());
        return b == base.end() && i != inner.end();
    } catch (const fs::filesystem_error&) {
        return false;
    }
}

// Creates the result folder or empties it (outside developer mode), then creates the
// backup folder. Any failure is FileHandlerError, named after the folder when this user
// may not write into it; files deleted before it stay deleted.
void prepareFolders(
    const std::string& outputPath, const std::string& resultPath, const std::string& backupFolder, bool develop)
{
    const fs::path result = misc::toFsPath(resultPath);
    const fs::path backup = misc::toFsPath(backupFolder);
    try {
        if (!fs::exists(result)) {
            fs::create_directory(result);
        } else if (!develop) {
            for (const fs::directory_entry& entry : fs::directory_iterator(result)) {
                // Entries are deleted as files; a folder inside stops the run.
                if (fs::is_directory(fs::symlink_status(entry.path())))
                    throw std::runtime_error("the result folder holds a folder");
                fs::remove(entry.path());
            }
        }
        if (!fs::exists(backup))
            fs::create_directory(backup);
    } catch (...) {
        // The folder the failed step had to write into: the result folder to empty it,
        // the output folder to make a folder in it.
        std::error_code error;
        const fs::path output = misc::toFsPath(outputPath);
        const bool resultThere = fs::exists(result, error);
        const std::pair<fs::path, const char*> folders[] = {
            { resultThere ? result : output, resultThere ? "[Export] EXPORT_FOLDER" : "[Paths] OUTPUT" },
            { output, "[Paths] OUTPUT" },
        };
        for (const auto& [folder, setting] : folders)
            if (const std::optional<std::string> reason = misc::unwritable_reason(folder))
                throw TFolderException(TEvent::FileHandlerError, misc::resolved_path(folder), setting, *reason);
        throw TException(TEvent::FileHandlerError);
    }
}

// The model of each decoded record, "UNKNOWN" for one no model accepts. A code that
// is no GS1 element string (no GTIN field), or whose batch cannot be read where its
// model needs it, belongs to no model: it refuses the scan like any other unknown
// code rather than stopping the run without a status.
std::vector<std::string> compatibleModels(
    const std::vector<Json>& dmtxs, const Json& gtins, const Json& settingsIqs, const Json& settingsMics)
{
    std::vector<std::string> models;
    models.reserve(dmtxs.size());
    for (const Json& record : dmtxs) {
        const Json* data = record.is_object() && record.contains("data") ? &record["data"] : nullptr;
        const bool hasGtin = data && data->is_object() && data->contains("GTIN_01") && (*data)["GTIN_01"].is_array()
            && (*data)["GTIN_01"].size() >= 2;
        if (!hasGtin) {
            models.emplace_back(misc::kUnknownModel);
            continue;
        }
        try {
            models.push_back(misc::check_compatibles(std::span(&record, 1), gtins, settingsIqs, settingsMics).front());
        } catch (const misc::CompatibilityError&) {
            models.emplace_back(misc::kUnknownModel);
        } catch (const misc::InvalidNumber&) {
            models.emplace_back(misc::kUnknownModel);
        }
    }
    return models;
}

// The GTIN text of an indicator: the title of its viewer windows.
std::string gtinText(const Json& data)
{
    if (data.is_object() && data.contains("GTIN_01") && data["GTIN_01"].is_array() && data["GTIN_01"].size() >= 2)
        return pyformat::str(data["GTIN_01"][1]);
    return {};
}

bool displayAvailable()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// One analysed object of the run: a single indicator or a card.
struct RunIndicator {
    indicator::Indicator* object = nullptr;
    const cv::Mat* ink = nullptr;
    const cv::Mat* ink_corrected = nullptr;
};

struct Run {
    Run(const RunSystem& runSystem, std::string key, std::chrono::milliseconds budget,
        std::chrono::milliseconds secondLook)
        : system(runSystem)
        , secret_key(std::move(key))
        , decode_budget(budget)
        , second_look(secondLook)
    {
    }

    const RunSystem& system;
    std::string secret_key;
    std::chrono::milliseconds decode_budget;
    // Time for the second look after the detection pass; zero: none.
    std::chrono::milliseconds second_look;
    misc::ConfigParser config;
    Json settings_iqs;
    Json settings_mics;
    std::string base_path;
    std::string output_path;
    std::string result_path;
    std::string backup_folder;
    Json DICT_GTINS = Json::object();
    std::optional<bool> DEVELOP;
    std::optional<bool> EXPORT;
    std::optional<std::int64_t> PPM;
    std::optional<std::string> img_file;
    // False when [Export] EXPORT_FOLDER does not name a folder inside the output
    // folder: the run then deletes and writes nothing there.
    bool result_folder_inside = true;
    // The codes of the scan that the detection located and nobody read.
    std::vector<symbol_net::UnreadCode> unread_codes;
    // Whether this run left the note of those codes.
    bool unread_note_written = false;

    misc::Logger& debug_logger() const { return misc::getLogger(kDebugLoggerName); }
    misc::Logger& logger() const { return misc::getLogger(kResultLoggerName); }
    bool develop() const { return isTrue(DEVELOP); }
    bool production() const { return isTrue(EXPORT) && !develop(); }

    std::string statusPath() const
    {
        if (!result_folder_inside)
            throw ConfigurationError("the result folder " + result_path + " is not inside the output folder");
        return misc::join_paths(result_path, requiredText(config, "Export", "SCANNER_FILE"));
    }

    void protectedStages();
    void writeUnreadNote();
    void reportFailure(const TException& exc);
    void reportSuccess();

    void show(const std::string& title, const cv::Mat& image, bool& warned) const
    {
        if (system.show_pic) {
            system.show_pic(title, image);
        } else if (displayAvailable()) {
            misc::show_pic(title, image);
        } else if (!warned) {
            // Without a display the windows would fail or wait for ever.
            debug_logger().debug("No display: viewer windows skipped");
            warned = true;
        }
    }
};

void Run::protectedStages()
{
    misc::Logger& debug = debug_logger();

    DEVELOP = config.tryGetBoolean("DEFAULT", "DEVELOP_MODE");
    EXPORT = config.tryGetBoolean("DEFAULT", "DATA_EXPORT");
    PPM = config.tryGetInt("DEFAULT", "PPM");
    img_file = config.tryGet("Export", "IQS_IMG_FILE");

    // Checked before anything is created or deleted: "", "." or ".." would have the run
    // empty the output folder itself.
    if (!result_folder_inside) {
        debug.error("Result folder refused: " + result_path + " is not a folder inside " + output_path);
        throw TException(TEvent::SettingsNotFound);
    }
    if (isTrue(EXPORT))
        prepareFolders(output_path, result_path, backup_folder, develop());
    if (!fs::exists(misc::toFsPath(output_path)))
        throw TException(TEvent::OutputPathNotFound);

    // Scanner stage.
    misc::Calibration calibration;
    if (isTrue(config.tryGetBoolean("DEFAULT", "BY_PASS_SCANNER")) && develop()) {
        calibration = misc::load_calibration(output_path);
    } else {
        debug.debug("----- Scanning -----");
        scanner::Scanner scanner(output_path, system.scanner);
        calibration = misc::load_calibration(output_path, scanner.serial());
        scanner.check_drivers(base_path, config.get("Paths", "SCANNER_DRIVER"), secret_key);
        scanner.scan();
        if (production())
            writeStatus(statusPath(), scanner.error_code());
        debug.debug("----- Scan Success -----");
    }
    const std::string& id_scanner = calibration.scanner_id;

    // Image stage.
    const bool forced = isTrue(config.tryGetBoolean("DEFAULT", "FORCE_IMAGE")) && develop();
    const std::string img_path
        = forced ? config.get("Paths", "FORCED_IMAGE") : misc::join_paths(output_path, "tmp.bmp");
    const cv::Mat img_scanned = [&] {
        try {
            return misc::load_image(img_path);
        } catch (const TException& exc) {
            // The scan program writes the scan into the output folder: without the right
            // to, it leaves none, and the folder is what the site must mend.
            std::error_code error;
            if (!forced && exc.code() == TEvent::IsNotImage.code() && !fs::exists(misc::toFsPath(img_path), error))
                if (const std::optional<std::string> reason = misc::unwritable_reason(misc::toFsPath(output_path)))
                    throw TFolderException(TEvent::IsNotImage, misc::resolved_path(misc::toFsPath(output_path)),
                        "[Paths] OUTPUT", *reason);
            throw;
        }
    }();
    if (!develop())
        fs::remove(misc::toFsPath(img_path));
    debug.debug(labelled("Image Loaded:", img_path));

    // Detection and compatibility.
    symbol_net::DMDetector detector(decode_budget);
    std::vector<Json> dmtxs = detector.detect(img_scanned);
    std::vector<cv::RotatedRect> squareBoxes;
    if (second_look.count() > 0) {
        // Where the pass read nothing; its records stay as they are, the new ones follow.
        symbol_net::SecondLookOptions options;
        options.budget = second_look;
        symbol_net::SecondLookResult more = symbol_net::secondLook(detector, options);
        debug.debug(labelled("Second look:", secondLookSummary(more)));
        for (Json& record : more.records)
            dmtxs.push_back(std::move(record));
        squareBoxes = std::move(more.squareBoxes);
    }
    // Codes located but read by nobody: the run goes on with the others, and the station
    // is told (the note) so that the scan is repeated.
    unread_codes = symbol_net::unreadCodes(detector, dmtxs, squareBoxes);
    for (const symbol_net::UnreadCode& code : unread_codes)
        debug.warning(unreadCodeLine(code));
    writeUnreadNote();
    const std::vector<std::string> list_iqs = compatibleModels(dmtxs, DICT_GTINS, settings_iqs, settings_mics);
    if (list_iqs.empty())
        throw TException(TEvent::IndicatorsNotFound);
    if (develop()) {
        debug.debug("Data matrix detected: " + std::to_string(list_iqs.size()));
        for (std::size_t index = 0; index < list_iqs.size(); ++index) {
            if (list_iqs[index] != misc::kUnknownModel)
                continue;
            const Json& data = dmtxs[index]["data"];
            const std::string gtin = data.is_object() && data.contains("GTIN_01") ? pyformat::tupleRepr(data["GTIN_01"])
                                                                                  : std::string("None");
            debug.debug("NO Compatible: GTIN = " + gtin + ", POSITION: " + pyformat::tupleRepr(dmtxs[index]["origin"]));
        }
    }
    for (const std::string& model : list_iqs)
        if (model == misc::kUnknownModel)
            throw TException(TEvent::IndicatorsNotCompatible);
    debug.debug(labelled("DMTX Found:", std::to_string(list_iqs.size())));

    // Construction.
    const std::vector<int> limits { img_scanned.rows, img_scanned.cols, img_scanned.channels() };
    const auto ppm = [&] {
        if (!PPM)
            throw ConfigurationError("the configuration has no [DEFAULT] PPM");
        return static_cast<double>(*PPM);
    };
    std::vector<std::unique_ptr<indicator::Indicator>> chemical_indicators;
    std::vector<std::unique_ptr<MultiIndicator>> panel_probes;
    for (std::size_t index = 0; index < list_iqs.size(); ++index) {
        const std::string& indicator = list_iqs[index];
        if (settings_iqs.contains(indicator)) {
            auto _indicator
                = ChemicalIndicator::create(dmtxs[index], indicator, settings_iqs[indicator], limits, ppm());
            _indicator->preprocess(img_scanned, calibration.value);
            chemical_indicators.push_back(std::move(_indicator));
        } else if (settings_mics.contains(indicator)) {
            panel_probes.push_back(indicator::Indicator::create<MultiIndicator>(
                dmtxs[index], indicator, settings_mics[indicator], limits, ppm()));
        } else {
            throw TException(TEvent::SettingsNotFound);
        }
    }
    debug.debug(labelled("CI Initialized:", std::to_string(chemical_indicators.size())));
    debug.debug(labelled("MI Initialized:", std::to_string(panel_probes.size())));

    // Each card takes the single indicators in its slots, in code order of the cards.
    for (const auto& m_i : panel_probes)
        chemical_indicators = m_i->preprocess(img_scanned, std::move(chemical_indicators));

    std::vector<RunIndicator> indicators;
    for (const auto& ci : chemical_indicators) {
        const auto& single = dynamic_cast<const ChemicalIndicator&>(*ci);
        indicators.push_back({ ci.get(), &single.ink(), &single.ink_corrected() });
    }
    for (const auto& card : panel_probes)
        indicators.push_back({ card.get(), &card->ink(), &card->ink_corrected() });

    // Placement checks.
    if (!isTrue(config.tryGetBoolean("DEFAULT", "MULTI_MODE")) && indicators.size() > 1)
        throw TException(TEvent::MultiModeError);
    for (std::size_t i = 0; i + 1 < indicators.size(); ++i) {
        for (std::size_t j = i + 1; j < indicators.size(); ++j) {
            const auto& a = indicators[i].object->get_extreme_points(true);
            const auto& b = indicators[j].object->get_extreme_points(true);
            // Asked both ways: the one-way test misses a larger earlier box that
            // encloses a later one.
            if (stack_guard::overlap_either_way(a, b))
                throw TException(TEvent::IndicatorsOverlapped);
        }
    }

    // Analysis.
    std::vector<Json> list_to_export;
    bool viewerWarned = false;
    for (std::size_t p = 0; p < indicators.size(); ++p) {
        indicator::Indicator& object = *indicators[p].object;
        object.process();
        if (production()) {
            if (!img_file)
                throw ConfigurationError("the configuration has no [Export] IQS_IMG_FILE");
            const std::string file_name = *img_file + "_" + std::to_string(p);
            const std::optional<std::int64_t> area = config.tryGetInt("Export", "RESIZE_AREA");
            if (!area)
                throw TException(TEvent::createImgError);
            misc::save_image(object.cropped_iq(), misc::join_paths(result_path, file_name), "jpg", *area);
            object.to_export_append(Json { { "img", file_name + ".jpg" }, { "date", nowText() } });
            list_to_export.push_back(object.to_export());
        }
        if (develop()) {
            const std::string title = gtinText(object.data());
            show(title, object.cropped_iq(), viewerWarned);
            show(title, *indicators[p].ink, viewerWarned);
            show(title, *indicators[p].ink_corrected, viewerWarned);
        }
        debug.info(pyformat::padRight(object.indicator(), 10) + " result: " + pyformat::str(object.get_result()));
    }

    // Export.
    if (isTrue(EXPORT)) {
        const kvz::ScannerInfo scanner_info { id_scanner, calibration.value };
        const std::string archivePath = misc::join_paths(backup_folder, requiredText(config, "Export", "BACKUP_FILE"));
        const fs::path archive = misc::toFsPath(archivePath);
        if (develop()) {
            kvz::KVZFile h5_file(archive.string(), "a", scanner_info);
            for (const RunIndicator& entry : indicators)
                h5_file.append_image(entry.object->cropped_iq(), entry.object->to_export());
            h5_file.close();
        } else {
            misc::save_xml(id_scanner, list_to_export, result_path);
            // The archive is written under a temporary name and renamed into place. The
            // previous run's archive goes first: on a failure here the station must not
            // take an earlier reading's pictures for this one's.
            fs::path temporary = archive;
            temporary += ".tmp";
            std::error_code ignored;
            fs::remove(archive, ignored);
            try {
                kvz::KVZFile h5_file(temporary.string(), "w", scanner_info);
                for (const RunIndicator& entry : indicators)
                    h5_file.append_image(entry.object->cropped_iq(), entry.object->to_export());
                h5_file.close();
                fs::rename(temporary, archive);
            } catch (...) {
                fs::remove(temporary, ignored);
                throw;
            }
        }
    }
}

// The note goes first, before the pictures, the result file and the archive: the station
// takes a reading only once the result file is in place, so it never finds one without
// its note, whether the run is killed or a later step fails. A note that cannot be written
// ends the run with FileHandlerError: a reading without it would look complete.
void Run::writeUnreadNote()
{
    if (!production() || unread_codes.empty())
        return;
    const std::string note = misc::join_paths(result_path, std::string(kUnreadNoteFile));
    try {
        replaceText(note, unreadNoteText(unread_codes));
        unread_note_written = true;
    } catch (const std::exception& error) {
        debug_logger().error(std::string("Unread codes note not written: ") + error.what());
        const fs::path folder = misc::toFsPath(result_path);
        if (const std::optional<std::string> reason = misc::unwritable_reason(folder))
            throw TFolderException(
                TEvent::FileHandlerError, misc::resolved_path(folder), "[Export] EXPORT_FOLDER", *reason);
        throw TException(TEvent::FileHandlerError);
    }
}

void Run::reportFailure(const TException& exc)
{
    const auto* folder = dynamic_cast<const TFolderException*>(&exc);
    try {
        // The note first: the station reads it once it finds the status it belongs to.
        const fs::path note = misc::toFsPath(misc::join_paths(result_path, kFolderNoteFile));
        if (folder) {
            if (!result_folder_inside)
                throw ConfigurationError("the result folder " + result_path + " is not inside the output folder");
            replaceText(
                note.string(), std::to_string(exc.code()) + "\n" + folder->folder() + "\n" + folder->setting() + "\n");
        } else if (result_folder_inside) {
            std::error_code ignored;
            fs::remove(note, ignored);
        }
    } catch (const std::exception& error) {
        debug_logger().error(std::string("Folder note not written: ") + error.what());
    }
    if (unread_note_written) {
        // A run that fails leaves no note of unread codes; the status tells.
        std::error_code ignored;
        fs::remove(misc::toFsPath(misc::join_paths(result_path, std::string(kUnreadNoteFile))), ignored);
    }
    try {
        writeStatus(statusPath(), exc.code());
    } catch (const std::exception& error) {
        // The run still ends and reports its event in the logs.
        debug_logger().error(std::string("Status file not written: ") + error.what());
    }
    const std::string line = std::string(kVersion) + ", " + std::to_string(exc.code()) + ", " + exc.type();
    if (exc.code() == TEvent::IndicatorsNotFound.code()) {
        debug_logger().warning(exc.description());
        logger().warning(line);
    } else {
        debug_logger().error(exc.description());
        logger().error(line);
    }
    if (folder) {
        const fs::path output = misc::toFsPath(output_path);
        debug_logger().error(misc::unwritable_folder_advice(folder->folder(), folder->setting(), folder->reason(),
            misc::group_of(output), misc::resolved_path(output)));
    }
}

void Run::reportSuccess()
{
    const TEvent& event = TEvent::Success;
    debug_logger().info(event.description());
    logger().info(std::string(kVersion) + ", " + std::to_string(event.code()) + ", " + std::string(event.type()));
}

} // namespace

void writeStatus(const std::string& statusPath, int code)
{
    replaceText(statusPath, std::to_string(code));
}

int main(std::span<const std::string> args, const RunSystem& system)
{
    const fs::file_time_type started = fs::file_time_type::clock::now();
    const quorvel::InstallationSettings& installation = quorvel::installation();
    Run run(system, installation.analyzerResultKey(), std::chrono::milliseconds(installation.symbolDecodeBudgetMs()),
        std::chrono::milliseconds(installation.symbolSecondLookMs()));

    const cli::CommandLine commandLine = cli::parseCommandLine(args);
    if (commandLine.outcome == cli::CommandLine::Outcome::Help) {
        std::cout << commandLine.message << std::flush;
        return commandLine.exitStatus;
    }
    if (commandLine.outcome == cli::CommandLine::Outcome::Error) {
        std::cerr << commandLine.message << std::flush;
        return commandLine.exitStatus;
    }

    misc::Configs configs;
    try {
        configs = misc::get_configs(run.secret_key);
    } catch (const TException&) {
        std::cout << "CONFIG LOADER ERROR" << std::endl;
        // Where the files were looked for: an installation's "bin" is a link to its
        // settings folder, which is where they must be put.
        for (const std::string& file : misc::missing_config_files(misc::module_path()))
            std::cerr << "missing " << file << std::endl;
        return 0;
    }
    run.settings_iqs = std::move(configs.settings_iqs);
    run.settings_mics = std::move(configs.settings_mics);
    run.config = std::move(configs.config);
    Json logging_config = std::move(configs.logging_config);
    const misc::ConfigParser& config = run.config;

    run.base_path = misc::module_path(misc::moduleFile(&kAnchor));

    if (!commandLine.output)
        throw ConfigurationError("-O needs an output folder");
    run.output_path = misc::winpath::normPath(*commandLine.output);
    if (run.output_path == cli::kDefaultOutput)
        run.output_path = config.get("Paths", "OUTPUT");
    run.result_path = misc::join_paths(run.output_path, config.get("Export", "EXPORT_FOLDER"));
    run.backup_folder = misc::join_paths(run.output_path, config.get("Export", "BACKUP_FOLDER"));

    misc::relocateLogFiles(logging_config, run.output_path);
    misc::dictConfig(logging_config);
    misc::Logger& debug = run.debug_logger();
    misc::Logger& root = misc::getLogger();

    std::vector<std::string> LIST_COMPATIBLES;
    for (const Json* table : { &run.settings_iqs, &run.settings_mics }) {
        for (const auto& [name, settings] : table->items()) {
            LIST_COMPATIBLES.push_back(name);
            if (!settings.is_object() || !settings.contains("GTIN"))
                throw ConfigurationError("model " + name + " has no GTIN");
            run.DICT_GTINS[name] = settings["GTIN"];
        }
    }

    std::cout << std::string(31, '_') << "\n"
              << "/_HALVESTRA___| PEXANDRO <o> | \n"
              << std::string(31, '-') << "\n"
              << "version: " << kVersion << " | Compatibles: " << compatiblesText(LIST_COMPATIBLES) << std::endl;

    debug.debug("----- Initialization -----");
    root.debug(labelled("Develop Mode:", flagText(config.tryGetBoolean("DEFAULT", "DEVELOP_MODE"))));
    root.debug(labelled("Bypass Scanner:", flagText(config.tryGetBoolean("DEFAULT", "BY_PASS_SCANNER"))));
    root.debug(labelled("Multi Mode:", flagText(config.tryGetBoolean("DEFAULT", "MULTI_MODE"))));
    root.debug(labelled("Forced image:", flagText(config.tryGetBoolean("DEFAULT", "FORCE_IMAGE"))));
    root.debug(labelled("Export data:", flagText(config.tryGetBoolean("DEFAULT", "DATA_EXPORT"))));
    debug.debug(labelled("Base path:", run.base_path));
    debug.debug(labelled("Output path:", run.output_path));
    run.result_folder_inside = strictlyInside(misc::toFsPath(run.result_path), misc::toFsPath(run.output_path));
    // What the writes of an earlier run that was killed left behind; nothing is removed
    // from a result folder that is refused below.
    if (run.result_folder_inside) {
        const std::size_t leftovers = removeRunLeftovers(config, run.result_path, run.backup_folder, started);
        debug.debug(labelled("Leftovers:", std::to_string(leftovers) + " temporary files removed"));
    }

    try {
        run.protectedStages();
    } catch (const TException& exc) {
        run.reportFailure(exc);
        return 0;
    }
    run.reportSuccess();
    return 0;
}

} // namespace Pexandro
