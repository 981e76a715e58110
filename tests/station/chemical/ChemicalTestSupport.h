#pragma once

#include "UiTestSupport.h"
#include "chemical/AnalyzerOutput.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

namespace chemtest {

namespace fs = std::filesystem;

inline const std::string kKey = "Hq7Lm2Xc9Vb4Nz1P";

// Encrypts `plain` in the analyzer's file form with pycryptodome: Base64 of a random IV
// and the AES-128-CFB8 cipher text.
std::string encryptWithCryptodome(const std::string& plain, const std::string& key = kKey);

// One indicator of a result document, as the analyzer's writer lays it out.
struct Indicator {
    std::vector<std::pair<std::string, std::string>> ai; // ("01", "0847...") in order
    std::string result = "SAFE";
    std::string errorCode = "0";
    bool withErrorCode = true;
};
// The result document with one Pexandro_sn before every indicator, like the writer.
std::string resultDocument(
    const std::vector<Indicator>& indicators, const std::string& serial = "SN0042", bool withSerial = true);

// A JPEG picture of `width` x `height` in one colour.
QByteArray jpeg(int width, int height, QColor colour = QColor(200, 40, 200));

// What a run leaves in a data folder.
struct RunFiles {
    fs::path dataDir;
    void status(const std::string& content) const;
    void image(int width = 120, int height = 60) const;
    void result(const std::string& document, const std::string& key = kKey) const;
    void resultRaw(const std::string& content) const;
    [[nodiscard]] fs::path results() const { return dataDir / "reading_results"; }
};

// Records what the reading shows.
class RecordingPrompts final : public quorvel::chemical::ReadingPrompts {
public:
    struct Shown {
        QString caption; // empty for a message box
        QString text;
    };
    void showMessage(const QString& text) override { shown.push_back({ {}, text }); }
    void showErrorDialog(const QString& caption, const QString& text) override { shown.push_back({ caption, text }); }
    std::vector<Shown> shown;
};

// Log texts (time stamps removed) that begin with `prefix`.
std::vector<std::string> logLinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix);

} // namespace chemtest
