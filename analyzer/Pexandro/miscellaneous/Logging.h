#pragma once

#include "Pexandro/pyjson/PyJson.h"

#include <memory>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Named loggers configured from the analyzer's logging configuration, which has the
// dictionary form of Python's logging.config.dictConfig. The subset understood:
//
//   { "version": 1,
//     "disable_existing_loggers": true,            // optional, default true
//     "formatters": { id: { "format": "...", "datefmt": "...", "style": "%" } },
//     "handlers": { id: { "class": "logging.FileHandler", "filename": "...",
//                          "mode": "a", "encoding": "utf-8", "delay": false,
//                          "level": "DEBUG", "formatter": id } ,
//                   id: { "class": "logging.StreamHandler", "stream": "ext://sys.stdout",
//                          "level": ..., "formatter": id },
//                   id: { "class": "logging.NullHandler" } },
//     "loggers": { name: { "level": ..., "handlers": [ids], "propagate": true } },
//     "root": { "level": ..., "handlers": [ids] } }
//
// A relative log file name is taken relative to the analyzer's folder (module_path()).
// Records behave as in Python: a logger passes a record on when its level (or the
// nearest set level above it in the dotted-name hierarchy, WARNING at the root)
// allows it; each handler on the way up writes it when its own level allows, and
// the walk stops after a logger whose propagate is false. With no handler found at
// all, WARNING and above go to standard error as the bare message.
// Formats use Python's "%(field)s" printf style with the record fields asctime,
// created, filename, funcName, levelname, levelno, lineno, message, module, msecs,
// name, pathname, process, processName, relativeCreated, thread and threadName.
//
// Loggers that exist when a configuration is applied and that it neither names nor
// holds as children of a named logger are disabled when "disable_existing_loggers"
// is true, as in Python: take a logger when you log, after the run has configured
// logging, rather than holding one from before.
namespace Pexandro::misc {

namespace LogLevel {
inline constexpr int NotSet = 0;
inline constexpr int Debug = 10;
inline constexpr int Info = 20;
inline constexpr int Warning = 30;
inline constexpr int Error = 40;
inline constexpr int Critical = 50;
} // namespace LogLevel

// A logging configuration that is refused (unknown keys, classes, levels, ids,
// formats, or a log file that cannot be opened).
class LoggingConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a formatter sees of one log call.
struct LogRecord {
    std::string name;
    int levelno = 0;
    std::string levelname;
    std::string message;
    double created = 0; // seconds since the epoch
    double msecs = 0; // milliseconds part of created
    double relativeCreated = 0; // milliseconds since logging started
    std::string pathname;
    std::string filename;
    std::string module;
    std::string funcName;
    long long lineno = 0;
    long long process = 0;
    std::string processName;
    long long thread = 0;
    std::string threadName;
};

// Python's logging.Formatter with "%" style. Throws LoggingConfigError for a format
// without any "%(field)" or with a field or conversion it cannot fill.
class Formatter {
public:
    explicit Formatter(std::string fmt = "%(message)s", std::string datefmt = {});
    [[nodiscard]] std::string format(const LogRecord& record) const;
    // Local time of the record: datefmt through strftime, or "%Y-%m-%d %H:%M:%S,mmm".
    [[nodiscard]] std::string formatTime(const LogRecord& record) const;

    struct Field {
        std::string literal; // text before the field
        std::string key; // empty for a trailing literal
        std::string flags;
        int width = -1;
        int precision = -1;
        char conversion = 's';
    };

private:
    std::string m_datefmt;
    std::vector<Field> m_fields;
};

// The level's name ("DEBUG" ...), "Level N" for other numbers.
[[nodiscard]] std::string levelName(int level);

class Handler;

class Logger {
public:
    [[nodiscard]] const std::string& name() const { return m_name; }

    void debug(std::string_view message, std::source_location where = std::source_location::current());
    void info(std::string_view message, std::source_location where = std::source_location::current());
    void warning(std::string_view message, std::source_location where = std::source_location::current());
    void error(std::string_view message, std::source_location where = std::source_location::current());
    void critical(std::string_view message, std::source_location where = std::source_location::current());
    void log(int level, std::string_view message, std::source_location where = std::source_location::current());

    [[nodiscard]] bool isEnabledFor(int level) const;
    [[nodiscard]] int getEffectiveLevel() const;
    void setLevel(int level);

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    ~Logger();

private:
    friend struct LoggingRegistry;
    explicit Logger(std::string name, int level);

    std::string m_name;
    int m_level;
    bool m_propagate = true;
    bool m_disabled = false;
    std::vector<std::shared_ptr<Handler>> m_handlers;
};

// The logger of that dotted name, created on first use; "" and "root" give the
// root logger. The reference stays valid for the whole process.
[[nodiscard]] Logger& getLogger(std::string_view name = {});

// Applies a logging configuration in the dictionary form described above; the
// handlers of an earlier configuration are closed. Throws LoggingConfigError.
void dictConfig(const pyjson::Json& config);

// Closes every handler, as at the end of a run (files flushed and closed).
void shutdownLogging();

// Moves every log file of the configuration into `output_path`: each member of
// "handlers" that has a "filename" gets `output_path` joined with the file name's
// last component (split at the last "\" or "/"; a drive prefix counts as folder).
// The configuration must write "pexandro.log", which the station collects; throws
// LoggingConfigError when no handler does, or when "handlers" is missing.
void relocateLogFiles(pyjson::Json& logging_config, std::string_view output_path);

} // namespace Pexandro::misc
