/*
 * Copies an encrypted database through an open connection while others may use it, and checks the
 * finished copy. makeDatabase fills a source in a temporary directory, newTarget gives the
 * descriptor that CopyWhileInUse writes to, and the sqlcipher tool or VerifyCopy then judges the
 * result. The cases are a quiet source, a source with a writer thread at work, a time limit that
 * no pass can meet, and copies that must be refused. The result rows and the 'total' in CONFIG
 * change in one transaction, so a copy caught halfway through a write would show the two apart.
 */
#include "data/store/LiveCopy.h"

#include "DbTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace quorvel;
using db::Connection;
using db::DatabaseError;

namespace livecopytest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

QString pathOf(const fs::path& p)
{
    return QString::fromStdString(p.string());
}

const QByteArray kTestKey = QByteArray::fromStdString(dbtest::keyHex());

// A database shaped like the station's: result rows of a few hundred bytes, with an
// index, and a running total in CONFIG that each write changes with its row.
void makeDatabase(const fs::path& file, int rows)
{
    Connection c;
    c.open(pathOf(file), kTestKey);
    c.exec(QStringLiteral("CREATE TABLE RESULTS (id INTEGER PRIMARY KEY, Operator CHAR(16), Observations CHAR(200));"
                          "CREATE INDEX idxOperator ON RESULTS (Operator);"
                          "CREATE TABLE CONFIG (option CHAR(16) PRIMARY KEY, value CHAR(64));"
                          "INSERT INTO CONFIG VALUES ('total', '0');"));
    // One transaction holds all the inserts and the total. Without it SQLite would commit row by
    // row, which takes far longer for 120000 rows.
    db::Transaction t(c);
    db::Statement insert = c.prepare(QStringLiteral("INSERT INTO RESULTS (Operator, Observations) VALUES (?1, ?2)"));
    for (int i = 0; i < rows; ++i) {
        insert.reset();
        // Operators repeat after 37 rows and letters after 26: i = 40 gives 'op3' and 200 times
        // 'o'.
        insert.bindAll(QStringLiteral("op%1").arg(i % 37), QString(200, QChar(u'a' + i % 26)));
        insert.execute();
    }
    (void)c.execute(QStringLiteral("UPDATE CONFIG SET value = ?1 WHERE option = 'total'"), QString::number(rows));
    t.commit();
}

// A new, empty file for the copy, as the backup program makes it.
int newTarget(const fs::path& file)
{
    // O_EXCL makes the call fail when the name is taken, so a test cannot write over a file that
    // is already there.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    EXPECT_GE(fd, 0) << file;
    return fd;
}

// GoogleTest builds a new fixture object for each test, so the same two file names do not meet
// between tests.
class LiveCopy : public ::testing::Test {
protected:
    fs::path source() const { return m_tmp / "quorvelp.db"; }
    fs::path copy() const { return m_tmp / "copy.db"; }
    testsupport::TempDir m_tmp;
};

} // namespace livecopytest

using namespace livecopytest;

TEST_F(LiveCopy, AQuietDatabaseIsCopiedByteForByteAndTheToolReadsItWithTheKey)
{
    makeDatabase(source(), 3000);
    Connection c;
    c.open(pathOf(source()), kTestKey, Connection::Mode::ReadWrite);
    const int target = newTarget(copy());
    const db::LiveCopyReport report = db::CopyWhileInUse(c, target);
    ::close(target);
    // Equal bytes mean the encrypted pages were taken as they are. SQLCipher gives a page a new
    // random IV when it writes it, so a copy written anew through the library would differ.
    EXPECT_EQ(testsupport::readFile(copy()), testsupport::readFile(source()));
    EXPECT_EQ(report.bytes, static_cast<qint64>(fs::file_size(source())));
    // With nobody writing, one pass under the hold is enough and has nothing to write again.
    EXPECT_EQ(report.holdPasses, 1);
    EXPECT_EQ(report.bytesRewritten, 0);
    EXPECT_EQ(dbtest::sqlcipherOk(copy(), "SELECT count(*), max(id) FROM RESULTS; PRAGMA integrity_check;"),
        "3000|3000\nok\n");
    const db::CopyContents contents = db::VerifyCopy(pathOf(copy()), kTestKey);
    EXPECT_EQ(contents.results, 3000);
    EXPECT_EQ(contents.proResults, -1); // no such table here
}

// A station-like writer stores a result every few milliseconds, each in a transaction of
// its own with its running total, while a database of some tens of megabytes is copied. No
// write waits longer than the hold allows, far below the writer's busy time-out, and the
// copy is the database between two of its transactions: the rows up to one, and that
// one's total.
TEST_F(LiveCopy, AWriterGoesOnWhileTheDatabaseIsCopiedAndTheCopyIsWholeTransactions)
{
    constexpr int kRows = 120000;
    constexpr int kWriterBusyMs = 1000;
    makeDatabase(source(), kRows);
    // 30u << 20 is 31457280 bytes. A small file could be copied between two writes, and the writer
    // would then prove nothing.
    ASSERT_GT(fs::file_size(source()), 30u << 20);

    std::atomic<bool> stop { false };
    std::atomic<int> stored { 0 };
    std::atomic<int> failed { 0 };
    std::atomic<qint64> longestWriteMs { 0 };
    std::thread writer([&] {
        Connection w;
        w.open(pathOf(source()), kTestKey, Connection::Mode::ReadWrite);
        w.setBusyTimeout(kWriterBusyMs);
        while (!stop) {
            // Taken before the transaction begins, so that waiting for a lock counts as part of
            // the write.
            const auto began = Clock::now();
            try {
                db::Transaction t(w);
                (void)w.execute(QStringLiteral("INSERT INTO RESULTS (Operator, Observations) VALUES ('writer', 'x')"));
                (void)w.execute(
                    QStringLiteral("UPDATE CONFIG SET value = CAST(value AS INTEGER) + 1 WHERE option = 'total'"));
                t.commit();
                // Counted after the commit, so a row that is counted is already in the database.
                ++stored;
            } catch (const DatabaseError&) {
                ++failed;
            }
            const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
            // The writer is the one thread that stores here, so a separate read and store lose no
            // value.
            longestWriteMs = std::max<qint64>(longestWriteMs, ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    // Twenty stored rows show that the writer has opened the database and is at work before the
    // copy starts.
    while (stored < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    Connection c;
    c.open(pathOf(source()), kTestKey, Connection::Mode::ReadWrite);
    db::LiveCopyOptions options;
    options.holdLimitMs = 300;
    options.pauseMs = 50;
    const int storedBefore = stored;
    const int target = newTarget(copy());
    db::LiveCopyReport report;
    ASSERT_NO_THROW(report = db::CopyWhileInUse(c, target, options));
    ::close(target);
    const int storedAfter = stored;
    stop = true;
    writer.join();

    std::cout << "copy of " << report.bytes << " bytes: " << report.holdPasses << " pass(es) under the hold, "
              << report.longestHoldMs << " ms at most, " << report.bytesRewritten << " bytes written again; the writer "
              << "stored " << stored << ", its longest write " << longestWriteMs << " ms" << std::endl;
    EXPECT_EQ(failed, 0);
    EXPECT_LT(longestWriteMs, kWriterBusyMs);
    // With the margin a hold may last 400 ms, still well under the 1000 ms that the writer is
    // ready to wait.
    EXPECT_LE(report.longestHoldMs, options.holdLimitMs + 100);
    EXPECT_GT(storedAfter, storedBefore); // the writer went on during the copy

    // The oracle: the sqlcipher tool, with the key.
    const std::vector<std::string> seen = dbtest::lines(dbtest::sqlcipherOk(
        copy(), "SELECT count(*), max(id) FROM RESULTS; SELECT value FROM CONFIG; PRAGMA integrity_check;"));
    ASSERT_EQ(seen.size(), 3u);
    // The first line reads as count|max, for instance 120050|120050. Ids run from 1 without a gap,
    // so both equal the total; a row copied without its update would leave the total one behind.
    const int rows = std::stoi(seen[0].substr(0, seen[0].find('|')));
    EXPECT_EQ(seen[0], std::to_string(rows) + "|" + std::to_string(rows));
    EXPECT_EQ(seen[1], std::to_string(rows));
    EXPECT_EQ(seen[2], "ok");
    // Rows counted before the copy began were committed by then, so the copy has to hold them.
    EXPECT_GE(rows, kRows + storedBefore);
    EXPECT_LE(rows, kRows + storedAfter);
}

TEST_F(LiveCopy, AHoldThatCannotReadTheWholeFileInTimeLetsWritersInAndFails)
{
    makeDatabase(source(), 40000);
    Connection c;
    c.open(pathOf(source()), kTestKey, Connection::Mode::ReadWrite);
    db::LiveCopyOptions options;
    options.holdLimitMs = 0; // no pass can end in time
    options.holdTries = 3;
    options.pauseMs = 10;
    const int target = newTarget(copy());
    try {
        (void)db::CopyWhileInUse(c, target, options);
        FAIL() << "a copy was reported";
    } catch (const DatabaseError& e) {
        EXPECT_NE(e.message().indexOf(QStringLiteral("could not be read whole in 3 passes")), -1)
            << e.message().toStdString();
    }
    ::close(target);
    // The hold ended: a writer gets in at once.
    Connection w;
    w.open(pathOf(source()), kTestKey, Connection::Mode::ReadWrite);
    // With no waiting time, a lock still held would fail this write at once. The copying
    // connection is still open, so the lock has ended without its being closed.
    w.setBusyTimeout(0);
    EXPECT_NO_THROW((void)w.execute(QStringLiteral("UPDATE CONFIG SET value = '1'")));
}

TEST_F(LiveCopy, VerifyNamesWhatIsWrongWithACopy)
{
    makeDatabase(source(), 500);
    // An index whose entries no longer match its table: the schema says another column.
    const fs::path broken = m_tmp / "broken.db";
    fs::copy_file(source(), broken);
    // Only the schema text changes and the index pages stay, so the file still opens with its key
    // and integrity_check has to find the mismatch.
    dbtest::sqlcipherOk(broken,
        "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'CREATE INDEX idxOperator ON RESULTS "
        "(Observations)' WHERE name = 'idxOperator';");
    const fs::path plain = m_tmp / "plain.db";
    ASSERT_EQ(dbtest::sqlite3Plain(plain, "CREATE TABLE t (a); INSERT INTO t VALUES (1);").exitCode, 0);
    const fs::path otherKey = m_tmp / "other-key.db";
    ASSERT_EQ(dbtest::sqlcipher(otherKey, "CREATE TABLE t (a);", std::string(64, 'b')).exitCode, 0);

    const struct {
        fs::path file;
        const char* says;
    } cases[] = {
        { broken, "integrity_check of the copy: " },
        { plain, "the copy is not encrypted" },
        { otherKey, "the copy does not open with the database key" },
        { m_tmp / "missing.db", "" },
    };
    for (const auto& c : cases) {
        try {
            (void)db::VerifyCopy(pathOf(c.file), kTestKey);
            // Unlike FAIL, this does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << c.file << " passed";
        } catch (const DatabaseError& e) {
            EXPECT_NE(e.message().indexOf(QString::fromLatin1(c.says)), -1)
                << c.file << ": " << e.message().toStdString();
        }
    }
    // The source the broken copy was made from passes, so the refusal above comes from the changed
    // schema.
    EXPECT_EQ(db::VerifyCopy(pathOf(source()), kTestKey).results, 500);
}
