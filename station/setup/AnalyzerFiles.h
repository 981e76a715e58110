#pragma once

#include "Pexandro/pyjson/PyJson.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <string>
#include <variant>
#include <vector>

// What the setup writes for the analyzer: the texts of its five files, the scanner it is
// given among SANE's devices, and the installation setting that names that scanner.
namespace quorvel::setup {

// The scale of the analyzer's scans ([DEFAULT] PPM): 10 pixels per millimetre, which a
// scanner gives at 254 dots per inch.
inline constexpr int kPixelsPerMm = 10;
inline constexpr int kScanDpi = 254;

// The run configuration (config.ini) of a production run: its output in the data folder
// `dataDir` (ending with "/"), the scan program's settings in its scanner_driver/.
[[nodiscard]] std::string ConfigIniText(const QString& dataDir);
// The analyzer's logging (log.conf): pexandro.log, which the station's log export collects,
// in the data folder.
[[nodiscard]] Pexandro::pyjson::Json LogConf(const QString& dataDir);

// What a device takes of the settings the analyzer relies on, as SANE describes it.
struct DeviceFacts {
    bool takesScanDpi = false; // its resolution can be kScanDpi
    bool colour = false; // it has the scan mode "Color"
    QStringList options; // the names of its options
};

// The scan program's configuration (scanner.ini) for SANE's `device`: its picture into the
// data folder, its log line into scan.log there, the resolution of kPixelsPerMm and colour
// where the device takes them, and the device's own options.
[[nodiscard]] std::string ScannerIniText(const QString& dataDir, const std::string& device, const DeviceFacts& facts,
    const QList<QPair<QString, QString>>& deviceOptions);

// The demonstration's single-indicator model: one washer strip of a cleaning indicator of
// the maker's table (tools/screenshots/analyzer_demo.py makes a page of it for SANE's pnm
// device).
[[nodiscard]] Pexandro::pyjson::Json DemoModels();

// One device as SANE lists it.
struct ListedScanner {
    std::string device; // "pnm:0"
    std::string name; // vendor and model: the analyzer's ScannerName
};
// The named device among those SANE lists, or the only one listed; otherwise what the
// administrator is to do, naming the backend to enable in `dllConf` (SANE's dll.conf).
[[nodiscard]] std::variant<ListedScanner, QString> ChooseScanner(
    const std::vector<ListedScanner>& listed, const QString& named, const QString& dllConf);
// What the scanner's device options lack or name wrongly; empty when they are fine.
[[nodiscard]] QString CheckDeviceOptions(
    const std::string& device, const DeviceFacts& facts, const QList<QPair<QString, QString>>& deviceOptions);

// The text of a settings file (quorvel.ini) with `key` set to `value`: every line that sets
// the key gets the value; without one, the setting follows the key's commented line, or ends
// the file. Every other line stays as it is.
[[nodiscard]] QString WithSetting(const QString& text, const QString& key, const QString& value);

} // namespace quorvel::setup
