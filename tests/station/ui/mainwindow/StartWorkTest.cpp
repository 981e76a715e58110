// The database work of the start (the schema upgrade of an older database, the indexes of
// the result lists) on a thread of its own, shown on the splash window when it is planned
// to take long, while the GUI thread keeps serving the desktop.

#include "data/base/Log.h"
#include "data/datamodule.h"
#include "ui/mainwindow/splash.h"

#include "DbTestSupport.h"
#include "OldDatabases.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace quorvel;
using namespace quorvel::ui;

namespace {

// A version-20 database (no key) of 20,000 results, 4,000 protein tests and 400 readings
// more than the few of the fixture.
const char* const kMoreRows = R"(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
INSERT INTO RESULTS (Slot, Serial, Operator, Start_time, Finish_time, Brand, Product_code, Batch, Mode, Result,
  SCBI_status, SP_risk, Avg_temp, Book, Sheet, Cycle, Sterilizer, Steril_serial, Observations, Sync_status,
  Archive_time, Process, DValue, Lote)
  SELECT i % 12 + 1, 101, 'op' || (i % 10), 2458000 + i / 274.0, 2458000 + i / 274.0 + 0.1, 'Vireo', 'KF48',
    'B' || (i % 300), 1, i % 3, 1, -1, 605, '1', '2', i / 4, 'Steamy', 'S-' || (i % 20), 'observation', 0,
    2458000 + i / 274.0 + 0.2, 1, 2500, 'QX3676WL0007' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)
INSERT INTO PRO_RESULTS (Serial, Operator, Start_time, Finish_time, Brand, Product_code, Batch, Mode, Result,
  Protein_level, Avg_temp, Book, Sheet, Cycle, Washer, Washer_serial, Sync_status, Archive_time, Slot, Lote)
  SELECT 201, 'op', 2458000 + i / 55.0, 2458000 + i / 55.0 + 0.01, 'Pro', '1', 'PB', 1, 1, i % 40, 550, 'b', 's', i,
    'Lavamat', 'W-' || (i % 5), 0, 2458000 + i / 55.0 + 0.02, i % 3 + 1, 'TEKUPRO0045' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)
INSERT INTO IND_QUIMICOS_RESULTS (Slot, Date, GTIN, Operator, Entity, Brand, AddID, Batch, ResultInd, VisualResult,
  Cycle, Time, Temperature, Book, Sheet, ImageSave)
  SELECT 1000 + i, 2458000 + i, '0101', 'op', 'Maker', 'Brand', 'MN26', 'L', 0, i % 2, '3', '20', '134', 'b', 's',
    randomblob(2000) FROM n;
)";

// What the splash window showed, seen from the GUI thread every few milliseconds.
struct Sighting {
    qint64 at = 0; // ms since the start
    bool shown = false;
    QString title;
    QString step;
    int bar = 0;
};

TfrmSplash* workWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* splash = qobject_cast<TfrmSplash*>(widget);
        if (splash && splash->isVisible() && splash->barWork->isVisible())
            return splash;
    }
    return nullptr;
}

class StartWork : public dbtest::DataModuleFixture {
protected:
    void SetUp() override
    {
        (void)uitest::app();
        DataModuleFixture::SetUp();
    }
    // The start's database work as the station runs it, the GUI thread watched meanwhile.
    DataModuleStatus runWatched(TDataModule1& module)
    {
        QElapsedTimer clock;
        clock.start();
        QTimer probe;
        probe.setInterval(20);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            Sighting s;
            s.at = clock.elapsed();
            if (TfrmSplash* splash = workWindow()) {
                s.shown = true;
                s.title = splash->lblTitle->text();
                s.step = splash->lblStep->text();
                s.bar = splash->barWork->value();
            }
            m_sightings.push_back(s);
        });
        probe.start();
        const DataModuleStatus status = RunStartWork(module);
        m_workMs = clock.elapsed();
        return status;
    }
    std::vector<Sighting> m_sightings;
    qint64 m_workMs = 0;
};

// The sanitized build runs our code several times slower (a step that takes half a second
// takes some seconds there): the GUI thread's and the bar's cadence, scaled to match.
#ifdef QUORVEL_SANITIZE_DIR
constexpr qint64 kSlowdown = 4;
#else
constexpr qint64 kSlowdown = 1;
#endif

} // namespace

TEST_F(StartWork, ALongUpgradeShowsItsStepsAndProgressOnTheSplashWhileTheDesktopIsServed)
{
    buildPlainFixture(std::string(dbtest::kVersion20Tables) + kMoreRows);
    // A result numbered as if the table held two million: the work is planned long (its
    // plan goes by the largest rowid), and runs in seconds.
    buildPlainFixture(
        "INSERT INTO RESULTS (rowid, Slot, Serial, Operator, Start_time, Finish_time, Brand, Product_code,"
        " Batch, Mode, Result, SCBI_status, SP_risk, Avg_temp, Book, Sheet, Cycle, Sync_status,"
        " Archive_time, Process, DValue, Lote) VALUES (2000000, 1, 101, 'op', 2459000, 2459000.1, 'V',"
        " 'K', 'B', 1, 1, 1, -1, 605, '1', '2', 1, 0, 2459000.2, 1, 2500, 'QX3676WL0007');");
    auto module = makeModule();
    ASSERT_EQ(runWatched(*module), DataModuleStatus::Ready);
    EXPECT_EQ(dbtest::sqlcipherOk(databasePath(), "SELECT value FROM CONFIG WHERE option = 'dbv';"), "27\n");

    // The GUI thread went on serving its events all along.
    ASSERT_GE(m_sightings.size(), 2u);
    for (std::size_t i = 1; i < m_sightings.size(); ++i)
        EXPECT_LE(m_sightings[i].at - m_sightings[i - 1].at, 500 * kSlowdown) << "no event served for a while at " << i;
    EXPECT_GE(m_sightings.back().at, m_workMs - 500 * kSlowdown);

    // The splash showed the steps with a bar that never went back and kept moving.
    std::vector<Sighting> shown;
    std::copy_if(
        m_sightings.begin(), m_sightings.end(), std::back_inserter(shown), [](const Sighting& s) { return s.shown; });
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().title.toStdString(),
        "Preparing the database. This takes a while; please do not switch the computer off.");
    QStringList steps;
    qint64 lastMove = shown.front().at;
    for (std::size_t i = 1; i < shown.size(); ++i) {
        EXPECT_GE(shown[i].bar, shown[i - 1].bar);
        if (shown[i].bar != shown[i - 1].bar) {
            // The worker moves the bar about every second; the bound leaves room for a
            // machine so loaded that the worker itself waits for a core.
            EXPECT_LE(shown[i].at - lastMove, 2500 * kSlowdown)
                << "the bar stood still before " << shown[i].step.toStdString() << " at " << shown[i].bar;
            lastMove = shown[i].at;
        }
        if (!shown[i].step.isEmpty() && !steps.contains(shown[i].step))
            steps << shown[i].step;
    }
    for (const char* step : { "Upgrading the database to version 21: encrypting it",
             "Upgrading the database to version 24: saving a copy of it", "Upgrading the database to version 24",
             "Upgrading the database to version 26" })
        EXPECT_TRUE(steps.contains(QString::fromLatin1(step))) << step << " among " << steps.join(u'|').toStdString();
    // The bar ends full, and the window goes when the work is done.
    EXPECT_EQ(workWindow(), nullptr);

    // The log has every step with its time.
    const auto log = logTexts();
    for (int step = 21; step <= 27; ++step) {
        const std::string took = "UpgradeSchema_v" + std::to_string(step) + " took ";
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
            return line.rfind(took, 0) == 0;
        })) << took;
    }
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
        [](const std::string& line) { return line.rfind("List indexes of RESULTS made: ", 0) == 0; }));
}

TEST_F(StartWork, AShortStartShowsNothing)
{
    // A new database: created and brought to the current schema in a moment.
    auto module = makeModule();
    ASSERT_EQ(runWatched(*module), DataModuleStatus::Ready);
    EXPECT_TRUE(std::none_of(m_sightings.begin(), m_sightings.end(), [](const Sighting& s) { return s.shown; }));
    const auto log = logTexts();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
        [](const std::string& line) { return line.rfind("Database work of the start planned for ", 0) == 0; }));
}
