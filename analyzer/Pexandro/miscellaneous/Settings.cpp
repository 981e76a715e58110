#include "Pexandro/miscellaneous/Settings.h"

#include "Pexandro/crypt/cipherkit.h"
#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/miscellaneous/WinPath.h"

namespace Pexandro::misc {

using pyjson::Json;

namespace {

// A decrypted file's JSON value; an empty JSON text decrypts to nothing.
Json loadJson(crypt::Crypt& crypt, std::string_view folder, std::string_view file, std::string_view key)
{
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
        configs.settings_iqs = loadMap(crypt, base_folder, "bin\\settings_iqs.conf", secret_key);
        configs.settings_mics = loadMap(crypt, base_folder, "bin\\settings_mics.conf", secret_key);
        configs.logging_config = loadMap(crypt, base_folder, "bin\\log.conf", secret_key);
        const Json ini = loadJson(crypt, base_folder, "bin\\config.ini", secret_key);
        if (!ini.is_string())
            throw crypt::CryptError("config.ini does not hold a text");
        configs.config = ConfigParser::fromString(ini.get<std::string>());
        return configs;
    } catch (const std::exception&) {
        // Whatever the cause, the run only learns that its settings could not be loaded.
        throw TException(TEvent::DecryptSettingsError);
    }
}

Configs get_configs(std::string_view secret_key)
{
    return get_configs(secret_key, module_path());
}

} // namespace Pexandro::misc
