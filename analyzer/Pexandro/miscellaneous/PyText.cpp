/*
 * Applies Python's rules for integers, white space, slicing and lower case to UTF-8 text held in
 * string views. The functions rest on one decoder, which reads the code point at a byte position
 * and reports its byte length; they walk forward by that length. A byte that cannot be decoded
 * counts as one character of length 1, which the integer parser refuses and the other functions
 * keep. Slices and stripped texts are views into the caller's text, so that text must outlive
 * them.
 */
#include "Pexandro/miscellaneous/PyText.h"

#include <algorithm>
#include <array>
#include <limits>

namespace Pexandro::misc {

namespace {

// First code point ("0") of every run of ten decimal digits (Unicode category Nd).
constexpr std::array<char32_t, 66> kDigitZeros
    = { 0x30, 0x660, 0x6F0, 0x7C0, 0x966, 0x9E6, 0xA66, 0xAE6, 0xB66, 0xBE6, 0xC66, 0xCE6, 0xD66, 0xDE6, 0xE50, 0xED0,
          0xF20, 0x1040, 0x1090, 0x17E0, 0x1810, 0x1946, 0x19D0, 0x1A80, 0x1A90, 0x1B50, 0x1BB0, 0x1C40, 0x1C50, 0xA620,
          0xA8D0, 0xA900, 0xA9D0, 0xA9F0, 0xAA50, 0xABF0, 0xFF10, 0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0,
          0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60,
          0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0 };

struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0; // bytes; 1 for an invalid byte
    bool valid = false;
};

// Needs pos < text.size(). Every result has a length of at least 1, so a loop that advances by it
// always ends. For the bytes C3 A9 the lead gives length 2 and value 3, and the second byte makes
// it (3 << 6) | 0x29 = 0xE9.
CodePoint decodeAt(std::string_view text, std::size_t pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80)
        return { lead, 1, true };
    std::size_t length = 0;
    char32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return { lead, 1, false };
    }
    // A sequence cut off by the end of the text uses up its lead byte only; the bytes after it are
    // then decoded on their own.
    if (pos + length > text.size())
        return { lead, 1, false };
    for (std::size_t i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[pos + i]);
        if ((c & 0xC0) != 0x80)
            return { lead, 1, false };
        value = (value << 6) | (c & 0x3F);
    }
    return { value, length, true };
}

bool isPySpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The blanks int() skips: ASCII white space except the separators 0x1C-0x1F, and
// every non-ASCII white-space character.
bool isIntSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || (c >= 0x80 && isPySpace(c));
}

int decimalValue(char32_t c)
{
    // The search needs kDigitZeros in ascending order. The entry before the one found is the last
    // zero not above c, so the subtraction below cannot wrap: '5' (0x35) finds 0x30 and gives 5,
    // while 'A' (0x41) also finds 0x30 but is 17 away and gives -1.
    const auto it = std::upper_bound(kDigitZeros.begin(), kDigitZeros.end(), c);
    if (it == kDigitZeros.begin())
        return -1;
    const char32_t zero = *(it - 1);
    return c - zero < 10 ? static_cast<int>(c - zero) : -1;
}

[[noreturn]] void invalid(std::string_view text)
{
    throw InvalidNumber("invalid literal for int() with base 10: '" + std::string(text) + "'");
}

} // namespace

std::int64_t pyInt(std::string_view text)
{
    std::size_t pos = 0;
    // Captures pos by reference, so each call decodes at the current position.
    auto next = [&]() { return decodeAt(text, pos); };
    while (pos < text.size() && next().valid && isIntSpace(next().value))
        pos += next().length;

    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Accumulate as a negative number so that the most negative value fits.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    bool anyDigit = false;
    bool lastWasUnderscore = false;
    while (pos < text.size()) {
        const CodePoint cp = next();
        if (!cp.valid)
            invalid(text);
        // An underscore must follow a digit, which refuses "_1" and "1__2"; one at the end, as in
        // "1_", is caught after the loop.
        if (cp.value == '_') {
            if (!anyDigit || lastWasUnderscore)
                invalid(text);
            lastWasUnderscore = true;
            pos += cp.length;
            continue;
        }
        const int digit = decimalValue(cp.value);
        if (digit < 0)
            break;
        // Checked before the multiplication, since signed overflow is undefined. The division
        // rounds toward zero, which gives the smallest value that still has room for the digit: at
        // -922337203685477580 a digit 8 fits exactly and a 9 is refused.
        if (value < (kMin + digit) / 10)
            throw InvalidNumber("int() value out of range: '" + std::string(text) + "'");
        value = value * 10 - digit;
        anyDigit = true;
        lastWasUnderscore = false;
        pos += cp.length;
    }
    if (!anyDigit || lastWasUnderscore)
        invalid(text);
    while (pos < text.size() && next().valid && isIntSpace(next().value))
        pos += next().length;
    // Anything left after the closing blanks is refused: "12 3" stops the digit loop at the blank
    // and ends here at the "3".
    if (pos != text.size())
        invalid(text);
    if (!negative) {
        // The most negative value has no positive counterpart, so 9223372036854775808 is accepted
        // only with a minus sign.
        if (value == kMin)
            throw InvalidNumber("int() value out of range: '" + std::string(text) + "'");
        return -value;
    }
    return value;
}

std::size_t codePointCount(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += decodeAt(text, pos).length)
        ++count;
    return count;
}

// Both loops also stop at the end of the text, so a start beyond it gives an empty view and a
// count that is too large gives what remains.
std::string_view codePointSlice(std::string_view text, std::size_t from, std::size_t count)
{
    std::size_t pos = 0;
    for (std::size_t i = 0; i < from && pos < text.size(); ++i)
        pos += decodeAt(text, pos).length;
    std::size_t end = pos;
    for (std::size_t i = 0; i < count && end < text.size(); ++i)
        end += decodeAt(text, end).length;
    return text.substr(pos, end - pos);
}

std::string_view lastCodePoints(std::string_view text, std::size_t count)
{
    // The comparison comes first because total - count is unsigned and would wrap for a text
    // shorter than count.
    const std::size_t total = codePointCount(text);
    return total <= count ? text : codePointSlice(text, total - count, count);
}

std::size_t pySpaceAt(std::string_view text, std::size_t pos)
{
    if (pos >= text.size())
        return 0;
    const CodePoint cp = decodeAt(text, pos);
    return cp.valid && isPySpace(cp.value) ? cp.length : 0;
}

std::string_view pyLStrip(std::string_view text)
{
    // pySpaceAt gives 0 at the end of the text as well as at a character that is no white space,
    // so a text of blanks only ends the loop too.
    std::size_t pos = 0;
    while (const std::size_t n = pySpaceAt(text, pos))
        pos += n;
    return text.substr(pos);
}

std::string_view pyRStrip(std::string_view text)
{
    // Walk forward so multi-byte characters are recognised; remember where the
    // final run of white space starts.
    std::size_t pos = 0;
    // Byte position just after the last character that is not white space. For "a b  " it goes to
    // 1, then 3, and the result is "a b"; a text of blanks only leaves it at 0.
    std::size_t keep = 0;
    while (pos < text.size()) {
        const std::size_t n = pySpaceAt(text, pos);
        if (n) {
            pos += n;
        } else {
            pos += decodeAt(text, pos).length;
            keep = pos;
        }
    }
    return text.substr(0, keep);
}

std::string_view pyStrip(std::string_view text)
{
    return pyRStrip(pyLStrip(text));
}

std::string pyLower(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const CodePoint cp = decodeAt(text, pos);
        // Capitals U+00C0 to U+00DE lie 0x20 below their small letters, except 0xD7, the
        // multiplication sign, which has no case. U+00C0 (C3 80) becomes U+00E0, written as C3 A0,
        // so the output keeps the byte length of the input.
        if (cp.valid && cp.value >= 'A' && cp.value <= 'Z') {
            out += static_cast<char>(cp.value + 32);
        } else if (cp.valid && cp.length == 2 && cp.value >= 0xC0 && cp.value <= 0xDE && cp.value != 0xD7) {
            const char32_t lower = cp.value + 0x20;
            out += static_cast<char>(0xC0 | (lower >> 6));
            out += static_cast<char>(0x80 | (lower & 0x3F));
        } else {
            out.append(text.substr(pos, cp.length));
        }
        pos += cp.length;
    }
    return out;
}

} // namespace Pexandro::misc
