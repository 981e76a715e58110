/*
 * Exercises the SQLite/SQLCipher wrapper against real databases, then the column whitelist and the
 * message formatter. The database tests open a Connection, write through it, and judge the result
 * either by reading back on that connection or by passing the file's path to the dbtest helpers,
 * which do not go through the wrapper under test. Files live in a TempDir declared before the
 * connections, so it is destroyed after them. The tests share only constants and helpers, so they
 * can run in any order.
 */
#include "data/store/Database.h"
#include "data/base/MessageArgs.h"
#include "data/store/Schema.h"

#include "DbTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

using namespace quorvel;
using db::Connection;
using db::DatabaseError;

namespace {

// Primary SQLite result codes. The library also has extended codes that keep the primary one in
// the low byte: a NOT NULL violation is 1299 = 5 * 256 + 19, so tests compare primaryCode() with
// 19.
constexpr int kSqliteError = 1;
constexpr int kSqliteConstraint = 19;
constexpr int kSqliteNotADb = 26;

QString path(const std::filesystem::path& p)
{
    return QString::fromStdString(p.string());
}

// Built during static initialisation, so dbtest::keyHex() has to work before main() runs.
const QByteArray kKey = QByteArray::fromStdString(dbtest::keyHex());

} // namespace

TEST(Database, LinksSqlcipherWithItsOwnSqlite)
{
    // The system's libsqlite3 is 3.40; SQLCipher 3.4 carries SQLite 3.15.2.
    EXPECT_FALSE(db::CipherVersion().isEmpty());
    EXPECT_EQ(db::SqliteVersion(), QStringLiteral("3.15.2"));
}

TEST(Database, ValuesKeepTheirTypeAndContent)
{
    Connection c;
    c.open(QStringLiteral(":memory:"), {});
    // The column has no declared type, so SQLite converts nothing on insert and typeof(v) shows
    // the type that was really bound.
    c.exec(QStringLiteral("CREATE TABLE t (v)"));
    // The length is passed explicitly because the first byte is zero; a constructor that looks for
    // the terminator would yield an empty array.
    const QByteArray blob("\0\x01\xff z", 5);
    const QString text = QStringLiteral("Añejo ✓ '); DROP TABLE t; --");
    // The checks below address these by position, so a new value belongs at the end.
    const std::vector<QVariant> values = {
        QVariant(),
        QVariant::fromValue<qint64>(std::numeric_limits<qint64>::min()),
        QVariant::fromValue<qint64>(std::numeric_limits<qint64>::max()),
        QVariant(0.1),
        QVariant(2460081.3397916667),
        QVariant(text),
        QVariant(QString()),
        QVariant(blob),
        QVariant(true),
    };
    for (const QVariant& v : values)
        (void)c.execute(QStringLiteral("INSERT INTO t (v) VALUES (?1)"), v);
    // Rowids grow with each insert here, so this order makes back[i] the stored form of values[i].
    db::Statement s = c.prepare(QStringLiteral("SELECT v, typeof(v) FROM t ORDER BY rowid"));
    std::vector<std::pair<QVariant, QString>> back;
    while (s.step())
        back.emplace_back(s.value(0), s.toText(1));
    // ASSERT rather than EXPECT: with fewer rows, the indexing below would run past the end of the
    // vector.
    ASSERT_EQ(back.size(), values.size());
    EXPECT_EQ(back[0].second, QStringLiteral("null"));
    EXPECT_EQ(back[1].first.toLongLong(), std::numeric_limits<qint64>::min());
    EXPECT_EQ(back[2].first.toLongLong(), std::numeric_limits<qint64>::max());
    // Exact comparison is right here: SQLite stores a REAL as the same 8-byte double, so no
    // rounding takes place.
    EXPECT_EQ(back[3].first.toDouble(), 0.1);
    EXPECT_EQ(back[4].first.toDouble(), 2460081.3397916667);
    EXPECT_EQ(back[5].first.toString(), text); // the quote stays data
    // Empty texts are stored as empty strings, so NOT NULL text columns take an empty field.
    EXPECT_EQ(back[6].second, QStringLiteral("text"));
    EXPECT_EQ(back[7].second, QStringLiteral("blob"));
    EXPECT_EQ(back[7].first.toByteArray(), blob);
    EXPECT_EQ(back[8].first.toLongLong(), 1);

    // An empty blob is a blob, not NULL.
    (void)c.execute(QStringLiteral("DELETE FROM t"));
    db::Statement insert = c.prepare(QStringLiteral("INSERT INTO t (v) VALUES (?1)"));
    insert.bind(1, QStringLiteral("")).execute();
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    insert.reset();
    insert.bind(1, QByteArray()).execute();
    EXPECT_EQ(
        c.queryValue(QStringLiteral("SELECT group_concat(typeof(v)) FROM t"))->toString(), QStringLiteral("text,blob"));
    EXPECT_EQ(c.queryValue(QStringLiteral("SELECT count(*) FROM t WHERE v IS NULL"))->toInt(), 0);
}

TEST(Database, ErrorsCarryTheLibraryCode)
{
    Connection c;
    c.open(QStringLiteral(":memory:"), {});
    c.exec(QStringLiteral("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL)"));
    struct Case {
        const char* sql;
        int code;
    };
    // The first two fail while the SQL is being compiled, the third only when the row is written,
    // so errors from both stages are covered.
    const Case cases[] = {
        { "SELEC 1", kSqliteError },
        { "SELECT * FROM missing", kSqliteError },
        { "INSERT INTO t (k, v) VALUES (1, NULL)", kSqliteConstraint },
    };
    for (const Case& k : cases) {
        try {
            c.exec(QString::fromLatin1(k.sql));
            ADD_FAILURE() << k.sql << " did not fail";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.primaryCode(), k.code) << k.sql << ": " << e.what();
        }
    }
    (void)c.execute(QStringLiteral("INSERT INTO t (k, v) VALUES (?1, ?2)"), 1, QStringLiteral("a"));
    try {
        (void)c.execute(QStringLiteral("INSERT INTO t (k, v) VALUES (?1, ?2)"), 1, QStringLiteral("b"));
        ADD_FAILURE() << "duplicate key accepted";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.primaryCode(), kSqliteConstraint);
    }
    // The statement's only parameter is :a, so asking for :b must throw instead of returning an
    // index that binds nothing.
    EXPECT_THROW((void)c.prepare(QStringLiteral("SELECT :a")).parameterIndex(":b"), DatabaseError);
    Connection closed;
    EXPECT_THROW(closed.exec(QStringLiteral("SELECT 1")), DatabaseError);
}

TEST(Database, TransactionRollsBackUnlessCommitted)
{
    testsupport::TempDir dir;
    Connection c;
    // A file instead of :memory:, so that the final check can read the committed state from
    // outside this connection.
    c.open(path(dir / "t.db"), {});
    c.exec(QStringLiteral("CREATE TABLE t (v INTEGER UNIQUE)"));
    {
        // Leaves the block without commit(), so the destructor has to undo the insert of 1.
        db::Transaction tx(c);
        (void)c.execute(QStringLiteral("INSERT INTO t VALUES (?1)"), 1);
    }
    {
        db::Transaction tx(c);
        (void)c.execute(QStringLiteral("INSERT INTO t VALUES (?1)"), 2);
        tx.commit();
    }
    // The 2 is already committed, so the UNIQUE column rejects the second insert and commit() is
    // skipped. Unwinding destroys tx, which must take the 3 back as well; only 2 remains.
    try {
        db::Transaction tx(c);
        (void)c.execute(QStringLiteral("INSERT INTO t VALUES (?1)"), 3);
        (void)c.execute(QStringLiteral("INSERT INTO t VALUES (?1)"), 2); // fails
        tx.commit();
    } catch (const DatabaseError&) {
    }
    EXPECT_FALSE(c.inTransaction());
    EXPECT_EQ(dbtest::sqlcipherOk(dir / "t.db", "SELECT group_concat(v) FROM t;", ""), "2\n");
}

TEST(Database, KeyedFileIsUnreadableWithoutTheKey)
{
    testsupport::TempDir dir;
    const auto file = dir / "k.db";
    {
        // The block ends the connection's life before the file's raw bytes are examined.
        Connection c;
        c.open(path(file), kKey);
        c.exec(QStringLiteral("CREATE TABLE t (v TEXT)"));
        (void)c.execute(QStringLiteral("INSERT INTO t VALUES (?1)"), QStringLiteral("secret row"));
        EXPECT_TRUE(c.isKeyed());
    }
    EXPECT_FALSE(db::HasPlainHeader(path(file)));
    EXPECT_EQ(testsupport::readFile(file).find("secret row"), std::string::npos);

    EXPECT_EQ(dbtest::sqlcipherOk(file, "SELECT v FROM t;"), "secret row\n");
    EXPECT_NE(dbtest::sqlcipher(file, "SELECT v FROM t;", dbtest::sha256Hex("another phrase")).exitCode, 0);
    EXPECT_NE(dbtest::sqlite3Plain(file, "SELECT v FROM t;").exitCode, 0);

    for (const QByteArray& wrong : { QByteArray(), QByteArray::fromStdString(dbtest::sha256Hex("x")) }) {
        Connection c;
        // Stays outside the try block because SQLCipher does not check a key when it is set. A
        // wrong key shows up only when the first page is read, which is the query below.
        c.open(path(file), wrong, Connection::Mode::ReadOnly);
        try {
            (void)c.queryValue(QStringLiteral("SELECT count(*) FROM t"));
            ADD_FAILURE() << "read without the right key";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.primaryCode(), kSqliteNotADb);
        }
    }
}

TEST(Database, EncryptedCopyOfPlainAndOfKeyedDatabases)
{
    testsupport::TempDir dir;
    for (const QByteArray& sourceKey : { QByteArray(), kKey }) {
        const auto source = dir / (sourceKey.isEmpty() ? "plain.db" : "keyed.db");
        const auto copy = dir / (sourceKey.isEmpty() ? "plain copy.db" : "keyed copy.db");
        // The target already exists and is not a database, so the export has to replace it rather
        // than open or extend it.
        testsupport::writeFile(copy, "an older copy of the same name");
        Connection c;
        c.open(path(source), sourceKey);
        c.exec(QStringLiteral("CREATE TABLE t (v TEXT); CREATE INDEX iv ON t (v)"));
        (void)c.execute(QStringLiteral("INSERT INTO t VALUES (?1)"), QStringLiteral("row"));

        db::ExportEncryptedCopy(c, path(copy), kKey);

        EXPECT_FALSE(db::HasPlainHeader(path(copy)));
        EXPECT_FALSE(std::filesystem::exists(copy.string() + ".part"));
        // Asking for the index too shows that the schema is carried over, not just the rows.
        EXPECT_EQ(dbtest::sqlcipherOk(copy, "SELECT v FROM t; SELECT name FROM sqlite_master WHERE type='index';"),
            "row\niv\n");
        EXPECT_NE(dbtest::sqlite3Plain(copy, "SELECT v FROM t;").exitCode, 0);
        // The source connection is left as it was, the copy detached.
        (void)c.execute(QStringLiteral("INSERT INTO t VALUES (?1)"), QStringLiteral("more"));
        db::Statement attached = c.prepare(QStringLiteral("PRAGMA database_list"));
        while (attached.step())
            EXPECT_NE(attached.toText(1), QStringLiteral("quorvel_export"));
    }
}

namespace {

// A keyed database of a few thousand rows, larger than the page cache of one read.
void fillKeyed(Connection& c, const std::filesystem::path& file)
{
    c.open(path(file), kKey);
    c.exec(QStringLiteral("CREATE TABLE t (n INTEGER, v TEXT); CREATE INDEX iv ON t (v)"));
    // One transaction for all rows spares 5000 separate commits. The statement is declared after
    // it and so is destroyed first, before a rollback during unwinding.
    db::Transaction tx(c);
    db::Statement insert = c.prepare(QStringLiteral("INSERT INTO t VALUES (?1, ?2)"));
    for (int i = 0; i < 5000; ++i) {
        insert.reset();
        insert.bindAll(i, QStringLiteral("row %1 of the table").arg(i));
        insert.execute();
    }
    tx.commit();
}

} // namespace

TEST(Database, ByteCopyOfAKeyedDatabaseOpensWithTheKey)
{
    testsupport::TempDir dir;
    const auto source = dir / "keyed.db";
    const auto copy = dir / "keyed copy.db";
    testsupport::writeFile(copy, "an older copy of the same name");
    Connection c;
    fillKeyed(c, source);

    db::CopyEncryptedFile(c, path(copy), kKey);

    EXPECT_FALSE(std::filesystem::exists(copy.string() + ".part"));
    // Equal sizes fit a page-by-page copy; an export that rebuilds the database could come out
    // smaller or larger.
    EXPECT_EQ(std::filesystem::file_size(copy), std::filesystem::file_size(source));
    // n runs from 0 to 4999, so the sum is 4999 * 5000 / 2 = 12497500. The integrity check adds
    // the "ok" line.
    EXPECT_EQ(
        dbtest::sqlcipherOk(copy, "SELECT count(*), sum(n) FROM t; PRAGMA integrity_check;"), "5000|12497500\nok\n");
    EXPECT_NE(dbtest::sqlcipher(copy, "SELECT count(*) FROM t;", dbtest::sha256Hex("wrong")).exitCode, 0);
    // The source connection goes on as before, outside any transaction.
    EXPECT_FALSE(c.inTransaction());
    (void)c.execute(QStringLiteral("INSERT INTO t VALUES (?1, ?2)"), 1, QStringLiteral("more"));

    // A plain database is never copied byte for byte: its copy would carry no key.
    Connection plain;
    plain.open(path(dir / "plain.db"), {});
    plain.exec(QStringLiteral("CREATE TABLE t (v)"));
    // The refusal must come before anything is created under the target name, as the next check
    // shows.
    EXPECT_THROW(db::CopyEncryptedFile(plain, path(dir / "plain copy.db"), kKey), DatabaseError);
    EXPECT_FALSE(std::filesystem::exists(dir / "plain copy.db"));
}

TEST(Database, ByteCopyWaitsForAPendingWriteOrFailsWithoutATornCopy)
{
    testsupport::TempDir dir;
    const auto source = dir / "keyed.db";
    const auto copy = dir / "copy.db";
    Connection c;
    fillKeyed(c, source);

    // Another connection holds a write transaction the whole time: the copy gives up
    // after the busy wait, and neither the copy nor its part file exists.
    {
        Connection writer;
        writer.open(path(source), kKey, Connection::Mode::ReadWrite);
        // IMMEDIATE takes the write lock at once, not at the first change, so the lock is
        // certainly held when the copy starts.
        writer.exec(QStringLiteral("BEGIN IMMEDIATE"));
        (void)writer.execute(QStringLiteral("UPDATE t SET v = 'pending' WHERE n < 4000"));
        try {
            db::CopyEncryptedFile(c, path(copy), kKey);
            ADD_FAILURE() << "the copy did not wait for the writer";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.primaryCode(), 5) << e.what(); // SQLITE_BUSY
        }
        EXPECT_FALSE(std::filesystem::exists(copy));
        EXPECT_FALSE(std::filesystem::exists(copy.string() + ".part"));
        // Frees the lock for the second half and restores the rows, so any 'committed' row found
        // later comes from the second writer.
        writer.exec(QStringLiteral("ROLLBACK"));
    }

    // A writer that commits while the copy waits: the copy holds its committed rows.
    Connection writer;
    writer.open(path(source), kKey, Connection::Mode::ReadWrite);
    writer.exec(QStringLiteral("BEGIN IMMEDIATE"));
    (void)writer.execute(QStringLiteral("UPDATE t SET v = 'committed' WHERE n < 4000"));
    // The copy's busy wait has to outlast these 300 ms. The main thread leaves writer alone until
    // join(), so the connection is never used by two threads at once.
    std::thread commit([&writer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        writer.exec(QStringLiteral("COMMIT"));
    });
    db::CopyEncryptedFile(c, path(copy), kKey);
    commit.join();
    // n < 4000 matches 0 to 3999, hence 4000 rows; a copy taken before the commit would give 0.
    EXPECT_EQ(dbtest::sqlcipherOk(copy, "SELECT count(*) FROM t WHERE v = 'committed'; PRAGMA integrity_check;"),
        "4000\nok\n");
}

TEST(Schema, KnownNamesAndQuoting)
{
    struct Case {
        const char16_t* table;
        const char16_t* column;
        bool known;
    };
    // Table and column match regardless of case, but otherwise as a whole: a trailing space or
    // appended SQL makes a name unknown. This matters because SQL cannot bind identifiers as
    // parameters. A column also counts only for its own table.
    const Case cases[] = {
        { u"RESULTS", u"Start_time", true },
        { u"results", u"START_TIME", true },
        { u"IND_QUIMICOS_RESULTS", u"Pexandro_Serial", true },
        { u"PRO_RESULTS", u"TicketId", true },
        { u"RESULTS", u"Start_time; DROP TABLE RESULTS", false },
        { u"RESULTS", u"Load_number ", false },
        { u"RESULTS_V10", u"Slot", false },
        { u"IND_QUIMICOS_RESULTS", u"Load_number", false },
    };
    for (const Case& k : cases)
        EXPECT_EQ(schema::IsKnownColumn(k.table, k.column), k.known)
            << QString::fromUtf16(k.table).toStdString() << "." << QString::fromUtf16(k.column).toStdString();
    // A quote inside the name is doubled, so a"b becomes "a""b" and cannot end the identifier
    // early.
    EXPECT_EQ(schema::QuoteIdentifier(u"a\"b"), QStringLiteral("\"a\"\"b\""));
    // These counts change with the table definitions, so adding or removing a column means
    // updating them here.
    EXPECT_EQ(schema::ResultsTable().columns.size(), 37u);
    EXPECT_EQ(schema::ProResultsTable().columns.size(), 36u);
    EXPECT_EQ(schema::IndQuimicosResultsTable().columns.size(), 33u);
}

TEST(Messages, FormatFillsPlacesInOrder)
{
    // Three places but two arguments: %s takes "1", %d takes the text "2", and %.4d has nothing
    // left and becomes empty, which leaves two spaces before the literal percent sign made from
    // %%.
    EXPECT_EQ(FormatMsg(QStringLiteral("a %s b %d c %.4d %%"), { QStringLiteral("1"), QStringLiteral("2") }),
        QStringLiteral("a 1 b 2 c  %"));
    // A percent sign that starts no known place is kept as it stands.
    EXPECT_EQ(FormatMsg(QStringLiteral("100% %x"), {}), QStringLiteral("100% %x"));
}
