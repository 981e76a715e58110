#include "platform/SingleInstance.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace quorvel::platform;

namespace {

QString folderOf(const testsupport::TempDir& tmp)
{
    return QString::fromStdString(tmp.path().string()) + QLatin1Char('/');
}

QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "station_platform_tests";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

} // namespace

TEST(SingleInstance, OneHolderPerFolder)
{
    testsupport::TempDir tmp;
    const QString folder = folderOf(tmp);
    SingleInstance first(folder);
    ASSERT_EQ(first.acquire(), SingleInstance::Result::Acquired);
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("quorvel.lock")));
    {
        SingleInstance second(folder);
        EXPECT_EQ(second.acquire(), SingleInstance::Result::HeldByOther);
    }
    // Another folder is another station.
    testsupport::TempDir other;
    SingleInstance elsewhere(folderOf(other));
    EXPECT_EQ(elsewhere.acquire(), SingleInstance::Result::Acquired);
}

TEST(SingleInstance, HeldAcrossProcessesAndFreedWhenTheHolderDies)
{
    testsupport::TempDir tmp;
    const QString folder = folderOf(tmp);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SingleInstance holder(folder);
        const char ok = holder.acquire() == SingleInstance::Result::Acquired ? '1' : '0';
        (void)::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    {
        SingleInstance second(folder);
        EXPECT_EQ(second.acquire(), SingleInstance::Result::HeldByOther);
    }
    // A holder that dies without cleaning up leaves a stale lock, which is taken over.
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("quorvel.lock")));
    SingleInstance third(folder);
    EXPECT_EQ(third.acquire(), SingleInstance::Result::Acquired);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(SingleInstance, MissingFolderIsNoObstacle)
{
    testsupport::TempDir tmp;
    SingleInstance instance(folderOf(tmp) + QStringLiteral("absent/"));
    EXPECT_EQ(instance.acquire(), SingleInstance::Result::Unavailable);
    EXPECT_FALSE(QFile::exists(folderOf(tmp) + QStringLiteral("absent")));
}

TEST(SingleInstance, TheHolderHearsOfLaterLaunches)
{
    (void)app();
    testsupport::TempDir tmp;
    const QString folder = folderOf(tmp);
    SingleInstance holder(folder);
    ASSERT_EQ(holder.acquire(), SingleInstance::Result::Acquired);
    int notices = 0;
    ASSERT_TRUE(holder.listen([&notices] { ++notices; }));

    SingleInstance late(folder);
    EXPECT_EQ(late.acquire(), SingleInstance::Result::HeldByOther);
    // Connecting blocks this thread, so the holder's event loop runs afterwards.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(late.notifyRunningInstance() ? 0 : 1);
    QElapsedTimer clock;
    clock.start();
    while (notices == 0 && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(notices, 1);

    // Nobody listens for a folder without a station.
    testsupport::TempDir other;
    SingleInstance lonely(folderOf(other));
    EXPECT_FALSE(lonely.notifyRunningInstance());
}
