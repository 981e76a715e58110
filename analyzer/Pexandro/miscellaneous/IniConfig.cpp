/*
 * Reads INI text into ordered lists of sections and key/value pairs and answers lookups on them.
 * read_string parses line by line into working copies and replaces the members at the end, so a
 * refused text leaves the parser as it was. Values are stored raw; get resolves their "%"
 * references at each read through interpolate, and the typed getters convert the text that get
 * returns. Keys are stored in lower case, so the queries lower the asked key before they compare.
 * The tryGet functions test for presence first and then take the same path as get.
 */
#include "Pexandro/miscellaneous/IniConfig.h"

#include "Pexandro/miscellaneous/PyText.h"

#include <algorithm>
#include <set>

namespace Pexandro::misc {

namespace {

// get starts at depth 1 with the value itself, and a referenced value goes one level deeper when
// it contains a "%" of its own. A plain value is appended without a new level, so ten values with
// references may still end in an eleventh without.
constexpr int kMaxInterpolationDepth = 10;
// Ten levels of references can still multiply a short text beyond any memory (each
// level naming the one below many times); no setting of ours is longer than a line, so
// a value is held to 1 MiB as it is built.
constexpr std::size_t kMaxInterpolatedBytes = 1024 * 1024;

// Serves both the stored options and the working lists of lines: the return type follows the
// element type and the constness of `options`. The pointer leads into the vector, so it is good
// until that vector grows.
template <typename Options> auto findOption(Options& options, std::string_view key) -> decltype(&options.front().second)
{
    for (auto& [name, value] : options)
        if (name == key)
            return &value;
    return nullptr;
}

// Code points of white space before the first other character.
std::size_t indentOf(std::string_view line)
{
    std::size_t pos = 0;
    std::size_t count = 0;
    // pySpaceAt gives the byte length of the white space at `pos` and 0 at other text, which ends
    // the loop. Counting steps instead of bytes makes a multi-byte space one column.
    while (const std::size_t n = pySpaceAt(line, pos)) {
        pos += n;
        ++count;
    }
    return count;
}

std::string singleQuoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

} // namespace

ConfigParser ConfigParser::fromString(std::string_view text)
{
    ConfigParser parser;
    parser.read_string(text);
    return parser;
}

void ConfigParser::read_string(std::string_view text)
{
    // Parse into working copies whose values are still lists of lines, and take
    // them over only when the whole text was accepted.
    using LineOptions = std::vector<std::pair<std::string, std::vector<std::string>>>;
    struct WorkSection {
        std::string name;
        LineOptions options;
    };
    // Values from earlier calls come in as a single line. They are joined again below, so a stored
    // value with line feeds inside passes through unchanged.
    LineOptions defaults;
    for (const auto& [key, value] : m_defaults)
        defaults.push_back({ key, { value } });
    std::vector<WorkSection> sections;
    for (const auto& section : m_sections) {
        WorkSection work { section.name, {} };
        for (const auto& [key, value] : section.options)
            work.options.push_back({ key, { value } });
        sections.push_back(std::move(work));
    }

    // Both sets cover this text alone. A section or key known from an earlier read_string may
    // therefore be given again, while a repetition within one text is refused.
    std::set<std::string> sectionsAdded;
    std::set<std::pair<std::string, std::string>> optionsAdded;
    LineOptions* current = nullptr;
    std::string sectionName;
    std::vector<std::string>* currentValue = nullptr; // the value continuation lines extend
    std::size_t indentLevel = 0;

    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line
            = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end + 1 - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        ++lineNumber;
        const std::string where = " (line " + std::to_string(lineNumber) + ")";

        // The line still has its line feed here, which the strip removes along with the
        // indentation.
        const std::string_view stripped = pyStrip(line);
        const bool comment = !stripped.empty() && (stripped[0] == '#' || stripped[0] == ';');
        const std::string_view value = comment ? std::string_view() : stripped;
        // An empty line becomes part of the open value, but a comment line inside a value leaves
        // no trace. "a = 1", an empty line and "  2" give "1", "" and "2", joined with line feeds.
        if (value.empty()) {
            if (!comment && currentValue)
                currentValue->emplace_back();
            continue;
        }
        const std::size_t indent = indentOf(line);
        // Tested before headers and keys, so an indented "[x]" below a key is text of its value.
        // indentLevel stays that of the last header or key line: after a key at indent 0, lines at
        // indents 4 and 2 both continue it.
        if (currentValue && indent > indentLevel) {
            currentValue->emplace_back(value);
            continue;
        }
        indentLevel = indent;

        const std::size_t close = value.rfind(']');
        // The last "]" ends the name, so "[a]b]" names the section "a]b" and text after that
        // bracket is ignored. A close of at least 2 asks for one character of name; "[]" goes on
        // to the key line rules.
        if (value[0] == '[' && close != std::string_view::npos && close >= 2) {
            sectionName = std::string(value.substr(1, close - 1));
            auto existing = std::find_if(
                sections.begin(), sections.end(), [&](const WorkSection& s) { return s.name == sectionName; });
            // A section from an earlier call is reopened, so its keys are added to or replaced.
            if (existing != sections.end()) {
                if (sectionsAdded.count(sectionName))
                    throw IniParseError("section " + singleQuoted(sectionName) + " already exists" + where);
                current = &existing->options;
                sectionsAdded.insert(sectionName);
            } else if (sectionName == kDefaultSection) {
                // DEFAULT is not entered in sectionsAdded, which is what lets it be opened again.
                current = &defaults;
            } else {
                sections.push_back({ sectionName, {} });
                current = &sections.back().options;
                sectionsAdded.insert(sectionName);
            }
            // push_back may have moved the sections, so the old pointer must not be used again. It
            // also lets the first key line below a header be indented.
            currentValue = nullptr;
            continue;
        }
        if (!current)
            throw IniParseError("text contains no section headers" + where);

        const std::size_t delimiter = value.find_first_of("=:");
        if (delimiter == std::string_view::npos)
            throw IniParseError("line is no section header, key line or comment" + where);
        // The first delimiter of either kind splits the line: "Key : a=b" gives the key "key" and
        // the value "a=b".
        const std::string key = pyLower(pyRStrip(value.substr(0, delimiter)));
        if (key.empty())
            throw IniParseError("key line without a key" + where);
        if (!optionsAdded.insert({ sectionName, key }).second)
            throw IniParseError(
                "key " + singleQuoted(key) + " in section " + singleQuoted(sectionName) + " already exists" + where);
        const std::string firstLine(pyStrip(value.substr(delimiter + 1)));
        // A key from an earlier text gets the new value but keeps its place in the order.
        if (auto* existing = findOption(*current, key)) {
            *existing = { firstLine };
            currentValue = existing;
        } else {
            current->push_back({ key, { firstLine } });
            currentValue = &current->back().second;
        }
    }

    // Stripping the end of the joined text drops the empty lines that were collected after the
    // value's last real line: "1", "", "2", "" gives "1", an empty line and "2".
    auto joined = [](const LineOptions& options) {
        Options out;
        for (const auto& [key, lines] : options) {
            std::string value;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (i)
                    value += '\n';
                value += lines[i];
            }
            out.push_back({ key, std::string(pyRStrip(value)) });
        }
        return out;
    };
    // The members are first written here, after the last check that can refuse the text.
    m_defaults = joined(defaults);
    m_sections.clear();
    for (const auto& section : sections)
        m_sections.push_back({ section.name, joined(section.options) });
}

const ConfigParser::Section* ConfigParser::findSection(std::string_view name) const
{
    for (const auto& section : m_sections)
        if (section.name == name)
            return &section;
    return nullptr;
}

std::vector<std::string> ConfigParser::sections() const
{
    std::vector<std::string> names;
    for (const auto& section : m_sections)
        names.push_back(section.name);
    return names;
}

bool ConfigParser::has_section(std::string_view section) const
{
    return findSection(section) != nullptr;
}

// An empty section name asks DEFAULT here, whereas lookup treats it as an unknown section.
bool ConfigParser::has_option(std::string_view section, std::string_view option) const
{
    const std::string key = pyLower(option);
    if (section.empty() || section == kDefaultSection)
        return findOption(m_defaults, key) != nullptr;
    const Section* found = findSection(section);
    return found && (findOption(found->options, key) || findOption(m_defaults, key));
}

// DEFAULT is not kept in m_sections, so asking for its keys by that name throws; defaults() gives
// them.
std::vector<std::string> ConfigParser::options(std::string_view section) const
{
    const Section* found = findSection(section);
    if (!found)
        throw IniLookupError("no section: " + singleQuoted(section));
    std::vector<std::string> names;
    for (const auto& [key, value] : found->options)
        names.push_back(key);
    for (const auto& [key, value] : m_defaults)
        if (!findOption(found->options, key))
            names.push_back(key);
    return names;
}

// Expects `key` in lower case already. DEFAULT itself is not found as a section and falls through
// to the search in m_defaults.
const std::string* ConfigParser::lookup(std::string_view section, std::string_view key) const
{
    const Section* found = findSection(section);
    if (!found && section != kDefaultSection)
        throw IniLookupError("no section: " + singleQuoted(section));
    if (found)
        if (const std::string* value = findOption(found->options, key))
            return value;
    return findOption(m_defaults, key);
}

std::string ConfigParser::get_raw(std::string_view section, std::string_view option) const
{
    const std::string key = pyLower(option);
    const std::string* value = lookup(section, key);
    if (!value)
        throw IniLookupError("no option " + singleQuoted(key) + " in section: " + singleQuoted(section));
    return *value;
}

// Appends `rest` to `out` with its references replaced. Nested calls keep the section and option
// first asked for, so inner references are also looked up from that section and errors name the
// option the caller wanted.
void ConfigParser::interpolate(
    std::string_view section, std::string_view option, std::string_view rest, std::string& out, int depth) const
{
    if (depth > kMaxInterpolationDepth)
        throw IniValueError("recursion limit exceeded in value substitution: option " + singleQuoted(option)
            + " in section " + singleQuoted(section));
    const auto append = [&](std::string_view text) {
        // Additions to `out` go through here, so its size stays within the limit and the
        // subtraction cannot wrap. Nested calls share `out`, so the limit holds for the whole
        // result.
        if (text.size() > kMaxInterpolatedBytes - out.size())
            throw IniValueError("value substitution makes option " + singleQuoted(option) + " in section "
                + singleQuoted(section) + " longer than " + std::to_string(kMaxInterpolatedBytes) + " bytes");
        out += text;
    };
    while (!rest.empty()) {
        const std::size_t p = rest.find('%');
        if (p == std::string_view::npos) {
            append(rest);
            return;
        }
        append(rest.substr(0, p));
        rest.remove_prefix(p);
        const char next = rest.size() > 1 ? rest[1] : '\0';
        if (next == '%') {
            append("%");
            rest.remove_prefix(2);
        } else if (next == '(') {
            // In "%(dir)s/a" the bracket is at 5, the name is the 3 characters from 2, and
            // removing 7 leaves "/a". An empty name or a missing "s" is refused.
            const std::size_t close = rest.find(')', 2);
            if (close == std::string_view::npos || close == 2 || close + 1 >= rest.size() || rest[close + 1] != 's')
                throw IniValueError("bad interpolation variable reference " + singleQuoted(rest) + " in option "
                    + singleQuoted(option) + " of section " + singleQuoted(section));
            const std::string var = pyLower(rest.substr(2, close - 2));
            rest.remove_prefix(close + 2);
            const std::string* value = lookup(section, var);
            if (!value)
                throw IniValueError("bad value substitution: option " + singleQuoted(option) + " in section "
                    + singleQuoted(section) + " refers to the missing key " + singleQuoted(var));
            // A key that refers to itself, directly or in a circle, ends at the depth limit.
            if (value->find('%') != std::string::npos)
                interpolate(section, option, *value, out, depth + 1);
            else
                append(*value);
        } else {
            throw IniValueError("'%' must be followed by '%' or '(', found: " + singleQuoted(rest) + " in option "
                + singleQuoted(option) + " of section " + singleQuoted(section));
        }
    }
}

std::string ConfigParser::get(std::string_view section, std::string_view option) const
{
    const std::string raw = get_raw(section, option);
    std::string out;
    interpolate(section, pyLower(option), raw, out, 1);
    return out;
}

namespace {

bool toBoolean(const std::string& value)
{
    const std::string word = pyLower(value);
    if (word == "1" || word == "yes" || word == "true" || word == "on")
        return true;
    if (word == "0" || word == "no" || word == "false" || word == "off")
        return false;
    throw IniValueError("not a boolean: " + value);
}

// Turns the number reader's exception into IniValueError, so callers can catch IniError alone.
std::int64_t toInt(const std::string& value)
{
    try {
        return pyInt(value);
    } catch (const InvalidNumber& e) {
        throw IniValueError(e.what());
    }
}

} // namespace

bool ConfigParser::getboolean(std::string_view section, std::string_view option) const
{
    return toBoolean(get(section, option));
}

std::int64_t ConfigParser::getint(std::string_view section, std::string_view option) const
{
    return toInt(get(section, option));
}

std::optional<std::string> ConfigParser::tryGet(std::string_view section, std::string_view option) const
{
    // lookup throws for an unknown section, so the section is tested first; DEFAULT is let through
    // because has_section does not know it.
    if (section != kDefaultSection && !has_section(section))
        return std::nullopt;
    if (!lookup(section, pyLower(option)))
        return std::nullopt;
    return get(section, option);
}

std::optional<bool> ConfigParser::tryGetBoolean(std::string_view section, std::string_view option) const
{
    const auto value = tryGet(section, option);
    return value ? std::optional<bool>(toBoolean(*value)) : std::nullopt;
}

std::optional<std::int64_t> ConfigParser::tryGetInt(std::string_view section, std::string_view option) const
{
    const auto value = tryGet(section, option);
    return value ? std::optional<std::int64_t>(toInt(*value)) : std::nullopt;
}

} // namespace Pexandro::misc
