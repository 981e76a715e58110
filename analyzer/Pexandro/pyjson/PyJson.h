#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace Pexandro::pyjson {

using Json = nlohmann::ordered_json;

class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The JSON text Python's json.dumps(value) writes with its default options:
// ", " and ": " separators, ASCII escaping with lower-case \u escapes, floats in
// their shortest round-trip form (repr), NaN and Infinity spelled as Python does,
// key order kept. Throws JsonError for text that is not valid UTF-8 and for
// values Python could not hold (binary, discarded).
std::string dumps(const Json& value);

// Python's repr of a float (also what json.dumps writes for finite floats).
std::string floatRepr(double value);

// Parses JSON text as Python's json.loads does, NaN, Infinity and -Infinity
// included. Throws JsonError.
Json loads(const std::string& text);

} // namespace Pexandro::pyjson
