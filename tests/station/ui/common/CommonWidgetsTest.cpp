#include "data/base/Log.h"
#include "data/base/UserNotifier.h"
#include "ui/common/Dialogs.h"
#include "ui/common/MessageBoxNotifier.h"
#include "ui/common/WindowHelpers.h"

#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace quorvel;
using namespace quorvel::ui;
using namespace uitest;

namespace {

using Windows = WindowFixture;

} // namespace

// ---- the notification bar and the balloon tooltip ------------------------------------------------

TEST_F(Windows, NotificationBarSlidesInWithItsTimerAndOut)
{
    ShowTopbar(QStringLiteral("ignored"), 100); // no bar yet: nothing happens
    HideTopbar();
    EXPECT_TRUE(m_animator.calls.empty());

    QWidget window;
    auto* bar = new TNotificationBar(&window);
    QTimer timer;
    bar->hide();
    window.show();
    TopBar = bar;
    TopBarTimer = &timer;
    ShowTopbar(QStringLiteral("The value you entered might be too high."), 6000);
    EXPECT_EQ(bar->caption(), QStringLiteral("The value you entered might be too high."));
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 6000);
    ASSERT_EQ(m_animator.calls.size(), 1u);
    EXPECT_EQ(m_animator.calls[0].durationMs, 300);
    EXPECT_EQ(m_animator.calls[0].flags, platform::AW_SLIDE | platform::AW_VER_POSITIVE);

    HideTopbar();
    ASSERT_EQ(m_animator.calls.size(), 2u);
    EXPECT_EQ(m_animator.calls[1].flags, platform::AW_HIDE | platform::AW_SLIDE | platform::AW_VER_NEGATIVE);
    EXPECT_FALSE(bar->isVisible());

    // Its close image asks to close it.
    QSignalSpy close(bar, &TNotificationBar::closeRequested);
    QTest::mouseClick(bar->imgCloseTopbar, Qt::LeftButton);
    EXPECT_EQ(close.count(), 1);
    TopBar = nullptr;
    TopBarTimer = nullptr;
}

TEST_F(Windows, BalloonTipNeedsItsWindow)
{
    QWidget grid;
    grid.resize(300, 200);
    grid.show();
    ShowBalloonTip(&grid, 1, QStringLiteral("Brand"), QStringLiteral("hint"), Qt::white, Qt::black);
    EXPECT_EQ(ToolTipWindow, nullptr);

    ToolTipWindow = new TBalloonTip(&grid);
    ShowBalloonTip(&grid, 6, QStringLiteral("Brand"), QStringLiteral("The indicator's brand"), Qt::white, Qt::black);
    EXPECT_TRUE(ToolTipWindow->isVisible());
    EXPECT_EQ(ToolTipWindow->title(), QStringLiteral("Brand"));
    EXPECT_EQ(ToolTipWindow->text(), QStringLiteral("The indicator's brand"));
    EXPECT_EQ(ToolTipWindow->iconKind(), 2); // 6 mod 4: warning
    EXPECT_EQ(ToolTipWindow->palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_LE(ToolTipWindow->findChildren<QLabel*>().back()->maximumWidth(), 200);
    delete ToolTipWindow;
    EXPECT_EQ(ToolTipWindow, nullptr);
}

// ---- notices of the data layer ----------------------------------------------------------------------

TEST_F(Windows, DataLayerNoticesBecomeMessageBoxesOnTheGuiThread)
{
    MessageBoxNotifier notifier;
    notifier.notify(UserNotifier::Severity::Warning, QStringLiteral("Quorvel"), QStringLiteral("now"));
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(m_dialogs.boxes[0].icon, MsgIcon::Warning);
    EXPECT_EQ(m_dialogs.boxes[0].text, QStringLiteral("now"));

    std::thread worker([&notifier] {
        notifier.notify(UserNotifier::Severity::Error, QStringLiteral("Quorvel"), QStringLiteral("later"));
    });
    worker.join();
    EXPECT_EQ(m_dialogs.boxes.size(), 1u); // the worker did not wait for a box
    EXPECT_TRUE(QTest::qWaitFor([this] { return m_dialogs.boxes.size() == 2; }, 2000));
    EXPECT_EQ(m_dialogs.boxes[1].icon, MsgIcon::Error);
    EXPECT_EQ(m_dialogs.boxes[1].text, QStringLiteral("later"));
}

// ---- the station's own message boxes ------------------------------------------------------------

// A message's "#" is a line of its own in the box the station shows, "##" an empty line.
TEST(StationBoxes, ShowTheMessagesLineBreaks)
{
    (void)uitest::app();
    QtDialogs boxes;
    QString shown;
    const auto answer = [&shown] {
        QTimer::singleShot(0, [&shown] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            shown = box->text();
            box->button(QMessageBox::Ok)->click();
        });
    };
    answer();
    (void)boxes.message(
        nullptr, MsgIcon::Warning, QStringLiteral("Quorvel"), ExpandLineBreaks(QStringLiteral("one#two##four")), MsgOk);
    EXPECT_EQ(str(shown), "one\ntwo\n\nfour");
    answer();
    boxes.showException(nullptr, QStringLiteral("first\r\nsecond"));
    EXPECT_EQ(str(shown), "first\nsecond");
}
