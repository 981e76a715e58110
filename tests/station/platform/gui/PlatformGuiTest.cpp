#include "platform/gui/Desktop.h"
#include "platform/gui/TrayIcon.h"
#include "platform/gui/WindowAnimation.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace quorvel::platform;

namespace {

QApplication& app()
{
    static int argc = 1;
    static char name[] = "station_platform_gui_tests";
    static char* argv[] = { name, nullptr };
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

class PlatformGui : public ::testing::Test {
protected:
    void SetUp() override { (void)app(); }
};

} // namespace

TEST_F(PlatformGui, OffscreenPlatformDrawsNoAnimationAndChangesNothing)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    EXPECT_FALSE(QtWindowAnimator::platformAnimates());
    QWidget window;
    int done = 0;
    AnimateWindowSafe(&window, 600, AW_BLEND, [&done] { ++done; });
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(window.isVisible()); // the caller shows or hides the window itself
    AnimateWindowSafe(nullptr, 600, AW_BLEND | AW_HIDE, [&done] { ++done; });
    EXPECT_EQ(done, 2);
}

TEST_F(PlatformGui, BlendFadesAWindowInAndOut)
{
    QtWindowAnimator animator(true);
    QWidget window;
    int done = 0;
    animator.animate(&window, 60, AW_BLEND, [&done] { ++done; });
    EXPECT_TRUE(window.isVisible());
    EXPECT_LT(window.windowOpacity(), 0.5);
    EXPECT_TRUE(QTest::qWaitFor([&done] { return done == 1; }, 3000));
    EXPECT_DOUBLE_EQ(window.windowOpacity(), 1.0);

    animator.animate(&window, 60, AW_BLEND | AW_HIDE, [&done] { ++done; });
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&done] { return done == 2; }, 3000));
    EXPECT_FALSE(window.isVisible());
    EXPECT_DOUBLE_EQ(window.windowOpacity(), 1.0); // opaque again for a later showing
}

TEST_F(PlatformGui, SlideMovesAChildInAndOutAndANewerAnimationWins)
{
    QtWindowAnimator animator(true);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* bar = new QLabel(QStringLiteral("notice"), &window);
    layout->addWidget(bar);
    bar->hide();
    window.show();

    int shown = 0;
    animator.animate(bar, 60, AW_SLIDE | AW_VER_POSITIVE, [&shown] { ++shown; });
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&shown] { return shown == 1; }, 3000));
    EXPECT_EQ(bar->maximumHeight(), QWIDGETSIZE_MAX);

    int hidden = 0;
    animator.animate(bar, 200, AW_HIDE | AW_SLIDE | AW_VER_NEGATIVE, [&hidden] { ++hidden; });
    // A new showing before the slide-out ends: the slide-out never hides the bar.
    animator.animate(bar, 60, AW_SLIDE | AW_VER_POSITIVE, [&shown] { ++shown; });
    EXPECT_TRUE(QTest::qWaitFor([&shown] { return shown == 2; }, 3000));
    QTest::qWait(250);
    EXPECT_EQ(hidden, 0);
    EXPECT_TRUE(bar->isVisible());
}

TEST_F(PlatformGui, WithoutATrayNoticesAppearAsABubbleForTheirTime)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    TrayIcon tray(QIcon(), true);
    tray.showBalloon(QStringLiteral("Quorvel"), QStringLiteral("Position 3 finished"), 150);
    EXPECT_FALSE(tray.lastNotice().inTray);
    EXPECT_EQ(tray.lastNotice().timeoutMs, 150);
    ASSERT_NE(tray.bubble(), nullptr);
    EXPECT_TRUE(tray.bubble()->isVisible());
    EXPECT_EQ(tray.bubble()->title(), QStringLiteral("Quorvel"));
    EXPECT_EQ(tray.bubble()->text(), QStringLiteral("Position 3 finished"));
    EXPECT_TRUE(QTest::qWaitFor([&tray] { return !tray.bubble()->isVisible(); }, 3000));

    // A click closes it before its time.
    tray.showBalloon(QString(), QStringLiteral("again"), 60000);
    EXPECT_TRUE(tray.bubble()->isVisible());
    QTest::mouseClick(tray.bubble(), Qt::LeftButton);
    EXPECT_FALSE(tray.bubble()->isVisible());
}

TEST_F(PlatformGui, DocumentsFolderOnlyWhenItExists)
{
    testsupport::TempDir tmp;
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", tmp.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
    EXPECT_TRUE(DocumentsFolder().isEmpty());
    std::filesystem::create_directories(tmp.path() / "Documents");
    EXPECT_EQ(DocumentsFolder(), QDir::cleanPath(QString::fromStdString((tmp.path() / "Documents").string())));
    ::setenv("HOME", oldHome.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");

    EXPECT_FALSE(documentOpener().open(QString::fromStdString((tmp.path() / "missing.pdf").string())));
}
