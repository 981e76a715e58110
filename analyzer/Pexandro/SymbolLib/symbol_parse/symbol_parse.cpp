/*
 * Cuts the decoded text of one code into GS1 fields and names them from three constant tables,
 * which also serve the reverse lookup from title to identifier. parse walks the text from left to
 * right, asks matchAt at each position whether one of kAlternatives begins there, and resolves the
 * matched slice in the tables, shortest identifiers first. kAlternatives with matchAt is a
 * hand-written form of the pattern `regex` in the header, so a change to one belongs in the other
 * too. No state is kept between calls.
 */
#include "Pexandro/SymbolLib/symbol_parse/symbol_parse.h"

#include <cstdio>
#include <iostream>

namespace Pexandro::symbol_parse {

// Titles need not be unique: the ten entries 90 to 99 share "INTERNAL", so a lookup by title gives
// the first of them, "90". The order of the entries therefore matters to get_code_from_field.
const std::array<FieldEntry, 24> dmtx_fields_2 = { {
    { "00", "SSCC" },
    { "01", "GTIN" },
    { "02", "CONTENT" },
    { "10", "BATCH/LOT" },
    { "11", "PROD DATE" },
    { "12", "DUE DATE" },
    { "13", "PACK DATE" },
    { "15", "BEST BEFORE or BEST BY" },
    { "16", "SELL BY" },
    { "17", "USE BY OR EXPIRY" },
    { "20", "VARIANT" },
    { "21", "SERIAL" },
    { "30", "VAR. COUNT" },
    { "37", "COUNT" },
    { "90", "INTERNAL" },
    { "91", "INTERNAL" },
    { "92", "INTERNAL" },
    { "93", "INTERNAL" },
    { "94", "INTERNAL" },
    { "95", "INTERNAL" },
    { "96", "INTERNAL" },
    { "97", "INTERNAL" },
    { "98", "INTERNAL" },
    { "99", "INTERNAL" },
} };

// The measures 310 to 369 carry a fourth digit for the decimal point in GS1; they are
// keyed here by their first three.
const std::array<FieldEntry, 86> dmtx_fields_3 = { {
    { "240", "TYPE" },
    { "241", "CUST. PART NO." },
    { "242", "MTO VARIANT" },
    { "243", "PCN" },
    { "250", "SECONDARY SERIAL" },
    { "251", "SOURCE" },
    { "253", "GDTI" },
    { "254", "GLN EXTENSION COMPONENT" },
    { "255", "GCN" },
    { "310", "NET WEIGHT (kg)" },
    { "311", "LENGTH (m)" },
    { "312", "WIDTH (m)" },
    { "313", "HEIGHT (m)" },
    { "314", "AREA (m2)" },
    { "315", "NET VOLUME (l)" },
    { "316", "NET VOLUME (m3)" },
    { "320", "NET WEIGHT (lb)" },
    { "321", "LENGTH (i))" },
    { "322", "LENGTH (f)" },
    { "323", "LENGTH (y)" },
    { "324", "WIDTH (i)" },
    { "325", "WIDTH (f)" },
    { "326", "WIDTH (y)" },
    { "327", "HEIGHT (i)" },
    { "328", "HEIGHT (f)" },
    { "329", "HEIGHT (y)" },
    { "330", "GROSS WEIGHT (kg)" },
    { "331", "LENGTH (m), log" },
    { "332", "WIDTH (m), log" },
    { "333", "HEIGHT (m), log" },
    { "334", "AREA (m2), log" },
    { "335", "VOLUME (l), log" },
    { "336", "VOLUME (m3), log" },
    { "337", "KG PER m2" },
    { "340", "GROSS WEIGHT (lb)" },
    { "341", "LENGTH (i), log" },
    { "342", "LENGTH (f), log" },
    { "343", "LENGTH (y), log" },
    { "344", "WIDTH (i), log" },
    { "345", "WIDTH (f), log" },
    { "346", "WIDTH (y), log" },
    { "347", "HEIGHT (i), log" },
    { "348", "HEIGHT (f), log" },
    { "349", "HEIGHT (y), log" },
    { "350", "AREA (i2)" },
    { "351", "AREA (f2)" },
    { "352", "AREA (y2)" },
    { "353", "AREA (i2), log" },
    { "354", "AREA (f2), log" },
    { "355", "AREA (y2), log" },
    { "356", "NET WEIGHT (t)" },
    { "357", "NET VOLUME (oz)" },
    { "360", "NET VOLUME (q)" },
    { "361", "NET VOLUME (g)" },
    { "362", "VOLUME (q), log" },
    { "363", "VOLUME (g), log" },
    { "364", "VOLUME (i3)" },
    { "365", "VOLUME (f3)" },
    { "366", "VOLUME (y3)" },
    { "367", "VOLUME (i3), log" },
    { "368", "VOLUME (f3), log" },
    { "369", "VOLUME (y3), log" },
    { "390", "AMOUNT" },
    { "391", "AMOUNT ISO" },
    { "392", "PRICE" },
    { "393", "PRICE ISO" },
    { "400", "ORDER NUMBER" },
    { "401", "GINC" },
    { "402", "GSIN" },
    { "403", "ROUTE" },
    { "410", "SHIP TO LOC" },
    { "411", "BILL TO" },
    { "412", "PURCHASE FROM" },
    { "413", "SHIP FOR LOC" },
    { "420", "SHIP TO POST" },
    { "421", "SHIP TO POST ISO" },
    { "422", "ORIGIN" },
    { "423", "COUNTRY - INITIAL PROCESS." },
    { "424", "COUNTRY - PROCESS." },
    { "425", "COUNTRY - DISASSEMBLY" },
    { "426", "COUNTRY - FULL PROCESS" },
    { "427", "ORIGIN SUBDIVISION" },
    { "710", "NHRN PZN" },
    { "711", "NHRN CIP" },
    { "712", "NHRN CN" },
    { "713", "NHRN DRN" },
} };

// Four entries share the title "-", and a lookup of that title stops at "8100".
const std::array<FieldEntry, 33> dmtx_fields_4 = { {
    { "7001", "NSN" },
    { "7002", "MEAT CUT" },
    { "7003", "EXPIRY TIME" },
    { "7004", "ACTIVE POTENCY" },
    { "7030", "PROCESSOR # 0" },
    { "7031", "PROCESSOR # 1" },
    { "7032", "PROCESSOR # 2" },
    { "7033", "PROCESSOR # 3" },
    { "7034", "PROCESSOR # 4" },
    { "7035", "PROCESSOR # 5" },
    { "7036", "PROCESSOR # 6" },
    { "7037", "PROCESSOR # 7" },
    { "7038", "PROCESSOR # 8" },
    { "7039", "PROCESSOR # 9" },
    { "8001", "DIMENSIONS" },
    { "8002", "CMT No" },
    { "8003", "GRAI" },
    { "8004", "GIAI" },
    { "8005", "PRICE PER UNIT" },
    { "8006", "GCTIN" },
    { "8007", "IBAN" },
    { "8008", "PROD TIME" },
    { "8010", "CPID" },
    { "8011", "CPID SERIAL" },
    { "8017", "GSRN - PROVIDER" },
    { "8018", "GSRN - RECIPIENT" },
    { "8019", "SRIN" },
    { "8020", "REF No" },
    { "8100", "-" },
    { "8101", "-" },
    { "8102", "-" },
    { "8110", "-" },
    { "8200", "PRODUCT URL" },
} };

namespace {

// One alternative of the pattern: its identifier and the exact body length of a
// fixed-length field (0 for a variable one).
struct Alternative {
    std::string_view id;
    // Zero doubles as the mark of a variable-length field, for which matchAt demands at least one
    // character.
    std::size_t fixed;
};

// The first alternative that matches wins. No identifier here is the beginning of another, so at
// most one can match at a position; adding one that breaks this would make the order of the list
// decide.
constexpr Alternative kAlternatives[] = {
    { "01", 14 },
    { "10", 0 },
    { "11", 6 },
    { "17", 6 },
    { "21", 0 },
    { "91", 0 },
    { "92", 0 },
    { "93", 0 },
    { "94", 0 },
    { "95", 0 },
    { "96", 0 },
    { "97", 0 },
    { "98", 0 },
    { "99", 0 },
    { "240", 0 },
    { "250", 0 },
    { "251", 0 },
};

// Plain range tests keep the answer independent of the locale and are well defined for a negative
// char, which std::isalnum is not.
bool isAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isPrintable(char c)
{
    return c >= ' ' && c <= '~';
}
// GS1's character set 82: letters, digits and ! " % & ' ( ) * + , - . / : ; < = > ? _
bool isCset82(char c)
{
    // The range from ! to / takes in # and $, which are cut out again; the range from : to ? stops
    // just before @, which is outside the set.
    return isAlnum(c) || (c >= '!' && c <= '/' && c != '#' && c != '$') || (c >= ':' && c <= '?') || c == '_';
}

// Length of the match of `alt` at `pos`, 0 when it does not match there. A
// variable-length value runs over the characters of set 82; a printable character after
// it that is none of them (a blank, above all) is its last one, so a field that follows a
// blank is still found; a control character (the group separator) or the end of the text
// ends it before.
std::size_t matchAt(std::string_view text, std::size_t pos, const Alternative& alt)
{
    // substr shortens the slice at the end of the text, so a remainder shorter than the identifier
    // simply compares unequal. `pos` must not lie beyond the end, which the loop in parse ensures.
    if (text.substr(pos, alt.id.size()) != alt.id)
        return 0;
    const std::size_t bodyStart = pos + alt.id.size();
    if (alt.fixed > 0) {
        // The identifier has matched, so bodyStart is at most text.size() and the unsigned
        // subtraction cannot wrap.
        if (text.size() - bodyStart < alt.fixed)
            return 0;
        for (std::size_t k = bodyStart; k < bodyStart + alt.fixed; ++k)
            if (!isAlnum(text[k]))
                return 0;
        // What follows a fixed field is not looked at, since no separator is needed there: in
        // "1125010110AB" the first match is the 8 characters "11250101", and "10AB" is found next.
        return alt.id.size() + alt.fixed;
    }
    std::size_t end = bodyStart;
    while (end < text.size() && isCset82(text[end]))
        ++end;
    // An identifier without a value is no field: "10" directly before a group separator gives 0,
    // and the search goes on one character later.
    if (end == bodyStart)
        return 0;
    // For "10AB 17250101" the match is "10AB ", 5 characters with the blank as part of the value,
    // and the next search starts at "17". With a group separator in place of the blank it is 4
    // characters.
    if (end < text.size() && isPrintable(text[end]))
        ++end;
    return end - pos;
}

// The size is a template parameter so that one search serves all three tables. The pointer
// returned leads into the table itself and stays valid after the call.
template <std::size_t N> const FieldEntry* findId(const std::array<FieldEntry, N>& table, std::string_view id)
{
    for (const FieldEntry& e : table)
        if (e.first == id)
            return &e;
    return nullptr;
}

template <std::size_t N> const FieldEntry* findTitle(const std::array<FieldEntry, N>& table, std::string_view title)
{
    for (const FieldEntry& e : table)
        if (e.second == title)
            return &e;
    return nullptr;
}

} // namespace

Json parse(std::string_view decoded, const WarningSink& warn)
{
    Json fields = Json::object();

    // The whole text is checked before the first field is cut, so a bad byte near the end gives an
    // empty mapping rather than the fields in front of it.
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        // char may be signed, in which case a byte above 127 would be negative and pass the
        // comparison.
        const auto byte = static_cast<unsigned char>(decoded[i]);
        if (byte > 127) {
            char message[160];
            std::snprintf(message, sizeof message,
                "symbol_parse: code text is not ASCII (byte 0x%02X at position %zu); no GS1 fields read", byte, i);
            if (warn)
                warn(message);
            else
                std::cerr << message << '\n';
            return fields;
        }
    }

    // Matches do not overlap: each search starts where the last match ended.
    std::size_t pos = 0;
    while (pos < decoded.size()) {
        std::size_t length = 0;
        for (const Alternative& alt : kAlternatives) {
            length = matchAt(decoded, pos, alt);
            if (length > 0)
                break;
        }
        // Separators and unrecognised identifiers are passed over one character at a time, so a
        // field can be found in the middle of such text: "3710AB" has no match at "37" or "71" and
        // then gives the field 10 with the value "AB".
        if (length == 0) {
            ++pos;
            continue;
        }
        const std::string_view match = decoded.substr(pos, length);
        // Moving on before the lookup keeps the loop advancing even when the match has no title
        // and is dropped below.
        pos += length;

        // The longer tables are asked only when the shorter identifier is unknown. "240X" first
        // looks for "24", which the two-digit table lacks, and is then found as "240"; a two-digit
        // entry "24" would hide it.
        const FieldEntry* entry = findId(dmtx_fields_2, match.substr(0, 2));
        if (!entry)
            entry = findId(dmtx_fields_3, match.substr(0, 3));
        if (!entry)
            entry = findId(dmtx_fields_4, match.substr(0, 4));
        if (!entry)
            continue;
        const std::string id(entry->first);
        // The identifier in the key keeps fields with a shared title apart, such as "INTERNAL_91"
        // and "INTERNAL_92".
        const std::string key = std::string(entry->second) + "_" + id;
        // The value is the rest of the match after the identifier: "17250101" is stored under "USE
        // BY OR EXPIRY_17" as ["17", "250101"].
        fields[key] = Json::array({ id, std::string(match.substr(id.size())) });
    }
    return fields;
}

// The comparison is exact, case and punctuation included, and the answer is the bare identifier,
// not the "<title>_<identifier>" key that parse writes.
std::optional<std::string> get_code_from_field(std::string_view search_field)
{
    const FieldEntry* entry = findTitle(dmtx_fields_2, search_field);
    if (!entry)
        entry = findTitle(dmtx_fields_3, search_field);
    if (!entry)
        entry = findTitle(dmtx_fields_4, search_field);
    if (!entry)
        return std::nullopt;
    return std::string(entry->first);
}

} // namespace Pexandro::symbol_parse
