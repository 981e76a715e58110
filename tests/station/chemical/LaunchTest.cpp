/*
 * Checks how the scanning window starts the analyzer's two programs and waits for them, and how
 * the analyze command orders its steps. Shell scripts take the programs' place and append a line
 * to a shared runs.log, so the order of its lines is the order of the starts. The fixture's
 * runScanning shows the window until the run ends, and the tests then compare the log and the
 * elapsed time. The last two tests start no program: one ticks the progress bar by hand, the other
 * records callbacks in a list.
 */
#include "ChemicalTestSupport.h"

#include "chemical/AnalyzerPage.h"
#include "chemical/scanning.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quorvel;
using namespace quorvel::chemical;
using namespace chemtest;

namespace {

// An application folder whose analyzer programs are small scripts writing down how they
// were started: working folder and number of arguments.
class LaunchTest : public uitest::UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        // The folder starts without programs; a test that wants them calls standIns.
        fs::create_directories(m_app / "main");
    }
    void script(const char* name, const std::string& body) const
    {
        const fs::path file = m_app / "main" / name;
        testsupport::writeFile(file, "#!/bin/sh\n" + body);
        ::chmod(file.c_str(), 0755);
    }
    void standIns(const std::string& hostExtra = {}) const
    {
        // The log path is relative, so the line reaches runs.log in m_app when the working folder
        // is "main". The -P option resolves links, which is why the expected folder is made
        // canonical too.
        script("Get_Pexandro_Calib", "echo \"fetcher $(pwd -P) $#\" >> ../runs.log\n");
        script("main", "echo \"host $(pwd -P) $#\" >> ../runs.log\n" + hostExtra);
    }
    std::vector<std::string> runs() const
    {
        // No log file means that no script ran, which is an empty list and not an error.
        return fs::exists(m_app / "runs.log") ? dbtest::lines(testsupport::readFile(m_app / "runs.log"))
                                              : std::vector<std::string> {};
    }
    AnalyzerPrograms programs() const { return { QString::fromStdString(m_app.string()) }; }
    // Shows the scanning window modally, as the analyze command does; how long it stayed.
    qint64 runScanning()
    {
        TfrmScanning window(programs());
        QElapsedTimer clock;
        clock.start();
        // The code 99 marks a timeout, so the check on exec() below fails instead of the test
        // hanging.
        QTimer::singleShot(30000, &window, [&window] { window.done(99); }); // a hung test ends
        EXPECT_NE(window.exec(), 99);
        EXPECT_TRUE(window.threadStarted());
        EXPECT_TRUE(window.runFinished());
        return clock.elapsed();
    }

    // Must stay declared before m_app, which is initialised from its path.
    testsupport::TempDir m_appRoot;
    fs::path m_app = m_appRoot.path();
};

} // namespace

TEST_F(LaunchTest, FetcherThenHostInTheAnalyzerFolderWithoutArguments)
{
    standIns();
    const qint64 ms = runScanning();
    const std::string folder = fs::canonical(m_app / "main").string();
    EXPECT_EQ(runs(), (std::vector<std::string> { "fetcher " + folder + " 0", "host " + folder + " 0" }));
    // Both end at once: the window closes at the first tick, a second or so later.
    EXPECT_LT(ms, 2500);
}

TEST_F(LaunchTest, WithoutTheFetcherTheHostStillRuns)
{
    standIns();
    fs::remove(m_app / "main" / "Get_Pexandro_Calib");
    (void)runScanning();
    // One line in the log shows that the host ran and the missing fetcher left no trace.
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs().at(0).rfind("host ", 0), 0u);
    EXPECT_EQ(logLinesStartingWith(logTexts(), "There was a problem getting the calibration file").size(), 1u);
}

TEST_F(LaunchTest, NeitherProgramPresentStillEndsTheWindow)
{
    (void)runScanning();
    EXPECT_TRUE(runs().empty());
}

TEST_F(LaunchTest, TheHostIsWaitedForHoweverLongItRuns)
{
    // The extra commands run after the host has logged its start, so "done" is the last line only
    // if the window stayed open through the two-second sleep.
    standIns("sleep 2\necho done >> ../runs.log\n");
    const qint64 ms = runScanning();
    EXPECT_EQ(runs().back(), "done");
    EXPECT_GE(ms, 2000);
}

TEST(ScanningWindow, BarStepsOncePerTickAndStartsAgain)
{
    (void)uitest::app();
    TfrmScanning window(AnalyzerPrograms { QStringLiteral("/nonexistent") });
    EXPECT_EQ(window.size(), QSize(400, 75));
    EXPECT_EQ(window.ProgressBar1->geometry(), QRect(25, 25, 350, 25));
    EXPECT_EQ(window.progressTimer->interval(), 1000);
    EXPECT_TRUE(window.progressTimer->isActive());
    // Without this a timeout could add a step between the direct calls.
    window.progressTimer->stop(); // the test ticks itself
    std::vector<int> positions;
    for (int i = 0; i < 12; ++i) {
        window.progressTimerTimer();
        positions.push_back(window.ProgressBar1->value());
    }
    // Ten ticks fill the bar to 10, the eleventh returns it to 0 and the twelfth gives 1.
    EXPECT_EQ(positions, (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 1 }));
    EXPECT_FALSE(window.threadStarted()); // not shown: no run
}

TEST(AnalyzeCommand, StepsInOrderAndAFailureEnablesTheButton)
{
    std::vector<std::string> calls;
    AnalyzeSteps steps;
    steps.setButtonEnabled = [&](bool on) { calls.push_back(on ? "enable" : "disable"); };
    steps.removePreviousFiles = [&] { calls.push_back("remove"); };
    steps.runScanning = [&] { calls.push_back("scan"); };
    steps.runQuimico = [&] { calls.push_back("quimico"); };
    steps.reloadResults = [&] { calls.push_back("reload"); };
    RunAnalyzeCommand(steps);
    EXPECT_EQ(calls, (std::vector<std::string> { "disable", "remove", "scan", "quimico", "enable", "reload" }));

    calls.clear();
    // The exception skips the reading and the reload, but the button must still be enabled again,
    // or the operator could not start another run.
    steps.runScanning = [&] {
        calls.push_back("scan");
        throw std::runtime_error("no window");
    };
    EXPECT_NO_THROW(RunAnalyzeCommand(steps));
    EXPECT_EQ(calls, (std::vector<std::string> { "disable", "remove", "scan", "enable" }));
}
