/*
 * Renders texts and decoded JSON values the way Python prints them. str passes a list to
 * elementRepr, which calls itself for nested lists, quotes texts through repr and returns other
 * values to str. So a text is bare on its own but quoted inside a list. The functions share no
 * state and need no call order.
 */
#include "Pexandro/main_module/PyFormat.h"

#include "Pexandro/miscellaneous/PyText.h"

#include <cstdio>

namespace Pexandro::pyformat {

namespace {

std::string elementRepr(const pyjson::Json& value)
{
    if (value.is_string())
        return repr(value.get_ref<const std::string&>());
    if (value.is_array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < value.size(); ++i)
            out += (i ? ", " : "") + elementRepr(value[i]);
        return out + "]";
    }
    // Texts and lists are handled above, so str cannot call back here and the recursion ends.
    return str(value);
}

} // namespace

std::string repr(std::string_view text)
{
    const bool useDouble = text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos;
    const char quote = useDouble ? '"' : '\'';
    std::string out(1, quote);
    for (const char ch : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the c < 0x20
        // test; unsigned, they are copied unchanged.
        const auto c = static_cast<unsigned char>(ch);
        if (ch == quote || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            // Four characters such as \x1b plus the terminating null.
            char buffer[5];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
            out += buffer;
        } else {
            out += ch;
        }
    }
    out += quote;
    return out;
}

std::string padRight(std::string_view text, std::size_t width)
{
    std::string out(text);
    const std::size_t length = misc::codePointCount(text);
    if (length < width)
        out.append(width - length, ' ');
    return out;
}

std::string str(const pyjson::Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return "None";
    if (value.is_boolean())
        return value.get<bool>() ? "True" : "False";
    // Must precede is_number, which is true for floats too.
    if (value.is_number_float())
        return pyjson::floatRepr(value.get<double>());
    if (value.is_number())
        return value.dump();
    if (value.is_array())
        return elementRepr(value);
    return pyjson::dumps(value);
}

std::string tupleRepr(const pyjson::Json& list)
{
    if (!list.is_array())
        return elementRepr(list);
    std::string out = "(";
    for (std::size_t i = 0; i < list.size(); ++i)
        out += (i ? ", " : "") + elementRepr(list[i]);
    // One element gives "(5,)", an empty list "()".
    if (list.size() == 1)
        out += ",";
    return out + ")";
}

} // namespace Pexandro::pyformat
