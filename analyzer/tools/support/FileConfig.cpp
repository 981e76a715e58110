/*
 * Turns an INI logging layout into the dictionary that misc::dictConfig takes, and applies it.
 * fileConfig reads the file and hands its text to fileConfigToDict, which goes through the
 * formatters, the handlers and then the loggers, building one entry from the section of each
 * listed id. A handler's arguments are parsed by LiteralParser into PyValue trees and matched to
 * parameter names by bindArguments, so that handlerEntry can check them by name. Layout errors
 * found here go through refuse, and misc::dictConfig is reached only when the whole dictionary has
 * been built.
 */
#include "tools/support/FileConfig.h"

#include "Pexandro/miscellaneous/IniConfig.h"
#include "Pexandro/miscellaneous/Logging.h"
#include "Pexandro/miscellaneous/PyText.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Pexandro::tools {

namespace {

using misc::ConfigParser;
using misc::LoggingConfigError;
using pyjson::Json;

[[noreturn]] void refuse(const std::string& what)
{
    throw LoggingConfigError(what);
}

// The Python literals a handler's "args" and "kwargs" may hold.
struct PyValue {
    // Tuples and lists share Sequence, so "args" may be written as either.
    enum class Kind { Text, Number, Bool, None, Stream, Sequence, Dict };
    Kind kind = Kind::None;
    std::string text; // Text; Stream: "stdout" or "stderr"
    double number = 0;
    bool flag = false;
    std::vector<PyValue> items;
    // In written order, with a repeated key kept twice; bindArguments refuses the second one.
    std::vector<std::pair<std::string, PyValue>> entries;
};

// A recursive descent parser over one text, with m_pos as its only moving state. value() picks the
// parser from the next character and, except for a text prefix, leaves m_pos on it, so sequence(),
// dict() and text() each step over their own opening character.
class LiteralParser {
public:
    LiteralParser(std::string_view text, std::string where)
        : m_text(text)
        , m_where(std::move(where))
    {
    }

    // Takes exactly one value with blanks around it: "() x" is refused, since x is left over.
    PyValue parseAll()
    {
        PyValue v = value();
        skipBlanks();
        if (m_pos != m_text.size())
            fail("unexpected text after the value");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string& what) const
    {
        refuse(m_where + ": " + what + " in \"" + std::string(m_text) + "\"");
    }

    void skipBlanks()
    {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
    }

    // Blanks are skipped even when `c` is not found, so callers may try one character after
    // another without minding the spacing.
    bool take(char c)
    {
        skipBlanks();
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    PyValue value()
    {
        skipBlanks();
        if (m_pos >= m_text.size())
            fail("a value is missing");
        const char c = m_text[m_pos];
        if (c == '(' || c == '[')
            return sequence();
        if (c == '{')
            return dict();
        if (c == '\'' || c == '"')
            return text(false);
        // The letter is a prefix only when a quote follows at once; otherwise it begins a word and
        // is left to name().
        if ((c == 'r' || c == 'R' || c == 'u' || c == 'U') && m_pos + 1 < m_text.size()
            && (m_text[m_pos + 1] == '\'' || m_text[m_pos + 1] == '"')) {
            ++m_pos;
            return text(c == 'r' || c == 'R');
        }
        if (c == '-' || c == '+' || c == '.' || std::isdigit(static_cast<unsigned char>(c)))
            return number();
        // Stray punctuation ends up here too: in "(,)" the comma gives name() an empty word,
        // reported as a missing value.
        return name();
    }

    // Reads up to the bracket matching the opening one. ('a.log',) gives a Sequence of one text,
    // while ('a.log') gives the text itself, which bindArguments then refuses as no tuple.
    PyValue sequence()
    {
        const char close = m_text[m_pos] == '(' ? ')' : ']';
        const bool isList = close == ']';
        ++m_pos;
        PyValue seq;
        seq.kind = PyValue::Kind::Sequence;
        // Tells whether a comma followed the last item. The loop tries the closing bracket before
        // the next value, so a trailing comma is accepted.
        bool comma = false;
        while (!take(close)) {
            if (!seq.items.empty() && !comma)
                fail("\",\" expected");
            seq.items.push_back(value());
            comma = take(',');
        }
        // "(x)" is x itself; only a comma makes a tuple of one.
        if (!isList && seq.items.size() == 1 && !comma)
            return seq.items.front();
        return seq;
    }

    PyValue dict()
    {
        ++m_pos;
        PyValue d;
        d.kind = PyValue::Kind::Dict;
        // Starts true so that the first entry needs no comma before it.
        bool comma = true;
        while (!take('}')) {
            if (!comma)
                fail("\",\" expected");
            PyValue key = value();
            if (key.kind != PyValue::Kind::Text)
                fail("a keyword argument's name must be a text");
            if (!take(':'))
                fail("\":\" expected");
            d.entries.emplace_back(key.text, value());
            comma = take(',');
        }
        return d;
    }

    // Starts on the opening quote and ends after the same quote character; the other kind of quote
    // is plain text inside. With `raw`, 'C:\new' keeps its backslash; without it, the \n becomes a
    // line break.
    PyValue text(bool raw)
    {
        const char quote = m_text[m_pos++];
        PyValue t;
        t.kind = PyValue::Kind::Text;
        while (true) {
            if (m_pos >= m_text.size())
                fail("unterminated text");
            const char c = m_text[m_pos++];
            if (c == quote)
                break;
            if (c != '\\') {
                t.text += c;
                continue;
            }
            if (m_pos >= m_text.size())
                fail("unterminated text");
            const char e = m_text[m_pos++];
            if (raw) { // a raw text keeps the backslash, and an escaped quote does not end it
                t.text += '\\';
                t.text += e;
                continue;
            }
            switch (e) {
            case '\\':
                t.text += '\\';
                break;
            case '\'':
                t.text += '\'';
                break;
            case '"':
                t.text += '"';
                break;
            case 'n':
                t.text += '\n';
                break;
            case 't':
                t.text += '\t';
                break;
            case 'r':
                t.text += '\r';
                break;
            // So 'C:\logs' keeps its backslash, while 'C:\temp' gets a tab from the case above.
            default: // Python keeps an unknown escape as written
                t.text += '\\';
                t.text += e;
            }
        }
        return t;
    }

    // Collects a sign, digits and dots, and leaves the judgement to std::stod. An exponent is not
    // collected: of "1e5" only the 1 is read, and the rest is refused by whoever expects a comma
    // or the end.
    PyValue number()
    {
        const std::size_t start = m_pos;
        if (m_text[m_pos] == '-' || m_text[m_pos] == '+')
            ++m_pos;
        while (
            m_pos < m_text.size() && (std::isdigit(static_cast<unsigned char>(m_text[m_pos])) || m_text[m_pos] == '.'))
            ++m_pos;
        const std::string digits(m_text.substr(start, m_pos - start));
        PyValue n;
        n.kind = PyValue::Kind::Number;
        try {
            std::size_t used = 0;
            n.number = std::stod(digits, &used);
            // std::stod stops at the first character it cannot use: for "1.2.3" it reads 1.2 and
            // uses 3 of 5 characters, so the number is refused.
            if (used != digits.size())
                fail("bad number " + digits);
        } catch (const std::logic_error&) {
            // std::stod reports a lone sign or dot as std::invalid_argument and a value out of
            // range as std::out_of_range; both are std::logic_error.
            fail("bad number " + digits);
        }
        return n;
    }

    // Dots belong to the word, so sys.stdout is compared as a whole and not as two names.
    PyValue name()
    {
        const std::size_t start = m_pos;
        while (m_pos < m_text.size()
            && (std::isalnum(static_cast<unsigned char>(m_text[m_pos])) || m_text[m_pos] == '_'
                || m_text[m_pos] == '.'))
            ++m_pos;
        const std::string_view word = m_text.substr(start, m_pos - start);
        PyValue v;
        if (word == "True" || word == "False") {
            v.kind = PyValue::Kind::Bool;
            v.flag = word == "True";
        } else if (word == "None") {
            v.kind = PyValue::Kind::None;
        } else if (word == "sys.stdout" || word == "sys.stderr") {
            v.kind = PyValue::Kind::Stream;
            // Drops "sys.", leaving "stdout" or "stderr"; handlerEntry puts its own prefix before
            // it.
            v.text = std::string(word.substr(4));
        } else {
            fail(word.empty() ? "a value is missing" : "unsupported name " + std::string(word));
        }
        return v;
    }

    // A view, not a copy: the parsed text must outlive the parser.
    std::string_view m_text;
    std::string m_where;
    std::size_t m_pos = 0;
};

// The comma-separated ids of "keys" in section `section`, each stripped.
std::vector<std::string> keyList(const ConfigParser& cp, const std::string& section)
{
    if (!cp.has_section(section))
        refuse("the logging configuration has no section [" + section + "]");
    const std::string keys = cp.get(section, "keys");
    std::vector<std::string> ids;
    // Without this return an empty "keys" would yield one empty id, and a section with the bare
    // prefix as its name would be asked for.
    if (keys.empty())
        return ids;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = keys.find(',', from);
        // For the last id `comma` is npos, and the huge count makes substr stop at the end of the
        // text. "root, file" gives "root" and "file".
        ids.emplace_back(misc::pyStrip(std::string_view(keys).substr(from, comma - from)));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return ids;
}

void requireSection(const ConfigParser& cp, const std::string& section)
{
    if (!cp.has_section(section))
        refuse("the logging configuration has no section [" + section + "]");
}

// The format is read raw because its %(message)s placeholders would otherwise be taken for
// references to INI options; a lone "%" as style would be no valid reference either. An empty
// "class" counts as not given.
Json formatterEntry(const ConfigParser& cp, const std::string& id)
{
    const std::string section = "formatter_" + id;
    requireSection(cp, section);
    Json entry = Json::object();
    if (cp.has_option(section, "format"))
        entry["format"] = cp.get_raw(section, "format");
    if (cp.has_option(section, "datefmt"))
        entry["datefmt"] = cp.get_raw(section, "datefmt");
    entry["style"] = cp.has_option(section, "style") ? cp.get_raw(section, "style") : "%";
    if (cp.has_option(section, "class") && !cp.get(section, "class").empty())
        entry["class"] = cp.get(section, "class");
    return entry;
}

// The handler's arguments bound to the parameter names of its class, as a call would.
std::vector<std::pair<std::string, PyValue>> bindArguments(
    const PyValue& args, const PyValue& kwargs, const std::vector<std::string>& params, const std::string& where)
{
    if (args.kind != PyValue::Kind::Sequence)
        refuse(where + ": \"args\" must be a tuple");
    if (kwargs.kind != PyValue::Kind::Dict)
        refuse(where + ": \"kwargs\" must be a dict");
    if (args.items.size() > params.size())
        refuse(where + ": too many arguments");
    std::vector<std::pair<std::string, PyValue>> bound;
    // Positional arguments take the parameter names in order: ('a.log', 'w') binds filename and
    // then mode. The callers' lists must therefore keep the order of the class's own parameters.
    for (std::size_t i = 0; i < args.items.size(); ++i)
        bound.emplace_back(params[i], args.items[i]);
    // Runs after the positional ones, so that a name already filled by position is caught as given
    // twice.
    for (const auto& [name, value] : kwargs.entries) {
        bool known = false;
        for (const std::string& p : params)
            known = known || p == name;
        if (!known)
            refuse(where + ": unexpected argument \"" + name + "\"");
        for (const auto& b : bound)
            if (b.first == name)
                refuse(where + ": argument \"" + name + "\" given twice");
        bound.emplace_back(name, value);
    }
    return bound;
}

// Builds the entry of one handler. Arguments are checked here against the handler's class, while
// the level and the formatter id are passed on as written.
Json handlerEntry(const ConfigParser& cp, const std::string& id)
{
    const std::string section = "handler_" + id;
    const std::string where = "handler '" + id + "'";
    requireSection(cp, section);
    std::string cls = cp.get(section, "class");
    // Drops the eight characters of "logging.", so both spellings meet the same comparisons below.
    if (cls.starts_with("logging."))
        cls = cls.substr(8);
    // The text is a temporary that the parser only views; it lives to the end of this statement,
    // so parseAll() must stay in the same statement as the constructor.
    const PyValue args
        = LiteralParser(cp.has_option(section, "args") ? cp.get(section, "args") : "()", where + " args").parseAll();
    const PyValue kwargs
        = LiteralParser(cp.has_option(section, "kwargs") ? cp.get(section, "kwargs") : "{}", where + " kwargs")
              .parseAll();

    Json entry = Json::object();
    if (cls == "StreamHandler") {
        entry["class"] = "logging.StreamHandler";
        for (const auto& [name, value] : bindArguments(args, kwargs, { "stream" }, where)) {
            if (value.kind == PyValue::Kind::Stream)
                entry["stream"] = "ext://sys." + value.text;
            else if (value.kind != PyValue::Kind::None)
                refuse(where + ": the stream must be sys.stdout or sys.stderr");
        }
    } else if (cls == "FileHandler") {
        entry["class"] = "logging.FileHandler";
        for (const auto& [name, value] :
            bindArguments(args, kwargs, { "filename", "mode", "encoding", "delay", "errors" }, where)) {
            if (name == "delay") {
                if (value.kind == PyValue::Kind::Bool)
                    entry["delay"] = value.flag;
                else if (value.kind == PyValue::Kind::Number)
                    entry["delay"] = value.number != 0;
                else
                    refuse(where + ": \"delay\" must be True or False");
            } else if (value.kind == PyValue::Kind::Text) {
                entry[name] = value.text;
            } else if (value.kind != PyValue::Kind::None || name == "filename" || name == "mode") {
                // None is accepted for encoding and errors, which then stay out of the entry; a
                // file name or mode must be a text when given.
                refuse(where + ": \"" + name + "\" must be a text");
            }
        }
        // Checked after binding, because the name may come from "args" or from "kwargs".
        if (!entry.contains("filename"))
            refuse(where + ": FileHandler needs a file name");
    } else if (cls == "NullHandler") {
        // The binding is made just for its checks: with an empty parameter list, one argument is
        // already too many.
        entry["class"] = "logging.NullHandler";
        (void)bindArguments(args, kwargs, {}, where);
    } else {
        refuse(where + ": unsupported class " + cls);
    }
    if (cp.has_option(section, "level"))
        entry["level"] = cp.get(section, "level");
    if (cp.has_option(section, "formatter") && !cp.get(section, "formatter").empty())
        entry["formatter"] = cp.get(section, "formatter");
    return entry;
}

// Splits as keyList does, but into a JSON array. An empty list is allowed and gives a logger
// without handlers of its own.
Json handlerIds(const ConfigParser& cp, const std::string& section)
{
    Json ids = Json::array();
    const std::string list = cp.get(section, "handlers");
    if (list.empty())
        return ids;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = list.find(',', from);
        ids.push_back(std::string(misc::pyStrip(std::string_view(list).substr(from, comma - from))));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return ids;
}

// Shared by the root logger and the named ones. "propagate" is left to the caller, as the root has
// no parent to pass records to.
Json loggerEntry(const ConfigParser& cp, const std::string& section)
{
    Json entry = Json::object();
    if (cp.has_option(section, "level"))
        entry["level"] = cp.get(section, "level");
    entry["handlers"] = handlerIds(cp, section);
    return entry;
}

} // namespace

// Builds the dictionary in memory without touching the logging in force, so a refusal halfway has
// no effect on it.
Json fileConfigToDict(std::string_view iniText, bool disable_existing_loggers)
{
    const ConfigParser cp = ConfigParser::fromString(iniText);
    Json config = Json::object();
    config["version"] = 1;
    config["disable_existing_loggers"] = disable_existing_loggers;

    Json formatters = Json::object();
    for (const std::string& id : keyList(cp, "formatters"))
        formatters[id] = formatterEntry(cp, id);
    config["formatters"] = std::move(formatters);

    Json handlers = Json::object();
    for (const std::string& id : keyList(cp, "handlers"))
        handlers[id] = handlerEntry(cp, id);
    config["handlers"] = std::move(handlers);

    std::vector<std::string> loggerIds = keyList(cp, "loggers");
    // Root leaves the list because its entry goes under "root", not among "loggers", and its
    // section needs no qualname.
    const auto rootId = std::find(loggerIds.begin(), loggerIds.end(), "root");
    if (rootId == loggerIds.end())
        refuse("the logging configuration's [loggers] keys must name root");
    loggerIds.erase(rootId);
    requireSection(cp, "logger_root");
    config["root"] = loggerEntry(cp, "logger_root");

    Json loggers = Json::object();
    for (const std::string& id : loggerIds) {
        const std::string section = "logger_" + id;
        requireSection(cp, section);
        Json entry = loggerEntry(cp, section);
        // A logger named in the file always gets a propagate flag, 1 unless given.
        entry["propagate"] = cp.tryGetInt(section, "propagate").value_or(1) != 0;
        // Stored under the qualname, not the id: [logger_db] with qualname=app.db becomes the
        // logger "app.db". Two sections with the same qualname share one key, and the later one
        // replaces the earlier.
        loggers[cp.get(section, "qualname")] = std::move(entry);
    }
    config["loggers"] = std::move(loggers);
    return config;
}

// Adds the file's name to errors found while the text is parsed, and turns misc::IniError into
// LoggingConfigError, so callers have one type to catch for both.
void fileConfig(const std::filesystem::path& file, bool disable_existing_loggers)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        refuse("the logging configuration " + file.string() + " cannot be read");
    std::ostringstream text;
    // An empty file puts nothing into `text` and is refused later, for its missing [formatters]
    // section.
    text << in.rdbuf();
    if (in.bad())
        refuse("the logging configuration " + file.string() + " cannot be read");
    Json config;
    try {
        config = fileConfigToDict(text.str(), disable_existing_loggers);
    } catch (const misc::IniError& e) {
        refuse("the logging configuration " + file.string() + ": " + e.what());
    } catch (const LoggingConfigError& e) {
        refuse("the logging configuration " + file.string() + ": " + e.what());
    }
    // Outside the try block, so what misc::dictConfig refuses reaches the caller unchanged,
    // without the file name added.
    misc::dictConfig(config);
}

} // namespace Pexandro::tools
