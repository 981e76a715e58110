#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Text rules of the Python runtime that stored configuration and settings rely on,
// applied to UTF-8 text.
namespace Pexandro::misc {

// A text that Python's int() refuses.
class InvalidNumber : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Python's int(text) in base 10: blanks around the number (ASCII and Unicode
// white space), one sign, decimal digits of any script, single "_" between digits.
// Throws InvalidNumber for anything else and for a value outside 64 bits.
[[nodiscard]] std::int64_t pyInt(std::string_view text);

// Number of code points in UTF-8 text (invalid bytes count one each).
[[nodiscard]] std::size_t codePointCount(std::string_view text);
// The last `count` code points (all of them when there are fewer).
[[nodiscard]] std::string_view lastCodePoints(std::string_view text, std::size_t count);
// Code points [from, from + count) counted from the start.
[[nodiscard]] std::string_view codePointSlice(std::string_view text, std::size_t from, std::size_t count);

// Byte length of the white-space character (as str.isspace() has it) that starts
// at text[pos], 0 when the character there is none.
[[nodiscard]] std::size_t pySpaceAt(std::string_view text, std::size_t pos);
// str.strip(), str.lstrip(), str.rstrip() without arguments.
[[nodiscard]] std::string_view pyStrip(std::string_view text);
[[nodiscard]] std::string_view pyLStrip(std::string_view text);
[[nodiscard]] std::string_view pyRStrip(std::string_view text);
// str.lower() for ASCII and Latin-1 letters; other characters are kept.
[[nodiscard]] std::string pyLower(std::string_view text);

} // namespace Pexandro::misc
