/*
 * Builds the analyzer's configuration as text or JSON values and checks the choices that go into
 * it, without touching a disk or a scanner itself. The caller hands in what SANE reports and gets
 * back a result or a message for the administrator. ChooseScanner settles the device, and
 * CheckDeviceOptions belongs before ScannerIniText, which copies option names and values as they
 * are. WithSetting edits an existing settings text in memory.
 */
#include "setup/AnalyzerFiles.h"

#include <QRegularExpression>

#include <algorithm>

namespace quorvel::setup {

using Pexandro::pyjson::Json;

namespace {

// A folder as an INI value of the analyzer's configuration: "%" starts a reference there.
std::string iniFolder(const QString& folder)
{
    QString text = folder;
    // A lone "/" stays, being the root folder. "/data/50%/" becomes "/data/50%%": the slash goes
    // because ConfigIniText appends its own.
    while (text.size() > 1 && text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text.replace(QLatin1Char('%'), QStringLiteral("%%")).toStdString();
}

std::string joined(const QString& dataDir, const char* name)
{
    QString folder = dataDir;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return (folder + QLatin1String(name)).toStdString();
}

QString backendOf(const std::string& device)
{
    // "genesys:libusb:001:005" gives "genesys"; without a ":" find returns npos and the whole name
    // is kept, so "pnm" gives "pnm".
    return QString::fromStdString(device.substr(0, device.find(':')));
}

} // namespace

std::string ConfigIniText(const QString& dataDir)
{
    const std::string output = iniFolder(dataDir);
    return "[DEFAULT]\n"
           "DEVELOP_MODE = false\n"
           "BY_PASS_SCANNER = false\n"
           "MULTI_MODE = true\n"
           "FORCE_IMAGE = false\n"
           "DATA_EXPORT = true\n"
           "PPM = "
        + std::to_string(kPixelsPerMm)
        + "\n\n"
          "[Paths]\n"
          "OUTPUT = "
        + output
        + "\n"
          "SCANNER_DRIVER = "
        + output
        + "/scanner_driver/\n\n"
          "[Export]\n"
          "EXPORT_FOLDER = reading_results\n"
          "BACKUP_FOLDER = to_export\n"
          "IQS_IMG_FILE = IndicadorQuimico\n"
          "SCANNER_FILE = Scanner_process.txt\n"
          "RESIZE_AREA = 0\n"
          "BACKUP_FILE = bak_file.kvz\n";
}

Json LogConf(const QString& dataDir)
{
    // The layout is that of Python's logging.config.dictConfig. The handler refers to its
    // formatter by name and the root logger to its handler, so a renamed key must change in both
    // places.
    return Json { { "version", 1 },
        { "formatters", { { "plain", { { "format", "%(asctime)s %(name)s|%(levelname)s|%(message)s" } } } } },
        { "handlers",
            { { "file",
                { { "class", "logging.FileHandler" }, { "filename", joined(dataDir, "pexandro.log") },
                    { "level", "DEBUG" }, { "formatter", "plain" } } } } },
        { "root", { { "level", "DEBUG" }, { "handlers", { "file" } } } } };
}

std::string ScannerIniText(const QString& dataDir, const std::string& device, const DeviceFacts& facts,
    const QList<QPair<QString, QString>>& deviceOptions)
{
    std::string text = "[Scan]\nDevice = " + device + "\n";
    if (facts.takesScanDpi)
        text += "Resolution = " + std::to_string(kScanDpi) + "\n";
    if (facts.colour)
        text += "Mode = Color\n";
    QString folder = dataDir;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    text += "OutputFolder = " + folder.toStdString() + "\n";
    text += "LogFile = " + joined(dataDir, "scan.log") + "\n";
    if (!deviceOptions.isEmpty()) {
        // This section comes last so that the lines above stay under [Scan]; without options it is
        // not written.
        text += "[Device options]\n";
        for (const auto& [name, value] : deviceOptions)
            text += name.toStdString() + " = " + value.toStdString() + "\n";
    }
    return text;
}

Json DemoModels()
{
    const Json geometry { { "shape", { 18, 50 } }, { "bounding", { -3, -15, 50, 18 } }, { "pad", { 0, 0 } },
        { "bounding_roi", nullptr } };
    // The maker's MNHU cleaning indicator: the reading window takes its brand and product
    // code from the maker's table, and the reading is one of the cleaning indicators.
    const Json washer { { "GTIN", { "02513486050486" } }, { "type", "washer" }, { "dims", { { "default", geometry } } },
        { "ink_roi", { 20, 3, 25, 12 } }, { "hls_magenta_lims", { { 140, 60, 100 }, { 160, 200, 255 } } },
        { "lims", 200 } };
    return Json { { "WASH-A", washer } };
}

std::variant<ListedScanner, QString> ChooseScanner(
    const std::vector<ListedScanner>& listed, const QString& named, const QString& dllConf)
{
    const QString check = QStringLiteral("check with \"scanimage -L\" and run quorvel-setup again");
    if (!named.isEmpty()) {
        // A named device must match a listed one exactly; another is not put in its place, even
        // when it is the only one listed.
        for (const ListedScanner& s : listed) {
            if (QString::fromStdString(s.device) == named)
                return s;
        }
        const QString backend = backendOf(named.toStdString());
        return QStringLiteral("SANE cannot see the scanner %1. Connect it and enable its backend \"%2\" in %3 "
                              "(a line \"%2\", without a \"#\" before it); then %4.")
            .arg(named, backend, dllConf, check);
    }
    if (listed.size() == 1)
        return listed.front();
    if (listed.empty())
        return QStringLiteral("SANE cannot see a scanner: it lists none. Connect the scanner and enable its backend "
                              "in %1: the line that names the part of its SANE device name before \":\" (genesys "
                              "for genesys:libusb:001:005; sane-find-scanner and the backend's manual page tell "
                              "which), without a \"#\" before it; then %2.")
            .arg(dllConf, check);
    QStringList names;
    for (const ListedScanner& s : listed)
        names << QStringLiteral("%1 (%2)").arg(QString::fromStdString(s.device), QString::fromStdString(s.name));
    // The count goes in first and the names last, so that text such as "%2" inside a name is not
    // taken for a marker.
    return QStringLiteral("SANE lists %1 scanners: %2. Name the one to use with --scanner DEVICE.")
        .arg(listed.size())
        .arg(names.join(QStringLiteral(", ")));
}

QString CheckDeviceOptions(
    const std::string& device, const DeviceFacts& facts, const QList<QPair<QString, QString>>& deviceOptions)
{
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_-]*$"));
    for (const auto& [name, value] : deviceOptions) {
        // The name becomes the left side of a line in scanner.ini, so characters such as "=", "#"
        // or "[" are refused; "-x" fails too, as the first character must be a letter or digit.
        if (!plainName.match(name).hasMatch())
            return QStringLiteral("\"%1\" is not the name of a device option").arg(name);
        // A line break would end the value early and start a line of its own in scanner.ini.
        if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')))
            return QStringLiteral("the value of the device option %1 holds a line break").arg(name);
        if (!facts.options.contains(name))
            return QStringLiteral("the scanner %1 has no option %2; its options are: %3")
                .arg(QString::fromStdString(device), name, facts.options.join(QStringLiteral(", ")));
    }
    // SANE's pnm device "scans" a picture file, by default one that is not there.
    if (backendOf(device) == QLatin1String("pnm")) {
        const bool named = std::any_of(deviceOptions.begin(), deviceOptions.end(),
            [](const auto& o) { return o.first == QLatin1String("filename"); });
        if (!named)
            return QStringLiteral("the pnm device scans a picture file: name it with --device-option "
                                  "filename=/path/of/page.ppm (readable by the desktop users)");
    }
    return {};
}

QString WithSetting(const QString& text, const QString& key, const QString& value)
{
    const QString line = key + QStringLiteral(" = ") + value;
    if (text.isEmpty())
        return line + QLatin1Char('\n');
    QStringList lines = text.split(QLatin1Char('\n'));
    // A final break makes split return an empty last piece: "a = 1\n" gives "a = 1" and "". That
    // piece is taken off so that an appended line does not land after a blank one, and the break
    // is put back at the end.
    const bool endsWithBreak = text.endsWith(QLatin1Char('\n'));
    if (endsWithBreak)
        lines.removeLast();
    // The same reading as the programs': "key = value", blanks around either, comments
    // start with "#" or ";".
    const QRegularExpression setting(
        QStringLiteral("^\\s*") + QRegularExpression::escape(key) + QStringLiteral("\\s*="));
    // The key is escaped so that a "." in it matches only itself, and the "=" keeps "port" from
    // matching "port2 = 1". A commented line such as "# port = 1" marks a place: it stays, and the
    // setting goes below the last one found.
    const QRegularExpression commented(
        QStringLiteral("^\\s*[#;]\\s*") + QRegularExpression::escape(key) + QStringLiteral("\\s*="));
    bool set = false;
    qsizetype lastCommented = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString body = lines[i];
        // A carriage return is taken off for the match and put back, so replaced lines in a CRLF
        // file keep their line ends.
        const bool cr = body.endsWith(QLatin1Char('\r'));
        if (cr)
            body.chop(1);
        if (setting.match(body).hasMatch()) {
            // The loop goes on after a match, so a key set twice gets the new value on both lines.
            lines[i] = line + (cr ? QStringLiteral("\r") : QString());
            set = true;
        } else if (commented.match(body).hasMatch()) {
            lastCommented = i;
        }
    }
    if (!set) {
        if (lastCommented >= 0)
            lines.insert(lastCommented + 1, line);
        else
            lines.append(line);
    }
    // A text without a final break keeps that form when a line was replaced but gets a break when
    // one was added: "a = 1" with b set to 2 becomes "a = 1\nb = 2\n".
    return lines.join(QLatin1Char('\n')) + (endsWithBreak || !set ? QStringLiteral("\n") : QString());
}

} // namespace quorvel::setup
