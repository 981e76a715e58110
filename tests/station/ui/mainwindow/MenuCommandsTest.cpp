/*
 * Runs the main window's menu commands in a real window and checks their effect on files, dialogs,
 * the results pages and the log. A test may fill m_services first, then calls make(), which builds
 * the window with those services plus the station's wiring; after that trigger() fires an action
 * by name. Choosing a folder, signing in, starting a program and exiting are replaced by functions
 * that record the call or answer from fixture members. Two tests need no window and call the
 * export and copy functions directly.
 */
#include "ui/mainwindow/MenuCommands.h"
#include "app/StationWiring.h"
#include "data/base/DataFiles.h"
#include "data/base/Log.h"
#include "data/base/Session.h"
#include "data/datamodule.h"
#include "data/store/Database.h"
#include "platform/KeepAwake.h"
#include "ui/mainwindow/Main.h"
#include "ui/results/ResultsModel.h"
#include "ui/results/ResultsTabs.h"

#include "QueryFixtures.h"
#include "UiTestSupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

using namespace quorvel;
using namespace quorvel::ui;
using namespace uitest;

namespace {

// The fixture's state is read at two different times. m_services is copied while the window is
// built, so a test has to fill it before make(). m_chosen, m_nextSignIn and m_startSucceeds are
// read through the captured this at each call, so a test can change them between two triggers.
class MenuCommands : public UiFixture {
protected:
    // Every test starts as admin at level 0, the level at which the administration commands are
    // offered. A test for another operator overwrites both globals before make().
    void SetUp() override
    {
        UiFixture::SetUp();
        CurrentUser = QStringLiteral("admin");
        CurrentUserLevel = 0;
        m_chosen = QString::fromStdString((m_tmp.path() / "chosen").string());
        std::filesystem::create_directories(m_tmp.path() / "chosen");
    }
    void TearDown() override
    {
        // The window goes first, because its pages and commands were given references to the
        // fixture's module and accounts. The session globals are reset after it so that the next
        // test does not inherit an operator or a started state.
        m_window.reset();
        CurrentUser.clear();
        CurrentUserLevel = 0;
        MainStarted = false;
        UiFixture::TearDown();
    }
    // Builds and shows the window. The returned reference is valid until TearDown resets m_window,
    // even after an exit command, since the exit service only records its code.
    TfrmMain& make()
    {
        // The title is kept so that a test can check which question was asked. An empty m_chosen
        // plays the user cancelling the folder dialog.
        m_services.chooseFolder = [this](QWidget*, const QString& title) {
            m_folderTitles.push_back(title);
            return m_chosen;
        };
        // An empty m_nextSignIn stands for a cancelled sign-in, a filled one for the operator who
        // signed in.
        m_services.signIn = [this] { return m_nextSignIn; };
        m_services.startDetached = [this](const QString& program) {
            m_started.push_back(program);
            return m_startSucceeds;
        };
        m_services.appDir = QString::fromStdString(m_tmp.path().string());
        // Only an unset folder is filled in, so a value assigned before make() stays, as in the
        // test with an older log place.
        if (!m_services.tempFolder)
            m_services.tempFolder = QString();
        TfrmMain::Services services;
        services.appDir = m_services.appDir;
        services.keepAwake = &m_keepAwake;
        services.exit = [this](int code) { m_exitCodes.push_back(code); };
        // The pages have to exist before the commands, because the wiring connects the commands to
        // them.
        services.panels.push_back([this](TfrmMain& w) {
            auto* pages = new TResultsPages(w, *m_module);
            // The station's wiring, then what a test puts in its place.
            TMenuCommands::Services commands = m_services;
            // The wiring works on a copy, which leaves the test's own functions untouched in
            // m_services. The two that follow are put back over the wired ones, and only when a
            // test has set them; otherwise the station's wiring stands.
            WireMenuCommands(commands, w, *pages);
            if (m_services.controlCharts)
                commands.controlCharts = m_services.controlCharts;
            if (m_services.setRequiredFieldLabels)
                commands.setRequiredFieldLabels = m_services.setRequiredFieldLabels;
            new TMenuCommands(w, *m_module, *m_accounts, std::move(commands));
        });
        m_window = std::make_unique<TfrmMain>(std::move(services));
        m_window->show();
        return *m_window;
    }
    void trigger(const char* action) { m_window->action(QString::fromLatin1(action))->trigger(); }
    // The log export runs on a thread of its own; its outcome is shown once the window's
    // events come after it.
    void exportLog()
    {
        // The trigger only starts the export. Files and dialogs may be checked after this helper
        // has returned, not straight after a plain trigger().
        trigger("actExportLog");
        const TMenuCommands* commands = TMenuCommands::of(*m_window);
        // A fatal assertion in a helper leaves the helper only; the calling test goes on with its
        // next line.
        ASSERT_TRUE(commands);
        // A running export is a direct child of the commands object, so its disappearance marks
        // the end. qWaitFor keeps handling events meanwhile, which the outcome needs to be shown,
        // and gives up after 60 seconds.
        EXPECT_TRUE(QTest::qWaitFor(
            [commands] { return !commands->findChild<TLogExportRun*>(QString(), Qt::FindDirectChildrenOnly); }, 60000));
    }
    // A command counts as offered only if it is both visible and enabled; hiding it or disabling
    // it alone is enough to withhold it.
    [[nodiscard]] bool offered(const char* action) const
    {
        const QAction* a = m_window->action(QString::fromLatin1(action));
        return a->isVisible() && a->isEnabled();
    }
    [[nodiscard]] std::filesystem::path chosen(const char* name) const { return m_tmp.path() / "chosen" / name; }
    // The entry names of a zip archive, sorted and joined by ",", then the text of one
    // entry, read by Python's zipfile.
    [[nodiscard]] std::string zipListing(const std::filesystem::path& archive, const std::string& entry) const
    {
        // testzip() reads every entry and checks its CRC, so a damaged archive ends the script
        // with a non-zero code. print adds a newline after the names and another after the text:
        // an entry holding "analyzer" comes back as "analyzer\n".
        const auto r = testsupport::runPython("import sys, zipfile\n"
                                              "z = zipfile.ZipFile(sys.argv[1])\n"
                                              "assert z.testzip() is None\n"
                                              "print(','.join(sorted(z.namelist())))\n"
                                              "print(z.read(sys.argv[2]).decode())\n",
            { archive.string(), entry });
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }

    TMenuCommands::Services m_services;
    platform::NoKeepAwake m_keepAwake;
    QString m_chosen;
    std::vector<QString> m_folderTitles;
    // Stays empty unless a test fills it, so an unprepared sign-out acts as a cancelled one.
    std::optional<SignedIn> m_nextSignIn;
    std::vector<QString> m_started;
    bool m_startSucceeds = true;
    std::vector<int> m_exitCodes;
    std::unique_ptr<TfrmMain> m_window;
};

} // namespace

TEST_F(MenuCommands, OnlyTheAdministratorSeesTheAdministrationCommands)
{
    // One result each for ana and bob, and one pro result for bob. The expected row counts follow
    // from this: ana sees 1 and 0, the administrator 2 and 1, bob 1 and 1.
    dbtest::execSql(*m_module,
        dbtest::resultsInsertSql({ .slot = 1, .op = "ana" }) + dbtest::resultsInsertSql({ .slot = 2, .op = "bob" })
            + dbtest::proInsertSql({ .slot = 1, .op = "bob" }));
    CurrentUser = QStringLiteral("ana");
    CurrentUserLevel = 1;
    TfrmMain& w = make();
    const char* adminOnly[] = { "actAddUser", "actManageUsers", "actOptions", "actBackup" };
    for (const char* name : adminOnly)
        EXPECT_FALSE(offered(name)) << name;
    for (const char* name : { "actSignOut", "actChangePassword", "actExit", "actExportLog", "actAbout" })
        EXPECT_TRUE(offered(name)) << name;
    TResultsPages& pages = *TResultsPages::of(w);
    EXPECT_EQ(pages.resultsModel->rowCount(), 1);
    EXPECT_EQ(pages.proResultsModel->rowCount(), 0);

    // Signing in again as the administrator.
    m_nextSignIn = SignedIn { QStringLiteral("admin"), 0 };
    // The same window stays in use across the sign-in, so the actions and both models have to be
    // brought up to date in place; w and pages remain valid.
    trigger("actSignOut");
    for (const char* name : adminOnly)
        EXPECT_TRUE(offered(name)) << name;
    EXPECT_EQ(str(w.windowTitle()), "QUORVEL\u00AE Software [ admin ] ");
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(MainStarted);
    EXPECT_EQ(pages.resultsModel->rowCount(), 2);
    EXPECT_EQ(pages.proResultsModel->rowCount(), 1);

    // And as another operator: only his rows stay, his name is in the caption.
    pages.btnFilter->click();
    m_nextSignIn = SignedIn { QStringLiteral("bob"), 2 };
    trigger("actSignOut");
    // The filter the previous operator switched on must not carry over to the next one.
    EXPECT_FALSE(pages.btnFilter->isChecked());
    EXPECT_EQ(str(w.windowTitle()), "QUORVEL\u00AE Software [ bob ] ");
    ASSERT_EQ(pages.resultsModel->rowCount(), 1);
    EXPECT_EQ(str(pages.resultsModel->rawValue(0, QStringLiteral("Operator")).toString()), "bob");
    EXPECT_EQ(pages.proResultsModel->rowCount(), 1);
    // Level 2 is refused just as level 1 was above, so level 0 alone gets these commands here.
    for (const char* name : adminOnly)
        EXPECT_FALSE(offered(name)) << name;
    // A sign-in that succeeds must not reach the exit service on its way, in either of the two
    // rounds.
    EXPECT_TRUE(m_exitCodes.empty());
}

TEST_F(MenuCommands, CancelledSignInEndsTheProgram)
{
    TfrmMain& w = make();
    // The window is hidden and the program asked to end with code 0: giving up the sign-in is an
    // ordinary end, not an error.
    m_nextSignIn.reset();
    trigger("actSignOut");
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(m_exitCodes, std::vector<int> { 0 });
}

TEST_F(MenuCommands, ExitFreesTheDiscoveryThreadAndEnds)
{
    TfrmMain& w = make();
    trigger("actExit");
    EXPECT_EQ(m_exitCodes, std::vector<int> { 0 });
    // The window can still be looked into here because the exit service of the fixture does not
    // end anything.
    EXPECT_EQ(w.Daemon, nullptr);
    const std::vector<std::string> log = logTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), "Application.Terminate trucho"), log.end());
}

TEST_F(MenuCommands, BackupReplacesAnEarlierCopyWithTheDatabaseBytes)
{
    make();
    // The target name is already taken, so the backup has to replace a file instead of creating
    // one. The old content is shorter than a database and would show up in the byte comparison.
    testsupport::writeFile(chosen("quorvbackup.zip"), "an older backup");
    // A recognisable modification time of the database file.
    const QDateTime stamp(QDate(2023, 4, 5), QTime(6, 7, 8));
    {
        // setFileTime needs an open file. The inner scope closes it again before the backup opens
        // the database.
        QFile db(DatabaseFileName);
        ASSERT_TRUE(db.open(QIODevice::ReadWrite));
        ASSERT_TRUE(db.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    trigger("actBackup");
    ASSERT_EQ(m_folderTitles.size(), 1U);
    EXPECT_EQ(str(m_folderTitles[0]), "Choose a folder for storing your backup");
    // Despite its name the backup is no zip archive: its bytes are those of the database file.
    EXPECT_EQ(testsupport::readFile(chosen("quorvbackup.zip")), testsupport::readFile(databasePath()));
    // The copy carries the modification time of the database, not the time at which the backup was
    // made.
    EXPECT_EQ(QFileInfo(QString::fromStdString(chosen("quorvbackup.zip").string())).lastModified(), stamp);
    ASSERT_EQ(m_dialogs.boxes.size(), 1U);
    EXPECT_EQ(str(m_dialogs.boxes[0].text),
        "Your data has been backed up. The backup file has been stored on the folder you chose, with the following "
        "name: quorvbackup.zip");
    // The copy is the enciphered file: the sqlcipher tool reads it with the key only.
    EXPECT_NE(dbtest::sqlcipherOk(chosen("quorvbackup.zip"), "SELECT count(*) FROM RESULTS;"), "");
    EXPECT_NE(dbtest::sqlite3Plain(chosen("quorvbackup.zip"), "SELECT count(*) FROM RESULTS;").exitCode, 0);
}

TEST_F(MenuCommands, BackupCancelledOrFailedWritesNothing)
{
    make();
    // With no folder chosen the command ends quietly, without a success box. The second half picks
    // a folder that does not exist, which has to surface as an exception dialog and again without
    // the success box.
    m_chosen.clear();
    trigger("actBackup");
    EXPECT_TRUE(m_dialogs.boxes.empty());

    m_chosen = QString::fromStdString((m_tmp.path() / "missing" / "folder").string());
    trigger("actBackup");
    EXPECT_TRUE(m_dialogs.boxes.empty());
    // The message is compared by its beginning only, as the reason in brackets comes from the
    // system. rfind with start position 0 can match nowhere but at 0, so the result is 0 for a
    // match and npos otherwise.
    ASSERT_EQ(m_dialogs.exceptions.size(), 1U);
    // The copy's own failure follows the name.
    EXPECT_EQ(str(m_dialogs.exceptions[0])
                  .rfind("Unable to create file \"" + (m_tmp.path() / "missing" / "folder" / "quorvbackup.zip").string()
                          + "\" (",
                      0),
        0u)
        << str(m_dialogs.exceptions[0]);
}

// The copy of the upgrade's backups: made while the station holds the database alone, so
// that another program's write is either in it whole or not at all, and from a database the
// sqlcipher tool left in WAL mode as well.
TEST_F(MenuCommands, BackupIsTheCheckedCopyMadeUnderAnExclusiveHold)
{
    make();
    {
        db::Connection writer;
        writer.open(DatabaseFileName, DatabaseKey(), db::Connection::Mode::ReadWrite);
        // BEGIN IMMEDIATE takes the write lock at once, so the backup meets a database that
        // another connection is in the middle of changing.
        writer.exec(QStringLiteral("BEGIN IMMEDIATE"));
        (void)writer.execute(QStringLiteral("INSERT OR REPLACE INTO CONFIG (option, value) VALUES (?1, ?2)"),
            QStringLiteral("company"), QStringLiteral("Sala 3"));
        // The commit needs its own thread because trigger() keeps this one busy. For about 300 ms
        // the backup cannot get the database for itself and has to wait instead of failing or
        // copying a half-done write.
        std::thread commit([&writer] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            writer.exec(QStringLiteral("COMMIT"));
        });
        trigger("actBackup");
        // The thread uses writer by reference, so it has to be joined before the scope closes the
        // connection.
        commit.join();
    }
    ASSERT_TRUE(m_dialogs.exceptions.empty()) << str(m_dialogs.exceptions[0]);
    // Having waited for the commit, the backup must hold the new row. "Sala 3" is the answer to
    // the first statement, "ok" that of the integrity check.
    EXPECT_EQ(dbtest::sqlcipherOk(chosen("quorvbackup.zip"),
                  "SELECT value FROM CONFIG WHERE option = 'company'; PRAGMA integrity_check;"),
        "Sala 3\nok\n");

    // WAL mode is recorded in the database file itself, so it outlasts the tool that set it and
    // the station meets it on the next backup.
    ASSERT_EQ(dbtest::sqlcipherOk(databasePath(), "PRAGMA journal_mode = WAL;"), "wal\n");
    trigger("actBackup");
    ASSERT_TRUE(m_dialogs.exceptions.empty()) << str(m_dialogs.exceptions[0]);
    EXPECT_EQ(m_dialogs.boxes.size(), 2u);
    // In WAL mode, committed pages may sit in a side file that a copy of the main file would miss.
    // The copy therefore has to stand alone in delete mode, and the check after it shows that the
    // database was switched back too.
    EXPECT_EQ(
        dbtest::sqlcipherOk(chosen("quorvbackup.zip"), "PRAGMA journal_mode; PRAGMA integrity_check;"), "delete\nok\n");
    EXPECT_EQ(dbtest::sqlcipherOk(databasePath(), "PRAGMA journal_mode;"), "delete\n");
    // No journal, WAL or temporary file may stay beside the backup.
    for (const auto& entry : std::filesystem::directory_iterator(m_tmp.path() / "chosen"))
        EXPECT_EQ(entry.path().filename(), "quorvbackup.zip");
}

// The analyzer's log, pexandro.log in the data folder, decides the form of the export. It is
// absent here, so the program log is copied out as a single file and no Quorvel.zip appears; the
// archive test below writes it and gets the zip.
TEST_F(MenuCommands, LogExportWithoutAnalyzerLogCopiesTheProgramLog)
{
    make();
    Log(0, QStringLiteral("a line for the service staff"));
    exportLog();
    const auto copied = chosen("quorvelLog.log");
    ASSERT_TRUE(std::filesystem::exists(copied));
    EXPECT_NE(testsupport::readFile(copied).find("a line for the service staff"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(chosen("Quorvel.zip")));
    // The copy belongs in the chosen folder only; none may stay behind in the data folder.
    EXPECT_FALSE(std::filesystem::exists(dataPath() / "quorvelLog.log"));
    ASSERT_EQ(m_dialogs.boxes.size(), 1U);
    EXPECT_TRUE(m_dialogs.boxes[0].text.endsWith(QStringLiteral("name: quorvelLog.log")));
}

// Without the analyzer's log the program log alone is copied out: a link at its name,
// which the station's logger refuses too, is no program log, and is told as a file that
// cannot be opened.
TEST_F(MenuCommands, LogExportRefusesALinkAtTheProgramLog)
{
    make();
    const auto outside = m_tmp.path() / "outside.ini";
    testsupport::writeFile(outside, "DatabasePassPhrase = not-for-the-service-staff\n");
    // The real log is moved aside to free its name for the link. What the logger writes afterwards
    // still arrives in the renamed file, which is why the warning is looked for in
    // quorvel.log.own.
    std::filesystem::rename(dataPath() / "quorvel.log", dataPath() / "quorvel.log.own");
    std::filesystem::create_symlink(outside, dataPath() / "quorvel.log");
    exportLog();
    // symlink_status looks at the name itself. Plain exists() would follow a link and report a
    // dangling one as absent.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(chosen("quorvelLog.log"))));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dataPath() / "quorvelLog.log")));
    EXPECT_TRUE(m_dialogs.boxes.empty());
    // DataDir ends in a separator, so the file name is appended directly.
    const std::string log = DataDir.toStdString() + "quorvel.log";
    ASSERT_EQ(m_dialogs.exceptions.size(), 1U);
    EXPECT_EQ(str(m_dialogs.exceptions[0]), "Unable to open file \"" + log + "\" (" + log + " is a link, not a file)");
    EXPECT_NE(testsupport::readFile(dataPath() / "quorvel.log.own")
                  .find("* Warning: log export left out " + log + " is a link, not a file\r\n"),
        std::string::npos);
}

TEST_F(MenuCommands, LogExportArchivesBothLogsAndTheAnalyzerResults)
{
    // The older place of the log is collected first and replaced by the current log.
    const auto temp = m_tmp.path() / "temp";
    // Both places hold a log here: temp gets "old place", the data folder "current place". Only
    // the second may reach the archive.
    std::filesystem::create_directories(temp);
    testsupport::writeFile(temp / "quorvel.log", "old place");
    // Has to be set before make(), which copies the services and fills this folder in only when it
    // is unset.
    m_services.tempFolder = QString::fromStdString(temp.string());
    make();
    Log(0, QStringLiteral("current place"));
    testsupport::writeFile(dataPath() / "pexandro.log", "analyzer");
    // The results folder is still empty and adds no entry, so the first listing has just the two
    // logs.
    std::filesystem::create_directories(dataPath() / "reading_results");
    exportLog();
    EXPECT_EQ(
        zipListing(chosen("Quorvel.zip"), "data/pexandro.log"), "data/pexandro.log,data/quorvelLog.log\nanalyzer\n");
    const std::string log = zipListing(chosen("Quorvel.zip"), "data/quorvelLog.log");
    EXPECT_NE(log.find("current place"), std::string::npos) << log;
    EXPECT_EQ(log.find("old place"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(dataPath() / "quorvelLog.log"));
    ASSERT_EQ(m_dialogs.boxes.size(), 1U);
    EXPECT_TRUE(m_dialogs.boxes[0].text.endsWith(QStringLiteral("name: Quorvel.zip")));

    // Analyzer results come under their own folder's name; the archive is replaced.
    std::filesystem::create_directories(dataPath() / "reading_results" / "2024");
    testsupport::writeFile(dataPath() / "reading_results" / "2024" / "result.xml", "<r/>");
    exportLog();
    // Each name appears once although this is the second export to the same place, which shows
    // that the archive was written anew and not added to.
    EXPECT_EQ(zipListing(chosen("Quorvel.zip"), "reading_results/2024/result.xml"),
        "data/pexandro.log,data/quorvelLog.log,reading_results/2024/result.xml\n<r/>\n");
}

TEST_F(MenuCommands, LogArchiveFailureIsReportedAndTheCopyRemoved)
{
    make();
    testsupport::writeFile(dataPath() / "pexandro.log", "analyzer");
    // A folder where the archive must go cannot take files.
    m_chosen = QString::fromStdString((m_tmp.path() / "nowhere").string());
    exportLog();
    // An archive that cannot be written is reported in a message box, unlike a failed backup,
    // which arrives as an exception. The working copy of the program log has to be cleared away on
    // this path as well.
    ASSERT_EQ(m_dialogs.boxes.size(), 1U);
    EXPECT_TRUE(m_dialogs.boxes[0].text.startsWith(QStringLiteral("Zipfile could not be created")))
        << str(m_dialogs.boxes[0].text);
    EXPECT_TRUE(m_dialogs.boxes[0].text.contains(QStringLiteral("Reason: Unable to create file")));
    EXPECT_FALSE(std::filesystem::exists(dataPath() / "quorvelLog.log"));
}

// Every bound of the export, small: a log's newest part, a file over its bound, the number
// of files and the archive's bytes in all, the depth of folders; what passes one is named
// in the archive's listing.
TEST_F(MenuCommands, LogArchiveBoundsLeaveOutWhatWouldPassThem)
{
    // 20 bytes against a log bound of 10: the first ten, "oldest....", are dropped and
    // "newest...!" is kept.
    testsupport::writeFile(dataPath() / "pexandro.log", "oldest....newest...!");
    const auto results = dataPath() / "reading_results";
    std::filesystem::create_directories(results / "x" / "y");
    // a.bin is exactly at the 100-byte file bound and is taken, while b.bin is one byte over it.
    // With the two logs cut to 10 bytes each, a.bin brings the total to 120, so c.bin would make
    // it 220, past the 200 allowed.
    testsupport::writeFile(results / "a.bin", std::string(100, 'a'));
    testsupport::writeFile(results / "b.bin", std::string(101, 'b'));
    testsupport::writeFile(results / "c.bin", std::string(100, 'c'));
    testsupport::writeFile(results / "d.bin", std::string(100, 'd'));
    // reading_results counts as the first folder and x as the second, so y would be the third and
    // is not looked into.
    testsupport::writeFile(results / "x" / "y" / "deep.txt", "deep");
    Log(0, QStringLiteral("a line of the program log"));
    LogExportBounds bounds;
    bounds.logBytes = 10;
    bounds.fileBytes = 100;
    bounds.archiveBytes = 200;
    // Files are counted before their sizes are judged. The two logs, a.bin, b.bin and c.bin use up
    // the five places although b.bin and c.bin are left out later, so d.bin is the "1 more files".
    bounds.archiveFiles = 5;
    bounds.folderDepth = 2;
    // Called directly and on this thread, so the result can be read at once without waiting for a
    // window's events.
    const LogExportResult result = ExportLogFiles(m_chosen, DataDir, QString(), {}, bounds);
    ASSERT_EQ(result.kind, LogExportResult::Kind::Archive) << str(result.error);

    // Prints each name with its size, except for left_out.txt, whose length depends on the paths.
    // The empty string printed in its place leaves a blank after the name, which the expected text
    // has too.
    const auto r = testsupport::runPython("import sys, zipfile\n"
                                          "z = zipfile.ZipFile(sys.argv[1])\n"
                                          "assert z.testzip() is None\n"
                                          "for i in sorted(z.namelist()):\n"
                                          "    print(i, len(z.read(i)) if i != 'left_out.txt' else '')\n"
                                          "print(z.read('data/pexandro.log').decode())\n"
                                          "print(z.read('left_out.txt').decode(), end='')\n",
        { chosen("Quorvel.zip").string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The listing names files by absolute path without a trailing separator, whereas DataDir
    // itself ends in one.
    const std::string data = QDir(DataDir).absolutePath().toStdString();
    const std::string listing = "Left out of this archive:\r\n"
                                "<the program log>"
        + data + "/reading_results/x/y: deeper than 2 folders, not looked into\r\n" + "1 more files below " + data
        + ": the archive holds at most 5\r\n" + data
        + "/pexandro.log: the oldest 10 bytes are left out, the newest 10 are taken\r\n" + data
        + "/reading_results/b.bin holds 101 bytes, more than the 100 that the log export takes of a file\r\n" + data
        + "/reading_results/c.bin: its 100 bytes would take the archive past 200 bytes\r\n";
    // The program log grows while it is exported; its copy is its newest 10 bytes.
    std::string out = r.out;
    // The number of bytes dropped from the program log cannot be foretold, so that one line is
    // matched by pattern and swapped for a fixed mark. The path is escaped because it may contain
    // characters that mean something in a pattern.
    const std::regex programLog(QRegularExpression::escape(QString::fromStdString(data)).toStdString()
        + "/quorvel\\.log: the oldest [0-9]+ bytes are left out, the newest 10 are taken\r\n");
    out = std::regex_replace(out, programLog, "<the program log>", std::regex_constants::format_first_only);
    EXPECT_EQ(out,
        "data/pexandro.log 10\ndata/quorvelLog.log 10\nleft_out.txt \nreading_results/a.bin 100\nnewest...!\n"
            + listing)
        << r.out;
    // One entry for each line below the heading: the program log, the deep folder, the file over
    // the count, the analyzer's log, b.bin and c.bin.
    EXPECT_EQ(result.leftOut.size(), 6);
}

TEST_F(MenuCommands, FileCopyErrorsNameTheFile)
{
    const QString missing = QString::fromStdString((m_tmp.path() / "none.db").string());
    // The source is missing while the target could be written, so the error has to name the
    // source. FAIL stops the test if no exception comes.
    try {
        CopyFileKeepingTime(missing, QString::fromStdString((m_tmp.path() / "copy").string()));
        FAIL() << "no error";
    } catch (const FileCopyError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to open file \"" + missing.toStdString() + "\"");
    }
    // A copy of an empty file is an empty file.
    testsupport::writeFile(m_tmp.path() / "empty", "");
    CopyFileKeepingTime(QString::fromStdString((m_tmp.path() / "empty").string()),
        QString::fromStdString((m_tmp.path() / "empty-copy").string()));
    EXPECT_EQ(testsupport::readFile(m_tmp.path() / "empty-copy"), "");
}

TEST_F(MenuCommands, WizardStartsWithoutWaitingAndAFailureIsShown)
{
    const auto wizard = m_tmp.path() / "languages" / "Tolvexzard";
    std::filesystem::create_directories(wizard.parent_path());
    testsupport::writeFile(wizard, "#!/bin/sh\n");
    // The wizard file exists and is executable but is never run: the start service records the
    // path and answers with m_startSucceeds.
    std::filesystem::permissions(wizard, std::filesystem::perms::owner_all);
    make();
    trigger("MenuItem23");
    ASSERT_EQ(m_started.size(), 1U);
    EXPECT_EQ(m_started[0], QDir(m_services.appDir).filePath(QStringLiteral("languages/Tolvexzard")));
    EXPECT_TRUE(m_dialogs.exceptions.empty());
    // Read at the next call, so the same window now sees a start that fails, and only this second
    // attempt may add an exception dialog.
    m_startSucceeds = false;
    trigger("MenuItem23");
    ASSERT_EQ(m_dialogs.exceptions.size(), 1U);
    EXPECT_TRUE(m_dialogs.exceptions[0].startsWith(QStringLiteral("Unable to start")));
}

TEST_F(MenuCommands, AccountAndWindowCommandsReachTheirWindows)
{
    std::vector<std::pair<int, QString>> signUps;
    int options = 0;
    int labels = 0;
    int charts = 0;
    // These functions refer to local variables of the test and must not be called once its body
    // has ended. signUp and options reach the commands with the copied services; the other two are
    // put back by make() after the station's wiring.
    m_services.signUp = [&](int mode, const QString& preset) { signUps.emplace_back(mode, preset); };
    m_services.options = [&] { ++options; };
    m_services.setRequiredFieldLabels = [&] { ++labels; };
    m_services.controlCharts = [&] { ++charts; };
    make();
    trigger("actAddUser");
    trigger("actChangePassword");
    ASSERT_EQ(signUps.size(), 2U);
    // Adding a user opens the sign-up window in mode 1 with no name given; changing a password
    // opens it in mode 2 with the current user's name.
    EXPECT_EQ(signUps[0], std::make_pair(1, QString()));
    EXPECT_EQ(signUps[1], std::make_pair(2, QStringLiteral("admin")));
    trigger("actOptions");
    // One trigger has two effects: the options window is opened and the required field labels are
    // set again, once each.
    EXPECT_EQ(options, 1);
    EXPECT_EQ(labels, 1);
    trigger("actIQASGraph");
    EXPECT_EQ(charts, 1);
}
