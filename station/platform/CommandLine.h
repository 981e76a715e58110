#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel::platform {

// Command-line options read with getopt's rules: short options declared as "l:p:d:" (a
// colon after a letter: it takes a value), long ones as "lang:" and the like. "-lxx",
// "-l xx", "--lang xx" and "--lang=xx" all give l/lang the value xx; a unique prefix of
// a long name is that name; "--" ends the options; other words are plain arguments.
struct CommandLineError {
    enum class Kind { UnknownOption, MissingValue, AmbiguousOption, UnexpectedValue };
    Kind kind = Kind::UnknownOption;
    QString option; // as the user wrote it: "-x", "--lang"
};

struct ParsedCommandLine {
    struct Option {
        QString name; // the letter, or the long name in full
        QString value;
    };
    QList<Option> options; // in command-line order
    QStringList arguments; // the words that are no options
    std::optional<CommandLineError> error; // the first error; parsing stops there

    // The last value given for the short letter or for the long name; empty when none.
    [[nodiscard]] QString value(QChar shortName, const QString& longName) const;
    [[nodiscard]] bool has(QChar shortName, const QString& longName) const;
};

// `arguments` excludes the program name.
[[nodiscard]] ParsedCommandLine ParseCommandLine(
    const QStringList& arguments, const QString& shortOptions, const QStringList& longOptions);

} // namespace quorvel::platform
