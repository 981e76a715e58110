#include "data/accounts/PasswordStrength.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace quorvel {

int RegexMatchCount(const QString& pattern, const QString& text)
{
    const QRegularExpression re(pattern);
    int count = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

int DistinctCharCount(const QString& text)
{
    QSet<QChar> seen;
    for (const QChar c : text)
        seen.insert(c);
    return static_cast<int>(seen.size());
}

int PasswordStrength(const QString& text)
{
    int classes = 0;
    if (RegexMatchCount(QStringLiteral("[A-Z]"), text) > 0)
        ++classes;
    if (RegexMatchCount(QStringLiteral("[a-z]"), text) > 0)
        ++classes;
    if (RegexMatchCount(QStringLiteral("[0-9]"), text) > 0)
        ++classes;
    if (RegexMatchCount(QStringLiteral("[!#$%&*\\\\/=?,;.:\\-_+~^@]"), text) > 0)
        ++classes;

    int score = 0;
    const qsizetype length = text.size();
    if (length >= 10)
        score = 2;
    else if (length >= 6)
        score = 1;
    score += 2 * DistinctCharCount(text);
    if (classes >= 2)
        score += 2 * classes;
    score = std::clamp(score, 0, 40);
    // Halves go to the even neighbour (2.5 -> 2, 3.5 -> 4).
    return static_cast<int>(std::nearbyint(score / 4.0));
}

} // namespace quorvel
