// The help menu's "Export log" in the main window as the start-up builds it: what it takes
// from the data folder, which the site's group may write into (links, FIFOs, devices, files
// that grow while they are read), and the window answering while it runs. Python's zipfile
// reads every archive.

#include "ProductionWindow.h"

#include "HostileFiles.h"

#include "platform/RegularFile.h"
#include "ui/mainwindow/MenuCommands.h"

#include <QAction>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace quorvel;
using namespace quorvel::ui;

namespace logexporttest {

namespace fs = std::filesystem;

QString qt(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// What Python's zipfile finds in an archive: each entry's size, and its text (the last
// 200 bytes of one over 1 MiB).
struct ZipListing {
    bool read = false;
    std::map<std::string, std::pair<long long, std::string>> entries;
    [[nodiscard]] std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& [name, entry] : entries)
            out.push_back(name);
        return out;
    }
    [[nodiscard]] std::string text(const std::string& name) const
    {
        const auto it = entries.find(name);
        return it == entries.end() ? std::string() : it->second.second;
    }
};

ZipListing readArchive(const fs::path& file)
{
    const auto r
        = testsupport::runPython("import json, sys, zipfile\n"
                                 "z = zipfile.ZipFile(sys.argv[1])\n"
                                 "assert z.testzip() is None\n"
                                 "out = {}\n"
                                 "for i in z.infolist():\n"
                                 "    data = z.read(i)\n"
                                 "    assert len(data) == i.file_size\n"
                                 "    out[i.filename] = [i.file_size,\n"
                                 "        (data if i.file_size <= 1 << 20 else data[-200:]).decode('latin-1')]\n"
                                 "print(json.dumps(out))\n",
            { file.string() });
    ZipListing archive;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (r.exitCode != 0)
        return archive;
    archive.read = true;
    const nlohmann::json parsed = nlohmann::json::parse(r.out);
    for (const auto& [name, entry] : parsed.items())
        archive.entries[name] = { entry[0].get<long long>(), entry[1].get<std::string>() };
    return archive;
}

class StationLogExport : public uitest::ProductionWindow {
protected:
    void SetUp() override
    {
        ProductionWindow::SetUp();
        // The older place of the program log is the test's own.
        m_temp = qgetenv("TEMP");
        m_hadTemp = qEnvironmentVariableIsSet("TEMP");
        fs::create_directories(tempFolder());
        qputenv("TEMP", tempFolder().string().c_str());
        fs::create_directories(chosen());
        fs::create_directories(results());
        testsupport::writeFile(dataPath() / "pexandro.log", "the analyzer's line\n");
        openWindow();
    }
    void TearDown() override
    {
        platform::SetReadFault({});
        if (m_hadTemp)
            qputenv("TEMP", m_temp);
        else
            qunsetenv("TEMP");
        ProductionWindow::TearDown();
    }
    [[nodiscard]] fs::path chosen() const { return m_tmp.path() / "chosen"; }
    [[nodiscard]] fs::path tempFolder() const { return m_tmp.path() / "temp"; }
    [[nodiscard]] fs::path results() const { return dataPath() / "reading_results"; }
    [[nodiscard]] fs::path outside() const { return m_tmp.path() / "outside"; }
    // The path the station names a file of the data folder by.
    [[nodiscard]] std::string named(const std::string& relative) const
    {
        return QDir(dataDir()).absolutePath().toStdString() + "/" + relative;
    }
    [[nodiscard]] TMenuCommands& commands() const
    {
        TMenuCommands* c = TMenuCommands::of(*m_window);
        EXPECT_NE(c, nullptr);
        return *c;
    }
    [[nodiscard]] bool exporting() const
    {
        return commands().findChild<QObject*>(QStringLiteral("LogExportRun"), Qt::FindDirectChildrenOnly) != nullptr;
    }

    // The operator chooses "Export log" and the folder; the command returns at once, the
    // export going on meanwhile.
    void startExport()
    {
        m_dialogs.folders.push_back(qt(chosen()));
        m_window->action(QStringLiteral("actExportLog"))->trigger();
    }
    // The window's events until the export has ended.
    [[nodiscard]] bool exportEnds(int timeoutMs = 120000) const
    {
        return QTest::qWaitFor([this] { return !exporting(); }, timeoutMs);
    }
    // The names in the chosen folder.
    [[nodiscard]] std::vector<std::string> chosenFolder() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(chosen()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    QByteArray m_temp;
    bool m_hadTemp = false;
};

} // namespace logexporttest

using namespace logexporttest;

// Only plain files of the data folder go into the archive, as they are and up to their
// bound: a link (to a file outside the folder that holds the database's pass phrase, to
// /dev/zero, to a folder), a FIFO and a file over its bound are left out, and so is the
// link at the program log, which the station's logger refuses too; each is named in the
// archive's own listing and in the log. A log longer than its bound is taken by its newest
// part.
TEST_F(StationLogExport, PacksOnlyPlainFilesAndNamesWhatItLeavesOut)
{
    const std::string secret = "DatabasePassPhrase = not-for-the-service-staff\n";
    fs::create_directories(outside() / "folder");
    testsupport::writeFile(outside() / "quorvel.ini", secret);
    testsupport::writeFile(outside() / "folder" / "result.xml", secret);
    testsupport::writeFile(results() / "IndicadoresQuimicos.dat", "<enciphered/>");
    fs::create_directories(results() / "2024");
    testsupport::writeFile(results() / "2024" / "result.xml", "<r/>");
    fs::create_symlink(outside() / "quorvel.ini", results() / "IndicadorQuimico_7.jpg");
    testsupport::makeHostile(results() / "IndicadorQuimico_8.jpg", testsupport::Hostile::LinkToDevice, 0);
    testsupport::makeHostile(results() / "Scanner_process.txt", testsupport::Hostile::Fifo, 0);
    fs::create_symlink(outside() / "folder", results() / "old");
    // What the export takes of a file, and of a log its newest part.
    constexpr qint64 kFileBound = 64LL << 20;
    constexpr qint64 kLogBound = 64LL << 20;
    testsupport::makeHostile(
        results() / "current_result.bmp", testsupport::Hostile::OverTheBound, static_cast<std::uintmax_t>(kFileBound));
    // The analyzer's log, longer than its bound (sparse), its newest line at its end.
    {
        const std::string newest = "the newest line of the analyzer\n";
        testsupport::makeHostile(
            dataPath() / "pexandro.log", testsupport::Hostile::OverTheBound, static_cast<std::uintmax_t>(kLogBound));
        std::FILE* log = std::fopen((dataPath() / "pexandro.log").c_str(), "ab");
        ASSERT_TRUE(log);
        std::fputs(newest.c_str(), log);
        std::fclose(log);
    }
    // The program log's name made a link; the station's logger goes on in its own file.
    fs::rename(dataPath() / "quorvel.log", dataPath() / "quorvel.log.own");
    fs::create_symlink(outside() / "quorvel.ini", dataPath() / "quorvel.log");
    testsupport::writeFile(tempFolder() / "quorvel.log", "the older place of the log\n");

    EXPECT_TRUE(testsupport::endsWithin(120,
        [this] {
            startExport();
            EXPECT_TRUE(exportEnds());
        },
        { results() / "Scanner_process.txt" }));
    ASSERT_EQ(m_dialogs.boxes.size(), 1U);
    EXPECT_TRUE(m_dialogs.boxes[0].text.endsWith(QStringLiteral("name: Quorvel.zip")))
        << m_dialogs.boxes[0].text.toStdString();
    EXPECT_EQ(chosenFolder(), std::vector<std::string> { "Quorvel.zip" });
    EXPECT_FALSE(fs::exists(fs::symlink_status(dataPath() / "quorvelLog.log")));

    const ZipListing archive = readArchive(chosen() / "Quorvel.zip");
    ASSERT_TRUE(archive.read);
    EXPECT_EQ(archive.names(),
        (std::vector<std::string> { "data/pexandro.log", "data/quorvelLog.log", "left_out.txt",
            "reading_results/2024/result.xml", "reading_results/IndicadoresQuimicos.dat" }));
    for (const auto& [name, entry] : archive.entries)
        EXPECT_EQ(entry.second.find("DatabasePassPhrase"), std::string::npos) << name;
    EXPECT_EQ(archive.text("data/quorvelLog.log"), "the older place of the log\n");
    EXPECT_EQ(archive.text("reading_results/IndicadoresQuimicos.dat"), "<enciphered/>");
    EXPECT_EQ(archive.entries.at("data/pexandro.log").first, kLogBound);
    EXPECT_TRUE(archive.text("data/pexandro.log").ends_with("the newest line of the analyzer\n"));

    const std::string listing = archive.text("left_out.txt");
    const std::string big = std::to_string(kFileBound + 1);
    const std::vector<std::string> leftOut = {
        named("reading_results/IndicadorQuimico_7.jpg") + " is a link, neither a file nor a folder",
        named("reading_results/IndicadorQuimico_8.jpg") + " is a link, neither a file nor a folder",
        named("reading_results/Scanner_process.txt") + " is a FIFO, neither a file nor a folder",
        named("reading_results/old") + " is a link, neither a file nor a folder",
        named("reading_results/current_result.bmp") + " holds " + big + " bytes, more than the "
            + std::to_string(kFileBound) + " that the log export takes of a file",
        dataDir().toStdString() + "quorvel.log is a link, not a file",
        named("pexandro.log") + ": the oldest "
            + std::to_string(static_cast<qint64>(fs::file_size(dataPath() / "pexandro.log")) - kLogBound)
            + " bytes are left out, the newest " + std::to_string(kLogBound) + " are taken",
    };
    const std::string log = testsupport::readFile(dataPath() / "quorvel.log.own");
    for (const std::string& what : leftOut) {
        EXPECT_NE(listing.find(what + "\r\n"), std::string::npos) << what << "\n" << listing;
        const std::string line = " * Warning: log export left out " + what + "\r\n";
        EXPECT_NE(log.find(line), std::string::npos) << what << "\n" << log;
        EXPECT_EQ(log.find(line), log.rfind(line)) << what;
    }
    EXPECT_EQ(testsupport::readFile(outside() / "quorvel.ini"), secret);
}

// A file that grows while it is packed (a writer keeps appending from the moment the
// export first reads it) is taken as it was when it was opened, and the export ends; the
// command returns at once, the window's events going on while the export runs.
TEST_F(StationLogExport, AFileThatGrowsWhileItIsPackedIsTakenAsItWasWhenOpened)
{
    std::string lines;
    for (int i = 0; lines.size() < 100 * 1024; ++i)
        lines += "reading " + std::to_string(i) + " of the day\n";
    const fs::path growing = results() / "scan_progress.log";
    testsupport::writeFile(growing, lines);

    // From the first read on, the file grows by 64 MiB every millisecond (sparse: no disk),
    // up to 1 TiB, until the export has ended.
    std::atomic<bool> stop { false };
    std::atomic<bool> grew { false };
    std::thread writer([&] {
        const int fd = ::open(growing.c_str(), O_WRONLY | O_CLOEXEC);
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd < 0 || watch < 0 || ::inotify_add_watch(watch, growing.c_str(), IN_ACCESS) < 0)
            return;
        for (;;) {
            pollfd p { watch, POLLIN, 0 };
            if (stop.load())
                break;
            if (::poll(&p, 1, 50) > 0)
                break;
        }
        off_t size = static_cast<off_t>(lines.size());
        while (!stop.load() && size < (off_t(1) << 40)) {
            size += 64 << 20;
            if (::ftruncate(fd, size) != 0)
                break;
            grew = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(watch);
        ::close(fd);
    });
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(0);
    EXPECT_TRUE(testsupport::endsWithin(120, [&] {
        startExport();
        // Nothing is shown before the window's events come again.
        EXPECT_TRUE(m_dialogs.boxes.empty());
        EXPECT_TRUE(exporting());
        EXPECT_TRUE(exportEnds());
    }));
    stop = true;
    writer.join();
    tick.stop();
    EXPECT_TRUE(grew.load());
    EXPECT_GT(ticks, 0);
    ASSERT_EQ(m_dialogs.boxes.size(), 1U);
    const ZipListing archive = readArchive(chosen() / "Quorvel.zip");
    ASSERT_TRUE(archive.read);
    ASSERT_EQ(archive.entries.count("reading_results/scan_progress.log"), 1U);
    EXPECT_EQ(archive.entries.at("reading_results/scan_progress.log").first, static_cast<long long>(lines.size()));
    EXPECT_EQ(archive.text("reading_results/scan_progress.log"), lines);
}

// Cancelled while it packs, failed by a read error of the disk, or ended by the window
// closing, the export leaves neither an archive nor its temporary in the chosen folder, nor
// the log's copy in the data folder; the window answers meanwhile.
TEST_F(StationLogExport, CancelAReadErrorOrTheWindowClosingLeavesNothingBehind)
{
    std::mt19937 random(62);
    std::string noise(1 << 20, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    testsupport::writeFile(results() / "current_result.bmp", noise);
    enum class Ending { Cancel, ReadError, WindowCloses };
    for (const Ending ending : { Ending::Cancel, Ending::ReadError, Ending::WindowCloses }) {
        SCOPED_TRACE(ending == Ending::Cancel ? "cancelled" : ending == Ending::ReadError ? "a read error" : "closed");
        m_dialogs.boxes.clear();
        // The disk holds the first read of the scan until the test lets it go.
        std::mutex mutex;
        std::condition_variable released;
        bool letGo = false;
        const auto release = [&] {
            {
                std::lock_guard lock(mutex);
                letGo = true;
            }
            released.notify_all();
        };
        std::atomic<bool> reading { false };
        platform::SetReadFault([&](const QString& path) {
            if (!path.endsWith(QStringLiteral("/current_result.bmp")))
                return 0;
            reading = true;
            if (ending == Ending::ReadError)
                return EIO;
            std::unique_lock lock(mutex);
            released.wait_for(lock, std::chrono::seconds(60), [&] { return letGo; });
            return 0;
        });
        startExport();
        ASSERT_TRUE(QTest::qWaitFor([&] { return reading.load() || !exporting(); }, 60000));
        if (ending == Ending::Cancel) {
            // The window answers while the disk holds the export, and its progress box
            // takes the operator's Cancel.
            int ticks = 0;
            QTimer::singleShot(0, [&ticks] { ++ticks; });
            EXPECT_TRUE(QTest::qWaitFor([&ticks] { return ticks > 0; }, 10000));
            auto* box = m_window->findChild<QProgressDialog*>();
            ASSERT_TRUE(box);
            auto* button = box->findChild<QPushButton*>();
            ASSERT_TRUE(button);
            button->click();
            release();
        }
        if (ending == Ending::WindowCloses) {
            // The disk lets the read go once the window's commands are on their way out.
            QObject::connect(&commands(), &QObject::destroyed, release);
            closeWindow();
        } else {
            EXPECT_TRUE(exportEnds());
        }
        platform::SetReadFault({});
        EXPECT_EQ(chosenFolder(), std::vector<std::string> {});
        EXPECT_FALSE(fs::exists(fs::symlink_status(dataPath() / "quorvelLog.log")));
        if (ending == Ending::Cancel) {
            EXPECT_TRUE(m_dialogs.boxes.empty());
            EXPECT_EQ(logCount("log export cancelled"), 1);
        } else if (ending == Ending::ReadError) {
            ASSERT_EQ(m_dialogs.boxes.size(), 1U);
            const QString text = m_dialogs.boxes[0].text;
            EXPECT_TRUE(text.startsWith(QStringLiteral("Zipfile could not be created"))) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("current_result.bmp: Input/output error"))) << text.toStdString();
            EXPECT_EQ(logCount("* Error: log archive: Unable to open file"), 1);
        } else {
            EXPECT_TRUE(m_dialogs.boxes.empty());
        }
    }
}
