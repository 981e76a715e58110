/*
 * Builds a one-line system description from uname and the first os-release file that opens, or
 * "unknown" when neither gives anything. The file's text is searched line by line, and the value
 * found is unquoted before it goes into brackets.
 */
#include "platform/SystemName.h"

#include <QFile>
#include <QStringList>

#include <sys/utsname.h>

namespace quorvel::platform {

namespace {

// A value of os-release: unquoted, or in single or double quotes where a backslash
// keeps the next character ("\"", "\\", "\$", "\`").
QString unquoted(QByteArrayView value)
{
    // At least two characters are needed, so a lone quote does not count as both opening and
    // closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        const char quote = value.front();
        value = value.sliced(1, value.size() - 2);
        QByteArray out;
        for (qsizetype i = 0; i < value.size(); ++i) {
            // Only double quotes drop the backslash: "a\"b" gives a"b. A backslash that ends the
            // value has nothing to escape and stays.
            if (quote == '"' && value[i] == '\\' && i + 1 < value.size())
                ++i;
            out.append(value[i]);
        }
        return QString::fromUtf8(out);
    }
    return QString::fromUtf8(value);
}

} // namespace

QString OsReleasePrettyName(const QByteArray& text)
{
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        // The first match decides, even when its value is empty; 12 is the length of
        // "PRETTY_NAME=".
        if (line.startsWith("PRETTY_NAME="))
            return unquoted(QByteArrayView(line).sliced(12)).trimmed();
    }
    return {};
}

QString OperatingSystemText(const QStringList& osReleaseFiles)
{
    QString text;
    utsname names {};
    if (::uname(&names) == 0)
        text = QString::fromUtf8(names.sysname) + QLatin1Char(' ') + QString::fromUtf8(names.release);
    // The first file that exists is the system's (os-release(5)).
    for (const QString& path : osReleaseFiles) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString pretty = OsReleasePrettyName(file.readAll());
        if (!pretty.isEmpty())
            text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + QLatin1Char('(') + pretty + QLatin1Char(')');
        // Reached once a file has opened, even if it held no name; only unopenable files lead to
        // the next.
        break;
    }
    return text.isEmpty() ? QStringLiteral("unknown") : text;
}

QString OperatingSystemText()
{
    return OperatingSystemText({ QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release") });
}

} // namespace quorvel::platform
