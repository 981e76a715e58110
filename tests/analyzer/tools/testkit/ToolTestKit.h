#pragma once

#include "TestSupport.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace toolkit {

namespace fs = std::filesystem;

// A copy of the built analyzer folder (hard links where the file system allows) in a
// temporary folder, so a tool finds its modules, and the files it reads beside them,
// in a folder of the test's own:
//   <root>/main/   the tools, the modules, the detector's weights
class AnalyzerCopy {
public:
    AnalyzerCopy();

    // Runs the tool `name` of the copy with the environment variables `env`
    // ("NAME=value") set, and QUORVEL_SETTINGS, DISPLAY and the tools' own variables
    // unset unless given.
    [[nodiscard]] testsupport::CommandResult run(const std::string& name, const std::vector<std::string>& env = {},
        const std::vector<std::string>& args = {}) const;

    testsupport::TempDir root;
    fs::path app;
};

// INI text, sections and keys in the order they were first set.
class Ini {
public:
    Ini& set(const std::string& section, const std::string& key, const std::string& value);
    Ini& erase(const std::string& section, const std::string& key);
    [[nodiscard]] std::string text() const;

private:
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> m_sections;
};

// Encrypts `plain` into `target` with pexcrypt and `key`: as a JSON text value, or,
// with `jsonValue`, as the JSON value the text holds.
void encrypt(const std::string& plain, const fs::path& target, const std::string& key, bool jsonValue);

// A log.conf sending every record of every logger to `logFile` as
// "<logger>|<LEVEL>|<message>" lines.
[[nodiscard]] std::string logConf(const fs::path& logFile);

// The "<LEVEL>|<message>" lines of logger `logger` in a log written as logConf has it
// (none when the file is missing).
[[nodiscard]] std::vector<std::string> logLines(const fs::path& logFile, const std::string& logger);

} // namespace toolkit
