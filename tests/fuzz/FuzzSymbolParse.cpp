// Any byte sequence a decoder may hand over: the parser must not fail, and every field
// it reports must be one of its identifiers with a value of the allowed characters.
#include "Pexandro/SymbolLib/symbol_parse/symbol_parse.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace Pexandro::symbol_parse;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Json fields = parse(text, [](std::string_view) {});
    for (const auto& [key, value] : fields.items()) {
        const std::string id = value.at(0).get<std::string>();
        const std::string body = value.at(1).get<std::string>();
        if (!key.ends_with("_" + id) || body.empty() || text.find(id + body) == std::string_view::npos)
            std::abort();
        if (get_code_from_field(key.substr(0, key.find('_'))).value_or("").empty())
            std::abort();
        for (const char c : body)
            if (c < ' ' || c > '~')
                std::abort();
        // Of a variable-length value only the last character may lie outside GS1's set 82
        // (a blank, say); fixed-length values are letters and digits.
        const std::string_view inner = std::string_view(body).substr(0, body.size() - 1);
        if (inner.find_first_of(" #$@[\\]^`{|}~") != std::string_view::npos)
            std::abort();
    }
    return 0;
}
