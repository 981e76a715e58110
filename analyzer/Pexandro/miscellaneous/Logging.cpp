/*
 * Turns log calls into text lines and writes them to the streams and files named in a
 * configuration map, by the rules of Python's logging. A Logger fills a LogRecord, the registry
 * walks from that logger towards the root and hands the record to the handlers it meets, and a
 * handler's Formatter makes the line. dictConfig builds formatters and handlers from the map
 * before it swaps them in for the old ones. The loggers live in one registry whose mutex is held
 * during a log call or a configuration. relocateLogFiles edits the map, so it has to run before
 * dictConfig opens the files.
 */
#include "Pexandro/miscellaneous/Logging.h"

#include "Pexandro/miscellaneous/PyText.h"
#include "Pexandro/miscellaneous/WinPath.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace Pexandro::misc {

using pyjson::Json;

// ---------------------------------------------------------------------------
// Formatting

namespace {

// None and Tuple stand for record fields that carry no data here; they print as "None" and "()".
enum class FieldType { Text, Int, Float, None, Tuple };

// `known` is a separate answer because FieldType::None is also the type of real fields such as
// exc_info.
FieldType fieldType(std::string_view key, bool& known)
{
    static const std::map<std::string, FieldType, std::less<>> types = {
        { "name", FieldType::Text },
        { "levelname", FieldType::Text },
        { "message", FieldType::Text },
        { "msg", FieldType::Text },
        { "asctime", FieldType::Text },
        { "pathname", FieldType::Text },
        { "filename", FieldType::Text },
        { "module", FieldType::Text },
        { "funcName", FieldType::Text },
        { "processName", FieldType::Text },
        { "threadName", FieldType::Text },
        { "levelno", FieldType::Int },
        { "lineno", FieldType::Int },
        { "process", FieldType::Int },
        { "thread", FieldType::Int },
        { "created", FieldType::Float },
        { "msecs", FieldType::Float },
        { "relativeCreated", FieldType::Float },
        { "exc_info", FieldType::None },
        { "exc_text", FieldType::None },
        { "stack_info", FieldType::None },
        { "args", FieldType::Tuple },
    };
    const auto it = types.find(key);
    known = it != types.end();
    return known ? it->second : FieldType::None;
}

// `type` tells which of the other members holds the value.
struct Value {
    FieldType type = FieldType::None;
    std::string text;
    long long integer = 0;
    double real = 0;
};

std::string pyStr(const Value& v)
{
    switch (v.type) {
    case FieldType::Text:
        return v.text;
    case FieldType::Int:
        return std::to_string(v.integer);
    case FieldType::Float:
        return pyjson::floatRepr(v.real);
    case FieldType::None:
        return "None";
    case FieldType::Tuple:
        return "()";
    }
    return {};
}

// Takes the hexadecimal digits from the highest down: the value 0xE9 with 2 digits and kind x
// gives "\xe9".
std::string hexEscape(unsigned long value, int digits, char kind)
{
    static const char* hex = "0123456789abcdef";
    std::string out = { '\\', kind };
    for (int i = digits - 1; i >= 0; --i)
        out += hex[(value >> (4 * i)) & 15];
    return out;
}

// Python's repr() of a text; with `asciiOnly` its ascii().
std::string pyRepr(const std::string& text, bool asciiOnly)
{
    // Python's choice of quote: double quotes when the text has a single quote and no double one,
    // else single quotes. A text with both is put in single quotes, with its single quotes
    // escaped.
    const char quote = text.find('\'') != std::string::npos && text.find('"') == std::string::npos ? '"' : '\'';
    std::string out(1, quote);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == static_cast<unsigned char>(quote) || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += hexEscape(c, 2, 'x');
        } else if (c >= 0x80 && asciiOnly) {
            // decode one UTF-8 sequence
            std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
            // The lead byte gives its low bits and each following byte six more. For C3 A9: 0xC3 &
            // 0x1F is 3, and (3 << 6) | 0x29 is 0xE9, written as "\xe9".
            unsigned long cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : len == 4 ? (c & 0x07) : c;
            for (std::size_t k = 1; k < len && i + k < text.size(); ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            // Skips the bytes just decoded, less the one that the loop's own step takes.
            i += len - 1;
            out += cp < 0x100 ? hexEscape(cp, 2, 'x') : cp < 0x10000 ? hexEscape(cp, 4, 'u') : hexEscape(cp, 8, 'U');
        } else {
            // Without `asciiOnly`, UTF-8 bytes are copied as they are.
            out += static_cast<char>(c);
        }
    }
    out += quote;
    return out;
}

bool hasFlag(const std::string& flags, char flag)
{
    return flags.find(flag) != std::string::npos;
}

// The width counts code points, not bytes, so accented text lines up. A width of -1 means none was
// given, and a text longer than the width is not cut.
std::string padText(const std::string& text, const Formatter::Field& f)
{
    const std::size_t length = codePointCount(text);
    if (f.width < 0 || length >= static_cast<std::size_t>(f.width))
        return text;
    const std::string fill(static_cast<std::size_t>(f.width) - length, ' ');
    return hasFlag(f.flags, '-') ? text + fill : fill + text;
}

std::string formatInteger(long long value, const Formatter::Field& f)
{
    const bool negative = value < 0;
    // Negating as unsigned also works for the smallest long long, whose positive counterpart does
    // not fit the signed type.
    unsigned long long magnitude
        = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    const unsigned base = (f.conversion == 'x' || f.conversion == 'X') ? 16 : f.conversion == 'o' ? 8 : 10;
    const char* digitsOf = f.conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string digits;
    // Runs at least once, so that 0 gives the digit "0".
    do {
        digits.insert(digits.begin(), digitsOf[magnitude % base]);
        magnitude /= base;
    } while (magnitude);
    // Precision is a least number of digits, apart from sign and prefix: 7 with precision 3 gives
    // "007".
    if (f.precision >= 0 && digits.size() < static_cast<std::size_t>(f.precision))
        digits.insert(0, static_cast<std::size_t>(f.precision) - digits.size(), '0');
    std::string prefix = negative ? "-" : hasFlag(f.flags, '+') ? "+" : hasFlag(f.flags, ' ') ? " " : "";
    // Octal gets "0o" as in Python, where C's printf would write a bare "0".
    if (hasFlag(f.flags, '#') && base != 10)
        prefix += base == 16 ? (f.conversion == 'X' ? "0X" : "0x") : "0o";
    const std::size_t length = prefix.size() + digits.size();
    if (f.width < 0 || length >= static_cast<std::size_t>(f.width))
        return prefix + digits;
    const std::size_t fill = static_cast<std::size_t>(f.width) - length;
    // "-" is tested before "0" and so wins over it. Zeros go between the sign or base prefix and
    // the digits: -42 at width 6 with "0" has a fill of 3 and becomes "-00042".
    if (hasFlag(f.flags, '-'))
        return prefix + digits + std::string(fill, ' ');
    if (hasFlag(f.flags, '0'))
        return prefix + std::string(fill, '0') + digits;
    return std::string(fill, ' ') + prefix + digits;
}

// Rebuilds a printf format from the parsed field, for example "%08.3f", which prints 3.14159 as
// "0003.142". The Formatter constructor admits just the flags "-+ #0" and, for values that come
// here, the conversions e, E, f, F, g and G, so snprintf gets one double and a format that fits
// it.
std::string formatReal(double value, const Formatter::Field& f)
{
    std::string printfFormat = "%" + f.flags;
    if (f.width >= 0)
        printfFormat += std::to_string(f.width);
    printfFormat += "." + std::to_string(f.precision >= 0 ? f.precision : 6);
    printfFormat += f.conversion;
    // The first call measures the text. The buffer has one byte more for the terminating null,
    // which the last resize drops again.
    const int size = std::snprintf(nullptr, 0, printfFormat.c_str(), value);
    std::string out(static_cast<std::size_t>(std::max(size, 0)) + 1, '\0');
    std::snprintf(out.data(), out.size(), printfFormat.c_str(), value);
    out.resize(static_cast<std::size_t>(std::max(size, 0)));
    return out;
}

// Relies on the checks in the Formatter constructor: a text, None or tuple field comes here with
// s, r or a, and a float not with o, x or X.
std::string formatValue(const Value& v, const Formatter::Field& f)
{
    switch (f.conversion) {
    case 's':
    case 'r':
    case 'a': {
        // Python's repr of a number, None or an empty tuple equals its str, so quoting is needed
        // for texts alone.
        std::string text
            = f.conversion == 's' || v.type != FieldType::Text ? pyStr(v) : pyRepr(v.text, f.conversion == 'a');
        // Precision cuts the text before the width pads it, and cuts between code points, so a
        // multi-byte character is not split.
        if (f.precision >= 0)
            text = std::string(codePointSlice(text, 0, static_cast<std::size_t>(f.precision)));
        return padText(text, f);
    }
    case 'd':
    case 'i':
    case 'u':
        // A float is cut towards zero, so -1.7 prints as -1.
        return formatInteger(v.type == FieldType::Float ? static_cast<long long>(std::trunc(v.real)) : v.integer, f);
    case 'o':
    case 'x':
    case 'X':
        return formatInteger(v.integer, f);
    default:
        return formatReal(v.type == FieldType::Float ? v.real : static_cast<double>(v.integer), f);
    }
}

bool isWordKey(const std::string& key)
{
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

} // namespace

// Parses the format once, so that a bad one is refused at configuration and not while logging. A
// Field keeps the literal text in front of it: "%(levelname)-8s: %(message)s" gives levelname with
// flag "-" and width 8, then message with the literal ": ".
Formatter::Formatter(std::string fmt, std::string datefmt)
    : m_datefmt(std::move(datefmt))
{
    // Throws in every case, so the code after a call to it can rely on the tested condition.
    auto refuse = [&](const std::string& why) { throw LoggingConfigError("invalid format '" + fmt + "': " + why); };
    std::string literal;
    bool anyField = false;
    std::size_t i = 0;
    const std::size_t n = fmt.size();
    while (i < n) {
        if (fmt[i] != '%') {
            literal += fmt[i++];
            continue;
        }
        ++i;
        if (i >= n)
            refuse("incomplete format");
        if (fmt[i] == '%') {
            literal += '%';
            ++i;
            continue;
        }
        if (fmt[i] != '(')
            refuse("every field needs a name, as in %(message)s");
        // Brackets inside the key are counted, so the key ends at the matching one. `j` stops one
        // past that bracket: for "(name)" at i = 0 it is 6, and the key has 6 - 0 - 2 = 4
        // characters.
        int depth = 1;
        std::size_t j = i + 1;
        while (j < n && depth > 0) {
            if (fmt[j] == '(')
                ++depth;
            else if (fmt[j] == ')')
                --depth;
            ++j;
        }
        if (depth > 0)
            refuse("incomplete format key");
        Field field;
        field.literal = literal;
        literal.clear();
        field.key = fmt.substr(i + 1, j - i - 2);
        i = j;
        while (i < n && std::string_view("-+ #0").find(fmt[i]) != std::string_view::npos)
            field.flags += fmt[i++];
        // Gives -1 when there are no digits, which the formatting functions read as "not given".
        // The limit is tested after each digit, so the int cannot overflow.
        auto number = [&]() {
            if (i < n && fmt[i] == '*')
                refuse("'*' is not allowed with named fields");
            int value = -1;
            while (i < n && fmt[i] >= '0' && fmt[i] <= '9') {
                value = std::max(value, 0) * 10 + (fmt[i++] - '0');
                if (value > 100000)
                    refuse("width or precision too big");
            }
            return value;
        };
        field.width = number();
        if (i < n && fmt[i] == '.') {
            ++i;
            // A "." without digits means precision 0, so -1 is raised to 0 here.
            field.precision = std::max(number(), 0);
        }
        // The C length letters are accepted and have no effect, as in Python.
        while (i < n && (fmt[i] == 'h' || fmt[i] == 'l' || fmt[i] == 'L'))
            ++i;
        if (i >= n)
            refuse("incomplete format");
        field.conversion = fmt[i++];
        if (std::string_view("diouxXeEfFgGsra").find(field.conversion) == std::string_view::npos)
            refuse(std::string("unsupported format character '") + field.conversion + "'");
        bool known = false;
        // Name and type are matched against the conversion now, so format() need not handle a
        // mismatch.
        const FieldType type = fieldType(field.key, known);
        if (!known)
            refuse("unknown field '" + field.key + "'");
        const bool text = field.conversion == 's' || field.conversion == 'r' || field.conversion == 'a';
        const bool integerOnly = field.conversion == 'o' || field.conversion == 'x' || field.conversion == 'X';
        if (!text && (type == FieldType::Text || type == FieldType::None || type == FieldType::Tuple))
            refuse("field '" + field.key + "' is no number");
        // o, x and X need a true integer, while d, i and u accept a float and cut it.
        if (integerOnly && type == FieldType::Float)
            refuse("field '" + field.key + "' is no integer");
        anyField = anyField || isWordKey(field.key);
        m_fields.push_back(std::move(field));
    }
    if (!anyField)
        refuse("no %(field) in it");
    // Text after the last field is kept in an entry with an empty key, which tells format() to
    // print the literal and nothing more. No real field has an empty key, since fieldType does not
    // know that name.
    if (!literal.empty()) {
        Field tail;
        tail.literal = literal;
        m_fields.push_back(std::move(tail));
    }
}

std::string Formatter::formatTime(const LogRecord& record) const
{
    // Rounds down to whole seconds; the fraction is printed from record.msecs.
    const auto seconds = static_cast<std::time_t>(std::floor(record.created));
    std::tm local {};
    localtime_r(&seconds, &local);
    const std::string format = m_datefmt.empty() ? std::string("%Y-%m-%d %H:%M:%S") : m_datefmt;
    std::string out;
    // strftime returns 0 both when the buffer is too small and when the result is empty, as "%p"
    // can be in some locales. The size limit ends the second case: for that two-character format
    // it is 3072, so the loop stops at the third size, 4096.
    for (std::size_t size = 256;; size *= 4) {
        out.assign(size, '\0');
        const std::size_t written = std::strftime(out.data(), out.size(), format.c_str(), &local);
        if (written > 0 || size > 1024 * (format.size() + 1)) {
            out.resize(written);
            break;
        }
    }
    // The milliseconds belong to the default format alone; a date format of one's own gets none. A
    // value of 7 prints as ",007".
    if (m_datefmt.empty()) {
        char msecs[32];
        std::snprintf(msecs, sizeof msecs, ",%03lld", static_cast<long long>(record.msecs));
        out += msecs;
    }
    return out;
}

std::string Formatter::format(const LogRecord& record) const
{
    std::string out;
    std::string asctime;
    bool haveTime = false;
    for (const Field& field : m_fields) {
        out += field.literal;
        // The closing entry has a literal but no field.
        if (field.key.empty())
            continue;
        // Remains None for exc_info, exc_text and stack_info, which no branch below sets, so they
        // print as "None".
        Value v;
        const std::string& k = field.key;
        auto text = [&](const std::string& s) {
            v.type = FieldType::Text;
            v.text = s;
        };
        auto integer = [&](long long i) {
            v.type = FieldType::Int;
            v.integer = i;
        };
        auto real = [&](double d) {
            v.type = FieldType::Float;
            v.real = d;
        };
        if (k == "name")
            text(record.name);
        else if (k == "levelname")
            text(record.levelname);
        else if (k == "message" || k == "msg")
            text(record.message);
        else if (k == "asctime") {
            // The time is formatted at most once per record, and not at all when the format has no
            // asctime.
            if (!haveTime) {
                asctime = formatTime(record);
                haveTime = true;
            }
            text(asctime);
        } else if (k == "pathname")
            text(record.pathname);
        else if (k == "filename")
            text(record.filename);
        else if (k == "module")
            text(record.module);
        else if (k == "funcName")
            text(record.funcName);
        else if (k == "processName")
            text(record.processName);
        else if (k == "threadName")
            text(record.threadName);
        else if (k == "levelno")
            integer(record.levelno);
        else if (k == "lineno")
            integer(record.lineno);
        else if (k == "process")
            integer(record.process);
        else if (k == "thread")
            integer(record.thread);
        else if (k == "created")
            real(record.created);
        else if (k == "msecs")
            real(record.msecs);
        else if (k == "relativeCreated")
            real(record.relativeCreated);
        else if (k == "args")
            v.type = FieldType::Tuple;
        out += formatValue(v, field);
    }
    return out;
}

// Levels between the named ones are allowed; 25 gives "Level 25".
std::string levelName(int level)
{
    switch (level) {
    case LogLevel::Critical:
        return "CRITICAL";
    case LogLevel::Error:
        return "ERROR";
    case LogLevel::Warning:
        return "WARNING";
    case LogLevel::Info:
        return "INFO";
    case LogLevel::Debug:
        return "DEBUG";
    case LogLevel::NotSet:
        return "NOTSET";
    default:
        return "Level " + std::to_string(level);
    }
}

// ---------------------------------------------------------------------------
// Handlers

class Handler {
public:
    virtual ~Handler() = default;
    // callHandlers compares this with the record's level; handle() itself does not filter.
    int level = LogLevel::NotSet;
    // Shared by the handlers that name the same formatter; empty means the default format.
    std::shared_ptr<const Formatter> formatter;

    void handle(const LogRecord& record)
    {
        static const Formatter defaultFormatter;
        std::string line = (formatter ? *formatter : defaultFormatter).format(record);
        // The line feed is added here, so emit gets a complete line that it can write in one call.
        line += '\n';
        emit(line);
    }
    virtual void emit(const std::string& line) = 0;
    // Does nothing by default: a StreamHandler does not own stdout or stderr and leaves them open.
    virtual void close() { }
};

namespace {

// Reports to stderr instead of throwing or logging, so a log file that cannot be written neither
// stops the caller nor leads back into the logger.
void reportHandlerError(const std::string& what)
{
    std::fprintf(stderr, "--- Logging error ---\n%s\n", what.c_str());
}

class StreamHandler : public Handler {
public:
    explicit StreamHandler(std::FILE* stream)
        : m_stream(stream)
    {
    }
    void emit(const std::string& line) override
    {
        std::fwrite(line.data(), 1, line.size(), m_stream);
        // Flushed after each line, so that the line does not wait in the buffer.
        std::fflush(m_stream);
    }

private:
    std::FILE* m_stream;
};

class FileHandler : public Handler {
public:
    FileHandler(std::filesystem::path file, std::string mode, bool delay)
        : m_file(std::move(file))
        , m_mode(std::move(mode))
    {
        // Opening at once makes a bad path fail the configuration. With `delay` the file is opened
        // by the first line written, and a failure is then reported to stderr.
        if (!delay && !open())
            throw LoggingConfigError("cannot open the log file " + m_file.string());
    }
    ~FileHandler() override { close(); }

    void emit(const std::string& line) override
    {
        // Reached with no stream by the first line of a delayed handler, after a close, or after a
        // failed opening. The last case tries again with each new line, so logging resumes once
        // the file can be opened.
        if (!m_stream && !open()) {
            reportHandlerError("cannot open the log file " + m_file.string());
            return;
        }
        if (std::fwrite(line.data(), 1, line.size(), m_stream) != line.size() || std::fflush(m_stream) != 0)
            reportHandlerError("cannot write the log file " + m_file.string());
    }
    void close() override
    {
        if (m_stream)
            std::fclose(m_stream);
        // The null stream makes a second close harmless and lets a later emit reopen the file;
        // m_closed then makes open() append.
        m_stream = nullptr;
        m_closed = true;
    }

private:
    bool open()
    {
        // A closed handler in "w" mode must not empty its file a second time.
        const char* mode = m_mode == "w" && !m_closed ? "wb" : "ab";
        m_stream = std::fopen(m_file.c_str(), mode);
        return m_stream != nullptr;
    }

    std::filesystem::path m_file;
    std::string m_mode;
    std::FILE* m_stream = nullptr;
    bool m_closed = false;
};

class NullHandler : public Handler {
public:
    void emit(const std::string&) override { }
};

} // namespace

// ---------------------------------------------------------------------------
// Registry

struct LoggingRegistry {
    // The registry's own methods do not lock. Callers such as Logger::log, getLogger and
    // dictConfig hold this first.
    std::recursive_mutex mutex;
    std::unique_ptr<Logger> root { new Logger("root", LogLevel::Warning) };
    // Entries are not removed, and the map owns them through pointers, so a reference from
    // getLogger stays good through later configurations. The root logger is kept apart and not
    // listed here.
    std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
    std::vector<std::shared_ptr<Handler>> handlers; // of the current configuration
    // relativeCreated counts from here, that is from the first use of the registry.
    double startTime = now();
    // Writes to stderr when a record of at least Warning meets no handler at all.
    StreamHandler lastResort { stderr };

    static double now()
    {
        const auto t = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::duration<double>(t).count();
    }

    static LoggingRegistry& instance()
    {
        // Built on first use, which C++ guarantees to happen once even when several threads arrive
        // together.
        static LoggingRegistry registry;
        return registry;
    }

    Logger& get(std::string_view name)
    {
        // Both names mean the root logger, so a "root" entry among the configured loggers also
        // reaches it.
        if (name.empty() || name == "root")
            return *root;
        auto it = loggers.find(name);
        // A new logger starts at level 0, NotSet, and so takes its level from above.
        if (it == loggers.end())
            it = loggers.emplace(std::string(name), std::unique_ptr<Logger>(new Logger(std::string(name), 0))).first;
        return *it->second;
    }

    // The nearest existing logger above `logger` in the dotted hierarchy.
    Logger* parentOf(const Logger& logger)
    {
        if (&logger == root.get())
            return nullptr;
        std::string_view name = logger.m_name;
        // For "a.b.c" this tries "a.b", then "a", then falls back to the root. Names without a
        // logger are passed over, and as the search is made anew each time, a logger created later
        // in between is found from then on.
        for (std::size_t dot = name.rfind('.'); dot != std::string_view::npos; dot = name.rfind('.', dot - 1)) {
            const auto it = loggers.find(name.substr(0, dot));
            if (it != loggers.end())
                return it->second.get();
            // A name that starts with a dot ends here; dot - 1 would wrap around and start the
            // search again from the end.
            if (dot == 0)
                break;
        }
        return root.get();
    }

    int effectiveLevel(const Logger& logger)
    {
        // The nearest level that is not 0 counts, so NOTSET on a logger means "inherit".
        // m_propagate has no part in this. When the root is at 0 too, the result is NotSet and
        // records of every named level pass.
        for (const Logger* l = &logger; l; l = parentOf(*l))
            if (l->m_level)
                return l->m_level;
        return LogLevel::NotSet;
    }

    void callHandlers(const Logger& logger, const LogRecord& record)
    {
        int found = 0;
        // Goes on to the parent while m_propagate is set; a logger without it still serves its own
        // handlers. The levels of the parent loggers are not asked, just those of the handlers. A
        // handler attached to both a logger and its parent gets the record twice.
        for (const Logger* l = &logger; l; l = l->m_propagate ? parentOf(*l) : nullptr) {
            for (const auto& handler : l->m_handlers) {
                // Counted before the level test, so a handler that drops the record still keeps
                // lastResort quiet.
                ++found;
                if (record.levelno >= handler->level)
                    handler->handle(record);
            }
        }
        if (found == 0 && record.levelno >= LogLevel::Warning)
            lastResort.handle(record);
    }

    // Closes the files and detaches the handlers, but leaves the levels and flags of the loggers
    // alone. Until the next configuration, records of Warning and above go to stderr through
    // lastResort.
    void closeAll()
    {
        for (const auto& handler : handlers)
            handler->close();
        handlers.clear();
        root->m_handlers.clear();
        for (auto& [name, logger] : loggers)
            logger->m_handlers.clear();
    }

    void configure(const Json& config);
};

namespace {

// Takes the bare name out of a full signature: the part before the first "(", from the later of
// the last "::" and the last space. "void a::B::run(int)" gives "run", "int main()" gives "main",
// and a bare name stays as it is.
std::string functionName(const char* pretty)
{
    std::string_view s(pretty);
    const std::size_t paren = s.find('(');
    std::string_view head = s.substr(0, paren);
    const std::size_t colon = head.rfind("::");
    const std::size_t space = head.rfind(' ');
    std::size_t from = 0;
    if (colon != std::string_view::npos)
        from = colon + 2;
    if (space != std::string_view::npos && space + 1 > from)
        from = space + 1;
    return std::string(head.substr(from));
}

} // namespace

Logger::Logger(std::string name, int level)
    : m_name(std::move(name))
    , m_level(level)
{
}

Logger::~Logger() = default;

// Level 0 makes the logger inherit again from the one above it.
void Logger::setLevel(int level)
{
    std::lock_guard lock(LoggingRegistry::instance().mutex);
    m_level = level;
}

int Logger::getEffectiveLevel() const
{
    auto& registry = LoggingRegistry::instance();
    std::lock_guard lock(registry.mutex);
    return registry.effectiveLevel(*this);
}

bool Logger::isEnabledFor(int level) const
{
    auto& registry = LoggingRegistry::instance();
    std::lock_guard lock(registry.mutex);
    return !m_disabled && level >= registry.effectiveLevel(*this);
}

// Holds the lock from the level test to the last handler, so lines of several threads do not mix
// and a configuration cannot change the handlers halfway.
void Logger::log(int level, std::string_view message, std::source_location where)
{
    auto& registry = LoggingRegistry::instance();
    std::lock_guard lock(registry.mutex);
    // Tested before the record is built, so a dropped message costs little more than the level
    // lookup.
    if (m_disabled || level < registry.effectiveLevel(*this))
        return;
    LogRecord record;
    record.name = m_name;
    record.levelno = level;
    record.levelname = levelName(level);
    record.message = std::string(message);
    record.created = LoggingRegistry::now();
    // Whole milliseconds, cut and not rounded: a time ending in .3456 gives 345.
    record.msecs = static_cast<double>(static_cast<long long>((record.created - std::trunc(record.created)) * 1000));
    record.relativeCreated = (record.created - registry.startTime) * 1000;
    record.pathname = where.file_name();
    record.filename = winpath::baseName(record.pathname);
    // The file name without its last extension: "a.b.cpp" gives "a.b".
    const std::size_t dot = record.filename.rfind('.');
    record.module = dot == std::string::npos ? record.filename : record.filename.substr(0, dot);
    record.funcName = functionName(where.function_name());
    record.lineno = where.line();
    record.process = ::getpid();
    record.processName = "MainProcess";
    const long tid = ::syscall(SYS_gettid);
    record.thread = static_cast<long long>(::pthread_self());
    // On Linux the main thread's id equals the process id. The other threads are named by their
    // kernel id, which is a different number from the pthread value in `thread`.
    record.threadName = tid == ::getpid() ? std::string("MainThread") : "Thread-" + std::to_string(tid);
    registry.callHandlers(*this, record);
}

// This and the four methods below pass `where` on, so the record names the place they were given
// and not a line of this file.
void Logger::debug(std::string_view message, std::source_location where)
{
    log(LogLevel::Debug, message, where);
}
void Logger::info(std::string_view message, std::source_location where)
{
    log(LogLevel::Info, message, where);
}
void Logger::warning(std::string_view message, std::source_location where)
{
    log(LogLevel::Warning, message, where);
}
void Logger::error(std::string_view message, std::source_location where)
{
    log(LogLevel::Error, message, where);
}
void Logger::critical(std::string_view message, std::source_location where)
{
    log(LogLevel::Critical, message, where);
}

// Creates the logger on the first request for its name and returns the same one afterwards.
Logger& getLogger(std::string_view name)
{
    auto& registry = LoggingRegistry::instance();
    std::lock_guard lock(registry.mutex);
    return registry.get(name);
}

// ---------------------------------------------------------------------------
// Configuration

namespace {

[[noreturn]] void refuse(const std::string& what)
{
    throw LoggingConfigError(what);
}

// Names must be in capitals. true and false count as 1 and 0, since a Python bool is an integer.
int checkLevel(const Json& level, const std::string& where)
{
    if (level.is_number_integer() || level.is_boolean())
        return level.is_boolean() ? static_cast<int>(level.get<bool>()) : level.get<int>();
    if (level.is_string()) {
        static const std::map<std::string, int> names
            = { { "CRITICAL", LogLevel::Critical }, { "FATAL", LogLevel::Critical }, { "ERROR", LogLevel::Error },
                  { "WARN", LogLevel::Warning }, { "WARNING", LogLevel::Warning }, { "INFO", LogLevel::Info },
                  { "DEBUG", LogLevel::Debug }, { "NOTSET", LogLevel::NotSet } };
        const auto it = names.find(level.get<std::string>());
        if (it != names.end())
            return it->second;
        refuse(where + ": unknown level " + level.dump());
    }
    refuse(where + ": a level is a name or an integer, not " + level.dump());
}

// Python's idea of truth: 0, null and an empty list or map are false. A text is not read as a
// word, so "false" counts as true.
bool truthy(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0;
    if (value.is_string() || value.is_array() || value.is_object())
        return !value.empty();
    return false;
}

// A missing or null entry gives a shared empty map, so callers can loop over the result without a
// test. The returned reference leads into `config` otherwise, which must outlive it.
const Json& objectMember(const Json& config, const char* key)
{
    static const Json empty = Json::object();
    if (!config.contains(key) || config[key].is_null())
        return empty;
    if (!config[key].is_object())
        refuse(std::string("\"") + key + "\" must be a map");
    return config[key];
}

// A missing key or an empty list passes; null or another type is refused like a real filter.
void requireNoFilters(const Json& entry, const std::string& where)
{
    if (entry.contains("filters") && !(entry["filters"].is_array() && entry["filters"].empty()))
        refuse(where + ": filters are not supported");
}

std::shared_ptr<const Formatter> makeFormatter(const std::string& id, const Json& entry)
{
    const std::string where = "formatter '" + id + "'";
    if (!entry.is_object())
        refuse(where + " must be a map");
    if (entry.contains("()"))
        refuse(where + ": factories are not supported");
    if (entry.contains("class") && entry["class"] != "logging.Formatter")
        refuse(where + ": unsupported class " + entry["class"].dump());
    if (entry.contains("style") && entry["style"] != "%")
        refuse(where + ": only the \"%\" style is supported");
    // Missing and null both give an empty text, which for "datefmt" selects the default time
    // format with milliseconds.
    auto text = [&](const char* key) -> std::string {
        if (!entry.contains(key) || entry[key].is_null())
            return {};
        if (!entry[key].is_string())
            refuse(where + ": \"" + key + "\" must be a text");
        return entry[key].get<std::string>();
    };
    std::string fmt = text("format");
    if (fmt.empty()) // as in Python, an empty format is the default one
        fmt = "%(message)s";
    // Adds the formatter's id to the message, since the Formatter does not know it.
    try {
        return std::make_shared<const Formatter>(fmt, text("datefmt"));
    } catch (const LoggingConfigError& e) {
        refuse(where + ": " + e.what());
    }
}

std::shared_ptr<Handler> makeHandler(
    const std::string& id, const Json& entry, const std::map<std::string, std::shared_ptr<const Formatter>>& formatters)
{
    const std::string where = "handler '" + id + "'";
    if (!entry.is_object())
        refuse(where + " must be a map");
    if (!entry.contains("class") || !entry["class"].is_string())
        refuse(where + " has no class");
    const std::string cls = entry["class"].get<std::string>();
    // Keys that the handlers have in common; the class branches add their own, and a key outside
    // the set is refused below.
    std::set<std::string> allowed = { "class", "level", "formatter", "filters" };
    std::shared_ptr<Handler> handler;
    if (cls == "logging.StreamHandler") {
        allowed.insert("stream");
        std::FILE* stream = stderr;
        if (entry.contains("stream") && !entry["stream"].is_null()) {
            if (entry["stream"] == "ext://sys.stdout")
                stream = stdout;
            else if (entry["stream"] != "ext://sys.stderr")
                refuse(where + ": unknown stream " + entry["stream"].dump());
        }
        handler = std::make_shared<StreamHandler>(stream);
    } else if (cls == "logging.FileHandler") {
        allowed.insert({ "filename", "mode", "encoding", "delay", "errors" });
        if (!entry.contains("filename") || !entry["filename"].is_string())
            refuse(where + " has no file name");
        std::string mode = "a";
        if (entry.contains("mode")) {
            if (!entry["mode"].is_string() || (entry["mode"] != "a" && entry["mode"] != "w"))
                refuse(where + ": mode must be \"a\" or \"w\"");
            mode = entry["mode"].get<std::string>();
        }
        for (const char* key : { "encoding", "errors" })
            if (entry.contains(key) && !entry[key].is_null() && !entry[key].is_string())
                refuse(where + ": \"" + key + "\" must be a text");
        // The word is judged by truthy, so a text such as "no" also delays the opening.
        const bool delay = entry.contains("delay") && truthy(entry["delay"]);
        try {
            // Opens the file unless `delay` is set. When a later check here refuses the entry, the
            // handler is destroyed with the last pointer to it and its destructor closes the file.
            handler
                = std::make_shared<FileHandler>(toFsPath(entry["filename"].get<std::string>()), std::move(mode), delay);
        } catch (const LoggingConfigError& e) {
            refuse(where + ": " + e.what());
        }
    } else if (cls == "logging.NullHandler") {
        handler = std::make_shared<NullHandler>();
    } else {
        refuse(where + ": unsupported class " + cls);
    }
    for (const auto& [key, value] : entry.items())
        if (!allowed.count(key))
            refuse(where + ": unexpected key \"" + key + "\" for " + cls);
    requireNoFilters(entry, where);
    if (entry.contains("level") && !entry["level"].is_null())
        handler->level = checkLevel(entry["level"], where);
    if (entry.contains("formatter") && !entry["formatter"].is_null()) {
        // An id that is no text is treated like an unknown one, so both end in the same refusal.
        const auto it = entry["formatter"].is_string() ? formatters.find(entry["formatter"].get<std::string>())
                                                       : formatters.end();
        if (it == formatters.end())
            refuse(where + ": unknown formatter " + entry["formatter"].dump());
        handler->formatter = it->second;
    }
    return handler;
}

} // namespace

// Works in three steps: build the formatters and handlers, resolve the loggers into plans, and
// then apply the plans. The checks on the map belong to the first two, which leave the registry's
// loggers untouched. The caller must hold the registry's mutex.
void LoggingRegistry::configure(const Json& config)
{
    if (!config.is_object())
        refuse("the logging configuration must be a map");
    if (!config.contains("version"))
        refuse("the logging configuration does not give its version");
    // Compared as a double, so 1 and 1.0 are both accepted.
    if (!config["version"].is_number() || config["version"].get<double>() != 1)
        refuse("unsupported logging configuration version " + config["version"].dump());
    if (config.contains("incremental") && truthy(config["incremental"]))
        refuse("incremental logging configurations are not supported");
    // Disabling is the default when the key is missing, as in Python.
    const bool disableExisting
        = !config.contains("disable_existing_loggers") || truthy(config["disable_existing_loggers"]);
    requireNoFilters(config, "the logging configuration");

    // Build everything first, so that a refused configuration changes nothing.
    std::map<std::string, std::shared_ptr<const Formatter>> formatters;
    for (const auto& [id, entry] : objectMember(config, "formatters").items())
        formatters[id] = makeFormatter(id, entry);
    std::map<std::string, std::shared_ptr<Handler>> built; // in name order, as they are opened
    try {
        // The ids are entered first without handlers, so the loop below opens them in the map's
        // sorted order, whatever their order in the configuration.
        for (const auto& [id, entry] : objectMember(config, "handlers").items())
            built[id] = nullptr;
        for (auto& [id, handler] : built)
            handler = makeHandler(id, objectMember(config, "handlers")[id], formatters);
    } catch (...) {
        // Closes what was opened before the failure; the entries not reached yet are still null.
        for (auto& [id, handler] : built)
            if (handler)
                handler->close();
        throw;
    }

    // An optional without a value means that the key was not given, and the logger then keeps its
    // present setting. Handlers are different: a missing list counts as an empty one.
    struct LoggerPlan {
        std::string name;
        std::optional<int> level;
        std::vector<std::shared_ptr<Handler>> handlers;
        std::optional<bool> propagate;
    };
    // Checks one logger entry and turns handler ids into the handlers built above, without
    // touching a logger. Two loggers naming the same id share one handler and so one open file.
    auto plan = [&](const std::string& name, const Json& entry, const std::string& where) {
        if (!entry.is_object())
            refuse(where + " must be a map");
        requireNoFilters(entry, where);
        LoggerPlan p { name, {}, {}, {} };
        if (entry.contains("level") && !entry["level"].is_null())
            p.level = checkLevel(entry["level"], where);
        if (entry.contains("handlers") && !entry["handlers"].is_null()) {
            if (!entry["handlers"].is_array())
                refuse(where + ": \"handlers\" must be a list");
            for (const auto& id : entry["handlers"]) {
                const auto it = id.is_string() ? built.find(id.get<std::string>()) : built.end();
                if (it == built.end())
                    refuse(where + ": unknown handler " + id.dump());
                p.handlers.push_back(it->second);
            }
        }
        if (entry.contains("propagate") && !entry["propagate"].is_null())
            p.propagate = truthy(entry["propagate"]);
        return p;
    };
    std::vector<LoggerPlan> plans;
    std::optional<LoggerPlan> rootPlan;
    try {
        for (const auto& [name, entry] : objectMember(config, "loggers").items())
            plans.push_back(plan(name, entry, "logger '" + name + "'"));
        if (config.contains("root") && !config["root"].is_null())
            rootPlan = plan("root", config["root"], "the root logger");
    } catch (...) {
        // The handlers have been built completely by now, so no null test is needed here.
        for (auto& [id, handler] : built)
            handler->close();
        throw;
    }

    // Apply.
    closeAll();
    // closeAll works from this list, so a handler that no logger uses is closed in time as well.
    for (const auto& [id, handler] : built)
        handlers.push_back(handler);
    // The names known before this configuration. Loggers that get() creates below are not among
    // them and so cannot be disabled.
    std::set<std::string> existing;
    for (const auto& [name, logger] : loggers)
        existing.insert(name);
    std::set<std::string> children;
    auto apply = [](Logger& logger, const LoggerPlan& p) {
        if (p.level)
            logger.m_level = *p.level;
        logger.m_handlers = p.handlers;
    };
    for (const LoggerPlan& p : plans) {
        // The dot keeps neighbours apart: "app" covers "app.db" but not "apple".
        const std::string prefix = p.name + ".";
        for (const std::string& name : existing)
            if (name.compare(0, prefix.size(), prefix) == 0)
                children.insert(name);
        // A logger with an entry of its own is settled by its plan and must not be reset or
        // disabled below, even if it also stands under another configured name.
        existing.erase(p.name);
        Logger& logger = get(p.name);
        apply(logger, p);
        // A logger that an earlier configuration disabled comes back when it is named again.
        logger.m_disabled = false;
        if (p.propagate)
            logger.m_propagate = *p.propagate;
    }
    for (const std::string& name : existing) {
        Logger& logger = *loggers.at(name);
        // A logger below a configured one is reset so that it takes its level from above and
        // passes its records up. Its disabled flag stays as it was.
        if (children.count(name)) {
            logger.m_level = LogLevel::NotSet;
            logger.m_handlers.clear();
            logger.m_propagate = true;
        } else {
            // Assigned in both directions: with disable_existing_loggers false, a logger that was
            // disabled earlier is enabled again.
            logger.m_disabled = disableExisting;
        }
    }
    // Without a "root" entry the root keeps its level, but closeAll has already taken its handlers
    // away.
    if (rootPlan)
        apply(*root, *rootPlan);
}

// The lock covers the whole change, so other threads log either by the old configuration or by the
// new one.
void dictConfig(const Json& config)
{
    auto& registry = LoggingRegistry::instance();
    std::lock_guard lock(registry.mutex);
    registry.configure(config);
}

// Loggers stay usable afterwards; they have merely lost their handlers.
void shutdownLogging()
{
    auto& registry = LoggingRegistry::instance();
    std::lock_guard lock(registry.mutex);
    registry.closeAll();
}

// Rewrites the map in place. The file name keeps its last part and moves to `output_path`, so
// "logs/pexandro.log" becomes "pexandro.log" in that folder. A refusal partway leaves the entries
// before it already rewritten.
void relocateLogFiles(Json& logging_config, std::string_view output_path)
{
    if (!logging_config.is_object() || !logging_config.contains("handlers") || !logging_config["handlers"].is_object())
        refuse("the logging configuration has no \"handlers\" map");
    bool writesAnalyzerLog = false;
    for (auto& [id, handler] : logging_config["handlers"].items()) {
        // Handlers without a file, such as those for streams, stay as they are.
        if (!handler.is_object() || !handler.contains("filename"))
            continue;
        if (!handler["filename"].is_string())
            refuse("handler '" + id + "': the file name must be a text");
        const std::string name = winpath::baseName(handler["filename"].get<std::string>());
        // One handler with this file name is enough, whatever its id, and the others may write
        // elsewhere.
        writesAnalyzerLog = writesAnalyzerLog || name == "pexandro.log";
        handler["filename"] = join_paths(output_path, name);
    }
    if (!writesAnalyzerLog)
        refuse("the logging configuration must write the file \"pexandro.log\"");
}

} // namespace Pexandro::misc
