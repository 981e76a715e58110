/*
 * Checks a symbol parser, its stored pattern and its identifier tables in three ways. Hand-written
 * texts are compared with expected fields, thousands of generated texts are compared with Python's
 * re.findall running the same pattern, and real symbols go through dmtxwrite and dmtxread before
 * they are parsed. The helpers at the top serve these tests: one builds expected results in the
 * parser's own shape, the others carry texts and tables to the Python script as hex and JSON. The
 * last tests pin the lookup from title to identifier and the table properties that the field keys
 * rest on.
 */
#include "Pexandro/SymbolLib/symbol_parse/symbol_parse.h"
#include "Pexandro/pyjson/PyJson.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

using namespace Pexandro::symbol_parse;

namespace {

const std::string GS = "\x1d"; // GS1 group separator

// Writes two lower-case digits per byte, high half first, so the separator becomes "1d". Texts
// cross to Python in this form because splitlines() there also breaks at 0x1d, which would tear a
// text with separators into several lines.
std::string hex(std::string_view bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += digits[(static_cast<unsigned char>(c) >> 4) & 15];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// Turns a table into a JSON array of [identifier, title] pairs, the shape from which the script's
// dict() builds its lookup. The array length is a template parameter because the three tables
// differ in size.
template <std::size_t N> Json tableJson(const std::array<FieldEntry, N>& table)
{
    Json t = Json::array();
    for (const auto& [id, title] : table)
        t.push_back({ std::string(id), std::string(title) });
    return t;
}

// Python's re.findall on the same pattern, the fields named from the same tables.
const char* const kPythonParse = R"(
import json, re, sys
pattern = sys.argv[1]
tables = [(n, dict(json.loads(t))) for n, t in ((2, sys.argv[2]), (3, sys.argv[3]), (4, sys.argv[4]))]
for line in sys.stdin.read().splitlines():
    text = bytes.fromhex(line[1:]).decode("ascii")
    fields = {}
    for match in re.findall(pattern, text):
        for n, table in tables:
            if match[:n] in table:
                fields[table[match[:n]] + "_" + match[:n]] = [match[:n], match[n:]]
                break
    print(json.dumps(fields))
)";

// Builds an expected result: each key is the title, an underscore and the identifier, and its
// value is a two-element array of identifier and content. For example "SERIAL_21" maps to ["21",
// "SER"]. The identifier thus stands in both places, and a new case has to keep the two in step.
Json fields(std::initializer_list<std::pair<const char*, std::pair<const char*, const char*>>> entries)
{
    Json j = Json::object();
    for (const auto& [key, value] : entries)
        j[key] = { value.first, value.second };
    return j;
}

} // namespace

TEST(SymbolParse, FieldTable)
{
    // One text with the fields it must give. The name is used only in the failure message, to tell
    // which row broke.
    struct Case {
        const char* name;
        std::string text;
        Json expected;
    };
    // Identifier 01 takes 14 characters and 17 takes 6, so no separator is needed after them. In
    // the row written as a GS1 encoder does it, the leading separator is skipped, 01 takes
    // 08412345678905, 10 takes LOT12 up to the next separator, 17 takes 251231, and the 21
    // directly behind the date starts the serial SER. Too few characters for a fixed length give
    // no field at all, as the GTIN with thirteen shows. Literals are split after \x04 and \x7f
    // because a hex escape would otherwise swallow the digits that follow.
    const std::vector<Case> cases = {
        { "empty", "", Json::object() },
        { "no identifier", "hello world", Json::object() },
        // Variable-length values end at the separator or at the end of the text.
        { "lot, date and serial as a GS1 encoder writes them", GS + "010841234567890510LOT12" + GS + "1725123121SER",
            fields({ { "GTIN_01", { "01", "08412345678905" } }, { "BATCH/LOT_10", { "10", "LOT12" } },
                { "USE BY OR EXPIRY_17", { "17", "251231" } }, { "SERIAL_21", { "21", "SER" } } }) },
        { "lot ended by a separator", "010841234567890510ABC12" + GS + "17251231",
            fields({ { "GTIN_01", { "01", "08412345678905" } }, { "BATCH/LOT_10", { "10", "ABC12" } },
                { "USE BY OR EXPIRY_17", { "17", "251231" } } }) },
        { "serial at the end of the text", "21SER", fields({ { "SERIAL_21", { "21", "SER" } } }) },
        { "hyphen and slash belong to the serial", "21XYZ-9/2" + GS + "17251231",
            fields({ { "SERIAL_21", { "21", "XYZ-9/2" } }, { "USE BY OR EXPIRY_17", { "17", "251231" } } }) },
        { "without a separator the lot runs on", "10ABC17251231",
            fields({ { "BATCH/LOT_10", { "10", "ABC17251231" } } }) },
        { "single character before a separator", "10A" + GS + "21S",
            fields({ { "BATCH/LOT_10", { "10", "A" } }, { "SERIAL_21", { "21", "S" } } }) },
        { "single character at the end", "10A", fields({ { "BATCH/LOT_10", { "10", "A" } } }) },
        { "empty value before a separator", "10" + GS + "17251231",
            fields({ { "USE BY OR EXPIRY_17", { "17", "251231" } } }) },
        { "identifier alone at the end", "0108412345678905" + GS + "10",
            fields({ { "GTIN_01", { "01", "08412345678905" } } }) },
        { "other control character ends the value",
            "10AB\x04"
            "17251231",
            fields({ { "BATCH/LOT_10", { "10", "AB" } }, { "USE BY OR EXPIRY_17", { "17", "251231" } } }) },
        { "full stops in 91 and 92", "91AB.CD" + GS + "92AB.CD.EF/",
            fields({ { "INTERNAL_91", { "91", "AB.CD" } }, { "INTERNAL_92", { "92", "AB.CD.EF/" } } }) },
        // A blank, or another printable character outside GS1's set 82, is the value's
        // last character, and the search goes on after it.
        { "a blank ends the lot, the date after it is found", "10ABC 17251231",
            fields({ { "BATCH/LOT_10", { "10", "ABC " } }, { "USE BY OR EXPIRY_17", { "17", "251231" } } }) },
        { "label with a punctuated lot, a blank, the date and a serial",
            "010841234567890510L-24/7 17270228" + GS + "21S0042",
            fields({ { "GTIN_01", { "01", "08412345678905" } }, { "BATCH/LOT_10", { "10", "L-24/7 " } },
                { "USE BY OR EXPIRY_17", { "17", "270228" } }, { "SERIAL_21", { "21", "S0042" } } }) },
        { "a blank ends the serial, the lot after it is found", "21S1 10L2",
            fields({ { "SERIAL_21", { "21", "S1 " } }, { "BATCH/LOT_10", { "10", "L2" } } }) },
        { "a blank at the end of the text", "10AB ", fields({ { "BATCH/LOT_10", { "10", "AB " } } }) },
        { "of two blanks the second is skipped", "10AB  17251231",
            fields({ { "BATCH/LOT_10", { "10", "AB " } }, { "USE BY OR EXPIRY_17", { "17", "251231" } } }) },
        { "a blank right after the identifier: no lot", "10 17251231",
            fields({ { "USE BY OR EXPIRY_17", { "17", "251231" } } }) },
        { "a blank after a fixed-length field is skipped", "17251231 10AB",
            fields({ { "USE BY OR EXPIRY_17", { "17", "251231" } }, { "BATCH/LOT_10", { "10", "AB" } } }) },
        { "every punctuation mark of set 82 stays in the value", "10A!\"%&'()*+,-./:;<=>?_Z" + GS + "17251231",
            fields({ { "BATCH/LOT_10", { "10", "A!\"%&'()*+,-./:;<=>?_Z" } },
                { "USE BY OR EXPIRY_17", { "17", "251231" } } }) },
        { "a tilde closes the value as a blank does", "95Q9~17251231",
            fields({ { "INTERNAL_95", { "95", "Q9~" } }, { "USE BY OR EXPIRY_17", { "17", "251231" } } }) },
        { "characters outside set 82 close the value", "91A#92B$93C@94D[95E\\96F]97G^98H`99I{240J|250K}",
            fields({ { "INTERNAL_91", { "91", "A#" } }, { "INTERNAL_92", { "92", "B$" } },
                { "INTERNAL_93", { "93", "C@" } }, { "INTERNAL_94", { "94", "D[" } },
                { "INTERNAL_95", { "95", "E\\" } }, { "INTERNAL_96", { "96", "F]" } },
                { "INTERNAL_97", { "97", "G^" } }, { "INTERNAL_98", { "98", "H`" } }, { "INTERNAL_99", { "99", "I{" } },
                { "TYPE_240", { "240", "J|" } }, { "SECONDARY SERIAL_250", { "250", "K}" } } }) },
        { "DEL ends the value before it",
            "10AB\x7f"
            "17251231",
            fields({ { "BATCH/LOT_10", { "10", "AB" } }, { "USE BY OR EXPIRY_17", { "17", "251231" } } }) },
        { "lower case", "10abc" + GS + "21xyz",
            fields({ { "BATCH/LOT_10", { "10", "abc" } }, { "SERIAL_21", { "21", "xyz" } } }) },
        // Fixed-length fields take exactly their length, whatever follows.
        { "fixed fields then a lot", "01084123456789051725123110A7B9",
            fields({ { "GTIN_01", { "01", "08412345678905" } }, { "USE BY OR EXPIRY_17", { "17", "251231" } },
                { "BATCH/LOT_10", { "10", "A7B9" } } }) },
        { "thirteen GTIN characters", "01ABCDEFGHIJKLM", Json::object() },
        { "date with two more digits", "172512319921",
            fields({ { "USE BY OR EXPIRY_17", { "17", "251231" } }, { "INTERNAL_99", { "99", "21" } } }) },
        { "production date", "11240131" + GS, fields({ { "PROD DATE_11", { "11", "240131" } } }) },
        { "date of five digits", "1709090" + GS, Json::object() },
        { "a later lot replaces in place", "10AAA" + GS + "0108412345678905" + GS + "10BBB",
            fields({ { "BATCH/LOT_10", { "10", "BBB" } }, { "GTIN_01", { "01", "08412345678905" } } }) },
        { "three-digit identifiers", "240TYPEA" + GS + "250SER2" + GS + "251SRC3",
            fields({ { "TYPE_240", { "240", "TYPEA" } }, { "SECONDARY SERIAL_250", { "250", "SER2" } },
                { "SOURCE_251", { "251", "SRC3" } } }) },
        { "leading separator and noise", GS + "xx0108412345678905" + GS + "10L24010721",
            fields({ { "GTIN_01", { "01", "08412345678905" } }, { "BATCH/LOT_10", { "10", "L24010721" } } }) },
    };
    // A mismatch does not stop the loop, so one run reports every broken row together with what
    // the parser really returned.
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.text), c.expected) << c.name << ": " << parse(c.text).dump();
}

// One byte above 127 anywhere discards the whole text, even the complete GTIN in front of it, and
// the reason goes to the callback instead of an exception.
TEST(SymbolParse, NonAsciiTextGivesNoFieldsAndAWarning)
{
    std::vector<std::string> warnings;
    // Copies the message, since the view need not outlive the call.
    const auto sink = [&](std::string_view w) { warnings.emplace_back(w); };
    EXPECT_EQ(parse("0108412345678905" + GS + "10LOT\xE9", sink), Json::object());
    EXPECT_EQ(parse("\x80", sink), Json::object());
    // Stops the test here if a warning is lacking, because the next lines index into the vector.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("0xE9"), std::string::npos);
    // Positions count from zero: 16 characters of GTIN field, one separator and the five of
    // "10LOT" put the offending byte at 22.
    EXPECT_NE(warnings[0].find("position 22"), std::string::npos);
    EXPECT_TRUE(warnings[1].find("0x80") != std::string::npos);
    // DEL is 0x7f, the highest ASCII value, so it is merely skipped as noise. The warning count
    // must stay at two afterwards.
    EXPECT_EQ(parse("\x7f"
                    "10AB",
                  sink),
        fields({ { "BATCH/LOT_10", { "10", "AB" } } }));
    EXPECT_EQ(warnings.size(), 2u);
}

// The stored pattern run by Python's re.findall, on a table of texts and on random ones.
TEST(SymbolParse, MatchesPythonReFindall)
{
    // Fixed texts aimed at edges that random ones seldom reach, such as a GTIN one character
    // short, identifiers that overlap in a run of 1010101010, and an identifier with nothing
    // behind it.
    std::vector<std::string> texts = {
        "",
        "0108412345678905172512311024A7" + GS + "21XYZ-9",
        "10ABC17251231",
        "21XYZ-17251231",
        "92AB.CD.EF/93.X",
        "010841234567890",
        "1010101010",
        "17251231992",
        "2402501" + GS + "251",
        "9a9b9c9d9e9f",
        "10" + GS + "10A " + GS + "10.",
        "10ABC 17251231",
        "10L-24/7 17270228" + GS + "21S 0042",
        "91A#92B$93C@94D[95E\\96F]97G^98H`99I{240J|250K}251L~",
        "10A!\"%&'()*+,-./:;<=>?_Z" + GS + "17251231",
    };
    // The fixed seed and the plain remainder, in place of a library distribution, give the same
    // texts on every run and with every standard library, so a failure can be repeated.
    std::mt19937 rng(1234);
    // Digits far outnumber the rest, and the tail of the digit string spells common identifiers,
    // which makes real fields likely. The zero byte is appended as a one-character string because
    // a literal would end at it. Everything here is below 128: the script decodes as ASCII and
    // would fail on more.
    const std::string alphabet = std::string("0123456789012345678901910121724259") + "aZbQ.-/ ~#@_%\"\\" + GS
        + "\x04\x7f" + std::string(1, '\0');
    for (int i = 0; i < 4000; ++i) {
        std::string t;
        // Lengths run from 0 to 39, so further empty texts can turn up as well.
        const std::size_t length = rng() % 40;
        for (std::size_t k = 0; k < length; ++k)
            t += alphabet[rng() % alphabet.size()];
        texts.push_back(t);
    }

    std::string input;
    // The script drops the first character of each line, so the "x" has to be there or half of the
    // first byte would be lost. An empty text travels as a line with just "x".
    for (const std::string& t : texts)
        input += "x" + hex(t) + "\n";
    // The argument order is fixed by the script: the pattern first, then the tables for two, three
    // and four digits. It tries the tables in that order and the first hit names the field.
    const auto r = testsupport::runPython(kPythonParse,
        { std::string(regex), tableJson(dmtx_fields_2).dump(), tableJson(dmtx_fields_3).dump(),
            tableJson(dmtx_fields_4).dump() },
        input);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::size_t withFields = 0;
    // Output lines carry no label, so they are matched to texts purely by order. The script prints
    // one line per text, "{}" when nothing was found.
    for (const std::string& t : texts) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        const Json mine = parse(t);
        withFields += !mine.empty();
        // Compared as text and not as values, so the order of the fields, the spacing and the
        // escaping of control characters must equal json.dumps too. A repeated identifier keeps
        // its first place in a Python dict and takes the later value, and the parser has to do the
        // same.
        EXPECT_EQ(Pexandro::pyjson::dumps(mine), line) << "text " << hex(t);
    }
    // Guards against an empty success: if both sides found nothing in nearly all of the 4015
    // texts, the comparisons above would pass without proving much.
    EXPECT_GT(withFields, 1000u);
}

// Symbols made by a real encoder in GS1 mode and read back by its reader.
TEST(SymbolParse, ReadsSymbolsEncodedByDmtxwrite)
{
    testsupport::TempDir dir;
    struct Case {
        std::string text; // FNC1 written as the group separator
        Json expected;
    };
    const std::vector<Case> cases = {
        { GS + "0108412345678905172512311024A7" + GS + "21XYZ-9",
            fields({ { "GTIN_01", { "01", "08412345678905" } }, { "USE BY OR EXPIRY_17", { "17", "251231" } },
                { "BATCH/LOT_10", { "10", "24A7" } }, { "SERIAL_21", { "21", "XYZ-9" } } }) },
        { GS + "010841234567890510L24010721" + GS + "17260131",
            fields({ { "GTIN_01", { "01", "08412345678905" } }, { "BATCH/LOT_10", { "10", "L24010721" } },
                { "USE BY OR EXPIRY_17", { "17", "260131" } } }) },
        { GS + "240TYPEA" + GS + "92A.B.C",
            fields({ { "TYPE_240", { "240", "TYPEA" } }, { "INTERNAL_92", { "92", "A.B.C" } } }) },
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string png = (dir / ("gs1_" + std::to_string(i) + ".png")).string();
        // 29 is the decimal value of the separator 0x1d. With it the writer encodes that character
        // as FNC1, and the reader given the same option turns FNC1 back into it.
        const auto w = testsupport::run({ "dmtxwrite", "-G", "29", "-o", png }, cases[i].text);
        ASSERT_EQ(w.exitCode, 0) << w.err;
        // Read back with the separators, and as a reader that drops FNC1 gives it.
        const auto withGs = testsupport::run({ "dmtxread", "-G", "29", png });
        ASSERT_EQ(withGs.exitCode, 0) << withGs.err;
        // Exact equality also shows that the reader adds no newline, which the parser would
        // otherwise see as part of its input.
        EXPECT_EQ(withGs.out, cases[i].text);
        EXPECT_EQ(parse(withGs.out), cases[i].expected) << i;
        const auto plain = testsupport::run({ "dmtxread", png });
        ASSERT_EQ(plain.exitCode, 0) << plain.err;
        EXPECT_EQ(plain.out.find('\x1d'), std::string::npos);
        // Without separators a lot or serial runs on into the next field. The first text would
        // give the lot 24A721XYZ-9 and no serial, so the full expectation cannot be used and only
        // the presence of some field is checked.
        EXPECT_FALSE(parse(plain.out).empty());
    }

    // A symbol holding a byte above 127: read back intact, no fields.
    const std::string png = (dir / "latin.png").string();
    const std::string text = "0108412345678905" + GS + "10LOT\xE9";
    // No -G here, so the separator is encoded as an ordinary character and comes back as such.
    ASSERT_EQ(testsupport::run({ "dmtxwrite", "-o", png }, text).exitCode, 0);
    const auto latin = testsupport::run({ "dmtxread", png });
    ASSERT_EQ(latin.exitCode, 0) << latin.err;
    EXPECT_EQ(latin.out, text);
    // The empty callback takes the warning that the byte 0xE9 causes, and only the lack of fields
    // is checked.
    EXPECT_EQ(parse(latin.out, [](std::string_view) {}), Json::object());
}

TEST(SymbolParse, CodeFromField)
{
    // Titles are compared whole and with case, so "gtin" finds nothing and "LENGTH (i))" needs
    // both closing brackets. INTERNAL is shared by several identifiers and the first in table
    // order wins, hence 90. The search covers all three tables, and an unknown or empty title
    // gives no value instead of an error.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        { "GTIN", "01" },
        { "INTERNAL", "90" },
        { "-", "8100" },
        { "TYPE", "240" },
        { "LENGTH (i))", "321" },
        { "LENGTH (i)", std::nullopt },
        { "gtin", std::nullopt },
        { "BATCH/LOT", "10" },
        { "PRODUCT URL", "8200" },
        { "NHRN DRN", "713" },
        { "", std::nullopt },
        { "NO SUCH TITLE", std::nullopt },
    };
    for (const auto& [title, code] : cases)
        EXPECT_EQ(get_code_from_field(title), code) << title;
}

TEST(SymbolParse, PatternAndTables)
{
    // The length catches an accidental edit of the pattern. The entries below pin both ends and
    // some inner places of each table, so an added, lost or moved row shows up.
    EXPECT_EQ(regex.size(), 824u);
    EXPECT_EQ(dmtx_fields_2.front(), FieldEntry("00", "SSCC"));
    EXPECT_EQ(dmtx_fields_2[7], FieldEntry("15", "BEST BEFORE or BEST BY"));
    EXPECT_EQ(dmtx_fields_2.back(), FieldEntry("99", "INTERNAL"));
    EXPECT_EQ(dmtx_fields_3.front(), FieldEntry("240", "TYPE"));
    EXPECT_EQ(dmtx_fields_3[17], FieldEntry("321", "LENGTH (i))"));
    EXPECT_EQ(dmtx_fields_3[77], FieldEntry("423", "COUNTRY - INITIAL PROCESS."));
    EXPECT_EQ(dmtx_fields_3.back(), FieldEntry("713", "NHRN DRN"));
    EXPECT_EQ(dmtx_fields_4.front(), FieldEntry("7001", "NSN"));
    EXPECT_EQ(dmtx_fields_4[28], FieldEntry("8100", "-"));
    EXPECT_EQ(dmtx_fields_4.back(), FieldEntry("8200", "PRODUCT URL"));
    // Identifiers are digits of their table's length, each once, and no title holds "_".
    const auto check = [](const auto& table, std::size_t digits) {
        // Collects the identifiers already met; insert() reports false for a repeat. A repeat
        // would make the lookup by identifier ambiguous, as the script's dict() keeps the last
        // title given.
        std::set<std::string_view> seen;
        for (const auto& [id, title] : table) {
            EXPECT_EQ(id.size(), digits) << id;
            EXPECT_EQ(id.find_first_not_of("0123456789"), std::string_view::npos) << id;
            EXPECT_TRUE(seen.insert(id).second) << id;
            // Field keys join title and identifier with an underscore. As long as titles have
            // none, a key such as "USE BY OR EXPIRY_17" can be split again at its single
            // underscore.
            EXPECT_EQ(title.find('_'), std::string_view::npos) << title;
        }
    };
    check(dmtx_fields_2, 2);
    check(dmtx_fields_3, 3);
    check(dmtx_fields_4, 4);
}
