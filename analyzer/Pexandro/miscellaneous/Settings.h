#pragma once

#include "Pexandro/miscellaneous/IniConfig.h"
#include "Pexandro/pyjson/PyJson.h"

#include <string>
#include <string_view>
#include <vector>

namespace Pexandro::misc {

// The analyzer's whole configuration, in the order the files are read back:
//   auto [settings_iqs, settings_mics, config, logging_config] = get_configs(key);
struct Configs {
    pyjson::Json settings_iqs; // single-indicator model name -> settings map, file order kept
    pyjson::Json settings_mics; // card model name -> settings map, file order kept
    ConfigParser config; // the run configuration (sections DEFAULT, Paths, Export)
    pyjson::Json logging_config; // the logging configuration (see Logging.h)
};

// Decrypts and reads, in this order, "bin\settings_iqs.conf", "bin\settings_mics.conf",
// "bin\log.conf" and "bin\config.ini" beside this module (module_path()), each in the
// encrypted-file form with `secret_key` (the analyzer key, 16 bytes). The first three
// hold a JSON map, config.ini a JSON text holding the INI text. Any failure throws
// TException(TEvent::DecryptSettingsError); values are not checked further.
[[nodiscard]] Configs get_configs(std::string_view secret_key);
// The same, with the "bin" folder looked for in `base_folder`.
[[nodiscard]] Configs get_configs(std::string_view secret_key, std::string_view base_folder);

// Those of the four files that are missing from the "bin" folder of `base_folder`, in
// reading order, each named where it really is (the folder's links resolved): what a
// failed get_configs has to tell first.
[[nodiscard]] std::vector<std::string> missing_config_files(std::string_view base_folder);

} // namespace Pexandro::misc
