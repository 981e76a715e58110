// A finished protein test while the data disk is full: the station, as its start-up builds
// it, over a data folder on a small disk of the test's own that fills up for real. The
// reader keeps the result until the station holds it (its state file written and read
// back, or its row stored); the operator is told which test waits, and the result is
// stored once the disk has room again, also across a restart.

#include "ProductionWindow.h"
#include "SmallDisk.h"

#include "ui/protein/ProTab.h"

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::ui;
using quorvel::testdoubles::ReaderSimulator;

namespace {

class StationFullDisk : public uitest::ProductionWindow {
protected:
    void SetUp() override
    {
        m_disk = std::make_unique<testsupport::SmallDisk>(std::size_t { 48 } << 20);
        if (m_disk->path().empty())
            GTEST_SKIP() << "no small disk of the test's own: " << m_disk->why();
        m_dataPath = m_disk->path() / "data";
        ProductionWindow::SetUp();
    }
    void TearDown() override
    {
        if (!m_disk->path().empty())
            ProductionWindow::TearDown();
        m_disk.reset();
    }

    // The status register of protein-test position `position` of a TEKUPRO simulator.
    static int proStatus(ReaderSimulator& sim, int position)
    {
        return sim.control({ { "cmd", "get" }, { "unit", 1 }, { "reg", 60 + 11 * (position - 1) }, { "count", 1 } })
            .at("values")
            .at(0)
            .get<int>();
    }

    std::unique_ptr<testsupport::SmallDisk> m_disk;
};

const std::string kTekuPro = "QXtekuPRO\tx\t127.0.0.1\tSIM1\r\n";

} // namespace

TEST_F(StationFullDisk, TheShownReaderKeepsAProteinResultThatTheStationCannotHold)
{
    auto sim = showOneReader("TEKUPRO", "QXtekuPRO");
    sim->control({ { "cmd", "pro_start" }, { "pos", 1 }, { "ticket", 901 } });
    poll();
    tick();
    TProTab& pro = *m_window->ProTab;
    ASSERT_EQ(pro.SelectedProPosition(), 1);
    type(pro.cboBrand1->lineEdit(), QStringLiteral("Lumen"));
    tick();

    m_disk->fill();
    sim->control({ { "cmd", "pro_finish" }, { "pos", 1 }, { "result", "negative" }, { "level", 5 } });
    poll(); // the shown reader's finish: its state file cannot be written
    EXPECT_EQ(proStatus(*sim, 1), 3);
    // The window cannot save its working buffer and lets the reader go; the discovery
    // thread then handles it like any reader not shown, and finds it again when it drops it.
    for (int round = 0; round < 2; ++round) {
        tick();
        discover(kTekuPro);
        poll();
    }
    m_gui->runAll();
    EXPECT_EQ(proStatus(*sim, 1), 3); // never cleared: nothing holds the result but the reader
    EXPECT_EQ(sql("SELECT count(*) FROM PRO_RESULTS;"), "0\n");
    EXPECT_TRUE(archiveNotice().contains(QStringLiteral("TEKUPRO0045123, PRO position 1, ticket 901")))
        << archiveNotice().toStdString();

    // The disk has room again, and the station is started anew before any reading saw it.
    m_disk->makeRoom();
    restart();
    discover(kTekuPro);
    poll();
    choose(QStringLiteral("TEKUPRO "));
    poll();
    tick();
    EXPECT_EQ(sql("SELECT Slot, TicketId, Result, Protein_level, Brand FROM PRO_RESULTS;"), "1|901|1|5|Lumen\n");
    EXPECT_EQ(proStatus(*sim, 1), 0);
    poll();
    tick();
    EXPECT_EQ(sql("SELECT count(*) FROM PRO_RESULTS;"), "1\n");
}

TEST_F(StationFullDisk, AReaderNotShownKeepsAProteinResultThatTheStationCannotHold)
{
    auto sim = startSim("TEKUPRO");
    openWindow();
    discover(kTekuPro);
    poll();
    sim->control({ { "cmd", "pro_start" }, { "pos", 2 }, { "ticket", 902 } });
    poll();

    m_disk->fill();
    sim->control({ { "cmd", "pro_finish" }, { "pos", 2 }, { "result", "positive" }, { "level", 30 } });
    for (int round = 0; round < 2; ++round) {
        discover(kTekuPro); // a reader whose files cannot be written is dropped and found again
        poll();
    }
    m_gui->runAll();
    EXPECT_EQ(proStatus(*sim, 2), 3);
    EXPECT_EQ(sql("SELECT count(*) FROM PRO_RESULTS;"), "0\n");
    EXPECT_TRUE(archiveNotice().contains(QStringLiteral("TEKUPRO0045123, PRO position 2, ticket 902")))
        << archiveNotice().toStdString();

    m_disk->makeRoom();
    discover(kTekuPro);
    poll();
    m_gui->runAll();
    EXPECT_EQ(sql("SELECT Slot, TicketId, Result, Protein_level FROM PRO_RESULTS;"), "2|902|3|30\n");
    EXPECT_EQ(proStatus(*sim, 2), 0);
    EXPECT_TRUE(archiveNotice().isEmpty()) << archiveNotice().toStdString();

    restart();
    discover(kTekuPro);
    poll();
    poll();
    EXPECT_EQ(sql("SELECT count(*) FROM PRO_RESULTS;"), "1\n");
}
