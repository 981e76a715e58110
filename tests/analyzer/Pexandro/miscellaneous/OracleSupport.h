#pragma once

#include "Pexandro/pyjson/PyJson.h"

#include <string>

namespace oracle {

// Runs a Python script with the system interpreter, handing it `input` as JSON on
// standard input (json.load(sys.stdin)); the script prints one JSON value, which is
// returned. A failing script fails the calling test.
Pexandro::pyjson::Json python(const std::string& script, const Pexandro::pyjson::Json& input);

} // namespace oracle
