/*
 * Builds a whole analyzer installation in a temporary folder, draws scans with real Data Matrix
 * codes on them, starts the analyzer as a process of its own and reads back what it left. The
 * constructor lays out the folders and fills the settings in memory only. A test changes those
 * members, calls write() to put them on disk encrypted, supplies a picture and then calls run(); a
 * setting changed after write() has no effect until write() is called again. The drawing functions
 * work in pixels at kPpm and share one module size and the finder corner as their reference point.
 */
#include "RunFixture.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace runfixture {

namespace {

// Colours are in OpenCV's order of blue, green, red.
const cv::Scalar kBackground(236, 240, 238);
const cv::Scalar kStrip(248, 250, 250);
const cv::Scalar kInkPaper(200, 235, 240);
const cv::Scalar kMagenta(200, 40, 200);

// The strip's upright layout in pixels at kPpm.
const cv::Size kStripSize(500, 180);
// The ink_roi of washerModel() in pixels: 20, 3, 25 and 12 mm at 10 pixels per mm. Change both
// together, or the reading looks beside the ink.
const cv::Rect kInkInStrip(200, 30, 250, 120);

// Turns a failed helper command into an exception, so a test stops there instead of running the
// analyzer on half-made files.
void check(const testsupport::CommandResult& r, const std::string& what)
{
    if (r.exitCode != 0)
        throw std::runtime_error(what + " failed: " + r.err + r.out);
}

void linkOrCopy(const fs::path& from, const fs::path& to)
{
    // A hard link cannot cross file systems; the error code keeps that from throwing, and a copy
    // is made instead. A linked file shares its content with the build's own, so a test must not
    // write into it in place.
    std::error_code error;
    fs::create_hard_link(from, to, error);
    if (error)
        fs::copy_file(from, to);
}

// Encrypts `plain` into `target` with pexcrypt: as a JSON text value, or, with
// `jsonValue`, as the JSON value the text holds.
void encrypt(
    const fs::path& work, const std::string& plain, const fs::path& target, const std::string& key, bool jsonValue)
{
    // The plain text passes through a file named after the target: config.ini goes through
    // config.ini.plain in the work folder.
    const fs::path source = work / (target.filename().string() + ".plain");
    testsupport::writeFile(source, plain);
    std::vector<std::string> argv { PEXCRYPT, "encrypt", "--key", key };
    if (jsonValue)
        argv.emplace_back("--json-value");
    argv.push_back(source.string());
    argv.push_back(target.string());
    check(testsupport::run(argv), "pexcrypt");
    fs::remove(source);
}

// Has dmtxwrite draw the code with a quiet margin one module wide on every side, which the callers
// subtract when they place it. The 29 given to -G is the character 0x1d that gs1() puts first, so
// it is encoded as FNC1.
cv::Mat renderSymbol(const std::string& text, int module)
{
    testsupport::TempDir dir;
    const std::string out = (dir / "symbol.png").string();
    check(testsupport::run(
              { "dmtxwrite", "-d", std::to_string(module), "-m", std::to_string(module), "-G", "29", "-o", out }, text),
        "dmtxwrite");
    cv::Mat symbol = cv::imread(out, cv::IMREAD_COLOR);
    if (symbol.empty())
        throw std::runtime_error("dmtxwrite wrote no image");
    return symbol;
}

} // namespace

void Ini::set(const std::string& section, const std::string& key, const std::string& value)
{
    for (auto& [name, keys] : m_sections) {
        if (name != section)
            continue;
        for (auto& [k, v] : keys)
            if (k == key) {
                // Replaced where it stands, so a changed key keeps its place in the text.
                v = value;
                return;
            }
        keys.emplace_back(key, value);
        return;
    }
    m_sections.push_back({ section, { { key, value } } });
}

// Removes the key only: a section left empty still gets its header in text(), and an unknown
// section or key changes nothing.
void Ini::erase(const std::string& section, const std::string& key)
{
    for (auto& [name, keys] : m_sections)
        if (name == section)
            std::erase_if(keys, [&](const auto& kv) { return kv.first == key; });
}

std::string Ini::text() const
{
    std::string out;
    for (const auto& [name, keys] : m_sections) {
        out += "[" + name + "]\n";
        for (const auto& [k, v] : keys)
            out += k + " = " + v + "\n";
        out += "\n";
    }
    return out;
}

// root is declared first in the class and so is initialised first; the other paths are built from
// it.
Installation::Installation()
    : app(root / "main")
    , bin(root / "main" / "bin")
    , data(root / "data")
    , driver(root / "driver")
    , scans(root / "scans")
{
    fs::create_directories(bin);
    fs::create_directories(data);
    fs::create_directories(driver);
    fs::create_directories(scans);
    // Only files directly in the built folder are taken. The scan program lies in a subfolder, so
    // useScanProgram() fetches it separately.
    for (const fs::directory_entry& entry : fs::directory_iterator(QUORVEL_APP_DIR "/main"))
        if (entry.is_regular_file())
            linkOrCopy(entry.path(), app / entry.path().filename());
    linkOrCopy(TEST_HOST, app / "test_host");
    linkOrCopy(SCAN_STAND_IN, driver / "scan_program");
    scanProgram = (driver / "scan_program").string();

    config.set("DEFAULT", "DEVELOP_MODE", "false");
    config.set("DEFAULT", "BY_PASS_SCANNER", "false");
    config.set("DEFAULT", "MULTI_MODE", "true");
    config.set("DEFAULT", "FORCE_IMAGE", "false");
    config.set("DEFAULT", "DATA_EXPORT", "true");
    config.set("DEFAULT", "PPM", "10");
    config.set("Paths", "OUTPUT", data.string());
    config.set("Paths", "SCANNER_DRIVER", driver.string());
    config.set("Paths", "FORCED_IMAGE", (scans / "forced.bmp").string());
    config.set("Export", "EXPORT_FOLDER", "reading_results");
    config.set("Export", "BACKUP_FOLDER", "to_export");
    config.set("Export", "IQS_IMG_FILE", "IndicadorQuimico");
    config.set("Export", "SCANNER_FILE", "Scanner_process.txt");
    config.set("Export", "RESIZE_AREA", "0");
    config.set("Export", "BACKUP_FILE", "bak_file.kvz");

    // One GTIN is given as a list and one as a plain text, so a default installation exercises
    // both forms.
    settings_iqs = Json::object();
    settings_iqs["WASH-A"] = washerModel(Json::array({ "08470001234561" }));
    settings_iqs["WASH-B"] = washerModel("08470009876543");

    // logLines() relies on this format of name, level and message between bars. The console takes
    // only CRITICAL, which keeps a normal run's error output empty.
    logging = Json::parse(R"({
      "version": 1,
      "formatters": { "plain": { "format": "%(name)s|%(levelname)s|%(message)s" } },
      "handlers": {
        "file": { "class": "logging.FileHandler", "filename": "C:\\ProgramData\\quorvel\\pexandro.log",
                  "level": "DEBUG", "formatter": "plain" },
        "console": { "class": "logging.StreamHandler", "stream": "ext://sys.stderr", "level": "CRITICAL",
                     "formatter": "plain" } },
      "root": { "level": "DEBUG", "handlers": ["file", "console"] } })");

    scannerIni = "[Scan]\nOutputFolder=C:/ProgramData/quorvel\nSourceImage=" + (scans / "source.bmp").string()
        + "\nRunLog=" + (root / "scan_runs.log").string() + "\n";
    // The calibration fetcher's file: no correction.
    testsupport::writeFile(data / (kSerial + "_calibration_file.txt"), "[[0.0], [0.0], [0.0]]");
}

// Can be called again after further changes. The key that encrypts the files is also the one
// written to quorvel.ini, so the analyzer can open them.
void Installation::write() const
{
    const fs::path work = root.path();
    encrypt(work, settings_iqs.dump(), bin / "settings_iqs.conf", key, true);
    encrypt(work, settings_mics.dump(), bin / "settings_mics.conf", key, true);
    encrypt(work, logging.dump(), bin / "log.conf", key, true);
    encrypt(work, config.text(), bin / "config.ini", key, false);
    // The removal matters when an earlier write() has already made the file; removing one that is
    // not there does no harm.
    if (writeScannerIni)
        encrypt(work, scannerIni, bin / "scanner.ini", key, false);
    else
        fs::remove(bin / "scanner.ini");
    // With scanProgram empty the line is left out and the analyzer's default applies. moreSettings
    // is appended as it is, so each of its lines must bring its own line end.
    testsupport::writeFile(root / "quorvel.ini",
        "AnalyzerResultKey = " + key + "\n" + (scanProgram.empty() ? "" : "ScanProgram = " + scanProgram + "\n")
            + moreSettings);
}

// Call it before write(), which puts the changed settings on disk, and once per installation:
// copy_file throws if the program is already there.
void Installation::useScanProgram(const std::string& scanKeys)
{
    driver = app / "scanner_driver";
    fs::create_directories(driver);
    fs::copy_file(QUORVEL_APP_DIR "/main/scanner_driver/Pexandro_calib_scan", driver / "Pexandro_calib_scan");
    scanProgram.clear();
    // Relative: the analyzer's folder, where the build installs the program.
    config.set("Paths", "SCANNER_DRIVER", "scanner_driver");
    scannerIni = scanKeys;
    fs::create_directories(root / "sane");
    // Names the SANE backends to load, so the device search does not depend on the scanners
    // configured on the machine.
    testsupport::writeFile(root / "sane" / "dll.conf", "test\npnm\n");
}

void Installation::setScan(const cv::Mat& scan) const
{
    // imwrite reports failure by its return value; unchecked, the run would find no picture or the
    // one from an earlier call.
    if (!cv::imwrite((scans / "source.bmp").string(), scan))
        throw std::runtime_error("cannot write the scan fixture");
}

void Installation::putTmpBmp(const cv::Mat& scan) const
{
    if (!cv::imwrite((data / "tmp.bmp").string(), scan))
        throw std::runtime_error("cannot write tmp.bmp");
}

testsupport::CommandResult Installation::run(const std::vector<std::string>& args, const RunOptions& options) const
{
    return testsupport::run(command(args, options));
}

std::vector<std::string> Installation::command(const std::vector<std::string>& args, const RunOptions& options) const
{
    // The installation's own settings file and no display, whatever the test's session has.
    std::vector<std::string> argv { "/usr/bin/env", "-u", "QUORVEL_SETTINGS", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
        "-u", "PEXANDRO_TEST_SCANNER", "-u", "PEXANDRO_TEST_VIEWER" };
    // Without a serial the scanner variable stays unset, which stands for no scanner connected.
    // The real host gets neither variable.
    if (!options.realHost) {
        if (options.serial)
            argv.push_back("PEXANDRO_TEST_SCANNER=" + *options.serial);
        if (options.recordViewer)
            argv.push_back("PEXANDRO_TEST_VIEWER=" + (root / "viewer.log").string());
    }
    // These come after the fixture's own assignments, so a test can override them, and before the
    // program, since env takes the first argument without an equals sign as the command.
    argv.insert(argv.end(), options.environment.begin(), options.environment.end());
    argv.push_back((app / (options.realHost ? "main" : "test_host")).string());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::optional<std::string> Installation::status() const
{
    // A missing file gives no value, which tests can tell apart from an empty status.
    if (!fs::exists(statusFile()))
        return std::nullopt;
    return testsupport::readFile(statusFile());
}

std::string Installation::log() const
{
    return fs::exists(data / "pexandro.log") ? testsupport::readFile(data / "pexandro.log") : std::string();
}

std::vector<std::string> Installation::viewerCalls() const
{
    std::vector<std::string> calls;
    if (!fs::exists(root / "viewer.log"))
        return calls;
    std::istringstream in(testsupport::readFile(root / "viewer.log"));
    for (std::string line; std::getline(in, line);)
        calls.push_back(line);
    return calls;
}

// Returns the messages without their prefix: "Pexandro|INFO|WASH-A     result: UNSAFE" gives
// "WASH-A     result: UNSAFE". Further lines of a message that spans several are not returned, as
// they carry no prefix.
std::vector<std::string> Installation::logLines(const std::string& logger, const std::string& level) const
{
    std::vector<std::string> lines;
    std::istringstream in(log());
    const std::string prefix = logger + "|" + level + "|";
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix))
            lines.push_back(line.substr(prefix.size()));
    return lines;
}

std::string gs1(const std::string& gtin, const std::string& lot)
{
    // The literal is split because a hex escape takes in every hex digit that follows, so the 01
    // would become part of it. The lot has no fixed length and stands last, so it needs no
    // separator; GTIN and date have fixed lengths.
    return "\x1d"
           "01"
        + gtin + "17261231" + "10" + lot;
}

Json washerModel(const Json& gtin)
{
    // Box from 3 mm left of and 15 mm above the finder corner, 50 x 18 mm.
    const Json geometry { { "shape", { 18, 50 } }, { "bounding", { -3, -15, 50, 18 } }, { "pad", { 0, 0 } },
        { "bounding_roi", nullptr } };
    return Json { { "GTIN", gtin }, { "type", "washer" }, { "dims", { { "default", geometry } } },
        { "ink_roi", { 20, 3, 25, 12 } }, { "hls_magenta_lims", { { 140, 60, 100 }, { 160, 200, 255 } } },
        { "lims", 200 } };
}

cv::Mat stripPicture(const std::string& label, bool magenta)
{
    cv::Mat strip(kStripSize, CV_8UC3, kStrip);
    cv::rectangle(strip, kInkInStrip, kInkPaper, cv::FILLED);
    // The centre is (320, 90), so the disc of radius 35 stays inside the ink zone.
    if (magenta)
        cv::circle(strip, { kInkInStrip.x + 120, kInkInStrip.y + 60 }, 35, kMagenta, cv::FILLED);
    const cv::Mat symbol = renderSymbol(label, 6);
    const int margin = 6;
    // Puts the code's lower left corner, without the margin, on kStripFinder. A symbol of 144 rows
    // starts at row 150 - 138 = 12 and its code ends at row 150. Symbols over 156 rows, or 24
    // modules a side, would start above the strip, and OpenCV throws on such a rectangle.
    const cv::Rect at(static_cast<int>(kStripFinder.x) - margin,
        static_cast<int>(kStripFinder.y) - (symbol.rows - margin), symbol.cols, symbol.rows);
    symbol.copyTo(strip(at));
    return strip;
}

void place(cv::Mat& scan, const cv::Mat& picture, cv::Point2d anchor, cv::Point2d at, double degrees)
{
    // The rotation leaves the anchor where it is, so adding the difference moves it exactly onto
    // the target: from (30, 150) to (140, 420) adds 110 and 270.
    cv::Mat m = cv::getRotationMatrix2D(anchor, degrees, 1.0);
    m.at<double>(0, 2) += at.x - anchor.x;
    m.at<double>(1, 2) += at.y - anchor.y;
    // BORDER_TRANSPARENT leaves the scan's pixels alone where the picture does not reach, so
    // several pictures can be placed in turn. What falls past the scan's edge is cut off.
    cv::warpAffine(picture, scan, m, scan.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
}

void drawStrip(cv::Mat& scan, const std::string& label, cv::Point2d finder, double degrees, bool magenta)
{
    place(scan, stripPicture(label, magenta), kStripFinder, finder, degrees);
}

cv::Point damageCode(cv::Mat& scan, const std::string& label, cv::Point2d finder, std::uint64_t seed)
{
    constexpr int kModule = 6; // as stripPicture draws it
    // The two margin modules are taken off: 144 pixels make 24 modules, 22 of them the code. The
    // label must be the one that was drawn, or the size may not fit.
    const int side = renderSymbol(label, kModule).cols / kModule - 2;
    const cv::Point origin(static_cast<int>(finder.x), static_cast<int>(finder.y) - side * kModule);
    cv::RNG rng(seed);
    // Rows and columns 0 and side - 1 are spared, which keeps the borders whole.
    for (int r = 1; r + 1 < side; ++r)
        for (int c = 1; c + 1 < side; ++c)
            if ((r + c) % 2 == 0) {
                // uniform excludes its upper bound, so this is 0 or 1. A module may get the colour
                // it had; the fixed seed makes the damage the same in every run.
                const int ink = rng.uniform(0, 2) ? 0 : 255;
                scan(cv::Rect(origin.x + c * kModule, origin.y + r * kModule, kModule, kModule))
                    .setTo(cv::Scalar(ink, ink, ink));
            }
    return origin + cv::Point(side * kModule / 2, side * kModule / 2);
}

Json cardModel(const Json& gtin)
{
    // Each slot leaves 1 mm around its strip. A strip with its finder at (0, 25) covers -3 to 47
    // across and 10 to 28 down, inside -4 to 48 and 9 to 29; moved 5 mm to the right it sticks
    // out.
    const Json slotBoxes = Json { { "wash", Json::array({ { -4, 9, 52, 20 }, { -4, 31, 52, 20 } }) } };
    const Json results = Json { { "wash", Json::array({ { 20, 12, 25, 12 }, { 20, 34, 25, 12 } }) } };
    const Json geometry { { "shape", { 70, 60 } }, { "bounding", { -6, -16, 60, 70 } }, { "pad", { 0, 0 } },
        { "bounding_roi", slotBoxes }, { "bounding_res", results } };
    // The compatible names are the two models the constructor puts into settings_iqs.
    return Json { { "GTIN", gtin }, { "type", "MI" }, { "compatibles", { "WASH-A", "WASH-B" } },
        { "minimal", { "wash" } }, { "dims", { { "default", geometry } } } };
}

cv::Mat cardPicture(const std::string& label, const std::vector<CardStrip>& strips)
{
    cv::Mat card(700, 600, CV_8UC3, cv::Scalar(225, 228, 232));
    const cv::Mat symbol = renderSymbol(label, 6);
    const int margin = 6;
    symbol.copyTo(card(cv::Rect(static_cast<int>(kCardFinder.x) - margin,
        static_cast<int>(kCardFinder.y) - (symbol.rows - margin), symbol.cols, symbol.rows)));
    for (const CardStrip& s : strips) {
        // A strip at (0, 25) mm gets its finder at pixel (60, 410). Strips are pasted upright; a
        // test turns the finished card as a whole.
        const cv::Point2d finder = kCardFinder + s.mm * kPpm;
        place(card, stripPicture(s.label, s.magenta), kStripFinder, finder, 0);
    }
    return card;
}

cv::Mat blankScan(int rows, int cols)
{
    return cv::Mat(rows, cols, CV_8UC3, kBackground);
}

// The first argument chooses the kind of file, such as "xml" (with path and key), "image" or
// "kvz". A failed script throws with its error text before any output is parsed.
Json oracle(const std::vector<std::string>& args)
{
    std::vector<std::string> argv { testsupport::systemPython(),
        QUORVEL_SOURCE_DIR "/tests/analyzer/Pexandro/main_module/result_oracle.py" };
    argv.insert(argv.end(), args.begin(), args.end());
    const testsupport::CommandResult r = testsupport::run(argv);
    if (r.exitCode != 0)
        throw std::runtime_error("result_oracle.py failed: " + r.err);
    return Json::parse(r.out);
}

} // namespace runfixture
