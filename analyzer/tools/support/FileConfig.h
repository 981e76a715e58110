#pragma once

#include "Pexandro/pyjson/PyJson.h"

#include <filesystem>
#include <string_view>

// Logging configured from a file in the INI layout of Python's
// logging.config.fileConfig, which the developer tools' "log.conf" has:
//
//   [loggers]      keys=root,<id>,...          ("root" must be among them)
//   [handlers]     keys=<id>,...
//   [formatters]   keys=<id>,...
//   [logger_root]  level=..., handlers=<id>,...
//   [logger_<id>]  qualname=<dotted name>, handlers=..., level=..., propagate=0|1
//   [handler_<id>] class=StreamHandler|FileHandler|NullHandler (with or without
//                  "logging."), level=..., formatter=<id>, args=(...), kwargs={...}
//   [formatter_<id>] format=..., datefmt=..., style=%
//
// "args" and "kwargs" are Python literals of the handler's arguments: texts, numbers,
// True/False/None, sys.stdout and sys.stderr. FileHandler takes (filename, mode,
// encoding, delay, errors); a relative file name is taken from the analyzer's folder.
// Formats and date formats are read raw, every other value with "%(key)s" references
// resolved, as Python does. The result is applied through misc::dictConfig.
namespace Pexandro::tools {

// The configuration of the INI text in misc::dictConfig's dictionary form. Throws
// misc::LoggingConfigError for a layout it cannot read, misc::IniError for text that
// is no INI.
[[nodiscard]] pyjson::Json fileConfigToDict(std::string_view iniText, bool disable_existing_loggers = true);

// Reads and applies the configuration file `file`. A missing or unreadable file
// throws misc::LoggingConfigError; so does everything fileConfigToDict and
// misc::dictConfig refuse. Nothing is changed when the configuration is refused.
void fileConfig(const std::filesystem::path& file, bool disable_existing_loggers = true);

} // namespace Pexandro::tools
