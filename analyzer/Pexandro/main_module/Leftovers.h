#pragma once

#include "Pexandro/miscellaneous/IniConfig.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace Pexandro {

// Removes what the run's own writers leave when the analyzer is killed while they
// write, and nothing else: files of exactly these names, last changed before
// `startedAt`, in the folders those writers write.
//   result folder:        <SCANNER_FILE>.tmp (the status), unwritable_folder.txt.tmp and
//                         unread_codes.txt.tmp (its notes),
//                         .IndicadoresQuimicos.dat.<6 hex digits>.tmp (the result),
//                         .<IQS_IMG_FILE>_<i>.jpg.<6 hex digits>.jpg (the pictures), and
//                         what earlier versions left of the result: IndicadoresQuimicos.xml
//                         (the plain document while it was encrypted) and
//                         IndicadoresQuimicos.dat.tmp
//   backup folder:        <BACKUP_FILE>.tmp (a production run's new archive) and the
//                         working copy of an append to <BACKUP_FILE>
//   scan program folder:  .scanner.ini.<6 hex digits>.tmp, .scanner_d.ini.<6 hex digits>.tmp
// A name that the configuration lacks leaves its files alone. Returns how many files
// were removed.
std::size_t removeRunLeftovers(const misc::ConfigParser& config, const std::string& resultPath,
    const std::string& backupFolder, std::filesystem::file_time_type startedAt);

} // namespace Pexandro
