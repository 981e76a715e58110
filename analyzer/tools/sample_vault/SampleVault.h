#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The sample archiving tool: analyses the single chemical indicators of one stored
// scan and appends each indicator's picture, with its export record, to the
// analyzer's KVZ image archive, as a production run would.
//
// The scan is the first entry of the sample folder, in name order, whose name ends
// with "optic_color.bmp"; its fourth "_"-separated field is the scanner serial that
// names the calibration file "<serial>_calibration_file.txt" of the calibration
// folder. The archive is the file named by [Export] BACKUP_FILE in the result folder
// (made when missing), opened only once every indicator has been built. Console
// lines: "dmtxs found:<n>" after detection, "Imagen <i>" after each archived
// indicator; the last indicator's picture is left as "Test.bmp" in the sample folder.
// A code of no configured single-indicator model is left out with a note. Nothing
// else is caught: the first failure ends the run, and what was archived before it
// stays in the archive.
namespace Pexandro::tools::sample_vault {

inline constexpr std::string_view kScanSuffix = "optic_color.bmp";
inline constexpr std::string_view kPreviewName = "Test.bmp";

// The sample folder holds no scan the tool can use, or a setting it needs is unusable.
class SampleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string secret_key; // the analyzer's key, for the encrypted settings
    // How long libdmtx may search one candidate crop, per attempt, as in the analyzer.
    std::chrono::milliseconds decode_budget { 150 };
    // The folder whose "bin" holds the encrypted settings; empty: the analyzer's
    // folder (misc::module_path()), as the run sequence has it.
    std::filesystem::path settings_folder;
    std::filesystem::path sample_folder;
    std::filesystem::path calibration_folder;
    std::filesystem::path result_folder;
    std::ostream* out = nullptr; // console lines; null: standard output
    std::ostream* err = nullptr; // notes on codes left out; null: standard error
};

struct Outcome {
    std::filesystem::path archive;
    std::size_t archived = 0;
};

// The names in `folder` that end with "optic_color.bmp", in name order. Throws
// SampleError when the folder cannot be listed.
[[nodiscard]] std::vector<std::string> listScans(const std::filesystem::path& folder);

// The scanner serial of a scan's name: its fourth field when split at every "_".
// Throws SampleError for a name of fewer fields or an empty fourth field.
[[nodiscard]] std::string serialOf(std::string_view scanName);

// Runs the tool once. Throws TException (DecryptSettingsError, CalibrationNotFound,
// IsNotImage, IndicatorOutOfBound ...), SampleError, and the errors of the modules it
// drives (settings keys, detector, compatibility check, archive).
Outcome run(const Options& options);

} // namespace Pexandro::tools::sample_vault
