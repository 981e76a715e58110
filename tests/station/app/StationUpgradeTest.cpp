// An upgrade while the station runs: the package renames the new program into place and
// the running station, which goes on with the old one, tells its user to start it again.
#include "ProductionWindow.h"

#include "ui/common/WindowHelpers.h"

#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace quorvel;
using namespace quorvel::ui;

namespace {

class StationUpgrade : public uitest::ProductionWindow { };

} // namespace

TEST_F(StationUpgrade, TheNotificationBarAsksToStartAgainOnceTheProgramFileIsReplaced)
{
    const std::filesystem::path program = dataPath().parent_path() / "quorvel";
    testsupport::writeFile(program, "the program as installed");
    m_programFile = std::make_shared<platform::ProgramFile>(QString::fromStdString(program.string()));
    TfrmMain& w = openWindow();
    EXPECT_TRUE(w.findChild<QTimer*>(QStringLiteral("programTimer"))->isActive());
    w.checkProgramFile();
    EXPECT_FALSE(w.pnlTopbar->isVisible());

    testsupport::writeFile(program.string() + ".dpkg-new", "the program of the new version");
    std::filesystem::rename(program.string() + ".dpkg-new", program);
    w.checkProgramFile();
    EXPECT_TRUE(w.pnlTopbar->isVisible());
    EXPECT_EQ(w.pnlTopbar->caption(), Msg("rsprogramreplaced"));
    const auto logged = logTexts();
    EXPECT_EQ(std::count(logged.begin(), logged.end(),
                  "The program file " + program.string()
                      + " was replaced (an upgrade); the user is asked to start the station again"),
        1);
    // It comes back while the old program goes on, now and then, without a second log line.
    EXPECT_EQ(w.findChild<QTimer*>(QStringLiteral("programTimer"))->interval(), kProgramReplacedRepeatMs);
    w.pnlTopbar->btnCloseTopbar->click();
    w.checkProgramFile();
    EXPECT_TRUE(w.pnlTopbar->isVisible());
    const auto later = logTexts();
    EXPECT_EQ(std::count_if(later.begin(), later.end(),
                  [](const std::string& l) { return l.find("was replaced (an upgrade)") != std::string::npos; }),
        1);
}

// As the start-up builds it, the window watches the program it runs.
TEST_F(StationUpgrade, TheStationWatchesTheProgramItRuns)
{
    TDataModule1& data = *DataModule1;
    TUserAccounts accounts(data);
    const TfrmMain::Services services = StationMainWindowServices(data, accounts);
    ASSERT_NE(services.programFile, nullptr);
    EXPECT_EQ(services.programFile->path().toStdString(), std::filesystem::canonical("/proc/self/exe").string());
    EXPECT_FALSE(services.programFile->replaced());
}
