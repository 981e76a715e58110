/*
 * Turns the text of the scan configuration into a ScanConfig, refusing whatever it does not
 * recognise. parseScanConfig reads line by line and remembers the current section: keys under
 * [Scan] are matched and checked here, while those under [Device options] are only collected for
 * the device to judge. Errors within a line go through fail, which puts the line number in front;
 * what can be judged only from the whole file is checked after the loop.
 */
#include "ScanConfig.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>
#include <sstream>

namespace scanprogram {

namespace {

std::string trim(std::string_view s)
{
    // The carriage return counts as blank, so files with CR LF line ends read the same as those
    // with LF.
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

std::string lower(std::string s)
{
    // Taken as unsigned char because tolower is undefined for negative values, which bytes beyond
    // ASCII can be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

[[noreturn]] void fail(int line, const std::string& why)
{
    throw ConfigError("line " + std::to_string(line) + ": " + why);
}

double number(const std::string& text, int line, const std::string& key)
{
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Text left over, as in "12mm", is refused, and so are "inf" and "nan", which from_chars
    // accepts.
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value) || value < 0)
        fail(line, key + " must be a number of 0 or more, not \"" + text + "\"");
    return value;
}

} // namespace

ScanConfig parseScanConfig(const std::string& text)
{
    ScanConfig config;
    std::istringstream in(text);
    std::string raw;
    std::string section;
    std::set<std::string> seen;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        const std::string line = trim(raw);
        // Comments are recognised only at the start of a line; a ";" or "#" further on belongs to
        // the value.
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[') {
            // This also refuses a lone "[", so the line has at least two characters when the
            // brackets are cut off below.
            if (line.back() != ']')
                fail(lineNo, "a section name must end with \"]\"");
            section = lower(trim(std::string_view(line).substr(1, line.size() - 2)));
            if (section != "scan" && section != "device options")
                fail(lineNo, "unknown section [" + line.substr(1, line.size() - 2) + "]");
            continue;
        }
        // The first "=" splits the line, so a value may contain more of them. The line is already
        // trimmed, so "=" at position 0 means an empty key.
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            fail(lineNo, "not a \"key = value\" line");
        const std::string key = trim(std::string_view(line).substr(0, eq));
        const std::string value = trim(std::string_view(line).substr(eq + 1));
        if (section.empty())
            fail(lineNo, "\"" + key + "\" comes before any section");
        // Kept in order and as spelled, because the option names are later compared with case.
        if (section == "device options") {
            config.deviceOptions.emplace_back(key, value);
            continue;
        }
        const std::string k = lower(key);
        // The set covers the whole file, so a key repeated in a second [Scan] section is refused
        // too.
        if (!seen.insert(k).second)
            fail(lineNo, key + " is given twice");
        if (k == "device") {
            if (value.empty())
                fail(lineNo, "Device must name a device or be auto");
            config.device = value;
        } else if (k == "resolution") {
            const double dpi = number(value, lineNo, key);
            // The range is checked before the cast, so the value fits an int; "300.0" passes and
            // "300.5" does not.
            if (dpi < 1 || dpi > 100000 || dpi != std::floor(dpi))
                fail(lineNo, "Resolution must be a whole number of dots per inch, not \"" + value + "\"");
            config.resolution = static_cast<int>(dpi);
        } else if (k == "mode") {
            if (value.empty())
                fail(lineNo, "Mode must not be empty");
            config.mode = value;
        } else if (k == "left") {
            config.left = number(value, lineNo, key);
        } else if (k == "top") {
            config.top = number(value, lineNo, key);
        } else if (k == "width") {
            config.width = number(value, lineNo, key);
        } else if (k == "height") {
            config.height = number(value, lineNo, key);
        } else if (k == "outputfolder") {
            config.outputFolder = value;
        } else if (k == "logfile") {
            config.logFile = value;
        } else {
            fail(lineNo, "unknown key " + key);
        }
    }
    // Catches an absent key and one with an empty value alike.
    if (config.outputFolder.empty())
        throw ConfigError("OutputFolder is missing");
    // number lets 0 through because Left and Top may be 0, so an area without extent is refused
    // here.
    if ((config.width && *config.width == 0) || (config.height && *config.height == 0))
        throw ConfigError("Width and Height must be more than 0");
    return config;
}

} // namespace scanprogram
