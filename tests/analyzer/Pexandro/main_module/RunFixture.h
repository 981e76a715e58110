#pragma once

#include "TestSupport.h"

#include <nlohmann/json.hpp>
#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// An analyzer installation in a temporary folder, for end-to-end runs:
//
//   <root>/quorvel.ini        installation settings: the analyzer key, the scan program
//   <root>/main/              the built host and modules (hard links), and the test host
//   <root>/main/bin/          the encrypted configuration, made with pexcrypt
//   <root>/data/              the output folder, with the scanner's calibration file
//   <root>/driver/            the scan program's folder, holding the stand-in
//                             (<root>/main/scanner_driver/ with the real scan program)
//   <root>/scans/source.bmp   what the stand-in scans
namespace runfixture {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

inline const std::string kKey = "Zq8Rt3Wm6Yp1Ks4N"; // not the built-in default
inline const std::string kSerial = "SN0042";
inline constexpr double kPpm = 10;

// INI text, sections and keys in the order they were first set.
class Ini {
public:
    void set(const std::string& section, const std::string& key, const std::string& value);
    void erase(const std::string& section, const std::string& key);
    [[nodiscard]] std::string text() const;

private:
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> m_sections;
};

struct RunOptions {
    bool realHost = false; // main/main itself: no scanner device, no viewer recorder
    std::optional<std::string> serial = kSerial; // the connected scanner (test host)
    bool recordViewer = true; // test host: viewer windows go to viewer.log
    std::vector<std::string> environment = {}; // further "NAME=value" for the run
};

class Installation {
public:
    Installation();

    // Writes the configuration files (encrypted) and the installation settings.
    void write() const;
    // What the scan program "scans" next; written as BMP.
    void setScan(const cv::Mat& scan) const;
    // The scan program of this build in place of the stand-in, installed as the build
    // installs it ("scanner_driver" beside the analyzer, the ScanProgram default), and a
    // SANE configuration of its own with SANE's virtual devices `test` and `pnm`
    // (saneEnvironment() points SANE at it). `scanKeys` become scanner.ini.
    void useScanProgram(const std::string& scanKeys);
    [[nodiscard]] std::string saneEnvironment() const { return "SANE_CONFIG_DIR=" + (root / "sane").string(); }
    // Puts the scanned image straight into the output folder, as a scan would.
    void putTmpBmp(const cv::Mat& scan) const;

    testsupport::CommandResult run(const std::vector<std::string>& args = {}, const RunOptions& options = {}) const;
    // The command line that run() starts.
    [[nodiscard]] std::vector<std::string> command(
        const std::vector<std::string>& args = {}, const RunOptions& options = {}) const;

    [[nodiscard]] fs::path results() const { return data / "reading_results"; }
    [[nodiscard]] fs::path statusFile() const { return results() / "Scanner_process.txt"; }
    [[nodiscard]] std::optional<std::string> status() const;
    [[nodiscard]] std::string log() const;
    [[nodiscard]] std::vector<std::string> viewerCalls() const;
    // Every log line of one logger at one level, "<logger>|<LEVEL>|<message>".
    [[nodiscard]] std::vector<std::string> logLines(const std::string& logger, const std::string& level) const;

    testsupport::TempDir root;
    fs::path app;
    fs::path bin;
    fs::path data;
    fs::path driver;
    fs::path scans;
    std::string key = kKey;
    std::string scanProgram; // the installation setting (none: its default); the stand-in by default
    std::string moreSettings; // further lines of quorvel.ini
    Ini config;
    Json settings_iqs;
    Json settings_mics = Json::object();
    Json logging;
    std::string scannerIni;
    bool writeScannerIni = true;
};

// The GS1 text of an indicator label: GTIN, expiry date and batch, FNC1-led.
std::string gs1(const std::string& gtin, const std::string& lot = "L24010721");

// A washer-indicator model of the strips drawn by drawStrip: GTIN setting `gtin`.
Json washerModel(const Json& gtin);

// A 50 x 18 mm strip at kPpm, upright, carrying `label` as a Data Matrix code whose
// finder corner lies at kStripFinder (3 mm from the left, 15 mm from the top); its ink
// zone (20 mm in, 3 mm down, 25 x 12 mm) shows magenta ink when `magenta`.
inline const cv::Point2d kStripFinder(30, 150);
cv::Mat stripPicture(const std::string& label, bool magenta);

// Pastes `picture` into `scan` so that its point `anchor` lands on `at`, turned
// `degrees` counter-clockwise about it.
void place(cv::Mat& scan, const cv::Mat& picture, cv::Point2d anchor, cv::Point2d at, double degrees);

// A strip drawn straight into the scan, its finder corner at `finder`.
void drawStrip(cv::Mat& scan, const std::string& label, cv::Point2d finder, double degrees, bool magenta);

// Damages the code of the upright strip that drawStrip drew with `label` at `finder`:
// every other module inside its finder and timing borders takes a random colour, so that
// it still looks like a code and no reader can mend it. Returns the code's middle.
cv::Point damageCode(cv::Mat& scan, const std::string& label, cv::Point2d finder, std::uint64_t seed = 11);

// A card model whose 60 x 70 mm box runs from 6 mm left of and 16 mm above its code's
// finder corner, with two slots of class "wash" for strips whose finder corners lie at
// (0, 25) and (0, 47) mm from it; both slots form the minimal set.
Json cardModel(const Json& gtin);
// The upright card picture (600 x 700) with its code (finder at kCardFinder) and a
// strip at each given card-frame position (mm from the card code's finder corner).
inline const cv::Point2d kCardFinder(60, 160);
struct CardStrip {
    std::string label;
    cv::Point2d mm;
    bool magenta = false;
};
cv::Mat cardPicture(const std::string& label, const std::vector<CardStrip>& strips);

// A plain scan, `rows` x `cols`.
cv::Mat blankScan(int rows, int cols);

// The independent reader's view of a run's files (result_oracle.py).
Json oracle(const std::vector<std::string>& args);

} // namespace runfixture
