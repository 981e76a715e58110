/*
 * Turns a JSON tree into text and text back into a tree, in Python's layout and number spelling.
 * Writing runs from dumps into dumpValue, which recurses through arrays and objects and appends to
 * one shared string; strings and keys go through appendString, finite floats through floatRepr.
 * Reading swaps bare NaN and Infinity words for marker strings, hands the result to the strict
 * parser, then lets restoreSpecials turn the markers into numbers. No state is kept between calls.
 */
#include "Pexandro/pyjson/PyJson.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace Pexandro::pyjson {

namespace {

void appendEscape(std::string& out, unsigned cp)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", cp & 0xFFFFu);
    out += buf;
}

// Decodes UTF-8 one code point at a time, since escapes are written per code point, not per byte.
// The lead byte gives the sequence length, and each following byte adds six bits.
void appendString(std::string& out, const std::string& s)
{
    out += '"';
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        unsigned cp = 0;
        std::size_t len = 0;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            throw JsonError("invalid UTF-8 in string");
        }
        if (i + len > n)
            throw JsonError("truncated UTF-8 in string");
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                throw JsonError("invalid UTF-8 in string");
            cp = (cp << 6) | (cc & 0x3F);
        }
        // A code point must use its shortest encoding: the bytes C0 AF would decode to 0x2F, below
        // the two-byte minimum 0x80, and are rejected.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            throw JsonError("overlong UTF-8 in string");
        // Advance before the switch, because its cases continue the loop directly.
        i += len;

        switch (cp) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        default:
            break;
        }
        if (cp >= 0x20 && cp <= 0x7E) {
            out += static_cast<char>(cp);
        } else if (cp < 0x10000) {
            appendEscape(out, cp);
        } else {
            const unsigned v = cp - 0x10000;
            appendEscape(out, 0xD800 | (v >> 10));
            appendEscape(out, 0xDC00 | (v & 0x3FF));
        }
    }
    out += '"';
}

void dumpValue(std::string& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        out += "null";
        return;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        return;
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        return;
    case Json::value_t::number_float: {
        // JSON spells the non-finite values differently from repr, so they are handled before
        // floatRepr, which would give nan and inf.
        const double d = value.get<double>();
        if (std::isnan(d))
            out += "NaN";
        else if (std::isinf(d))
            out += d > 0 ? "Infinity" : "-Infinity";
        else
            out += floatRepr(d);
        return;
    }
    case Json::value_t::string:
        appendString(out, value.get_ref<const std::string&>());
        return;
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first)
                out += ", ";
            first = false;
            dumpValue(out, item);
        }
        out += ']';
        return;
    }
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            appendString(out, key);
            out += ": ";
            dumpValue(out, item);
        }
        out += '}';
        return;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    throw JsonError("value is not JSON serializable");
}

} // namespace

std::string floatRepr(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";

    // Without a precision, to_chars gives the fewest digits that read back as the same double. The
    // longest such text is about 24 characters, so the buffer cannot run out.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string sign;
    if (!sci.empty() && sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    const auto ePos = sci.find('e');
    std::string mantissa = sci.substr(0, ePos);
    const int exponent = std::stoi(sci.substr(ePos + 1));
    std::string digits;
    for (const char c : mantissa)
        if (c != '.')
            digits += c;
    const int ndigits = static_cast<int>(digits.size());
    // decpt is the position of the decimal point counted from the start of digits: 1234.5 arrives
    // as 1.2345e+03, so digits is 12345 and decpt is 4.
    const int decpt = exponent + 1;

    std::string out = sign;
    // Fixed notation covers 0.0001 (decpt -3) up to sixteen integer digits; 0.00001 becomes 1e-05
    // and 1e16 becomes 1e+16. The exponent has at least two digits.
    if (decpt <= -4 || decpt > 16) {
        out += digits[0];
        if (ndigits > 1) {
            out += '.';
            out += digits.substr(1);
        }
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += ebuf;
    } else if (decpt <= 0) {
        // 0.00123 has digits 123 and decpt -2, so two zeros go between the point and the digits.
        out += "0.";
        out += std::string(static_cast<std::size_t>(-decpt), '0');
        out += digits;
    } else if (decpt >= ndigits) {
        // 1500 has digits 15 and decpt 4: two zeros are padded on, and the .0 keeps the text a
        // float. Zero also ends here, as 0.0.
        out += digits;
        out += std::string(static_cast<std::size_t>(decpt - ndigits), '0');
        out += ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(decpt));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(decpt));
    }
    return out;
}

std::string dumps(const Json& value)
{
    std::string out;
    dumpValue(out, value);
    return out;
}

namespace {

// Replaces the bare words NaN, Infinity and -Infinity outside strings with
// placeholder strings so that the strict parser accepts them, then puts the
// numbers back.
// Parsed values of the placeholders, and their escaped spelling in the text.
constexpr const char* kNaN = "\x01\x02pyjson:NaN";
constexpr const char* kPosInf = "\x01\x02pyjson:Infinity";
constexpr const char* kNegInf = "\x01\x02pyjson:-Infinity";
constexpr const char* kEscapedPrefix = "\\u0001\\u0002pyjson:";

// Walks the parsed tree in place and changes values, not object keys. s refers into v, so it must
// not be read once v has been assigned.
void restoreSpecials(Json& v)
{
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (s == kNaN)
            v = std::numeric_limits<double>::quiet_NaN();
        else if (s == kPosInf)
            v = std::numeric_limits<double>::infinity();
        else if (s == kNegInf)
            v = -std::numeric_limits<double>::infinity();
    } else if (v.is_array() || v.is_object()) {
        for (auto& item : v)
            restoreSpecials(item);
    }
}

} // namespace

Json loads(const std::string& text)
{
    std::string prepared;
    prepared.reserve(text.size());
    bool inString = false;
    bool sawSpecial = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            prepared += c;
            if (c == '\\' && i + 1 < text.size())
                prepared += text[++i];
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            prepared += c;
            continue;
        }
        // compare clamps the length at the end of the text, so a word cut short there simply does
        // not match.
        auto word = [&](const char* w) { return text.compare(i, std::char_traits<char>::length(w), w) == 0; };
        if (word("NaN")) {
            prepared += std::string("\"") + kEscapedPrefix + "NaN\"";
            // Two here plus the loop's own step pass the three letters; the other branches
            // likewise skip the word's length less one.
            i += 2;
            sawSpecial = true;
        } else if (word("Infinity")) {
            prepared += std::string("\"") + kEscapedPrefix + "Infinity\"";
            i += 7;
            sawSpecial = true;
        } else if (word("-Infinity")) {
            prepared += std::string("\"") + kEscapedPrefix + "-Infinity\"";
            i += 8;
            sawSpecial = true;
        } else {
            prepared += c;
        }
    }
    try {
        Json value = Json::parse(prepared);
        // Without a replaced word the tree holds no marker to restore, so a string that merely
        // looks like one stays a string.
        if (sawSpecial)
            restoreSpecials(value);
        return value;
    } catch (const nlohmann::json::exception& e) {
        throw JsonError(std::string("invalid JSON text: ") + e.what());
    }
}

} // namespace Pexandro::pyjson
