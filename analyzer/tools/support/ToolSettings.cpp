/*
 * Gives the developer tools their paths, their refusal of arguments and their INI settings, with
 * defaults in place of missing settings.
 */
#include "tools/support/ToolSettings.h"

#include "Pexandro/miscellaneous/WinPath.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace Pexandro::tools {

std::filesystem::path settingPath(const char* variable, std::string_view fallback)
{
    const char* value = std::getenv(variable);
    return misc::toFsPath(value != nullptr && value[0] != '\0' ? std::string_view(value) : fallback);
}

bool noArguments(int argc, char** /*argv*/, std::string_view tool, std::string_view settings)
{
    // argc may be 0 when a program is started without even its name.
    if (argc <= 1)
        return true;
    std::cerr << "usage: " << tool << " (no arguments)\n" << settings;
    return false;
}

misc::ConfigParser readToolConfig(const std::filesystem::path& file)
{
    misc::ConfigParser config;
    std::ifstream in(file, std::ios::binary);
    // A file that exists but cannot be opened gives the empty configuration too.
    if (!in)
        return config;
    std::ostringstream text;
    text << in.rdbuf();
    config.read_string(text.str());
    return config;
}

} // namespace Pexandro::tools
