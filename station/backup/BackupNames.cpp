#include "backup/BackupNames.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <set>

#include <unistd.h>

namespace quorvel::backup {

QString WorkstationTag(const QString& hostName)
{
    QString tag;
    for (const QChar c : hostName) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || c == QLatin1Char('.') || c == QLatin1Char('_') || c == QLatin1Char('-');
        tag += plain ? c : QLatin1Char('-');
    }
    return tag.isEmpty() ? QStringLiteral("station") : tag;
}

QString ThisWorkstation()
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    return WorkstationTag(QString::fromLocal8Bit(host));
}

QString BackupCopyFileName(const QString& workstation, const QDateTime& time, int n)
{
    QString name = QStringLiteral("quorvelp [Backup ") + workstation + QLatin1Char(' ')
        + time.toString(QStringLiteral("yyyy.MM.dd hh-mm-ss")) + QLatin1Char(']');
    // Later copies of the same second sort after the first: "_" comes after ".".
    if (n > 1)
        name += QStringLiteral("_") + QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
    return name + QStringLiteral(".db");
}

std::optional<BackupCopy> ParseBackupCopyName(const QString& name, const QString& workstation)
{
    static const QRegularExpression pattern(QStringLiteral("^quorvelp \\[Backup (.+) ([0-9]{4}\\.[0-9]{2}\\.[0-9]{2} "
                                                           "[0-9]{2}-[0-9]{2}-[0-9]{2})\\](?:_([0-9]{2,}))?\\.db$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch() || match.captured(1) != workstation)
        return std::nullopt;
    BackupCopy copy;
    copy.name = name;
    copy.time = QDateTime::fromString(match.captured(2), QStringLiteral("yyyy.MM.dd hh-mm-ss"));
    copy.n = match.captured(3).isEmpty() ? 1 : match.captured(3).toInt();
    // Only a name this program writes, character for character ("_01", "_002" or a
    // 30th of February are someone else's).
    if (!copy.time.isValid() || BackupCopyFileName(workstation, copy.time, copy.n) != name)
        return std::nullopt;
    return copy;
}

std::optional<BackupCopy> NewestCopy(const QString& folder, const QString& workstation)
{
    std::optional<BackupCopy> newest;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::NoSymLinks | QDir::Hidden)) {
        const std::optional<BackupCopy> copy = ParseBackupCopyName(name, workstation);
        if (copy && (!newest || copy->time > newest->time || (copy->time == newest->time && copy->n > newest->n)))
            newest = copy;
    }
    return newest;
}

std::vector<QString> CopiesToRemove(
    std::vector<BackupCopy> copies, int keepDaily, int keepMonthly, const QString& justMade)
{
    std::sort(copies.begin(), copies.end(),
        [](const BackupCopy& a, const BackupCopy& b) { return a.time != b.time ? a.time > b.time : a.n > b.n; });
    std::set<int> months;
    std::vector<QString> remove;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const BackupCopy& copy = copies[i];
        const int month = copy.time.date().year() * 12 + copy.time.date().month();
        // The newest copy of a month comes first in this order.
        const bool newestOfItsMonth = months.insert(month).second;
        const bool keep = static_cast<int>(i) < keepDaily || copy.name == justMade
            || (newestOfItsMonth && static_cast<int>(months.size()) <= keepMonthly);
        if (!keep)
            remove.push_back(copy.name);
    }
    return remove;
}

} // namespace quorvel::backup
