/*
 * Checks the splash and about windows without waiting for real animation: the fixture's animator
 * records each call, and the splash tests mostly call the timer handlers by hand. One test runs
 * the splash on its real timers to prove that the chain from fade-in to finished works unaided.
 * The about tests set the globals of the selected reader and compare the text shown, and send tray
 * notices from the GUI thread and from another one.
 */
#include "platform/gui/TrayIcon.h"
#include "ui/common/SelectedReader.h"
#include "ui/mainwindow/about.h"
#include "ui/mainwindow/splash.h"

#include "UiTestSupport.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace quorvel;
using namespace quorvel::ui;
using namespace uitest;
using quorvel::platform::AW_BLEND;
using quorvel::platform::AW_HIDE;

namespace {

// The about test writes the globals of the selected reader, so they are cleared after each test;
// otherwise a later one would start with a reader already selected.
class Windows : public WindowFixture {
protected:
    void TearDown() override
    {
        WindowFixture::TearDown();
        ClearSelectedReader();
    }
};

} // namespace

// ---- splash ------------------------------------------------------------------------------------

TEST_F(Windows, SplashFadesInStaysFourSecondsAndFadesOut)
{
    // The constructor already starts the fade-in timer, before the window is shown. The test stops
    // it below so that a handler runs only when called.
    TfrmSplash splash;
    QSignalSpy finished(&splash, &TfrmSplash::finished);
    EXPECT_EQ(splash.size(), QSize(600, 400));
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(splash.lblClose->text(), QStringLiteral("Close"));
    EXPECT_FALSE(splash.lblVersion->isVisible());
    EXPECT_FALSE(splash.Image1->pixmap().isNull());
    EXPECT_TRUE(splash.timerFadeIn->isActive());
    EXPECT_EQ(splash.timerFadeIn->interval(), 20);
    EXPECT_FALSE(splash.timerFadeOut->isActive());
    // From here on the test plays the timers itself.
    splash.timerFadeIn->stop();
    splash.show();

    // The handler stops its own timer, asks for a 600 ms blend and starts the 4000 ms timer that
    // leads to the fade-out.
    splash.timerFadeInTimer();
    EXPECT_FALSE(splash.timerFadeIn->isActive());
    ASSERT_EQ(m_animator.calls.size(), 1u);
    EXPECT_EQ(m_animator.calls[0].durationMs, 600);
    EXPECT_EQ(m_animator.calls[0].flags, 0x80000u);
    EXPECT_TRUE(splash.timerFadeOut->isActive());
    EXPECT_EQ(splash.timerFadeOut->interval(), 4000);
    EXPECT_FALSE(splash.Finished);

    splash.timerFadeOutTimer();
    ASSERT_EQ(m_animator.calls.size(), 2u);
    EXPECT_EQ(m_animator.calls[1].durationMs, 600);
    // The literal fixes the number and the next line the names: 0x90000 is the 0x80000 of the
    // fade-in plus 0x10000 for hiding.
    EXPECT_EQ(m_animator.calls[1].flags, 0x90000u);
    EXPECT_EQ(m_animator.calls[1].flags, AW_BLEND | AW_HIDE);
    // Finished turns true only here, after the fade-out, and the signal is sent exactly once.
    EXPECT_TRUE(splash.Finished);
    EXPECT_FALSE(splash.isVisible());
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(Windows, SplashCloseDuringTheFadeInEndsItForGood)
{
    TfrmSplash splash;
    QSignalSpy finished(&splash, &TfrmSplash::finished);
    splash.show();
    // The click comes while the fade-in timer is still due, so closing has to stop that timer as
    // well as hide the window.
    QTest::mouseClick(splash.lblClose, Qt::LeftButton);
    EXPECT_TRUE(splash.Finished);
    EXPECT_FALSE(splash.isVisible());
    EXPECT_EQ(finished.count(), 1);
    // The fade-in that was due never brings it back.
    EXPECT_FALSE(splash.timerFadeIn->isActive());
    // Three times the 20 ms interval, long enough for a fade-in timer left running to have fired.
    QTest::qWait(60);
    EXPECT_FALSE(splash.isVisible());
    EXPECT_EQ(finished.count(), 1);
    // Clicks on the picture and keys do nothing.
    QTest::mouseClick(splash.Image1, Qt::LeftButton);
    // Escape would normally close a dialog; here neither it nor the picture may send finished a
    // second time.
    QTest::keyClick(&splash, Qt::Key_Escape);
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(Windows, SplashRunsOnItsOwnTimers)
{
    // With the real timers (and no animation on this platform) it ends after about 4 s.
    platform::setWindowAnimator(nullptr);
    TfrmSplash splash;
    QSignalSpy finished(&splash, &TfrmSplash::finished);
    splash.show();
    // The fade-in is due after 20 ms and the fade-out 4000 ms later, about 4020 ms in all. Nothing
    // may arrive within 3500 ms, and the further 2000 ms leave room for a slow machine.
    EXPECT_FALSE(finished.wait(3500));
    // The count is looked at first because wait() only notices a signal sent after it was called.
    EXPECT_TRUE(finished.count() == 1 || finished.wait(2000));
    EXPECT_TRUE(splash.Finished);
}

// ---- about -------------------------------------------------------------------------------------

TEST(AboutLines, ReaderAndFirmwareTable)
{
    (void)app();
    struct Case {
        const char* model;
        std::array<std::uint8_t, 4> firmware;
        int lote;
        int serial;
        const char* product;
        const char* info;
        const char* serialLine;
    };
    const Case cases[] = {
        { "", { 0, 0, 0, 0 }, 0, 0, "", "R461", "" },
        { "QX3676WL", { 0, 2, 0, 2 }, 12, 34, "Product code: QX3676WL", "R461", "Lot / Serial #: 0012 034" },
        { "QX3676WL", { 1, 2, 0, 2 }, 12, 34, "Product code: QX3676WL", "R461 / F1.2.0.2", "Lot / Serial #: 0012 034" },
        { "KEx12", { 3, 10, 255, 0 }, 12345, 7, "Product code: KEx12", "R461 / F3.10.255.0",
            "Lot / Serial #: 12345 007" },
    };
    for (const Case& c : cases) {
        const AboutLines lines = AboutLinesFor(QString::fromLatin1(c.model), c.firmware, c.lote, c.serial);
        EXPECT_EQ(str(lines.product), c.product) << c.model;
        EXPECT_EQ(str(lines.version), "Version: 4.6");
        EXPECT_EQ(str(lines.info), c.info) << c.model;
        EXPECT_EQ(str(lines.serial), c.serialLine) << c.model;
    }
}

TEST_F(Windows, AboutShowsTheSelectedReaderEachTimeItIsShown)
{
    TfrmAbout about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Quorvel"));
    EXPECT_EQ(about.lblTitle->text(), QStringLiteral("QUORVEL\u00AE Software"));
    EXPECT_FALSE(about.Image1->pixmap().isNull());
    about.show();
    EXPECT_EQ(about.btnClose->text(), QStringLiteral("&Close"));
    EXPECT_EQ(about.lblProduct->text(), QString());
    EXPECT_EQ(about.lblInfo->text(), QStringLiteral("R461"));
    EXPECT_EQ(about.lblSerial->text(), QString());
    about.hide();

    // Changed while the window is hidden. The same object has to read the globals again on its
    // next show, not just when it is built.
    ActiveIncubatorModel = QStringLiteral("QX3676WL");
    ActiveIncubatorFirmware = { 1, 2, 0, 2 };
    ActiveIncubatorLoteNumber = 12;
    ActiveIncubatorSerial = 34;
    about.show();
    EXPECT_EQ(about.lblProduct->text(), QStringLiteral("Product code: QX3676WL"));
    EXPECT_EQ(about.lblInfo->text(), QStringLiteral("R461 / F1.2.0.2"));
    EXPECT_EQ(about.lblSerial->text(), QStringLiteral("Lot / Serial #: 0012 034"));
    about.btnClose->click();
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

TEST_F(Windows, AboutBalloonsComeFromAnyThread)
{
    TfrmAbout about;
    // A timeout of 0 asks for the default, which comes out as 5000 ms; the 1200 given further down
    // is kept as it is.
    about.ShowTrayBalloon(QStringLiteral("Position 4 archived"), 0);
    EXPECT_EQ(about.TrayIcon->lastNotice().title, QString());
    EXPECT_EQ(about.TrayIcon->lastNotice().text, QStringLiteral("Position 4 archived"));
    EXPECT_EQ(about.TrayIcon->lastNotice().timeoutMs, 5000);

    std::thread worker([&about] { about.ShowTrayBalloon(QStringLiteral("from the discovery thread"), 1200); });
    // After the join the worker's call has returned, yet the old notice is still there: the call
    // hands the notice over without waiting for the GUI thread.
    worker.join();
    // Shown by the GUI thread once it gets to it.
    EXPECT_EQ(about.TrayIcon->lastNotice().text, QStringLiteral("Position 4 archived"));
    // qWaitFor handles events on this thread, and that is what lets the handed-over notice be
    // shown.
    EXPECT_TRUE(QTest::qWaitFor(
        [&about] { return about.TrayIcon->lastNotice().text == QStringLiteral("from the discovery thread"); }, 2000));
    EXPECT_EQ(about.TrayIcon->lastNotice().timeoutMs, 1200);
}
