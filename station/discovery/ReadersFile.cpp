#include "discovery/ReadersFile.h"

#include "devices/Incubator.h"
#include "devices/tcpserver.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace quorvel::discovery {

namespace {

std::optional<std::uint32_t> toNumber(const QString& address)
{
    if (!IsPlainIPv4(address))
        return std::nullopt;
    std::uint32_t value = 0;
    for (const QString& part : address.split(QLatin1Char('.')))
        value = (value << 8) | part.toUInt();
    return value;
}

QString fromNumber(std::uint32_t value)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(value >> 24)
        .arg((value >> 16) & 0xFF)
        .arg((value >> 8) & 0xFF)
        .arg(value & 0xFF);
}

bool isSerialPortName(const QString& text)
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_./-]+$"));
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    return name.match(text).hasMatch() && !numeric.match(text).hasMatch() && !text.contains(QLatin1String(".."));
}

// What a line's address reaches: the address of a TCP reader, the device of a serial one
// (the station opens a name without a folder in /dev/, and "/dev//ttyUSB0" or
// "/dev/./ttyUSB0" is the same device as "ttyUSB0").
QString readerPlace(const ConfiguredReader& reader)
{
    if (reader.isTcp())
        return reader.address;
    return QDir::cleanPath(
        reader.address.contains(QLatin1Char('/')) ? reader.address : QStringLiteral("/dev/") + reader.address);
}

bool hasControl(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

} // namespace

bool ConfiguredReader::isTcp() const
{
    return IsPlainIPv4(address);
}

bool IsPlainIPv4(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^(0|[1-9][0-9]{0,2})(\\.(0|[1-9][0-9]{0,2})){3}$"));
    if (!re.match(text).hasMatch())
        return false;
    for (const QString& part : text.split(QLatin1Char('.'))) {
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

ReadersFile ParseReadersFile(const QString& text)
{
    ReadersFile out;
    QHash<QString, int> places; // what a line reaches -> its line number
    QSet<QString> names;
    static const QRegularExpression words(QStringLiteral("[^ \\t]+"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        const auto skip
            = [&](const QString& why) { out.problems << QStringLiteral("line %1: %2").arg(lineNo).arg(why); };

        // Address, then an optional port, then the model; the rest is the name.
        QStringList fields;
        std::vector<qsizetype> starts;
        for (auto it = words.globalMatch(trimmed); it.hasNext();) {
            const auto m = it.next();
            fields << m.captured();
            starts.push_back(m.capturedStart());
        }
        const auto nameFrom = [&] { return starts.at(starts.size() - static_cast<std::size_t>(fields.size())); };
        ConfiguredReader reader;
        reader.line = lineNo;
        reader.address = fields.takeFirst();
        if (reader.address.size() > kMaxAddressChars) {
            skip(QStringLiteral("the address is longer than %1 characters").arg(kMaxAddressChars));
            continue;
        }
        const bool tcp = IsPlainIPv4(reader.address);
        if (!tcp && !isSerialPortName(reader.address)) {
            skip(QStringLiteral("\"%1\" is neither an IPv4 address nor a serial port name").arg(reader.address));
            continue;
        }
        if (reader.address == QLatin1String("0.0.0.0")) {
            skip(QStringLiteral("0.0.0.0 is no reader's address"));
            continue;
        }
        // The reply line carries the address: 10.0.0.0 or 100.0.0.0 would be listed and
        // then dropped by the station without a word.
        if (TTCPEchoDaemon::NamesNoUsableLink(reader.address)) {
            skip(QStringLiteral("an address with 0.0.0.0 in it would hide the reader from the station"));
            continue;
        }
        static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
        if (!fields.isEmpty() && digits.match(fields.first()).hasMatch()) {
            const QString port = fields.takeFirst();
            bool ok = false;
            reader.port = port.toInt(&ok);
            if (!ok || reader.port < 1 || reader.port > 65535) {
                skip(QStringLiteral("port %1 is not between 1 and 65535").arg(port));
                continue;
            }
            if (!tcp) {
                skip(QStringLiteral("a serial line has no port"));
                continue;
            }
        }
        if (fields.isEmpty()) {
            skip(QStringLiteral("the model is missing"));
            continue;
        }
        const QString model = fields.takeFirst();
        if (model.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0) {
            if (!tcp) {
                skip(QStringLiteral("the model of a reader on a serial line must be given"));
                continue;
            }
        } else if (const std::optional<QString> reported = ReportedModelName(model)) {
            reader.model = *reported;
        } else {
            skip(QStringLiteral("unknown model \"%1\"").arg(model));
            continue;
        }
        // The name: everything after the model, as written.
        if (!fields.isEmpty())
            reader.name = trimmed.mid(nameFrom()).trimmed();
        if (reader.name.isEmpty())
            reader.name
                = reader.port ? reader.address + QLatin1Char(':') + QString::number(reader.port) : reader.address;
        if (reader.name.size() > kMaxNameChars) {
            skip(QStringLiteral("the name is longer than %1 characters").arg(kMaxNameChars));
            continue;
        }
        if (hasControl(reader.name)) {
            skip(QStringLiteral("the name holds a control character"));
            continue;
        }
        if (TTCPEchoDaemon::NamesNoUsableLink(reader.name)) {
            skip(QStringLiteral("a name with 0.0.0.0 in it would hide the reader from the station"));
            continue;
        }
        // Two lines for one reader would give the station two reader objects on it, and
        // each would take the other's session.
        const QString place = readerPlace(reader);
        if (const auto first = places.constFind(place); first != places.constEnd()) {
            skip(QStringLiteral("%1 is listed already on line %2").arg(reader.address).arg(first.value()));
            continue;
        }
        if (names.contains(reader.name)) {
            skip(QStringLiteral("the name \"%1\" is taken already").arg(reader.name));
            continue;
        }
        places.insert(place, lineNo);
        names.insert(reader.name);
        out.readers.push_back(std::move(reader));
    }
    return out;
}

SweepAddresses ParseSweepRanges(const QString& text, int limit)
{
    SweepAddresses out;
    QSet<QString> seen;
    for (const QString& raw : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString range = raw.trimmed();
        if (range.isEmpty())
            continue;
        const auto skip = [&](const QString& why) { out.problems << range + QStringLiteral(": ") + why; };
        const QString from = range.section(QLatin1Char('-'), 0, 0).trimmed();
        QString to = range.contains(QLatin1Char('-')) ? range.section(QLatin1Char('-'), 1).trimmed() : from;
        const std::optional<std::uint32_t> first = toNumber(from);
        if (!first) {
            skip(QStringLiteral("\"%1\" is not an IPv4 address").arg(from));
            continue;
        }
        // "a.b.c.d-e": the last part runs on.
        if (!to.contains(QLatin1Char('.')))
            to = from.section(QLatin1Char('.'), 0, 2) + QLatin1Char('.') + to;
        const std::optional<std::uint32_t> last = toNumber(to);
        if (!last || *last < *first) {
            skip(QStringLiteral("not a range of IPv4 addresses"));
            continue;
        }
        const std::uint64_t count = std::uint64_t(*last) - *first + 1;
        if (count + static_cast<std::uint64_t>(out.addresses.size()) > static_cast<std::uint64_t>(limit)) {
            skip(QStringLiteral("the sweep would pass %1 addresses").arg(limit));
            continue;
        }
        for (std::uint64_t a = *first; a <= *last; ++a) {
            const QString address = fromNumber(static_cast<std::uint32_t>(a));
            if (seen.contains(address))
                continue;
            seen.insert(address);
            // A reader found there would be listed under its address, and dropped.
            if (TTCPEchoDaemon::NamesNoUsableLink(address))
                out.leftOut << address;
            else
                out.addresses << address;
        }
    }
    return out;
}

} // namespace quorvel::discovery
