/*
 * Gathers small helpers shared across the program, from digests and password scoring to text for
 * codes, export dates and the removal of working files, with the state that belongs to the whole
 * process. Two mutexes split that state: one covers the signed-in name and level, the other the
 * replaceable clock. The start times are captured once during static initialisation, and the
 * parameterless date check compares the current clock with them. Several helpers come in pairs,
 * where the short form fetches its input from the machine or installation and hands it to the form
 * that does the work.
 */
#include "data/misc.h"

#include "data/DateTimeUtil.h"
#include "data/Log.h"
#include "installation/Installation.h"
#include "platform/ProcessProbe.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>

#include <cmath>
#include <ctime>
#include <mutex>

namespace quorvel {

bool MainStarted = false;
QString CurrentUser;
std::uint8_t CurrentUserLevel = 0;

namespace {
// Guards the writes of the signed-in user and the copies other threads take of it.
std::mutex g_userMutex;

// Captured when the program starts, like the unit initialisation of the original helpers.
const double g_startDateTime = QDateTimeToDateTime(QDateTime::currentDateTime());
const QDateTime g_startUtc = QDateTime::currentDateTimeUtc();

std::mutex g_clockMutex;
// Empty until SetWallClock fills it, and an empty function means the system clock. Read or write
// it only under g_clockMutex.
WallClock g_wallClock;
} // namespace

void SetCurrentUser(const QString& name, std::uint8_t level)
{
    // Both assignments stay under one lock; otherwise a snapshot taken between them would pair the
    // new name with the old level.
    std::lock_guard lock(g_userMutex);
    CurrentUser = name;
    CurrentUserLevel = level;
}

SignedInUser CurrentUserSnapshot()
{
    // The returned copy is built before the lock is released, so a later sign-in can't change what
    // the caller holds.
    std::lock_guard lock(g_userMutex);
    return { CurrentUser, CurrentUserLevel };
}

// ---- digests and passwords ------------------------------------------------

QByteArray Sha256Digest(const QString& text)
{
    // The encoding is part of the result: another one would give different digests for text
    // outside ASCII.
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

QString Sha256Hex(const QString& text)
{
    return QString::fromLatin1(Sha256Digest(text).toHex());
}

// Counts matches that don't overlap, so "aa" is found twice in "aaaa". An invalid pattern yields
// no matches and hence 0.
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
    // Elements are UTF-16 units and letter case counts: "Aa" gives 2, and a character outside the
    // basic plane enters as its two surrogates.
    QSet<QChar> seen;
    for (const QChar c : text)
        seen.insert(c);
    return static_cast<int>(seen.size());
}

// Adds points for length, distinct characters and character classes, then scales the sum to 0..10.
// "abc123" gets 1 for its length, 12 for six distinct characters and 4 for two classes: 17 / 4 =
// 4.25, so 4. Empty text scores 0.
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
    // A single class earns nothing; from two on, each class present counts 2 points.
    if (classes >= 2)
        score += 2 * classes;
    // The cap of 40 is what keeps the result at 10 or below after the division by 4.
    score = std::clamp(score, 0, 40);
    // Halves go to the even neighbour (2.5 -> 2, 3.5 -> 4).
    return static_cast<int>(std::nearbyint(score / 4.0));
}

// ---- platform facts ---------------------------------------------------------

int GetWindowsVersion(const OsVersionInfo& info)
{
    using P = OsVersionInfo::Platform;
    if (info.platform == P::Win9x && info.major == 4) {
        switch (info.minor) {
        case 0:
            return 1;
        case 10:
            // The service pack text is trimmed before the test, so "A" with blanks around it still
            // gives 3.
            return info.servicePack.trimmed() == QStringLiteral("A") ? 3 : 2;
        case 90:
            return 4;
        default:
            return 0;
        }
    }
    if (info.platform == P::WinNT) {
        switch (info.major) {
        case 4:
            return 5;
        case 5:
            return info.minor == 0 ? 6 : info.minor == 1 ? 7 : info.minor == 2 ? 8 : 0;
        case 6:
            return info.minor == 0 ? 9 : info.minor == 1 ? 10 : info.minor == 2 ? 11 : info.minor == 3 ? 12 : 0;
        case 10:
            return 13;
        default:
            return 0;
        }
    }
    return 0;
}

QString GetWindowsVersionText(const OsVersionInfo& info)
{
    // Indexed directly by the code from GetWindowsVersion, 0 to 13, so the order is fixed: version
    // 6.1 on WinNT gives 10, which reads "W7". A new code needs its entry here too, or the lookup
    // runs past the end.
    static const char* const texts[]
        = { "Win", "W95", "W98", "Win", "WME", "NT4", "W2K", "WXP", "W2K3", "WVS", "W7", "W8 or higher", "W81", "W10" };
    return QString::fromLatin1(texts[GetWindowsVersion(info)]);
}

int GetWindowsVersion()
{
    // A default OsVersionInfo has platform Other, which falls through both branches to 0, and so
    // to the text "Win".
    return GetWindowsVersion(OsVersionInfo {});
}

QString GetWindowsVersionText()
{
    return GetWindowsVersionText(OsVersionInfo {});
}

// ---- clock -------------------------------------------------------------------

double ProgramStartTime()
{
    return g_startDateTime;
}

QDateTime ProgramStartUtc()
{
    return g_startUtc;
}

void SetWallClock(WallClock clock)
{
    std::lock_guard lock(g_clockMutex);
    g_wallClock = std::move(clock);
}

QDateTime WallClockNow()
{
    // The function is copied under the lock but called after it is released, so a replacement
    // clock may itself call SetWallClock without deadlocking on the mutex.
    WallClock clock;
    {
        std::lock_guard lock(g_clockMutex);
        clock = g_wallClock;
    }
    return clock ? clock() : QDateTime::currentDateTime();
}

bool IsSystemDateValid(const QDateTime& now, const QDateTime& start)
{
    const QDate today = now.date();
    // Packs the date into one number whose order is that of the calendar: 28 July 2016 becomes
    // 20160728, the first day that passes.
    const int yyyymmdd = today.year() * 10000 + today.month() * 100 + today.day();
    return yyyymmdd > 20160727 && now.toUTC() > start.toUTC();
}

bool IsSystemDateValid()
{
    return IsSystemDateValid(WallClockNow(), g_startUtc);
}

// ---- processes ---------------------------------------------------------------

bool IsProcessRunning(const QString& name, const QStringList& executableNames)
{
    const QString wanted = name.toUpper();
    for (const QString& exe : executableNames) {
        // A substring test without regard to case: "probe" matches "MyProbe.exe". An empty name
        // matches as soon as the list has one entry.
        if (exe.toUpper().contains(wanted))
            return true;
    }
    return false;
}

bool IsProcessRunning(const QString& name)
{
    return IsProcessRunning(name, platform::processProbe().executableNames());
}

// ---- readout programs --------------------------------------------------------

QString IncubationProgramText(std::uint8_t code)
{
    // Codes without a case, such as 0 and 9 to 13, give an empty text.
    switch (code) {
    case 1:
        return QStringLiteral("3h / 60°C");
    case 2:
        return QStringLiteral("4h / 37°C");
    case 3:
        return QStringLiteral("1h / 60°C");
    case 4:
        return QStringLiteral("1/2h / 60°C");
    case 5:
        return QStringLiteral("2h / 60°C");
    case 6:
        return QStringLiteral("Sarpo / 60°C");
    case 7:
        return QStringLiteral("Dovresk / 60°C");
    case 8:
        return QStringLiteral("1/4h / 60°C");
    case 14:
        return QStringLiteral("Fenro / 60°C");
    default:
        return {};
    }
}

// ---- sterilization process types ----------------------------------------------

QString TProcesses::GetName(std::uint8_t code) const
{
    // The first item with the code wins, since Add doesn't reject duplicates.
    for (const auto& item : m_items)
        if (item.Code == code)
            return item.Name;
    return {};
}

std::uint8_t TProcesses::GetCode(const QString& name) const
{
    // Names compare exactly, letter case included. The 0 for an unknown name can't be told from an
    // item whose code is 0.
    for (const auto& item : m_items)
        if (item.Name == name)
            return item.Code;
    return 0;
}

std::uint8_t TProcesses::GetIndex(std::uint8_t code) const
{
    for (const auto& item : m_items)
        if (item.Code == code)
            return item.Index;
    return 0;
}

int TProcesses::GetGroup(std::uint8_t code) const
{
    for (const auto& item : m_items)
        if (item.Code == code)
            return item.Group;
    return 0;
}

TProcesses& ProcessList()
{
    static TProcesses list;
    return list;
}

std::array<std::uint8_t, 13>& SlotStatus()
{
    // Thirteen elements let positions 1 to 12 serve as indexes unshifted. The fill matters because
    // a zeroed array would show every position as running.
    static std::array<std::uint8_t, 13> status = [] {
        std::array<std::uint8_t, 13> s {};
        s.fill(255);
        return s;
    }();
    return status;
}

// ---- export dates ------------------------------------------------------------------

double EmptyDateTime()
{
    return EncodeDateTime(1999, 11, 11);
}

namespace {

// Minutes of UTC minus local time at the given local wall-clock time.
int utcMinusLocalMinutes(const DateTimeFields& f)
{
    ::tzset();
    std::tm tm {};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    // A negative flag lets mktime work out whether daylight saving time applies on that date, so
    // summer and winter dates get their own offsets.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    std::tm local {};
    if (t == static_cast<std::time_t>(-1) || !::localtime_r(&t, &local))
        return 0;
    // tm_gmtoff counts seconds east of UTC, hence the sign change: two hours ahead is 7200 and
    // returns -120.
    return static_cast<int>(-local.tm_gmtoff / 60);
}

} // namespace

QString IsoDateTimeText(double dateTime)
{
    // Compared in whole milliseconds, so tiny differences between doubles don't hide the "no date"
    // value.
    if (DateTimeToMs(dateTime) == DateTimeToMs(EmptyDateTime()))
        return QStringLiteral("0000-00-00T00:00:00+00:00");
    const DateTimeFields f = DecodeDateTime(dateTime);
    const int offset = utcMinusLocalMinutes(f);
    const int magnitude = std::abs(offset);
    // A negative offset means local time is ahead of UTC and prints as "+": -120 becomes "+02:00".
    // The date and time fields stay local.
    return QString::asprintf("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d%c%.2d:%.2d", f.year, f.month, f.day, f.hour, f.minute,
        f.second, offset < 0 ? '+' : '-', magnitude / 60, magnitude % 60);
}

// ---- working files ----------------------------------------------------------------

void DeleteOldDatFiles(const QString& folder)
{
    // Only the names of the station's own working files (any letter case, as earlier
    // releases wrote them): a file someone made beside them, "quorvelv.dat.backup" say,
    // stays.
    static const QRegularExpression ours(QStringLiteral("^(?:quorvelv|samples|quorvelprovolatile)\\.dat$"
                                                        "|^(?:quorvelv|samples)[A-Za-z0-9._-]*[0-9]{7}\\.dat$"
                                                        "|^prost\\.dat[A-Za-z0-9._-]*[0-9]{8}$"),
        QRegularExpression::CaseInsensitiveOption);
    const QDir dir(folder);
    QStringList victims;
    // Lists the folder's own files, hidden ones included, without entering subfolders. A name such
    // as "samples-1234567.dat" is picked by its seven final digits, while "samples-1234.dat"
    // stays.
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : files) {
        if (ours.match(name).hasMatch())
            victims << name;
    }
    Log(2, QStringLiteral("Deleting old .dat archives"));
    int attempted = 0;
    for (const QString& name : victims) {
        QFile::remove(dir.filePath(name));
        ++attempted;
        Log(2, QString::number(attempted) + QStringLiteral(" .dat files were deleted"));
    }
}

void DeleteOldDatFiles()
{
    DeleteOldDatFiles(QString::fromStdString(installation().dataDir()));
}

} // namespace quorvel
