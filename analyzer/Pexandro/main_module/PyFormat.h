#pragma once

#include "Pexandro/pyjson/PyJson.h"

#include <string>
#include <string_view>

// The few pieces of Python's text formatting that the analyzer's messages and log
// lines are written with.
namespace Pexandro::pyformat {

// repr() of a text: single quotes unless the text holds one and no double quote,
// backslashes and control characters escaped.
[[nodiscard]] std::string repr(std::string_view text);

// "{:Ns}": the text left-aligned and padded with blanks to `width` characters (code
// points); a longer text is not cut.
[[nodiscard]] std::string padRight(std::string_view text, std::size_t width);

// str() of a JSON value as Python prints the value it decodes to: a text as is,
// null as None, true/false as True/False, numbers as their repr, lists in brackets
// and pairs of texts or numbers as Python's repr would show them.
[[nodiscard]] std::string str(const pyjson::Json& value);

// repr() of a JSON list shown as a tuple: "(a, b)" with each element's repr.
[[nodiscard]] std::string tupleRepr(const pyjson::Json& list);

} // namespace Pexandro::pyformat
