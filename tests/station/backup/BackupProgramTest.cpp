#include "data/base/BackupStatus.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace quorvel;

namespace {

namespace fs = std::filesystem;

const std::string kProgram = QUORVEL_BACKUP_PROGRAM;

// The lines of a manual page's section `name`, up to the next section.
std::vector<std::string> manualSection(const std::string& page, const std::string& name)
{
    std::vector<std::string> lines;
    std::istringstream in(page);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH ", 0) == 0) {
            inside = line == ".SH " + name;
            continue;
        }
        if (inside)
            lines.push_back(line);
    }
    return lines;
}

// The names a section gives in bold: ".B NAME" lines (groff's "\-" as "-").
std::set<std::string> boldNames(const std::vector<std::string>& lines)
{
    std::set<std::string> names;
    for (std::string line : lines) {
        if (line.rfind(".B ", 0) != 0 && line.rfind(".BR ", 0) != 0)
            continue;
        line = line.substr(line.find(' ') + 1);
        line = line.substr(0, line.find(' '));
        for (std::size_t at; (at = line.find("\\-")) != std::string::npos;)
            line.erase(at, 1);
        names.insert(line);
    }
    return names;
}

} // namespace

// --help says what the manual page says: every setting the page lists (and only those), the
// status file with every key the program writes into it, and the exit statuses.
TEST(BackupProgram, HelpSaysWhatTheManualPageSays)
{
    const testsupport::CommandResult help = testsupport::run({ kProgram, "--help" });
    ASSERT_EQ(help.exitCode, 0) << help.err;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("usage: quorvel-backup ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("quorvel-backup --restore COPY"), std::string::npos);
    EXPECT_NE(help.out.find("See quorvel-backup(8)."), std::string::npos);

    const std::string page = testsupport::readFile(QUORVEL_SOURCE_DIR "/resources/desktop/quorvel-backup.8");
    // The settings: the page's ".TP" entries, each a line of their own in the help.
    std::set<std::string> pageSettings;
    const std::vector<std::string> settings = manualSection(page, "SETTINGS");
    for (std::size_t i = 0; i + 1 < settings.size(); ++i) {
        if (settings[i] == ".TP" && settings[i + 1].rfind(".B ", 0) == 0)
            pageSettings.insert(settings[i + 1].substr(3));
    }
    std::set<std::string> helpSettings;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 2 && line.rfind("  ", 0) == 0 && line[2] != ' ')
            helpSettings.insert(line.substr(2, line.find(' ', 2) - 2));
    }
    EXPECT_EQ(helpSettings, pageSettings);
    EXPECT_TRUE(pageSettings.count("BackupFolder")) << page;
    for (const char* variable : { "QUORVEL_SETTINGS", "QUORVEL_DATA_DIR" }) {
        EXPECT_NE(help.out.find(variable), std::string::npos) << variable;
        EXPECT_NE(page.find(variable), std::string::npos) << variable;
    }

    // The status file: its name and every key the program writes.
    EXPECT_NE(help.out.find(kBackupStatusFileName), std::string::npos);
    const std::set<std::string> pageStatus = boldNames(manualSection(page, "STATUS FILE"));
    const QList<QByteArray> written = FormatBackupStatus(BackupStatus {}).split('\n');
    int keys = 0;
    for (const QByteArray& line : written) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const std::string key = line.left(line.indexOf(' ')).toStdString();
        ++keys;
        EXPECT_TRUE(pageStatus.count(key)) << key << " is not in the manual page";
        EXPECT_NE(help.out.find(key), std::string::npos) << key << " is not in --help";
    }
    EXPECT_GE(keys, 7);

    // The exit statuses.
    const std::vector<std::string> exit = manualSection(page, "EXIT STATUS");
    ASSERT_FALSE(exit.empty());
    for (const char* status : { "0 ", "1 ", "2 " }) {
        EXPECT_NE(help.out.find(status), std::string::npos) << status;
        EXPECT_TRUE(std::any_of(exit.begin(), exit.end(), [&](const std::string& l) {
            return l.find(status) != std::string::npos;
        })) << status;
    }
}

// A wrong command line prints the usage on standard error and ends with 2, doing nothing; a
// restore that cannot be made ends with 1 and says why.
TEST(BackupProgram, AWrongCommandLineIsRefusedAndAFailedRestoreSaysWhy)
{
    const std::vector<std::vector<std::string>> wrong = {
        { "--restore" },
        { "--bogus" },
        { "--help", "again" },
        { "--restore", "a.db", "b.db" },
        { "-h" },
    };
    for (const std::vector<std::string>& arguments : wrong) {
        std::vector<std::string> argv = { kProgram };
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const testsupport::CommandResult refused = testsupport::run(argv);
        EXPECT_EQ(refused.exitCode, 2) << arguments.front();
        EXPECT_EQ(refused.out, "") << arguments.front();
        EXPECT_EQ(refused.err.rfind("usage: quorvel-backup ", 0), 0u) << refused.err;
    }

    const testsupport::TempDir tmp;
    const fs::path data = tmp.path() / "data";
    fs::create_directories(data);
    testsupport::writeFile(tmp.path() / "quorvel.ini", "BackupFolder = " + (tmp.path() / "backups").string() + "\n");
    const testsupport::CommandResult failed = testsupport::run(
        { "env", "QUORVEL_SETTINGS=" + (tmp.path() / "quorvel.ini").string(), "QUORVEL_DATA_DIR=" + data.string(),
            kProgram, "--restore", "quorvelp [Backup ws-07 2024.05.06 00-00-03].db" });
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find("Nothing was restored: " + (tmp.path() / "backups").string()
                  + "/quorvelp [Backup ws-07 2024.05.06 00-00-03].db is no usable copy"),
        std::string::npos)
        << failed.err;
    for (const auto& entry : fs::directory_iterator(data))
        EXPECT_NE(entry.path().filename().string().rfind("quorvelp", 0), 0u) << entry.path();
}
