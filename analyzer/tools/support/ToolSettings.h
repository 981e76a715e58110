#pragma once

#include "Pexandro/miscellaneous/IniConfig.h"

#include <filesystem>
#include <string_view>

// The developer tools' own settings: folders and files given by environment
// variables, each with a default inside the analyzer's folder.
namespace Pexandro::tools {

// The path in the environment variable `variable`, or `fallback` when it is unset or
// empty; a relative path is taken from the analyzer's folder (misc::module_path()),
// never from the working folder.
[[nodiscard]] std::filesystem::path settingPath(const char* variable, std::string_view fallback);

// The tools take no arguments: with any argument, prints "usage: <tool> (no
// arguments)" and `settings` (lines telling where the tool takes its settings from)
// to standard error and returns false.
[[nodiscard]] bool noArguments(int argc, char** argv, std::string_view tool, std::string_view settings);

// The INI file, or an empty configuration when there is none.
[[nodiscard]] misc::ConfigParser readToolConfig(const std::filesystem::path& file);

} // namespace Pexandro::tools
