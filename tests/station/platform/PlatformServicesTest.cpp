/*
 * Exercises the sound, keep-awake and service-control code in surroundings the tests set up
 * themselves: a script posing as a player, a bus address that leads nowhere and a local control
 * object. These tests alter state shared by the whole process, namely environment variables and
 * the installed control, so the order of setting, using and resetting matters.
 */
#include "platform/KeepAwake.h"
#include "platform/ServiceControl.h"
#include "platform/SoundPlayer.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace quorvel::platform;

TEST(SoundPlayer, StartsTheFirstPlayerOnThePathWithTheFile)
{
    testsupport::TempDir tmp;
    const auto bin = tmp.path() / "bin";
    std::filesystem::create_directories(bin);
    const auto record = tmp.path() / "played.txt";
    // A stand-in player that writes down what it was asked to play.
    testsupport::writeFile(bin / "paplay", "#!/bin/sh\necho \"paplay $*\" > '" + record.string() + "'\n");
    std::filesystem::permissions(bin / "paplay", std::filesystem::perms::owner_all);
    const auto wav = tmp.path() / "notification.wav";
    testsupport::writeFile(wav, "RIFF");

    // Kept as a string of its own, because setenv may invalidate the pointer from getenv. An unset
    // PATH gives a null pointer, which a std::string must not be built from.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", bin.c_str(), 1);
    ProcessSoundPlayer player;
    EXPECT_FALSE(player.play(QString::fromStdString((tmp.path() / "missing.wav").string())));
    // The result is asserted only after PATH is restored: a failing ASSERT_TRUE returns at once
    // and would skip that.
    const bool started = player.play(QString::fromStdString(wav.string()));
    ::setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(started);

    QElapsedTimer clock;
    clock.start();
    // The player runs as a separate process, so its record is polled for every 20 ms, for about 5
    // seconds at most.
    while (!std::filesystem::exists(record) && clock.elapsed() < 5000)
        QThread::msleep(20);
    // The shell creates the file before echo writes to it, so existing does not yet mean complete.
    QThread::msleep(50);
    EXPECT_EQ(testsupport::readFile(record), "paplay " + wav.string() + "\n");
}

TEST(SoundPlayer, NoPlayerMeansNoSound)
{
    testsupport::TempDir tmp;
    const auto wav = tmp.path() / "notification.wav";
    testsupport::writeFile(wav, "RIFF");
    ProcessSoundPlayer player({ QStringLiteral("no-such-player-here") });
    EXPECT_FALSE(player.play(QString::fromStdString(wav.string())));
}

TEST(KeepAwake, WithoutLogindNothingIsHeldAndTheFailureIsReportedOnce)
{
    // No system bus at this address: the request cannot be made.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    QStringList reports;
    // The callback holds a reference to reports, which is therefore declared first and outlives
    // keepAwake.
    LogindKeepAwake keepAwake([&reports](const QString& text) { reports << text; });
    keepAwake.stayAwake();
    keepAwake.stayAwake();
    EXPECT_FALSE(keepAwake.holdsInhibitor());
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports.front().startsWith(QStringLiteral("Keep-awake request not available: ")));
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(ServiceControl, InstalledControlIsUsedUntilRemoved)
{
    struct Running final : ServiceControl {
        bool isRunning() override { return true; }
        bool control(bool) override { return true; }
    } running;
    EXPECT_FALSE(serviceControl().isRunning());
    setServiceControl(&running);
    EXPECT_TRUE(serviceControl().isRunning());
    // The installed control is a local object, so it must be taken out before the test returns and
    // destroys it.
    setServiceControl(nullptr);
    EXPECT_FALSE(serviceControl().isRunning());
}
