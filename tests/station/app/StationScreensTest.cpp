// Pictures of the main window at work for tools/screenshots/capture.sh: the window the
// start-up builds, simulated readers found through the fake discovery service. Skipped
// unless QUORVEL_SCREENSHOT_DIR names the folder to write them to.

#include "ProductionWindow.h"

#include "ui/protein/ProTab.h"

#include <QAction>
#include <QDir>
#include <QPixmap>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quorvel;
using namespace quorvel::ui;

namespace {

class StationScreens : public uitest::ProductionWindow {
protected:
    void shoot(const QString& folder, const char* name)
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        const QString file = QDir(folder).filePath(QString::fromLatin1(name));
        ASSERT_TRUE(m_window->grab().save(file)) << file.toStdString();
        std::printf("captured %s\n", file.toLocal8Bit().constData());
    }
};

} // namespace

TEST_F(StationScreens, ReaderRunningTestsResultsAfterArchiveAndProteinCountdown)
{
    const char* out = std::getenv("QUORVEL_SCREENSHOT_DIR");
    if (!out || !*out)
        GTEST_SKIP() << "QUORVEL_SCREENSHOT_DIR is not set";
    const QString folder = QString::fromLocal8Bit(out);

    auto bi = startSim("KEx12", {}, "127.0.0.2");
    auto pro = startSim("TEKUPRO", { "--serial-number", "7" }, "127.0.0.3", bi->port());
    openWindow();
    m_window->resize(1280, 800);
    discover("KEx12\tx\t127.0.0.2\tA1\r\nQXtekuPRO\tx\t127.0.0.3\tB1\r\n");
    const int biIndex = indexOfSerial(123);
    const int proIndex = indexOfSerial(7);
    ASSERT_GE(biIndex, 0);
    ASSERT_GE(proIndex, 0);
    poll(biIndex);
    poll(proIndex);

    // A reader with two tests running, one of them described by the operator.
    choose(QStringLiteral("KEx12 "));
    bi->control({ { "cmd", "insert" }, { "pos", 1 }, { "ticket", 301 } });
    bi->control({ { "cmd", "insert" }, { "pos", 2 }, { "ticket", 302 }, { "elapsed", 1800 } });
    poll(biIndex);
    tick();
    clickIncubationCell(1, bufds::kBrand);
    typeIntoPanel(incubation().dbeBrand, bufds::kBrand, QStringLiteral("Vireo"));
    typeIntoPanel(incubation().dbeBatch, bufds::kBatch, QStringLiteral("B-42"));
    typeIntoPanel(incubation().dbeBook, bufds::kBook, QStringLiteral("bk7"));
    tick();
    shoot(folder, "main-reader-running.png");

    // The second test ends: archived at once, listed on the Results tab.
    bi->control({ { "cmd", "finish" }, { "pos", 2 }, { "result", "negative" } });
    poll(biIndex);
    poll(biIndex);
    tick();
    m_gui->runAll();
    m_window->action(QStringLiteral("actViewResults"))->trigger();
    shoot(folder, "results-after-archive.png");

    // The protein-test reader counting down its test.
    choose(QStringLiteral("TEKUPRO "));
    pro->control({ { "cmd", "pro_start" }, { "pos", 1 }, { "ticket", 901 }, { "total", 900 }, { "elapsed", 300 } });
    poll(proIndex);
    tick();
    m_window->action(QStringLiteral("MenuItem2"))->trigger();
    m_window->timerProTimer();
    shoot(folder, "pro-countdown.png");
}
