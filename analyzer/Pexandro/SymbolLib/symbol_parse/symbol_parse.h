#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Named GS1 fields from the text of one Data Matrix code.
namespace Pexandro::symbol_parse {

using Json = nlohmann::ordered_json;

// The application identifiers the parser recognises, as one pattern of ordered
// alternatives: fixed-length fields (01, 11, 17) of letters and digits, and
// variable-length ones, whose value runs over GS1's character set 82 (letters, digits and
// ! " % & ' ( ) * + , - . / : ; < = > ? _) and ends at the first character outside it: a
// printable one (a blank, # $ @ [ \ ] ^ ` { | } ~) is the value's last character and the
// search goes on after it; the group separator (FNC1 read as code 29), any other control
// character and the end of the text end the value before them.
#define QUORVEL_GS1_VALUE R"([!"%&'()*+,\-./0-9:;<=>?A-Z_a-z]+[ #$@\[\\\]^`{|}~]?)"
inline constexpr std::string_view regex
    = "01[a-zA-Z0-9]{14}|10" QUORVEL_GS1_VALUE "|11[a-zA-Z0-9]{6}|17[a-zA-Z0-9]{6}"
      "|21" QUORVEL_GS1_VALUE "|91" QUORVEL_GS1_VALUE "|92" QUORVEL_GS1_VALUE "|93" QUORVEL_GS1_VALUE
      "|94" QUORVEL_GS1_VALUE "|95" QUORVEL_GS1_VALUE "|96" QUORVEL_GS1_VALUE "|97" QUORVEL_GS1_VALUE
      "|98" QUORVEL_GS1_VALUE "|99" QUORVEL_GS1_VALUE "|240" QUORVEL_GS1_VALUE "|250" QUORVEL_GS1_VALUE
      "|251" QUORVEL_GS1_VALUE;
#undef QUORVEL_GS1_VALUE

// Application identifier -> title, in their lookup order (two, three and four digits).
using FieldEntry = std::pair<std::string_view, std::string_view>;
extern const std::array<FieldEntry, 24> dmtx_fields_2;
extern const std::array<FieldEntry, 86> dmtx_fields_3;
extern const std::array<FieldEntry, 33> dmtx_fields_4;

// Receives the warning of a code text that could not be read.
using WarningSink = std::function<void(std::string_view)>;

// The GS1 field mapping of `decoded` (the bytes a decoder read from one code): keys
// "<title>_<identifier>" such as "BATCH/LOT_10", each holding [identifier, value], in the
// order the keys were first found; a later field with the same key replaces the value in
// place. Empty when nothing is recognised. A text with a byte above 127 is no ASCII GS1
// text: it gives the empty mapping and a warning to `warn` (standard error when none).
[[nodiscard]] Json parse(std::string_view decoded, const WarningSink& warn = {});

// The identifier of the first entry titled exactly `search_field`, two-digit table first;
// none when no table holds the title.
[[nodiscard]] std::optional<std::string> get_code_from_field(std::string_view search_field);

} // namespace Pexandro::symbol_parse
