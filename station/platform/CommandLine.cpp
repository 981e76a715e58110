/*
 * Sorts a list of words into options and plain arguments in one pass from left to right. The
 * declared long names first become a table; each word is then the end mark, a long option, a plain
 * argument or a cluster of short letters, and an option that needs a value may use up the word
 * after it. The first error ends the pass, and the result keeps what was read before it. Lookups
 * match both spellings, because an option is stored under the form used: the letter or the full
 * long name.
 */
#include "platform/CommandLine.h"

namespace quorvel::platform {

namespace {

struct LongOption {
    QString name;
    bool takesValue = false;
};

// One declared string may hold several names: "lang: help" gives lang with a value and help
// without. A word of colons alone is dropped, so no entry has an empty name.
QList<LongOption> longOptionsOf(const QStringList& declared)
{
    QList<LongOption> out;
    for (const QString& d : declared) {
        for (const QString& word : d.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const bool value = word.endsWith(QLatin1Char(':'));
            QString name = word;
            while (name.endsWith(QLatin1Char(':')))
                name.chop(1);
            if (!name.isEmpty())
                out.append({ name, value });
        }
    }
    return out;
}

// -1: not declared; 0: no value; 1: takes a value.
int shortOptionKind(const QString& declared, QChar c)
{
    // The colon is only a marker in the declaration; without this test "-:" would find it and pass
    // as an option.
    if (c == QLatin1Char(':'))
        return -1;
    const qsizetype at = declared.indexOf(c);
    if (at < 0)
        return -1;
    return at + 1 < declared.size() && declared.at(at + 1) == QLatin1Char(':') ? 1 : 0;
}

} // namespace

QString ParsedCommandLine::value(QChar shortName, const QString& longName) const
{
    QString found;
    for (const Option& o : options) {
        // The search goes on after a match so that a later entry wins: "-l de --lang en" gives en.
        if (o.name == QString(shortName) || o.name == longName)
            found = o.value;
    }
    return found;
}

bool ParsedCommandLine::has(QChar shortName, const QString& longName) const
{
    for (const Option& o : options) {
        if (o.name == QString(shortName) || o.name == longName)
            return true;
    }
    return false;
}

ParsedCommandLine ParseCommandLine(
    const QStringList& arguments, const QString& shortOptions, const QStringList& longOptions)
{
    ParsedCommandLine out;
    const QList<LongOption> longs = longOptionsOf(longOptions);
    const auto fail = [&out](CommandLineError::Kind kind, QString option) {
        out.error = CommandLineError { kind, std::move(option) };
        return out;
    };

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& word = arguments.at(i);
        if (word == QLatin1String("--")) {
            out.arguments += arguments.mid(i + 1);
            break;
        }
        if (word.startsWith(QLatin1String("--"))) {
            const qsizetype eq = word.indexOf(QLatin1Char('='));
            // In "--lang=xx" the "=" is at 6, so four characters from 2 give "lang"; without "="
            // the length -1 takes the rest.
            const QString typed = word.mid(2, eq < 0 ? -1 : eq - 2);
            const LongOption* match = nullptr;
            int prefixMatches = 0;
            for (const LongOption& l : longs) {
                // An exact name ends the search and sets the count back to 1, so it wins over
                // longer names: with lang and language declared, "--lang" is lang while "--la" is
                // ambiguous.
                if (l.name == typed) {
                    match = &l;
                    prefixMatches = 1;
                    break;
                }
                // An empty name would be a prefix of every declared one; with this test "--=x" is
                // an unknown option.
                if (!typed.isEmpty() && l.name.startsWith(typed)) {
                    match = &l;
                    ++prefixMatches;
                }
            }
            const QString shown = QStringLiteral("--") + typed;
            if (!match)
                return fail(CommandLineError::Kind::UnknownOption, shown);
            if (prefixMatches > 1)
                return fail(CommandLineError::Kind::AmbiguousOption, shown);
            QString value;
            if (eq >= 0) {
                if (!match->takesValue)
                    return fail(CommandLineError::Kind::UnexpectedValue, QStringLiteral("--") + match->name);
                value = word.mid(eq + 1);
            } else if (match->takesValue) {
                if (i + 1 >= arguments.size())
                    return fail(CommandLineError::Kind::MissingValue, QStringLiteral("--") + match->name);
                // The next word is the value whatever it looks like, even "--"; advancing i keeps
                // the loop from reading it again.
                value = arguments.at(++i);
            }
            out.options.append({ match->name, value });
            continue;
        }
        // A lone "-" and an empty word are plain arguments.
        if (word.size() < 2 || word.at(0) != QLatin1Char('-')) {
            out.arguments.append(word);
            continue;
        }
        // A cluster of short options: "-ab", "-lxx".
        for (qsizetype k = 1; k < word.size(); ++k) {
            const QChar c = word.at(k);
            const int kind = shortOptionKind(shortOptions, c);
            if (kind < 0)
                return fail(CommandLineError::Kind::UnknownOption, QStringLiteral("-") + c);
            if (kind == 0) {
                out.options.append({ QString(c), QString() });
                continue;
            }
            // The rest of the word belongs to this letter: with "al:" declared, "-alxx" gives a,
            // then l with xx. The break below keeps those characters from being read as letters.
            QString value = word.mid(k + 1);
            if (value.isEmpty()) {
                if (i + 1 >= arguments.size())
                    return fail(CommandLineError::Kind::MissingValue, QStringLiteral("-") + c);
                value = arguments.at(++i);
            }
            out.options.append({ QString(c), value });
            break;
        }
    }
    return out;
}

} // namespace quorvel::platform
