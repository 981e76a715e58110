#pragma once

#include "Pexandro/scanner/scanner.h"

#include <opencv2/core/mat.hpp>

#include <functional>
#include <span>
#include <string>
#include <string_view>

// The analyzer's run sequence: one pass from the command line to the status file
// that the station reads.
//
// What a run leaves, all below the output folder ([Paths] OUTPUT, or -O):
//   <EXPORT_FOLDER>/<SCANNER_FILE>   the status: the event code the run ended with
//                                    ("0" after the scan of a production run)
//   <EXPORT_FOLDER>/<IQS_IMG_FILE>_<i>.jpg, IndicadoresQuimicos.dat
//                                    the indicators' pictures and the encrypted
//                                    result XML (production runs)
//   <BACKUP_FOLDER>/<BACKUP_FILE>    the KVZ image archive (data export on)
//   <EXPORT_FOLDER>/unread_codes.txt
//                                    after a successful production run on whose scan
//                                    codes were found but not read (kUnreadNoteFile)
//   <EXPORT_FOLDER>/unwritable_folder.txt
//                                    after an event caused by a folder this user may
//                                    not write into: the event code, the folder and
//                                    the setting that names it, one a line
//   the log files of the logging configuration
//
// EXPORT_FOLDER must resolve to a folder strictly inside the output folder (symbolic
// links followed): any other, such as "", "." or "..", ends the run with
// SettingsNotFound before anything is deleted or written there.
namespace Pexandro {

// The run sequence's version, shown in the start banner and written first in
// every result-log line.
inline constexpr std::string_view kVersion = "4.1.8";

// The logger of the run sequence's own step messages and the result logger.
inline constexpr std::string_view kDebugLoggerName = "Pexandro";
inline constexpr std::string_view kResultLoggerName = "pexandroLogger";

// What the run needs of the workstation; empty members take the system's own.
struct RunSystem {
    // The scanner's device search and scan program (see scanner::ScannerSystem).
    scanner::ScannerSystem scanner;
    // The developer-mode viewer: shows one picture and returns once the operator has
    // dismissed it. Empty: misc::show_pic when a display is available, else nothing.
    std::function<void(const std::string& title, const cv::Mat& image)> show_pic;
};

// Replaces the status file `statusPath` with the decimal `code`: written under the
// same name followed by kStatusTemporarySuffix, synced and renamed into place, so the
// station never reads an empty or half-written status. Throws std::system_error; the earlier
// status is then left as it was.
inline constexpr std::string_view kStatusTemporarySuffix = ".tmp";
void writeStatus(const std::string& statusPath, int code);

// The note beside the status file that names the folder an event's cause lies in.
inline constexpr std::string_view kFolderNoteFile = "unwritable_folder.txt";

// The note beside the status file of a successful production run that tells the station
// how many codes the detection located on the scan without any reader reading them
// (symbol_net::unreadCodes; their indicators have no result): plain ASCII text, the number of such codes on the first
// line, then one line per code with the middle of its place on the scan, "<x> <y>" in
// whole pixels from the scan's top-left corner (x to the right, y downwards), each line
// ended by LF. Written under the same name followed by kStatusTemporarySuffix and renamed
// into place as soon as the codes are known, before the pictures and the result file, so
// that a result file is never there without it (a note that cannot be written ends the
// run with FileHandlerError); no note when every code found was read, or when the run
// failed (the status then tells). It holds nothing secret, so it is not encrypted: the
// station reads it without the key, as it reads the status file.
inline constexpr std::string_view kUnreadNoteFile = "unread_codes.txt";

// Runs the analyzer once with the command-line arguments `args` (without the program
// name) and returns the process exit status: 0 when the run ended, with or without
// an analyzer event (the outcome is in the status file), and 0 after
// "CONFIG LOADER ERROR" (standard error then names each settings file that is missing,
// "missing <file>", its folder's links resolved); 0 for the help text and 2 for a usage
// error. A failure that carries no analyzer event leaves as the exception it is.
int main(std::span<const std::string> args, const RunSystem& system = {});

} // namespace Pexandro
