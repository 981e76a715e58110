/*
 * Feeds short command lines to ParseCommandLine and compares the values, plain arguments and
 * errors that come back. Both tests walk a table: words() cuts the case text at blanks, parse()
 * passes the pieces on with one fixed option set, and each failure message carries the text of its
 * case. The checks for an ambiguous prefix and for a flag call ParseCommandLine directly, because
 * they need another option set.
 */
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

using namespace quorvel::platform;

namespace {

ParsedCommandLine parse(const QStringList& args)
{
    // A trailing colon marks an option that takes a value, so all three short and all three long
    // options here need one.
    return ParseCommandLine(
        args, QStringLiteral("l:p:d:"), { QStringLiteral("lang:"), QStringLiteral("port:"), QStringLiteral("ipDir:") });
}

QStringList words(const char* text)
{
    // Empty parts are dropped, so "" gives an empty list. No program name goes in front: the first
    // word is already an argument to parse.
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

TEST(CommandLine, AcceptedFormsFollowGetopt)
{
    struct Case {
        const char* args;
        const char* lang; // value of l / lang
        const char* port;
        const char* rest; // plain arguments, blank separated
    };
    const Case cases[] = {
        { "", "", "", "" },
        { "-l es", "es", "", "" },
        { "-les", "es", "", "" },
        { "--lang es", "es", "", "" },
        { "--lang=es", "es", "", "" },
        { "--la=es", "es", "", "" }, // a unique prefix names the option
        { "--port 9000 -d /tmp", "", "9000", "" },
        { "-p9000 -l en -l es", "es", "9000", "" }, // the last value counts
        { "-px", "", "x", "" }, // the rest of a cluster is the value
        { "-l -p", "-p", "", "" }, // a required value is taken even when it looks like an option
        { "file -l es other", "es", "", "file other" },
        { "-l es -- -x --bogus", "es", "", "-x --bogus" },
        { "-", "", "", "-" },
    };
    for (const Case& c : cases) {
        const ParsedCommandLine p = parse(words(c.args));
        // The message after << is evaluated only when the assertion fails, so error is not
        // dereferenced while it is empty.
        ASSERT_FALSE(p.error.has_value()) << c.args << ": " << p.error->option.toStdString();
        // An option that was not given compares equal to "", so the table leaves those columns
        // empty. Whether an option was given at all is checked with has() below.
        EXPECT_EQ(p.value(QLatin1Char('l'), QStringLiteral("lang")).toStdString(), c.lang) << c.args;
        EXPECT_EQ(p.value(QLatin1Char('p'), QStringLiteral("port")).toStdString(), c.port) << c.args;
        EXPECT_EQ(p.arguments.join(QLatin1Char(' ')).toStdString(), c.rest) << c.args;
    }
    EXPECT_TRUE(parse(words("-d x")).has(QLatin1Char('d'), QStringLiteral("ipDir")));
    EXPECT_FALSE(parse(words("-d x")).has(QLatin1Char('l'), QStringLiteral("lang")));
}

TEST(CommandLine, ErrorsNameTheOption)
{
    using K = CommandLineError::Kind;
    struct Case {
        const char* args;
        K kind;
        const char* option;
    };
    // The option is expected as typed, dashes included. In "-l es -x" the valid pair comes first
    // and -x is still the one named.
    const Case cases[] = {
        { "-x", K::UnknownOption, "-x" },
        { "-l es -x", K::UnknownOption, "-x" },
        { "-l", K::MissingValue, "-l" },
        { "--lang", K::MissingValue, "--lang" },
        { "--bogus", K::UnknownOption, "--bogus" },
        { "--Lang es", K::UnknownOption, "--Lang" }, // long names are case-sensitive
        { "-:", K::UnknownOption, "-:" },
    };
    for (const Case& c : cases) {
        const ParsedCommandLine p = parse(words(c.args));
        // ASSERT leaves the test here if there is no error, since the next lines dereference it.
        ASSERT_TRUE(p.error.has_value()) << c.args;
        EXPECT_EQ(p.error->kind, c.kind) << c.args;
        EXPECT_EQ(p.error->option.toStdString(), c.option) << c.args;
    }
    // Two long names sharing a prefix make the prefix ambiguous; a flag takes no value.
    const ParsedCommandLine ambiguous
        = ParseCommandLine(words("--po 1"), QString(), { QStringLiteral("port:"), QStringLiteral("polite") });
    ASSERT_TRUE(ambiguous.error.has_value());
    EXPECT_EQ(ambiguous.error->kind, K::AmbiguousOption);
    const ParsedCommandLine flag
        = ParseCommandLine(words("--polite=yes"), QString(), { QStringLiteral("port:"), QStringLiteral("polite") });
    ASSERT_TRUE(flag.error.has_value());
    EXPECT_EQ(flag.error->kind, K::UnexpectedValue);
}
