#pragma once

#include <QString>

#include <initializer_list>

namespace quorvel {

// Fills the "%s" / "%d" places of a message-table text (also "%.4d" and the like), in
// order, with texts the caller has already formatted. "%%" stands for "%".
inline QString FormatMsg(const QString& text, std::initializer_list<QString> args)
{
    QString out;
    auto next = args.begin();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('%') || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        if (text.at(i + 1) == QLatin1Char('%')) {
            out += c;
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        while (j < text.size() && (text.at(j).isDigit() || text.at(j) == QLatin1Char('.')))
            ++j;
        if (j < text.size() && (text.at(j) == QLatin1Char('s') || text.at(j) == QLatin1Char('d'))) {
            out += next != args.end() ? *next++ : QString();
            i = j;
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace quorvel
