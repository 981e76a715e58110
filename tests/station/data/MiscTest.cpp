#include "data/BufferFields.h"
#include "data/Clock.h"
#include "data/DataFiles.h"
#include "data/DateTimeUtil.h"
#include "data/Digest.h"
#include "data/ExportDates.h"
#include "data/Log.h"
#include "data/OsVersion.h"
#include "data/Palette.h"
#include "data/PasswordStrength.h"
#include "data/ProcessTypes.h"
#include "data/Processes.h"
#include "data/ReadoutPrograms.h"
#include "data/Session.h"
#include "platform/ProcessProbe.h"

#include "TestSupport.h"

#include <QDir>

#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

using namespace quorvel;

TEST(Sha256, KnownDigests)
{
    EXPECT_EQ(Sha256Hex(QString()), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(Sha256Hex(QStringLiteral("abc")),
        QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // The database key of the default pass phrase, checked with sha256sum.
    const auto r = testsupport::run({ "sha256sum" }, "Hm5rXoBp2w");
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(Sha256Hex(QStringLiteral("Hm5rXoBp2w")).toStdString(), r.out.substr(0, 64));
    EXPECT_EQ(Sha256Digest(QStringLiteral("abc")).size(), 32);
}

TEST(PasswordStrength, Table)
{
    struct Case {
        const char* text;
        int expected;
    };
    const Case cases[] = {
        { "", 0 }, { "aaaaa", 0 }, // 0 + 2 = 2 -> 0.5 -> 0 (half to even)
        { "abcdef", 3 }, // 1 + 12 = 13 -> 3.25
        { "0123456789", 6 }, // 2 + 20 = 22 -> 5.5 -> 6
        { "ABCDEF", 3 }, // capitals alone are one class, no bonus
        { "abc", 2 }, // 0 + 6 = 6 -> 1.5 -> 2
        { "ab", 1 }, // 4 -> 1
        { "abcde", 2 }, // 10 -> 2.5 -> 2 (half to even)
        { "abcdefg", 4 }, // 1 + 14 = 15 -> 3.75 -> 4
        { "aB1!", 4 }, // 0 + 8 + 8 = 16 -> 4
        { "aB", 2 }, // 0 + 4 + 4 = 8 -> 2
        { "a-", 2 }, // hyphen is a special character: 4 + 4 = 8
        { "a@", 2 }, { "a\\", 2 }, { "a^", 2 }, { "a<", 1 }, // "<" is not among the special characters
        { "Passw0rd!Strong#2024", 10 }, // clamped at 40
    };
    for (const Case& c : cases)
        EXPECT_EQ(PasswordStrength(QString::fromUtf8(c.text)), c.expected) << c.text;
    EXPECT_EQ(DistinctCharCount(QStringLiteral("aAa")), 2);
    EXPECT_EQ(RegexMatchCount(QStringLiteral("[0-9]"), QStringLiteral("a1b22")), 3);
}

TEST(WindowsVersion, Table)
{
    using P = OsVersionInfo::Platform;
    struct Case {
        OsVersionInfo info;
        int code;
        const char* text;
    };
    const Case cases[] = {
        { { P::Win9x, 4, 0, {} }, 1, "W95" },
        { { P::Win9x, 4, 10, QStringLiteral("B") }, 2, "W98" },
        { { P::Win9x, 4, 10, QStringLiteral(" A ") }, 3, "Win" },
        { { P::Win9x, 4, 90, {} }, 4, "WME" },
        { { P::WinNT, 4, 0, {} }, 5, "NT4" },
        { { P::WinNT, 5, 0, {} }, 6, "W2K" },
        { { P::WinNT, 5, 1, {} }, 7, "WXP" },
        { { P::WinNT, 5, 2, {} }, 8, "W2K3" },
        { { P::WinNT, 6, 0, {} }, 9, "WVS" },
        { { P::WinNT, 6, 1, {} }, 10, "W7" },
        { { P::WinNT, 6, 2, {} }, 11, "W8 or higher" },
        { { P::WinNT, 6, 3, {} }, 12, "W81" },
        { { P::WinNT, 10, 0, {} }, 13, "W10" },
        { { P::WinNT, 7, 0, {} }, 0, "Win" },
        { { P::Other, 6, 1, {} }, 0, "Win" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetWindowsVersion(c.info), c.code) << c.text;
        EXPECT_EQ(GetWindowsVersionText(c.info), QString::fromLatin1(c.text));
    }
}

TEST(SystemDate, WallClockMustStandAfterTheStart)
{
    const QDateTime start(QDate(2026, 3, 10), QTime(8, 0), Qt::UTC);
    struct Case {
        QDateTime now;
        bool valid;
    };
    const Case cases[] = {
        { start.addMSecs(1), true }, { start, false }, // not strictly later
        { start.addSecs(-3600), false }, // the system date set back an hour
        { start.addDays(-400), false },
        { QDateTime(QDate(2016, 7, 28), QTime(0, 0), Qt::UTC), false }, // before the start
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSystemDateValid(c.now, start), c.valid) << c.now.toString(Qt::ISODate).toStdString();
    // Today must be after 2016-07-27, whatever the start.
    const QDateTime early(QDate(2016, 7, 27), QTime(23, 0), Qt::UTC);
    EXPECT_FALSE(IsSystemDateValid(early, early.addSecs(-60)));
    EXPECT_TRUE(IsSystemDateValid(early.addSecs(3600), early.addSecs(-60)));
    // The same moment written in another zone compares equal.
    EXPECT_FALSE(IsSystemDateValid(start.toOffsetFromUtc(-3 * 3600), start));
}

TEST(SystemDate, AClockSetBackWhileRunningIsCaught)
{
    // "Strictly later" counts milliseconds: a test may run within the first one.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(IsSystemDateValid());
    SetWallClock([] { return ProgramStartUtc().addSecs(-120).toLocalTime(); });
    EXPECT_FALSE(IsSystemDateValid());
    SetWallClock([] { return ProgramStartUtc().addSecs(5); });
    EXPECT_TRUE(IsSystemDateValid());
    SetWallClock({});
    EXPECT_TRUE(IsSystemDateValid());
}

namespace {
class FakeProbe final : public platform::ProcessProbe {
public:
    explicit FakeProbe(QStringList names)
        : m_names(std::move(names))
    {
    }
    QStringList executableNames() const override { return m_names; }

private:
    QStringList m_names;
};
} // namespace

TEST(ProcessRunning, CaseInsensitiveSubstring)
{
    const QStringList names { QStringLiteral("bash"), QStringLiteral("MyQORUPDATEservice.exe"),
        QStringLiteral("Quorvel Cloud Agent") };
    EXPECT_TRUE(IsProcessRunning(QStringLiteral("qorupdate"), names));
    EXPECT_TRUE(IsProcessRunning(QStringLiteral("quorvel cloud agent"), names));
    EXPECT_FALSE(IsProcessRunning(QStringLiteral("OstrelinSoftware"), names));

    FakeProbe probe({ QStringLiteral("QorUpdate") });
    platform::setProcessProbe(&probe);
    EXPECT_TRUE(IsProcessRunning(QStringLiteral("qorupdate")));
    platform::setProcessProbe(nullptr);
}

TEST(ProcessRunning, ProcProbeSeesLongNames)
{
    // A copy of "sleep" with a name longer than the kernel's 15-character comm field.
    testsupport::TempDir dir;
    const auto exe = dir / "quorvel-long-process-name-probe";
    std::filesystem::copy_file("/bin/sleep", exe);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(exe.c_str(), exe.c_str(), "5", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool seen = false;
    for (int i = 0; i < 50 && !seen; ++i) {
        seen = IsProcessRunning(QStringLiteral("LONG-PROCESS-NAME-PROBE"));
        if (!seen)
            ::usleep(20000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(seen);
}

TEST(IncubationProgram, Texts)
{
    EXPECT_EQ(IncubationProgramText(1), QStringLiteral("3h / 60°C"));
    EXPECT_EQ(IncubationProgramText(2), QStringLiteral("4h / 37°C"));
    EXPECT_EQ(IncubationProgramText(4), QStringLiteral("1/2h / 60°C"));
    EXPECT_EQ(IncubationProgramText(8), QStringLiteral("1/4h / 60°C"));
    EXPECT_EQ(IncubationProgramText(14), QStringLiteral("Fenro / 60°C"));
    for (int code : { 0, 9, 13, 15, 255 })
        EXPECT_TRUE(IncubationProgramText(static_cast<std::uint8_t>(code)).isEmpty()) << code;
}

TEST(Processes, LookupsFirstMatchWins)
{
    TProcesses list;
    list.Add({ 1, 1, 1, QStringLiteral("Steam 134"), true });
    list.Add({ 2, 2, 2, QStringLiteral("EtO"), true });
    list.Add({ 1, 3, 4, QStringLiteral("Duplicate code"), false });
    EXPECT_EQ(list.GetName(1), QStringLiteral("Steam 134"));
    EXPECT_EQ(list.GetGroup(1), 1);
    EXPECT_EQ(list.GetIndex(2), 2);
    EXPECT_EQ(list.GetCode(QStringLiteral("EtO")), 2);
    EXPECT_EQ(list.GetCode(QStringLiteral("eto")), 0); // exact text only
    EXPECT_TRUE(list.GetName(9).isEmpty());
    EXPECT_EQ(list.GetIndex(9), 0);
    EXPECT_EQ(list.GetGroup(9), 0);
}

TEST(Globals, InitialState)
{
    for (int p = 1; p <= 12; ++p)
        EXPECT_EQ(SlotStatus()[p], 255);
    EXPECT_FALSE(MainStarted);
    EXPECT_TRUE(ProcessList().Items().isEmpty());
    EXPECT_EQ(ColorCream, (Rgb { 255, 255, 225 }));
    EXPECT_GT(ProgramStartTime(), EncodeDateTime(2016, 7, 28));
}

// The background archives read the user on the discovery thread while a sign-out on the
// GUI thread changes it: every copy is one sign-in, name and level together.
TEST(Globals, SignedInUserIsCopiedWhole)
{
    const SignedInUser users[] = { { QStringLiteral("admin"), 0 }, { QStringLiteral("ana.operator"), 2 } };
    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 };
    std::atomic<int> copies { 0 };
    std::thread reader([&] {
        while (!done.load()) {
            const SignedInUser u = CurrentUserSnapshot();
            const bool whole = (u.name == users[0].name && u.level == users[0].level)
                || (u.name == users[1].name && u.level == users[1].level) || (u.name.isEmpty() && u.level == 0);
            if (!whole)
                ++torn;
            ++copies;
        }
    });
    for (int i = 0; i < 20000 || copies.load() < 1000; ++i)
        SetCurrentUser(users[i % 2].name, users[i % 2].level);
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    SetCurrentUser(QString(), 0);
    EXPECT_TRUE(CurrentUser.isEmpty());
    EXPECT_EQ(CurrentUserLevel, 0);
}

namespace {
// Runs the body with TZ set, restoring it afterwards.
template <typename F> void withTimeZone(const char* tz, F body)
{
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", tz, 1);
    ::tzset();
    body();
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}
} // namespace

TEST(IsoDateTime, TimeZonesAndEmptyDate)
{
    struct Case {
        const char* tz;
        double value;
        const char* expected;
    };
    const Case cases[] = {
        { "America/Argentina/Buenos_Aires", EncodeDateTime(2024, 3, 5, 10, 20, 30), "2024-03-05T10:20:30-03:00" },
        { "Asia/Kolkata", EncodeDateTime(2024, 3, 5, 10, 20, 30), "2024-03-05T10:20:30+05:30" },
        { "UTC", EncodeDateTime(2024, 3, 5, 10, 20, 30), "2024-03-05T10:20:30-00:00" },
        { "Asia/Kathmandu", EncodeDateTime(2001, 1, 2, 3, 4, 5), "2001-01-02T03:04:05+05:45" },
        { "America/St_Johns", EncodeDateTime(2020, 1, 15, 8, 0, 0), "2020-01-15T08:00:00-03:30" },
        // Daylight saving counts: Madrid is UTC+2 in July and UTC+1 in January.
        { "Europe/Madrid", EncodeDateTime(2023, 7, 1, 12, 0, 0), "2023-07-01T12:00:00+02:00" },
        { "Europe/Madrid", EncodeDateTime(2023, 1, 1, 12, 0, 0), "2023-01-01T12:00:00+01:00" },
        { "Asia/Kolkata", EncodeDateTime(1999, 11, 11), "0000-00-00T00:00:00+00:00" },
        { "Asia/Kolkata", EncodeDateTime(1999, 11, 11, 0, 0, 1), "1999-11-11T00:00:01+05:30" },
        // Milliseconds never round a second up.
        { "UTC", EncodeDateTime(2024, 12, 31, 23, 59, 59, 999), "2024-12-31T23:59:59-00:00" },
    };
    for (const Case& c : cases) {
        withTimeZone(c.tz, [&] { EXPECT_EQ(IsoDateTimeText(c.value).toStdString(), c.expected) << c.tz; });
    }
}

TEST(DeleteOldDatFiles, DeletesWorkingFilesAndLogsCounts)
{
    testsupport::TempDir dir;
    for (const char* name : { "quorvelv.dat", "PROst.datQX3676WL01230070", "samples.DAT", "keep.db", "data.txt" })
        testsupport::writeFile(dir / name, "x");
    std::filesystem::create_directory(dir / "sub.dat");
    testsupport::TempDir logDir;
    logFile().open(QString::fromStdString(logDir.path().string()));

    DeleteOldDatFiles(QString::fromStdString(dir.path().string()));
    logFile().close();

    EXPECT_FALSE(std::filesystem::exists(dir / "quorvelv.dat"));
    EXPECT_FALSE(std::filesystem::exists(dir / "PROst.datQX3676WL01230070"));
    EXPECT_FALSE(std::filesystem::exists(dir / "samples.DAT"));
    EXPECT_TRUE(std::filesystem::exists(dir / "keep.db"));
    EXPECT_TRUE(std::filesystem::exists(dir / "data.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "sub.dat"));
    const std::string log = testsupport::readFile(logDir / "quorvel.log");
    EXPECT_NE(log.find("Deleting old .dat archives"), std::string::npos);
    EXPECT_NE(log.find(" 3 .dat files were deleted"), std::string::npos);
    EXPECT_EQ(log.find(" 4 .dat files"), std::string::npos);
}

TEST(DeleteOldDatFiles, NothingToDeleteLogsOnlyTheHeading)
{
    testsupport::TempDir dir;
    testsupport::TempDir logDir;
    logFile().open(QString::fromStdString(logDir.path().string()));
    DeleteOldDatFiles(QString::fromStdString(dir.path().string()));
    logFile().close();
    const std::string log = testsupport::readFile(logDir / "quorvel.log");
    EXPECT_NE(log.find("Deleting old .dat archives"), std::string::npos);
    EXPECT_EQ(log.find("were deleted"), std::string::npos);
}
