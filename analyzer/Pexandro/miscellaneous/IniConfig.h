#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Pexandro::misc {

class IniError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The text is refused: a key line before any section header, a line that is no
// header, key line, comment or continuation, an empty key, a section or key given twice.
class IniParseError : public IniError {
public:
    using IniError::IniError;
};
// A section or key that is not there.
class IniLookupError : public IniError {
public:
    using IniError::IniError;
};
// A value that cannot be read as asked: a bad boolean word or integer, a broken
// or dangling "%" reference.
class IniValueError : public IniError {
public:
    using IniError::IniError;
};

// The analyzer's run configuration: INI text read by the rules of Python's
// configparser.ConfigParser with its defaults, which the stored files rely on.
//
// - "[name]" headers (the name is everything between the first "[" and the last "]",
//   case-sensitive); "key = value" or "key: value" lines, split at the first "=" or ":";
// - key names are case-insensitive (stored in lower case);
// - full-line comments start with "#" or ";" (also when indented); there are no
//   comments after a value;
// - a line indented deeper than its key line continues the value (joined with a line
//   feed; empty lines inside a value are kept, trailing ones dropped);
// - keys of the section "DEFAULT" are visible in every section; "DEFAULT" may be
//   opened more than once, any other section only once, and a key only once per section;
// - values are read with "%" references: "%(key)s" stands for another key of the same
//   section or of DEFAULT, "%%" for a literal "%", resolved when the value is read.
class ConfigParser {
public:
    static constexpr std::string_view kDefaultSection = "DEFAULT";

    ConfigParser() = default;
    // A reader over `text`; throws IniParseError.
    [[nodiscard]] static ConfigParser fromString(std::string_view text);
    // Adds the text's sections and keys; on IniParseError nothing is added.
    void read_string(std::string_view text);

    // Section names in the order they appeared, DEFAULT not among them.
    [[nodiscard]] std::vector<std::string> sections() const;
    [[nodiscard]] bool has_section(std::string_view section) const;
    // Whether `option` is in the section or in DEFAULT (false for an unknown section).
    [[nodiscard]] bool has_option(std::string_view section, std::string_view option) const;
    // DEFAULT's keys and raw values, in order.
    [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& defaults() const { return m_defaults; }
    // The section's keys followed by DEFAULT's keys that it does not override.
    // Throws IniLookupError for an unknown section.
    [[nodiscard]] std::vector<std::string> options(std::string_view section) const;

    // Required reads: a missing section or key throws IniLookupError. get() substitutes
    // "%(key)s" references up to 10 levels deep; deeper references, and a value longer
    // than 1 MiB once substituted, throw IniValueError.
    [[nodiscard]] std::string get(std::string_view section, std::string_view option) const;
    [[nodiscard]] std::string get_raw(std::string_view section, std::string_view option) const;
    // "1", "yes", "true", "on" / "0", "no", "false", "off" in any case; else IniValueError.
    [[nodiscard]] bool getboolean(std::string_view section, std::string_view option) const;
    // Python int() of the value; else IniValueError.
    [[nodiscard]] std::int64_t getint(std::string_view section, std::string_view option) const;

    // Reads with fallback: a missing section or key gives no value; a value that
    // cannot be read as asked still throws IniValueError.
    [[nodiscard]] std::optional<std::string> tryGet(std::string_view section, std::string_view option) const;
    [[nodiscard]] std::optional<bool> tryGetBoolean(std::string_view section, std::string_view option) const;
    [[nodiscard]] std::optional<std::int64_t> tryGetInt(std::string_view section, std::string_view option) const;

private:
    using Options = std::vector<std::pair<std::string, std::string>>;
    struct Section {
        std::string name;
        Options options;
    };

    // The raw value from the section, then DEFAULT; nullptr when absent.
    // Throws IniLookupError for an unknown section other than DEFAULT.
    [[nodiscard]] const std::string* lookup(std::string_view section, std::string_view key) const;
    [[nodiscard]] const Section* findSection(std::string_view name) const;
    void interpolate(
        std::string_view section, std::string_view option, std::string_view rest, std::string& out, int depth) const;

    Options m_defaults;
    std::vector<Section> m_sections;
};

} // namespace Pexandro::misc
