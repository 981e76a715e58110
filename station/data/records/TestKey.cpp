/*
 * Turns a finished test into a one-line text key and back, and words the same test for the
 * operator. PendingKey, PendingPrefix and ParseTestKey share one field order, so a change to it
 * must be made in all three.
 */
#include "data/records/TestKey.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"

#include <QStringList>

namespace quorvel {

namespace {

QString ticketText(qint64 ticket)
{
    return ticket == 0 ? QStringLiteral("---") : QString::number(ticket);
}

} // namespace

QString PendingKey(bool pro, const QString& readerName, qint64 serial, qint64 slot, double start, qint64 ticket)
{
    // Integer division drops the milliseconds: a start at 12700 ms is written as 12 and parsed
    // back as 12000 ms.
    return (pro ? QStringLiteral("PRO|") : QStringLiteral("BI|")) + readerName + QLatin1Char('|')
        + QString::number(serial) + QLatin1Char('|') + QString::number(slot) + QLatin1Char('|')
        + QString::number(DateTimeToMs(start) / 1000) + QLatin1Char('|') + QString::number(ticket);
}

QString PendingPrefix(bool pro, const QString& readerName, qint64 serial, qint64 slot)
{
    // The closing separator keeps slot 1 from also matching the keys of slot 12.
    return (pro ? QStringLiteral("PRO|") : QStringLiteral("BI|")) + readerName + QLatin1Char('|')
        + QString::number(serial) + QLatin1Char('|') + QString::number(slot) + QLatin1Char('|');
}

std::optional<TestKey> ParseTestKey(const QString& test)
{
    const QStringList parts = test.split(QLatin1Char('|'));
    // A reader name containing the separator gives more than six parts, so its key is refused
    // here.
    if (parts.size() != 6 || (parts[0] != QLatin1String("BI") && parts[0] != QLatin1String("PRO")))
        return std::nullopt;
    TestKey out;
    bool ok[4] = {};
    out.pro = parts[0] == QLatin1String("PRO");
    out.reader = parts[1];
    out.serial = parts[2].toLongLong(&ok[0]);
    out.slot = parts[3].toLongLong(&ok[1]);
    out.start = MsToDateTime(parts[4].toLongLong(&ok[2]) * 1000);
    out.ticket = parts[5].toLongLong(&ok[3]);
    // An empty or non-numeric number field rejects the whole key.
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3])
        return std::nullopt;
    return out;
}

QString ReaderFolder(const QString& lote, qint64 serial)
{
    // Pads to at least three digits without cutting longer serials: 7 gives 007, 1234 stays 1234.
    return lote + QString::asprintf("%.3d", static_cast<int>(serial));
}

QString TestText(bool pro, const QString& readerName, qint64 serial, qint64 slot, qint64 ticket)
{
    return FormatMsg(Msg(pro ? "rsarchivetestpro" : "rsarchivetestbi"),
        { ReaderFolder(readerName, serial), QString::number(slot), ticketText(ticket) });
}

} // namespace quorvel
