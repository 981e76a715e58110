#include "ToolTestKit.h"

#include <sstream>
#include <stdexcept>

namespace toolkit {

namespace {

void linkOrCopy(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::create_hard_link(from, to, error);
    if (error)
        fs::copy_file(from, to);
}

} // namespace

AnalyzerCopy::AnalyzerCopy()
    : app(root / "main")
{
    fs::create_directories(app);
    for (const fs::directory_entry& entry : fs::directory_iterator(QUORVEL_APP_DIR "/main"))
        if (entry.is_regular_file())
            linkOrCopy(entry.path(), app / entry.path().filename());
}

testsupport::CommandResult AnalyzerCopy::run(
    const std::string& name, const std::vector<std::string>& env, const std::vector<std::string>& args) const
{
    std::vector<std::string> argv { "/usr/bin/env", "-u", "QUORVEL_SETTINGS", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
        "-u", "PEXANDRO_SAMPLE_DIR", "-u", "PEXANDRO_CALIBRATION_DIR", "-u", "PEXANDRO_RESULT_DIR", "-u",
        "PEXANDRO_DECODE_SCAN", "-u", "PEXANDRO_DTMX_MODULE" };
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back((app / name).string());
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv);
}

Ini& Ini::set(const std::string& section, const std::string& key, const std::string& value)
{
    for (auto& [name, keys] : m_sections) {
        if (name != section)
            continue;
        for (auto& [k, v] : keys)
            if (k == key) {
                v = value;
                return *this;
            }
        keys.emplace_back(key, value);
        return *this;
    }
    m_sections.push_back({ section, { { key, value } } });
    return *this;
}

Ini& Ini::erase(const std::string& section, const std::string& key)
{
    for (auto& [name, keys] : m_sections)
        if (name == section)
            std::erase_if(keys, [&](const auto& kv) { return kv.first == key; });
    return *this;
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

void encrypt(const std::string& plain, const fs::path& target, const std::string& key, bool jsonValue)
{
    const fs::path source = target.parent_path() / (target.filename().string() + ".plain");
    fs::create_directories(target.parent_path());
    testsupport::writeFile(source, plain);
    std::vector<std::string> argv { PEXCRYPT, "encrypt", "--key", key };
    if (jsonValue)
        argv.emplace_back("--json-value");
    argv.push_back(source.string());
    argv.push_back(target.string());
    const testsupport::CommandResult r = testsupport::run(argv);
    fs::remove(source);
    if (r.exitCode != 0)
        throw std::runtime_error("pexcrypt failed: " + r.err);
}

std::string logConf(const fs::path& logFile)
{
    return "[loggers]\nkeys=root\n\n[handlers]\nkeys=file\n\n[formatters]\nkeys=plain\n\n"
           "[logger_root]\nlevel=DEBUG\nhandlers=file\n\n"
           "[handler_file]\nclass=FileHandler\nformatter=plain\nargs=(r'"
        + logFile.string()
        + "', 'a')\n\n"
          "[formatter_plain]\nformat=%(name)s|%(levelname)s|%(message)s\n";
}

std::vector<std::string> logLines(const fs::path& logFile, const std::string& logger)
{
    std::vector<std::string> lines;
    if (!fs::exists(logFile))
        return lines;
    std::istringstream in(testsupport::readFile(logFile));
    const std::string prefix = logger + "|";
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix))
            lines.push_back(line.substr(prefix.size()));
    return lines;
}

} // namespace toolkit
