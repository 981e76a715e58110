#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

namespace quorvel {

// ---- digests and passwords ------------------------------------------------
QByteArray Sha256Digest(const QString& text); // of the text's UTF-8 bytes
QString Sha256Hex(const QString& text); // 64 lower-case hex digits
int RegexMatchCount(const QString& pattern, const QString& text);
int DistinctCharCount(const QString& text);
int PasswordStrength(const QString& text); // 0..10

// ---- platform facts ---------------------------------------------------------
struct OsVersionInfo {
    enum class Platform { Win9x, WinNT, Other };
    Platform platform = Platform::Other;
    int major = 0;
    int minor = 0;
    QString servicePack;
};
int GetWindowsVersion(const OsVersionInfo& info);
QString GetWindowsVersionText(const OsVersionInfo& info);
// The version of the machine we run on; a Linux host is none of the Windows rows.
int GetWindowsVersion();
QString GetWindowsVersionText();

// ---- clock -------------------------------------------------------------------
// Start of the program as a wall-clock date-time (days since 1899-12-30, local time).
double ProgramStartTime();
// The same moment in UTC, for the clock check.
QDateTime ProgramStartUtc();
// True when today is after 2016-07-27 and the wall clock stands strictly later than the
// program's start. Results carry wall-clock times, so a system date set back while the
// station runs must be caught; the comparison is made in UTC, where a change to or from
// daylight saving time moves nothing.
bool IsSystemDateValid(const QDateTime& now, const QDateTime& start);
// The same against the wall clock (replaceable for tests) and the program's start.
bool IsSystemDateValid();
using WallClock = std::function<QDateTime()>;
// An empty clock restores the system's.
void SetWallClock(WallClock clock);
[[nodiscard]] QDateTime WallClockNow();

// ---- processes ---------------------------------------------------------------
bool IsProcessRunning(const QString& name);
bool IsProcessRunning(const QString& name, const QStringList& executableNames);

// ---- readout programs --------------------------------------------------------
QString IncubationProgramText(std::uint8_t code);

// ---- palette (red, green, blue) ------------------------------------------------
struct Rgb {
    std::uint8_t r, g, b;
    friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};
inline constexpr Rgb ColorCrimson { 214, 43, 116 };
inline constexpr Rgb ColorAmber { 255, 208, 79 };
inline constexpr Rgb ColorGreen { 43, 168, 90 };
inline constexpr Rgb ColorSteelBlue { 70, 130, 180 };
inline constexpr Rgb ColorPurple { 155, 63, 173 };
inline constexpr Rgb ColorOrange { 232, 111, 47 };
inline constexpr Rgb ColorBrick { 192, 64, 0 };
inline constexpr Rgb ColorCream { 255, 255, 225 };
inline constexpr Rgb ColorSilver { 192, 192, 192 };
inline constexpr Rgb ColorPaleBlue { 214, 239, 252 };

// ---- sterilization process types ----------------------------------------------
struct TProcessType {
    std::uint8_t Code = 0;
    std::uint8_t Index = 0;
    int Group = 0; // 1 steam, 2 ethylene oxide, 3 formaldehyde, 4 hydrogen peroxide
    QString Name;
    bool Visible = true;
};

class TProcesses {
public:
    TProcesses() = default;
    void Add(const TProcessType& item) { m_items.append(item); }
    void Clear() { m_items.clear(); }
    [[nodiscard]] const QList<TProcessType>& Items() const { return m_items; }
    [[nodiscard]] QString GetName(std::uint8_t code) const;
    [[nodiscard]] std::uint8_t GetCode(const QString& name) const;
    [[nodiscard]] std::uint8_t GetIndex(std::uint8_t code) const;
    [[nodiscard]] int GetGroup(std::uint8_t code) const;

private:
    QList<TProcessType> m_items;
};

// ---- process-wide values --------------------------------------------------------
TProcesses& ProcessList();
// Status of positions 1..12 of the working buffer: 255 empty, 0 running, 1 finished.
std::array<std::uint8_t, 13>& SlotStatus();
extern bool MainStarted;
// The signed-in user and level. The GUI thread changes them through SetCurrentUser and
// may read them directly; any other thread (the background archives) reads them through
// CurrentUserSnapshot.
extern QString CurrentUser;
extern std::uint8_t CurrentUserLevel;
struct SignedInUser {
    QString name;
    std::uint8_t level = 0;
};
void SetCurrentUser(const QString& name, std::uint8_t level);
// Name and level of one sign-in, never one of each.
[[nodiscard]] SignedInUser CurrentUserSnapshot();

// ---- export dates ------------------------------------------------------------------
// The program's "no date" value: 1999-11-11 00:00:00.
double EmptyDateTime();
QString IsoDateTimeText(double dateTime);

// ---- working files ----------------------------------------------------------------
// Deletes the working files the station writes directly in `folder` (buffers, samples
// files, protein-test state files; any letter case), and no other file.
void DeleteOldDatFiles(const QString& folder);
void DeleteOldDatFiles(); // in DataDir

} // namespace quorvel
