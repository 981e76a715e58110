/*
 * Runs the INI parser and Python's configparser over the same texts and compares sections, key
 * order, raw values and converted reads. The expectations of the first test come from a Python
 * script started through oracle::python; position i in kTexts links a text to its entry in the
 * script's answer. The later tests need no Python and pin what the comparison leaves out: the
 * tryGet reads, lookup errors, a second text read into a filled parser and the bound on the size
 * of a substitution.
 */
#include "Pexandro/miscellaneous/IniConfig.h"

#include "OracleSupport.h"

#include <gtest/gtest.h>

using namespace Pexandro::misc;
using Pexandro::pyjson::Json;

namespace {

// Texts that exercise every rule of the dialect; Python's configparser decides what
// each one means.
const std::vector<std::string> kTexts = {
    // a production-like configuration
    "[DEFAULT]\nDEVELOP_MODE = False\nBY_PASS_SCANNER = no\nDATA_EXPORT = True\nPPM = 12\n\n"
    "[Paths]\nOUTPUT = C:\\Users\\Public\\Quorvel\\\nSCANNER_DRIVER = C:\\Program Files\\Scan\n\n"
    "[Export]\nEXPORT_FOLDER = reading_results\nBACKUP_FOLDER = to_export\nIQS_IMG_FILE = IndicadorQuimico\n"
    "SCANNER_FILE = Scanner_process.txt\nRESIZE_AREA = 0\nBACKUP_FILE = bak_file.kvz\n",
    // key case, section case
    "[DEFAULT]\ndevelop_mode = Yes\nMulti_Mode = ON\n[paths]\nOUTPUT = x\n[Paths]\noutput = y\n",
    // delimiters
    "[s]\na:1\nb = 2\nc : 3\nd=4=5\ne:f=6\ng = h:7\nmy key = spaced\nempty =\nempty2:\n",
    // comments, which never follow a value
    "# leading comment\n; another\n[s]\n  # indented comment\nk = v # not a comment\nj = w ; neither\n",
    // continuation lines, empty lines inside and after values, comments inside
    "[s]\nk = first\n  second\n\n  fourth\n# comment\n  sixth\n\n\nj = next\n",
    "[s]\n  indented = 1\n    deeper = 2\nflat = 3\n\tTabbed\n",
    "[s]\nk =\n  only continuation\n",
    // errors
    "[s]\na = 1\n[s]\nb = 2\n",
    "[s]\na = 1\nA = 2\n",
    "[DEFAULT]\na = 1\n[DEFAULT]\nb = 2\n[s]\n",
    "[DEFAULT]\na = 1\n[DEFAULT]\na = 2\n",
    "a = 1\n[s]\n",
    "[s]\njust words\n",
    "[s]\n= value\n",
    "[s]\n: value\n",
    "[]\n",
    "  \n# only comments\n",
    // section headers
    "[a]b]\nk = 1\n",
    "[ spaced ]\nk = 1\n",
    "[s] trailing words\nk = 1\n",
    "[[x]]\nk = 1\n",
    // "%" references
    "[DEFAULT]\nbase = C:\\data\nName = pex\n[s]\nout = %(base)s\\out\nlog = %(NAME)s.log\npct = 100%%\n"
    "lone = 5%\nmissing = %(nothere)s\nnoS = %(base)\nbadref = %(\nchain = %(out)s\\x\nself = %(self)s\n",
    "[s]\na = %(b)s\nb = %(c)s\nc = %(a)s\n",
    "[s]\nv = %%(notref)s\n",
    "[DEFAULT]\nx = %(y)s\ny = 1\n[s]\ny = 2\n",
    // booleans and integers
    "[s]\nb1 = 1\nb2 = yes\nb3 = TRUE\nb4 = On\nb5 = 0\nb6 = no\nb7 = False\nb8 = OFF\nb9 = maybe\nb10 =\n"
    "i1 =  42 \ni2 = 1_000\ni3 = -3\ni4 = 0x10\ni5 = 1.5\n",
    // line ends and white space
    "[s]\r\nk = v\r\nj = w  \r\n  more\r\n",
    "[s]\n\u00a0k = v\n",
    "[s]\nk = \u3000v\u3000\n",
    "",
    "[s]",
};

} // namespace

// An entry of the answer is either an object with "error" or one with "sections" and "values", and
// the C++ parser must end up on the same side. Inside the values a JSON null stands for a read
// that raised in Python.
TEST(IniConfig, AgreesWithPythonConfigparser)
{
    // Errors are caught per text and per read, so one refused text or value does not end the
    // script. A value such as "5%" keeps its raw text while get, getboolean and getint all raise
    // an interpolation error and come back as null.
    const Json expected = oracle::python(R"(
import configparser, json, sys
out = []
for text in json.load(sys.stdin):
    p = configparser.ConfigParser()
    try:
        p.read_string(text)
    except configparser.Error as e:
        out.append({"error": type(e).__name__})
        continue
    r = {"sections": p.sections(), "values": {}}
    for s in ["DEFAULT"] + p.sections():
        keys = list(p.defaults().keys()) if s == "DEFAULT" else p.options(s)
        vals = []
        for k in keys:
            v = {"key": k, "raw": p.get(s, k, raw=True)}
            try:
                v["get"] = p.get(s, k)
            except configparser.InterpolationError:
                v["get"] = None
            for name, f in (("bool", p.getboolean), ("int", p.getint)):
                try:
                    v[name] = f(s, k)
                except (ValueError, configparser.InterpolationError):
                    v[name] = None
            vals.append(v)
        r["values"][s] = vals
    out.append(r)
print(json.dumps(out))
)",
        Json(kTexts));
    // The loop indexes expected by the position in kTexts, so an answer of another length has to
    // stop the test here.
    ASSERT_EQ(expected.size(), kTexts.size());
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
        SCOPED_TRACE("text " + std::to_string(i) + ": " + kTexts[i]);
        const Json& want = expected[i];
        if (want.contains("error")) {
            // Only the refusal itself is compared: where Python tells several error classes apart,
            // the C++ side has the one type IniParseError, and the Python class name just goes
            // into the failure message.
            EXPECT_THROW((void)ConfigParser::fromString(kTexts[i]), IniParseError) << want["error"];
            continue;
        }
        ConfigParser parser;
        // An assertion that ends the test, because the reads below would otherwise run on an empty
        // parser and bury the real cause under follow-up failures.
        ASSERT_NO_THROW(parser = ConfigParser::fromString(kTexts[i]));
        EXPECT_EQ(Json(parser.sections()), want["sections"]);
        for (const auto& [section, values] : want["values"].items()) {
            std::vector<std::string> keys;
            // DEFAULT is not among the sections, so its keys come from defaults(). For a real
            // section options() must list its own keys and those it takes from DEFAULT.
            if (section == "DEFAULT")
                for (const auto& [key, value] : parser.defaults())
                    keys.push_back(key);
            else
                keys = parser.options(section);
            // Equal counts make values[k] below a valid index.
            ASSERT_EQ(keys.size(), values.size()) << section;
            for (std::size_t k = 0; k < keys.size(); ++k) {
                const Json& v = values[k];
                const std::string key = v["key"];
                SCOPED_TRACE(section + "." + key);
                // Comparing position by position checks the order of the keys too, and their lower
                // case: "Multi_Mode" in a text is expected back as "multi_mode".
                EXPECT_EQ(keys[k], key);
                EXPECT_TRUE(parser.has_option(section, key));
                EXPECT_EQ(parser.get_raw(section, key), v["raw"].get<std::string>());
                // With base = C:\data the value of out expands to C:\data\out, and chain, which
                // names out, to C:\data\out\x. A reference to an unknown key or to the key itself
                // gives null here, and the C++ read must then throw.
                if (v["get"].is_null())
                    EXPECT_THROW((void)parser.get(section, key), IniValueError);
                else
                    EXPECT_EQ(parser.get(section, key), v["get"].get<std::string>());
                if (v["bool"].is_null())
                    EXPECT_THROW((void)parser.getboolean(section, key), IniValueError);
                else
                    EXPECT_EQ(parser.getboolean(section, key), v["bool"].get<bool>());
                // The integer read follows Python's int(): "1_000" is 1000, while "0x10" and "1.5"
                // give null and must throw.
                if (v["int"].is_null())
                    EXPECT_THROW((void)parser.getint(section, key), IniValueError);
                else
                    EXPECT_EQ(parser.getint(section, key), v["int"].get<std::int64_t>());
            }
        }
    }
}

// Section names are matched with their case and key names without it: the text has [paths], so
// "Paths" counts as missing, while "output" finds OUTPUT. The tryGet reads answer a missing
// section or key with nullopt, where get and options throw IniLookupError.
TEST(IniConfig, ReadsOfTheRunSequence)
{
    const auto config
        = ConfigParser::fromString("[DEFAULT]\ndevelop_mode = Yes\nPPM = 12\n"
                                   "[paths]\nOUTPUT = lower\n[Export]\nEXPORT_FOLDER = reading_results\n");
    // Flags of DEFAULT, key names in any case.
    EXPECT_EQ(config.tryGetBoolean("DEFAULT", "DEVELOP_MODE"), std::optional<bool>(true));
    EXPECT_EQ(config.tryGetBoolean("DEFAULT", "MULTI_MODE"), std::nullopt);
    EXPECT_EQ(config.tryGetInt("DEFAULT", "PPM"), std::optional<std::int64_t>(12));
    // DEFAULT shows through every section, also with fallback reads.
    EXPECT_EQ(config.tryGetInt("Export", "ppm"), std::optional<std::int64_t>(12));
    EXPECT_EQ(config.tryGet("Export", "EXPORT_FOLDER"), std::optional<std::string>("reading_results"));
    EXPECT_EQ(config.tryGet("Export", "BACKUP_FOLDER"), std::nullopt);
    // A missing section reads as no value with fallback and fails a direct read.
    EXPECT_EQ(config.tryGet("Paths", "OUTPUT"), std::nullopt);
    // PPM does exist in DEFAULT, so nullopt shows that an unknown section does not fall back to
    // DEFAULT.
    EXPECT_EQ(config.tryGetBoolean("Nowhere", "PPM"), std::nullopt);
    EXPECT_THROW((void)config.get("Paths", "OUTPUT"), IniLookupError);
    // OUTPUT stands only in [paths]; a section sees its own keys and those of DEFAULT, not those
    // of a neighbour.
    EXPECT_THROW((void)config.get("Export", "OUTPUT"), IniLookupError);
    EXPECT_THROW((void)config.options("Paths"), IniLookupError);
    EXPECT_EQ(config.get("paths", "output"), "lower");
    // DEFAULT can be read by name but does not count as a section.
    EXPECT_FALSE(config.has_section("DEFAULT"));
    // A key of DEFAULT is reported for an existing section only, hence false for "Paths" and true
    // for "paths".
    EXPECT_FALSE(config.has_option("Paths", "ppm"));
    EXPECT_TRUE(config.has_option("paths", "ppm"));
}

// References are resolved on reading, not on loading, so a stray "%" spoils only the value it
// stands in, and get_raw still returns that value as written.
TEST(IniConfig, LonePercentLoadsAndFailsWhenRead)
{
    const auto config = ConfigParser::fromString("[Export]\nRESIZE_AREA = 5%\nIQS_IMG_FILE = a%%b\n");
    EXPECT_EQ(config.get_raw("Export", "RESIZE_AREA"), "5%");
    // nullopt is kept for absent values; a value that is there but cannot be expanded throws even
    // through the tryGet reads.
    EXPECT_THROW((void)config.tryGetInt("Export", "RESIZE_AREA"), IniValueError);
    EXPECT_EQ(config.tryGet("Export", "IQS_IMG_FILE"), std::optional<std::string>("a%b"));
}

// The second text is refused for its repeated key b, after its section t has already been opened,
// so this shows that nothing of a text is kept unless all of it parses.
TEST(IniConfig, RefusedTextAddsNothing)
{
    auto config = ConfigParser::fromString("[s]\na = 1\n");
    EXPECT_THROW(config.read_string("[t]\nb = 2\nb = 3\n"), IniParseError);
    EXPECT_EQ(config.sections(), std::vector<std::string> { "s" });
    // A second text may reopen a section of the first one.
    config.read_string("[s]\nc = 3\n");
    // The reopened section is merged: a stays from the first text and c comes after it. Repeats
    // are errors only within one text.
    EXPECT_EQ(config.options("s"), (std::vector<std::string> { "a", "c" }));
}

TEST(IniConfig, SubstitutionIsHeldToOneMebibyte)
{
    const std::string kib(1024, 'x');
    // Builds n references to one key back to back: refs("kib", 2) is "%(kib)s%(kib)s".
    const auto refs = [](const std::string& key, int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += "%(" + key + ")s";
        return text;
    };
    // Up to 1 MiB a substitution is an ordinary value; one byte more is refused.
    const auto config = ConfigParser::fromString("[s]\nkib = " + kib + "\nmib = " + refs("kib", 1024)
        + "\nover = " + refs("kib", 1024) + "y\nover2 = " + refs("kib", 1025) + "\n");
    // 1024 references to 1024 bytes give 1,048,576 bytes, exactly the bound. The trailing y of
    // over makes it one byte more, and over2 has 1025 references, which is 1,049,600 bytes.
    EXPECT_EQ(config.get("s", "mib").size(), 1024u * 1024u);
    EXPECT_THROW((void)config.get("s", "over"), IniValueError);
    EXPECT_THROW((void)config.get("s", "over2"), IniValueError);
    EXPECT_THROW((void)config.tryGet("s", "over2"), IniValueError);

    // Ten levels that each name the one below 50 times would make 50^9 copies of a
    // short text; the read stops at the bound instead.
    std::string text = "[s]\nl0 = abc\n";
    // Each level is 50 times as long as the one below: l1 has 150 bytes, l2 7,500, l3 375,000 and
    // l4 would have 18,750,000, which is already past the bound.
    for (int level = 1; level < 10; ++level)
        text += "l" + std::to_string(level) + " = " + refs("l" + std::to_string(level - 1), 50) + "\n";
    const auto laughs = ConfigParser::fromString(text);
    // Nested references as such are allowed; l3 stays below the bound and is returned whole.
    EXPECT_EQ(laughs.get("s", "l3").size(), 3u * 50 * 50 * 50);
    EXPECT_THROW((void)laughs.get("s", "l9"), IniValueError);
}
