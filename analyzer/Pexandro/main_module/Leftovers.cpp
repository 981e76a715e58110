/*
 * Clears the half-written files of a killed run: it derives the writers' temporary names from the
 * configuration and hands misc::remove_leftovers a name test for each folder. Fixed names go
 * through removeFile, names with a random tag through a pattern test. The caller takes startedAt
 * at program start and calls this before the stages that write, and only once the result folder is
 * known to lie inside the output folder.
 */
#include "Pexandro/main_module/Leftovers.h"

#include "Pexandro/KVZFormat/kvz_store.h"
#include "Pexandro/main_module/Pexandro.h"
#include "Pexandro/miscellaneous/Leftovers.h"
#include "Pexandro/miscellaneous/ResultXml.h"
#include "Pexandro/miscellaneous/WinPath.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace Pexandro {

namespace {

namespace fs = std::filesystem;

// Random tags of the temporaries: six hexadecimal digits.
constexpr std::size_t kTag = 6;

// ".<image>_<i>.jpg.<tag>.jpg", what save_image writes before it renames.
bool isPictureTemporary(std::string_view name, std::string_view image)
{
    const std::string prefix = "." + std::string(image) + "_";
    if (!name.starts_with(prefix))
        return false;
    name.remove_prefix(prefix.size());
    const std::size_t dot = name.find(".jpg.");
    // all_of accepts an empty range, so a name without an index (dot == 0) has to be refused here.
    if (dot == 0 || dot == std::string_view::npos)
        return false;
    const std::string_view index = name.substr(0, dot);
    if (!std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // Skips the five characters of ".jpg.": for the image "img", the name ".img_3.jpg.a1b2c3.jpg"
    // is down to "a1b2c3.jpg" here.
    return misc::is_tagged_name(name.substr(dot + 5), "", kTag, ".jpg");
}

} // namespace

std::size_t removeRunLeftovers(const misc::ConfigParser& config, const std::string& resultPath,
    const std::string& backupFolder, fs::file_time_type startedAt)
{
    std::size_t removed = 0;
    // A file of one exact name.
    const auto removeFile = [&](const fs::path& file) {
        // Compared whole, so a longer name that merely begins with this one does not match.
        const std::string name = file.filename().string();
        removed += misc::remove_leftovers(
            file.parent_path(), [&name](std::string_view entry) { return entry == name; }, startedAt);
    };
    const auto inFolder = [](const std::string& folder, const std::string& name) {
        return misc::toFsPath(misc::join_paths(folder, name));
    };

    if (const std::optional<std::string> status = config.tryGet("Export", "SCANNER_FILE")) {
        fs::path temporary = inFolder(resultPath, *status);
        // += extends the file name itself, where / would add a path step.
        temporary += kStatusTemporarySuffix;
        removeFile(temporary);
    }
    for (const std::string_view name : { kFolderNoteFile, kUnreadNoteFile }) {
        fs::path note = inFolder(resultPath, std::string(name));
        note += kStatusTemporarySuffix;
        removeFile(note);
    }
    // The result's temporary; the plain document and the fixed temporary are what earlier
    // versions left.
    removed += misc::remove_leftovers(misc::toFsPath(resultPath), misc::is_result_temporary, startedAt);
    removeFile(inFolder(resultPath, "IndicadoresQuimicos.xml"));
    removeFile(inFolder(resultPath, "IndicadoresQuimicos.dat.tmp"));
    if (const std::optional<std::string> image = config.tryGet("Export", "IQS_IMG_FILE")) {
        const fs::path picture = inFolder(resultPath, *image);
        // A folder part in IQS_IMG_FILE decides where to look; the last part alone is matched,
        // since the test sees bare names.
        const std::string base = picture.filename().string();
        removed += misc::remove_leftovers(
            picture.parent_path(), [&base](std::string_view name) { return isPictureTemporary(name, base); },
            startedAt);
    }

    if (const std::optional<std::string> archive = config.tryGet("Export", "BACKUP_FILE")) {
        const fs::path file = inFolder(backupFolder, *archive);
        fs::path temporary = file;
        temporary += ".tmp";
        removeFile(temporary);
        // KVZFile chooses the name of its working copy, so it is asked for that name.
        removeFile(kvz::KVZFile::workingCopyName(file.string()));
    }

    if (const std::optional<std::string> driver = config.tryGet("Paths", "SCANNER_DRIVER");
        driver && !driver->empty()) {
        // SCANNER_DRIVER is itself the folder to search. An empty value is skipped like a missing
        // one.
        removed += misc::remove_leftovers(
            misc::toFsPath(*driver),
            [](std::string_view name) {
                return misc::is_tagged_name(name, ".scanner.ini.", kTag, ".tmp")
                    || misc::is_tagged_name(name, ".scanner_d.ini.", kTag, ".tmp");
            },
            startedAt);
    }
    return removed;
}

} // namespace Pexandro
