// A department's week at the station, seeded: four simulated readers of mixed models (three
// incubators, one of them shown, and a protein reader), tests started and finished at random
// with entries typed for some, and the faults of a busy week, each for a while: export
// folders blocked by a plain file or made immutable, the database held by another program,
// readers that go silent or send garbage, clears the readers refuse, restarts while results
// wait, readers finishing together on one key, the operator switching readers. The station
// is the main window as its start-up builds it, with its discovery thread driven pass by pass.
//
// The automatic backup program runs now and then while the station goes through a minute,
// as its timer starts it: a process of its own on the same database.
//
// In the end every finished test must be stored once, with one export record, the entries
// typed for it and its result, and cleared on its reader. The test prints
//   finished stored lost duplicated wrong_entries stuck_on_reader
// and passes only on no loss, no duplicate, no wrong entry and nothing stuck; every backup
// copy must pass the sqlcipher tool's integrity_check, no backup may have kept the station's
// writes waiting for one busy time-out, and a restore of one copy must give back its rows.
//
// CI runs a short week. tools/soak/soak.py --department ROUNDS runs it long through the
// environment: QUORVEL_DEPARTMENT_ROUNDS (rounds of one simulated minute), QUORVEL_DEPARTMENT_SEED,
// QUORVEL_DEPARTMENT_BUSY_MS (the database's busy time-out; short here to keep CI quick);
// QUORVEL_DEPARTMENT_KEEP names a folder that gets a copy of the week's data folder.

#include "ProductionWindow.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

using namespace quorvel;
using namespace quorvel::ui;
using quorvel::testdoubles::ReaderSimulator;

namespace {

namespace fs = std::filesystem;

int environmentNumber(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

struct WeekTest {
    std::size_t reader = 0;
    bool pro = false;
    int slot = 0;
    int ticket = 0;
    int result = 0; // the Result column expected
    int roundsLeft = 0;
    bool finished = false;
    std::map<std::string, std::string> entries; // what the operator typed, by buffer field
};

struct WeekReader {
    std::unique_ptr<ReaderSimulator> sim;
    std::string model;
    std::string host;
    std::string id;
    int serial = 0;
    int bi = 0;
    int pro = 0;
    std::vector<int> running; // per position: the test on it, -1 when free
    int nextTicket = 1000; // every reader numbers its tickets from the same value
    [[nodiscard]] std::string lote() const { return model + "0045"; }
    [[nodiscard]] std::string folder() const
    {
        return lote() + (serial < 10 ? "00" : serial < 100 ? "0" : "") + std::to_string(serial);
    }
};

// An export record as the exchange service reads it: kind, Lot, Serial, Slot, TicketId.
std::string recordKey(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&f);
    std::map<QString, QString> values;
    QString root;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (root.isEmpty()) {
            root = xml.name().toString();
            continue;
        }
        const QString name = xml.name().toString();
        values[name] = xml.readElementText();
    }
    return (root + QLatin1Char('|') + values[QStringLiteral("Lot")] + QLatin1Char('|')
        + values[QStringLiteral("Serial")] + QLatin1Char('|') + values[QStringLiteral("Slot")] + QLatin1Char('|')
        + values[QStringLiteral("TicketId")])
        .toStdString();
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            out.push_back(line);
    return out;
}

std::vector<std::string> splitFields(const std::string& line)
{
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '|'))
        out.push_back(field);
    if (!line.empty() && line.back() == '|')
        out.emplace_back();
    return out;
}

class DepartmentWeek : public uitest::ProductionWindow {
protected:
    void SetUp() override
    {
        ProductionWindow::SetUp();
        m_rounds = environmentNumber("QUORVEL_DEPARTMENT_ROUNDS", 10);
        m_seed = static_cast<unsigned>(environmentNumber("QUORVEL_DEPARTMENT_SEED", 32));
        m_busyMs = environmentNumber("QUORVEL_DEPARTMENT_BUSY_MS", 1000);
        m_random.seed(m_seed);
        reopenModule(); // with the week's busy time-out
    }
    void TearDown() override
    {
        m_held.reset();
        m_refusing.reset();
        ProductionWindow::TearDown();
    }

    [[nodiscard]] TDataModule1::Options moduleOptions() const override
    {
        TDataModule1::Options options;
        options.busyTimeoutMs = m_busyMs;
        return options;
    }

    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < p; }
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    std::string word(char first)
    {
        std::string text(1, first);
        for (int i = 0; i < 7; ++i)
            text += static_cast<char>('a' + between(0, 25));
        return text;
    }

    void addReader(const std::string& model, const std::string& host, int serial, const std::string& id)
    {
        WeekReader r;
        std::vector<std::string> extra { "--serial-number", std::to_string(serial) };
        r.sim = startSim(model, extra, host, m_readers.empty() ? 0 : m_readers.front().sim->port());
        r.model = model;
        r.host = host;
        r.id = id;
        r.serial = serial;
        r.bi = r.sim->ready().value("bi", 0);
        r.pro = r.sim->ready().value("pro", 0);
        m_lines += r.sim->ready().value("reported_name", std::string()) + "\tx\t" + host + "\t" + id + "\r\n";
        m_readers.push_back(std::move(r));
        m_readers.back().running.assign(
            static_cast<std::size_t>(std::max(m_readers.back().bi, m_readers.back().pro)), -1);
    }
    // The protein reader runs protein tests only; the incubators only biological indicators.
    [[nodiscard]] bool proReader(const WeekReader& r) const { return r.bi == 0; }
    [[nodiscard]] int positions(const WeekReader& r) const { return proReader(r) ? r.pro : r.bi; }

    // ---- the readers' side -------------------------------------------------------------------

    void start(std::size_t reader, int slot, int ticket, int rounds)
    {
        WeekReader& r = m_readers[reader];
        WeekTest t;
        t.reader = reader;
        t.pro = proReader(r);
        t.slot = slot;
        t.ticket = ticket;
        t.roundsLeft = rounds;
        if (t.pro)
            r.sim->control({ { "cmd", "pro_start" }, { "pos", slot }, { "ticket", ticket }, { "total", 900 } });
        else
            r.sim->control({ { "cmd", "insert" }, { "pos", slot }, { "ticket", ticket } });
        r.running[static_cast<std::size_t>(slot - 1)] = static_cast<int>(m_tests.size());
        m_tests.push_back(std::move(t));
    }
    // A position takes a new tube once the station has cleared the last result there.
    bool freeOn(std::size_t reader, int slot)
    {
        WeekReader& r = m_readers[reader];
        return r.running[static_cast<std::size_t>(slot - 1)] < 0 && readerStatus(r, slot) == 0;
    }
    void startTests(int round)
    {
        for (std::size_t i = 0; i < m_readers.size(); ++i) {
            WeekReader& r = m_readers[i];
            for (int slot = 1; slot <= positions(r); ++slot) {
                if (chance(0.25) && freeOn(i, slot))
                    start(i, slot, r.nextTicket++, between(1, 4));
            }
        }
        // Two incubators that number their tickets alike start the same position in the same
        // second: their results meet on the table's key, and they finish together.
        if (chance(0.15) || (m_collisions == 0 && round >= m_rounds / 3)) {
            const std::size_t a = static_cast<std::size_t>(between(0, 2));
            const std::size_t b = (a + static_cast<std::size_t>(between(1, 2))) % 3;
            const int slot = between(1, std::min(m_readers[a].bi, m_readers[b].bi));
            if (freeOn(a, slot) && freeOn(b, slot)) {
                const int ticket = std::max(m_readers[a].nextTicket, m_readers[b].nextTicket);
                m_readers[a].nextTicket = m_readers[b].nextTicket = ticket + 1;
                const int rounds = between(1, 3);
                start(a, slot, ticket, rounds);
                start(b, slot, ticket, rounds);
                ++m_collisions;
            }
        }
    }
    void finishTests(bool all)
    {
        for (WeekReader& r : m_readers) {
            for (int& testIndex : r.running) {
                if (testIndex < 0)
                    continue;
                WeekTest& t = m_tests[static_cast<std::size_t>(testIndex)];
                if (--t.roundsLeft > 0 && !all)
                    continue;
                if (t.pro) {
                    const bool positive = chance(0.2);
                    t.result = positive ? 3 : 1;
                    r.sim->control({ { "cmd", "pro_finish" }, { "pos", t.slot },
                        { "result", positive ? "positive" : "negative" }, { "level", between(0, 60) } });
                } else {
                    static const char* const kResults[] = { "positive", "negative", "cancelled" };
                    t.result = chance(0.7) ? 1 : chance(0.5) ? 0 : 2;
                    r.sim->control({ { "cmd", "finish" }, { "pos", t.slot }, { "result", kResults[t.result] } });
                }
                t.finished = true;
                testIndex = -1;
            }
        }
    }
    int readerStatus(const WeekReader& r, int slot)
    {
        const int reg = proReader(r) ? 60 + 11 * (slot - 1) : 60 + 8 * (slot - 1);
        return r.sim->control({ { "cmd", "get" }, { "unit", 1 }, { "reg", reg }, { "count", 1 } })
            .at("values")
            .at(0)
            .get<int>();
    }

    // ---- the faults of the week ----------------------------------------------------------------

    [[nodiscard]] fs::path exchange() const { return dataPath() / "QuorvelExchange"; }
    [[nodiscard]] bool allFinal() const
    {
        const fs::path journal = dataPath() / "quorvelx.dat";
        return DataModule1->PendingArchives().empty()
            && (!fs::exists(journal) || testsupport::readFile(journal).empty());
    }
    // The outside exchange service takes the records away, when every one there is final.
    bool collect()
    {
        if (!allFinal() || m_refusing || !fs::is_directory(exchange()))
            return false;
        fs::create_directories(m_tmp.path() / "collected");
        for (const auto& reader : fs::directory_iterator(exchange())) {
            if (!reader.is_directory())
                continue;
            for (const auto& kind : fs::directory_iterator(reader.path())) {
                if (!kind.is_directory())
                    continue;
                for (const auto& record : fs::directory_iterator(kind.path()))
                    fs::rename(record.path(), m_tmp.path() / "collected" / (std::to_string(++m_collected) + ".xml"));
            }
        }
        return true;
    }
    // A fault that a short week has not met yet is made due at its share of the week, so
    // that every kind comes at least once; otherwise each comes by chance.
    bool due(const char* kind, double p, int round)
    {
        static const char* const kKinds[] = { "database held", "reader silent", "folder immutable", "clear refused",
            "folder blocked", "reader garbage" };
        int k = 0;
        while (k < 6 && std::string(kKinds[k]) != kind)
            ++k;
        const bool overdue = m_faults[kind] == 0 && round >= (k + 1) * m_rounds / 8;
        return overdue || chance(p);
    }
    void faults(int round)
    {
        const auto ends = [](int& rounds) { return rounds > 0 && --rounds == 0; };
        if (ends(m_heldRounds))
            m_held.reset();
        if (ends(m_refusingRounds))
            m_refusing.reset();
        if (ends(m_blockedRounds))
            fs::remove(m_blocked);
        if (!m_held && due("database held", 0.07, round)) {
            try {
                m_held = std::make_unique<dbtest::HeldDatabase>(chance(0.5));
                m_heldRounds = between(1, 3);
                ++m_faults["database held"];
            } catch (const db::DatabaseError&) {
                // The other program gets no lock this minute; it tries again later.
            }
        }
        const WeekReader& r = m_readers[static_cast<std::size_t>(between(0, 2))];
        const fs::path kind = exchange() / r.folder() / "BI";
        if (!m_refusing && m_blockedRounds == 0 && fs::is_directory(kind) && due("folder immutable", 0.07, round)) {
            m_refusing = std::make_unique<testsupport::RefusingFolder>(kind);
            m_refusingRounds = between(1, 3);
            ++m_faults["folder immutable"];
        } else if (m_blockedRounds == 0 && !m_refusing && due("folder blocked", 0.07, round) && collect()) {
            std::error_code ec;
            fs::remove(kind, ec); // empty since the collection
            fs::create_directories(kind.parent_path());
            testsupport::writeFile(kind, "a plain file in the way");
            m_blocked = kind;
            m_blockedRounds = between(1, 3);
            ++m_faults["folder blocked"];
        }
        // The shown reader more often than the others: what is typed for it must outlive it.
        const int shown = shownReader();
        for (std::size_t i = 0; i < m_readers.size(); ++i) {
            WeekReader& reader = m_readers[i];
            const double weight = static_cast<int>(i) == shown ? 2.0 : 1.0;
            if (due("reader silent", 0.05 * weight, round)) {
                reader.sim->control({ { "cmd", "fault" }, { "kind", "silence" }, { "on", "request" } });
                ++m_faults["reader silent"];
            } else if (due("reader garbage", 0.04 * weight, round)) {
                static const char* const kGarbage[] = { "garbage_payload", "corrupt", "short", "short_data" };
                reader.sim->control({ { "cmd", "fault" }, { "kind", kGarbage[between(0, 3)] }, { "on", "request" } });
                ++m_faults["reader garbage"];
            } else if (due("clear refused", 0.06, round)) {
                reader.sim->control(
                    { { "cmd", "fault" }, { "kind", "exception" }, { "function", 6 }, { "count", between(1, 4) } });
                ++m_faults["clear refused"];
            }
        }
    }
    void endFaults()
    {
        m_held.reset();
        m_refusing.reset();
        if (m_blockedRounds > 0)
            fs::remove(m_blocked);
        m_heldRounds = m_refusingRounds = m_blockedRounds = 0;
        for (WeekReader& r : m_readers)
            r.sim->control({ { "cmd", "faults_clear" } });
    }

    // ---- the operator --------------------------------------------------------------------------

    [[nodiscard]] int shownReader() const
    {
        if (ui::ActiveIncubatorModel.isEmpty())
            return -1;
        for (std::size_t i = 0; i < m_readers.size(); ++i) {
            if (ui::ActiveIncubatorSerial == m_readers[i].serial)
                return static_cast<int>(i);
        }
        return -1;
    }
    // The operator picks a reader in the selector; false when it is not listed now.
    bool pick(int reader)
    {
        TReaderSelection& rs = *m_window->readerSelection;
        rs.IncubatorsCBoxDropDown();
        int item = reader < 0 ? 0 : -1;
        if (reader >= 0) {
            const WeekReader& r = m_readers[static_cast<std::size_t>(reader)];
            const QString prefix = QString::fromStdString(r.model + " " + r.host + " ");
            for (int i = 1; i < m_window->IncubatorsCBox->count(); ++i) {
                if (m_window->IncubatorsCBox->itemText(i).startsWith(prefix))
                    item = i;
            }
        }
        if (item < 0)
            return false;
        m_window->IncubatorsCBox->setCurrentIndex(item);
        rs.IncubatorsCBoxChange();
        ++m_switches;
        return true;
    }
    void operatorChooses()
    {
        const int shown = shownReader();
        if (shown < 0 && chance(0.6))
            (void)pick(between(0, 2));
        else if (shown >= 0 && chance(0.12))
            (void)pick((shown + between(1, 2)) % 3);
        else if (shown >= 0 && chance(0.03))
            (void)pick(-1);
    }
    int rowStatus(int slot)
    {
        TMemDataset& ds = DataModule1->Bufds;
        auto lock = DataModule1->Lock();
        const int row = ds.locate(ds.field(bufds::kSlot), slot);
        return row < 0 ? bufds::kEmpty : static_cast<int>(ds.asInteger(row, ds.field(bufds::kStatus)));
    }
    // The operator types some entries of a running test of the shown reader.
    void operatorTypes()
    {
        for (int n = between(0, 2); n > 0; --n)
            typeSomeEntries();
    }
    void typeSomeEntries()
    {
        const int shown = shownReader();
        if (shown < 0)
            return;
        WeekReader& r = m_readers[static_cast<std::size_t>(shown)];
        std::vector<int> candidates;
        for (int slot = 1; slot <= r.bi; ++slot) {
            const int t = r.running[static_cast<std::size_t>(slot - 1)];
            if (t >= 0 && rowStatus(slot) == bufds::kRunning
                && incubationCell(slot, bufds::kTicketId)
                    == QString::number(m_tests[static_cast<std::size_t>(t)].ticket))
                candidates.push_back(t);
        }
        if (candidates.empty())
            return;
        WeekTest& t = m_tests[static_cast<std::size_t>(
            candidates[static_cast<std::size_t>(between(0, static_cast<int>(candidates.size()) - 1))])];
        clickIncubationCell(t.slot, bufds::kBook);
        struct Field {
            QLineEdit* edit;
            const char* name;
            std::string text;
        };
        TIncubationTab& tab = incubation();
        const Field fields[] = { { tab.dbeBrand, bufds::kBrand, word('V') }, { tab.dbeBatch, bufds::kBatch, word('L') },
            { tab.dbeBook, bufds::kBook, "bk" + std::to_string(between(10, 99)) },
            { tab.dbeCycle, bufds::kCycle, std::to_string(between(1, 99999)) } };
        for (const Field& f : fields) {
            if (!chance(0.6))
                continue;
            typeOverPanel(f.edit, f.name, QString::fromStdString(f.text));
            t.entries[f.name] = f.text;
        }
        ++m_typed;
    }

    // ---- the backups -----------------------------------------------------------------------------

    [[nodiscard]] fs::path backups() const { return m_tmp.path() / "backups"; }
    // The installation's settings file as the backup program reads it: the station's pass
    // phrase and a count that keeps every copy of the week.
    void prepareBackups()
    {
        fs::create_directories(backups());
        testsupport::writeFile(m_tmp.path() / "backup.ini",
            std::string("DatabasePassPhrase = ") + readertest::kPassPhrase + "\nBackupFolder = " + backups().string()
                + "\nBackupKeepDaily = 1000\nBackupKeepMonthly = 0\n");
    }
    [[nodiscard]] static std::string sqlOn(const fs::path& file, const std::string& statement)
    {
        const QByteArray key
            = QCryptographicHash::hash(QByteArray(readertest::kPassPhrase), QCryptographicHash::Sha256).toHex();
        const auto r = testsupport::run({ "sqlcipher", "-batch", "-bail", file.string() },
            "PRAGMA key = '" + key.toStdString() + "';\n" + statement + "\n");
        EXPECT_EQ(r.exitCode, 0) << file << ": " << r.err;
        return r.out.rfind("ok\n", 0) == 0 ? r.out.substr(3) : r.out;
    }
    static constexpr const char* kStoredRows
        = "SELECT 'BI', Lote, Serial, Slot, TicketId, Result FROM RESULTS ORDER BY 2, 3, 4, 5; "
          "SELECT 'PRO', Lote, Serial, Slot, TicketId, Result FROM PRO_RESULTS ORDER BY 2, 3, 4, 5;";
    QProcess* startBackupProgram(const QStringList& arguments)
    {
        auto* program = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUORVEL_SETTINGS"), QString::fromStdString((m_tmp.path() / "backup.ini").string()));
        env.insert(QStringLiteral("QUORVEL_DATA_DIR"), dataDir());
        program->setProcessEnvironment(env);
        program->start(QStringLiteral(QUORVEL_BACKUP_PROGRAM), arguments);
        EXPECT_TRUE(program->waitForStarted(10000));
        return program;
    }
    // One minute of the station while the timer's backup runs beside it.
    void minuteWithBackup()
    {
        std::unique_ptr<QProcess> program(startBackupProgram({}));
        minute();
        ASSERT_TRUE(program->waitForFinished(120000));
        const QString line = QString::fromLocal8Bit(program->readAllStandardOutput()).trimmed();
        EXPECT_EQ(program->exitCode(), 0) << line.toStdString() << program->readAllStandardError().toStdString();
        static const QRegularExpression verified(
            QStringLiteral("^Backup verified: (.+) \\(.*\\); writers held back ([0-9]+) ms at most; "));
        const QRegularExpressionMatch match = verified.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        m_longestBackupHoldMs = std::max(m_longestBackupHoldMs, match.captured(2).toInt());
        m_copies.push_back(match.captured(1).toStdString());
    }

    // ---- the station ---------------------------------------------------------------------------

    void restartStation()
    {
        // The other program's transaction ends first: a station starts only on a database
        // it can read.
        m_held.reset();
        m_heldRounds = 0;
        m_window->actExitExecute(); // asked while results wait: the operator leaves
        ASSERT_EQ(m_exitCode, 0);
        m_exitCode = -1;
        closeWindow();
        reopenModule();
        openWindow();
        activateWindow();
        ++m_restarts;
    }
    // One simulated minute: the discovery service's list, a pass over every reader, the reader
    // timer's tick and what the discovery thread handed to the GUI thread.
    void minute()
    {
        for (WeekReader& r : m_readers)
            r.sim->control({ { "cmd", "advance" }, { "seconds", 60 } });
        discover(m_lines);
        PollOthersFlag = false; // the pass flips it: every reader is polled
        m_daemon->Updatenonactive();
        tick();
        m_gui->runAll();
    }
    bool settled()
    {
        if (!DataModule1->PendingArchives().empty())
            return false;
        for (const WeekTest& t : m_tests) {
            if (!t.finished)
                return false;
        }
        for (WeekReader& r : m_readers) {
            for (int slot = 1; slot <= positions(r); ++slot) {
                if (readerStatus(r, slot) == 3)
                    return false;
            }
        }
        return true;
    }

    std::mt19937 m_random;
    int m_rounds = 0;
    unsigned m_seed = 0;
    int m_busyMs = 0;
    std::string m_lines;
    std::vector<WeekReader> m_readers;
    std::vector<WeekTest> m_tests;
    std::unique_ptr<dbtest::HeldDatabase> m_held;
    int m_heldRounds = 0;
    std::unique_ptr<testsupport::RefusingFolder> m_refusing;
    int m_refusingRounds = 0;
    fs::path m_blocked;
    int m_blockedRounds = 0;
    int m_collected = 0;
    int m_restarts = 0;
    int m_switches = 0;
    int m_typed = 0;
    int m_collisions = 0;
    std::map<std::string, int> m_faults;
    std::vector<std::string> m_copies; // the backups' copies, in the order they were made
    int m_longestBackupHoldMs = 0;
};

} // namespace

TEST_F(DepartmentWeek, NoResultOrTypedEntryIsLost)
{
    setSetting("ReceiveTimeoutMs", "60"); // loopback readers: their replies come at once
    addReader("KEx3", "127.0.0.2", 123, "D0");
    addReader("KEx12", "127.0.0.3", 7, "D1");
    addReader("MEVIBIO", "127.0.0.4", 55, "D2");
    addReader("TEKUPRO", "127.0.0.5", 9, "D3");
    const std::uint32_t t0 = readertest::readerSeconds(2024, 5, 6, 7, 0, 0);
    for (WeekReader& r : m_readers)
        r.sim->control({ { "cmd", "clock" }, { "set", t0 }, { "freeze", true } });
    openWindow();
    activateWindow();
    std::cerr << "department week: seed " << m_seed << ", " << m_rounds << " rounds" << std::endl;

    prepareBackups();
    const auto began = std::chrono::steady_clock::now();
    const int restartEvery = std::clamp(m_rounds / 20, 5, 25);
    // A few backups in a short week; one a simulated day in a long one. One that meets the
    // database held by the other program waits for a round when it is free.
    const int backupEvery = std::clamp(m_rounds / 4, 3, 24 * 60);
    bool backupDue = false;
    for (int round = 0; round < m_rounds; ++round) {
        startTests(round);
        finishTests(false);
        faults(round);
        operatorChooses();
        backupDue = backupDue || round % backupEvery == backupEvery - 1;
        if (backupDue && !m_held) {
            minuteWithBackup();
            backupDue = false;
        } else {
            minute();
        }
        operatorTypes();
        if (chance(0.1) && m_blockedRounds == 0)
            (void)collect();
        if (round % restartEvery == restartEvery - 1)
            restartStation();
        if (round % 50 == 49)
            std::cerr << "round " << round + 1 << ": " << m_tests.size() << " tests, " << m_restarts << " restarts"
                      << std::endl;
    }
    // The week ends: the last tests finish, the faults end, and the station is given the
    // minutes it needs to store what waits.
    finishTests(true);
    endFaults();
    for (int round = 0; round < 12 && !settled(); ++round)
        minute();

    // ---- what the week left ----
    std::map<std::string, int> records;
    const auto countRecords = [&](const fs::path& folder) {
        if (!fs::is_directory(folder))
            return;
        QDirIterator it(QString::fromStdString(folder.string()), { QStringLiteral("*.xml") }, QDir::Files,
            QDirIterator::Subdirectories);
        while (it.hasNext())
            ++records[recordKey(it.next())];
    };
    countRecords(exchange());
    countRecords(m_tmp.path() / "collected");
    struct Row {
        std::vector<std::string> fields;
        bool matched = false;
    };
    std::map<std::string, std::vector<Row>> rows;
    const auto addRows = [&rows](const std::string& text) {
        for (const std::string& line : splitLines(text)) {
            std::vector<std::string> fields = splitFields(line);
            std::string key;
            for (std::size_t i = 0; i < 5 && i < fields.size(); ++i)
                key += (i ? "|" : "") + fields[i];
            rows[key].push_back({ std::move(fields) });
        }
    };
    addRows(sql(
        "SELECT 'BI', Lote, Serial, Slot, TicketId, Result, Brand, Batch, Book, Cycle, Observations FROM RESULTS;"));
    addRows(sql("SELECT 'PRO', Lote, Serial, Slot, TicketId, Result FROM PRO_RESULTS;"));

    int finished = 0, stored = 0, lost = 0, duplicated = 0, wrong = 0, stuck = 0;
    std::vector<std::string> problems;
    for (const WeekTest& t : m_tests) {
        if (!t.finished)
            continue;
        ++finished;
        const WeekReader& r = m_readers[t.reader];
        const std::string key = std::string(t.pro ? "PRO" : "BI") + "|" + r.lote() + "|" + std::to_string(r.serial)
            + "|" + std::to_string(t.slot) + "|" + std::to_string(t.ticket);
        auto& found = rows[key];
        for (Row& row : found)
            row.matched = true;
        const int recordCount = records.count(key) ? records[key] : 0;
        if (found.empty() || (!t.pro && recordCount == 0)) {
            ++lost;
            problems.push_back("lost " + key + " (rows " + std::to_string(found.size()) + ", records "
                + std::to_string(recordCount) + ")");
            continue;
        }
        ++stored;
        if (found.size() > 1 || recordCount > 1) {
            duplicated += static_cast<int>(found.size()) - 1 + std::max(recordCount - 1, 0);
            problems.push_back("duplicated " + key + " (rows " + std::to_string(found.size()) + ", records "
                + std::to_string(recordCount) + ")");
        }
        const std::vector<std::string>& f = found.front().fields;
        const auto typed = [&](const char* field, const std::string& none) {
            const auto it = t.entries.find(field);
            return it == t.entries.end() ? none : it->second;
        };
        bool right = f.size() > 5 && f[5] == std::to_string(t.result);
        if (!t.pro) {
            right = right && f.size() == 11 && f[6] == typed(bufds::kBrand, "") && f[7] == typed(bufds::kBatch, "")
                && f[8] == typed(bufds::kBook, "") && f[9] == typed(bufds::kCycle, "0")
                && (f[10].empty() || f[10].rfind("Started ", 0) == 0);
        }
        if (!right) {
            ++wrong;
            std::string expected = "result " + std::to_string(t.result);
            for (const auto& [field, text] : t.entries)
                expected += " " + field + "=" + text;
            problems.push_back("wrong " + key + ": stored " +
                [&] {
                    std::string s;
                    for (const std::string& x : f)
                        s += x + "|";
                    return s;
                }()
                + " expected " + expected);
        }
    }
    for (const auto& [key, list] : rows) {
        for (const Row& row : list) {
            if (!row.matched) {
                ++duplicated;
                problems.push_back("a row of no finished test: " + key);
            }
        }
    }
    for (WeekReader& r : m_readers) {
        for (int slot = 1; slot <= positions(r); ++slot) {
            if (readerStatus(r, slot) == 3) {
                ++stuck;
                problems.push_back("stuck on " + r.folder() + " position " + std::to_string(slot));
            }
        }
    }
    stuck += static_cast<int>(DataModule1->PendingArchives().size());
    for (const auto& p : DataModule1->PendingArchives())
        problems.push_back("waits: " + uitest::str(p.test) + " (" + uitest::str(p.cause) + ")");

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::cout << "department week: seed " << m_seed << ", " << m_rounds << " rounds, " << m_tests.size() << " tests, "
              << m_restarts << " restarts, " << m_switches << " reader switches, " << m_typed << " entries typed, "
              << m_collisions << " key collisions, " << static_cast<int>(seconds) << " s" << std::endl;
    std::cout << "faults:";
    for (const auto& [name, count] : m_faults)
        std::cout << " " << name << " " << count << ";";
    std::cout << std::endl;
    std::cout << "finished stored lost duplicated wrong_entries stuck_on_reader" << std::endl;
    std::cout << finished << " " << stored << " " << lost << " " << duplicated << " " << wrong << " " << stuck
              << std::endl;
    for (std::size_t i = 0; i < problems.size() && i < 30; ++i)
        std::cout << "  " << problems[i] << std::endl;
    if (const char* keep = std::getenv("QUORVEL_DEPARTMENT_KEEP"); keep && *keep) {
        std::error_code ec;
        fs::remove_all(keep, ec);
        fs::copy(m_tmp.path(), keep, fs::copy_options::recursive, ec);
    }
    EXPECT_GT(finished, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(duplicated, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(stuck, 0);

    // ---- the backups of the week ----
    int verified = 0;
    for (const std::string& copy : m_copies)
        verified += sqlOn(copy, "SELECT 'checked'; PRAGMA integrity_check;") == "checked\nok\n";
    std::cout << "backups: " << m_copies.size() << " copies, " << verified
              << " pass integrity_check; writers held back " << m_longestBackupHoldMs << " ms at most (busy time-out "
              << m_busyMs << " ms)" << std::endl;
    EXPECT_GE(m_copies.size(), 2u);
    EXPECT_EQ(verified, static_cast<int>(m_copies.size()));
    EXPECT_LT(m_longestBackupHoldMs, m_busyMs);

    // The station ends, and the copy of the middle of the week is put back.
    ASSERT_FALSE(m_copies.empty());
    const std::string copy = m_copies[m_copies.size() / 2];
    const std::string held = sqlOn(copy, kStoredRows);
    const std::string weekEnd = sql(kStoredRows);
    closeWindow();
    m_gui->runAll();
    DataModule1 = nullptr;
    m_module.reset();
    std::unique_ptr<QProcess> restore(
        startBackupProgram({ QStringLiteral("--restore"), QString::fromStdString(copy) }));
    ASSERT_TRUE(restore->waitForFinished(120000));
    const std::string said
        = restore->readAllStandardOutput().toStdString() + restore->readAllStandardError().toStdString();
    std::cout << said;
    ASSERT_EQ(restore->exitCode(), 0) << said;
    EXPECT_EQ(sql(kStoredRows), held);
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(dataPath()))
        if (e.path().filename().string().rfind("quorvelp [Replaced ", 0) == 0)
            aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(sqlOn(aside.front(), kStoredRows), weekEnd);
    // The station starts on what was put back.
    reopenModule();
    EXPECT_EQ(sql(kStoredRows), held);
}
