/*
 * Loads the four encrypted configuration files of the analyzer from a base folder and returns them
 * as one value. Each file is decrypted to JSON and checked for its outer shape, three as maps and
 * one as a text that is then parsed as INI. Loading is all or nothing, with one event for every
 * standard exception; a separate check lists the files that are missing.
 */
#include "Pexandro/miscellaneous/Settings.h"

#include "Pexandro/crypt/cipherkit.h"
#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/miscellaneous/Folders.h"
#include "Pexandro/miscellaneous/WinPath.h"

#include <array>
#include <filesystem>

namespace Pexandro::misc {

using pyjson::Json;

namespace {

// get_configs picks the files by position, so the order here must match the indexes used there.
constexpr std::array<std::string_view, 4> kFiles
    = { "bin\\settings_iqs.conf", "bin\\settings_mics.conf", "bin\\log.conf", "bin\\config.ini" };

// A decrypted file's JSON value; an empty JSON text decrypts to nothing.
Json loadJson(crypt::Crypt& crypt, std::string_view folder, std::string_view file, std::string_view key)
{
    // The Crypt object holds the decrypted content, and plain refers into it. Returning the JSON
    // by value lets the same object load the next file.
    crypt.loadCrypted(toFsPath(join_paths(folder, file)), key);
    const crypt::Decrypted& plain = crypt.getDecrypted();
    if (plain.kind != crypt::Decrypted::Kind::Json)
        throw crypt::CryptError(std::string(file) + " decrypted to nothing");
    return plain.json;
}

Json loadMap(crypt::Crypt& crypt, std::string_view folder, std::string_view file, std::string_view key)
{
    Json value = loadJson(crypt, folder, file, key);
    if (!value.is_object())
        throw crypt::CryptError(std::string(file) + " does not hold a map");
    return value;
}

} // namespace

Configs get_configs(std::string_view secret_key, std::string_view base_folder)
{
    try {
        crypt::Crypt crypt { std::string(secret_key) };
        Configs configs;
        configs.settings_iqs = loadMap(crypt, base_folder, kFiles[0], secret_key);
        configs.settings_mics = loadMap(crypt, base_folder, kFiles[1], secret_key);
        configs.logging_config = loadMap(crypt, base_folder, kFiles[2], secret_key);
        // Uses loadJson and not loadMap, because this file holds a JSON string with the INI text
        // inside.
        const Json ini = loadJson(crypt, base_folder, kFiles[3], secret_key);
        if (!ini.is_string())
            throw crypt::CryptError("config.ini does not hold a text");
        configs.config = ConfigParser::fromString(ini.get<std::string>());
        return configs;
    } catch (const std::exception&) {
        // Whatever the cause, the run only learns that its settings could not be loaded.
        throw TException(TEvent::DecryptSettingsError);
    }
}

std::vector<std::string> missing_config_files(std::string_view base_folder)
{
    std::vector<std::string> missing;
    for (const std::string_view file : kFiles) {
        const std::filesystem::path path = toFsPath(join_paths(base_folder, file));
        std::error_code error;
        // The error_code form does not throw, so a path that cannot be examined counts as missing,
        // as does a folder of that name. A link to a regular file counts as present.
        if (!std::filesystem::is_regular_file(path, error))
            missing.push_back(resolved_path(path));
    }
    return missing;
}

Configs get_configs(std::string_view secret_key)
{
    return get_configs(secret_key, module_path());
}

} // namespace Pexandro::misc
