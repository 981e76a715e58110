#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

// A thin layer over SQLCipher's C API. Every failure of the library leaves it as a
// DatabaseError; nothing else escapes. Values always travel as bound parameters.
namespace quorvel::db {

class DatabaseError : public std::runtime_error {
public:
    // `code` is the library's extended result code, 0 for a failure found by us.
    DatabaseError(int code, const QString& message);
    [[nodiscard]] int code() const noexcept { return m_code; }
    [[nodiscard]] int primaryCode() const noexcept { return m_code & 0xff; }
    [[nodiscard]] QString message() const { return QString::fromUtf8(what()); }

private:
    int m_code;
};

class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters count from 1, as "?1" does in SQL.
    Statement& bind(int index, std::nullptr_t);
    template <std::integral T> Statement& bind(int index, T value)
    {
        return bindInt64(index, static_cast<qint64>(value));
    }
    template <std::floating_point T> Statement& bind(int index, T value)
    {
        return bindDouble(index, static_cast<double>(value));
    }
    // Any QString binds as text; a null QString is the empty text, never NULL.
    Statement& bind(int index, const QString& value);
    Statement& bind(int index, const QByteArray& blob);
    // An invalid QVariant (or one holding nullptr) binds NULL; numbers, texts and byte
    // arrays bind as themselves.
    Statement& bind(int index, const QVariant& value);
    template <typename T> Statement& bind(int index, const std::optional<T>& value)
    {
        return value ? bind(index, *value) : bind(index, nullptr);
    }
    // Index of a named parameter (":name", "@name", "$name"); throws when unknown.
    [[nodiscard]] int parameterIndex(const char* name) const;

    template <typename... Args> Statement& bindAll(const Args&... args)
    {
        int index = 0;
        (bind(++index, args), ...);
        return *this;
    }

    // Runs to the next row: true when a row is ready, false when the statement is done.
    [[nodiscard]] bool step();
    // Runs a statement that returns no rows (or whose rows are of no interest).
    void execute();
    void reset();
    void clearBindings();

    [[nodiscard]] int columnCount() const;
    [[nodiscard]] QString columnName(int column) const;
    [[nodiscard]] bool isNull(int column) const;
    [[nodiscard]] qint64 toInt64(int column) const;
    [[nodiscard]] int toInt(int column) const;
    [[nodiscard]] double toDouble(int column) const;
    [[nodiscard]] QString toText(int column) const;
    [[nodiscard]] QByteArray toBlob(int column) const;
    // The value with its stored type: null, qint64, double, QString or QByteArray.
    [[nodiscard]] QVariant value(int column) const;

    [[nodiscard]] bool isValid() const { return m_stmt != nullptr; }
    // For readers that take cells straight from the library (the result lists).
    [[nodiscard]] sqlite3_stmt* handle() const { return m_stmt; }

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt);
    Statement& bindInt64(int index, qint64 value);
    Statement& bindDouble(int index, double value);
    void check(int rc, const char* what) const;
    void finalize() noexcept;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

class Connection {
public:
    // ReadWrite refuses a file that does not exist; ReadOnly connections cannot make
    // copies of their database.
    enum class Mode { ReadWriteCreate, ReadWrite, ReadOnly };

    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens a database file. A non-empty key is SQLCipher's pass phrase for the file;
    // an empty key opens it as a plain SQLite file. A wrong key shows on first use
    // (DatabaseError with code SQLITE_NOTADB).
    void open(const QString& fileName, const QByteArray& key, Mode mode = Mode::ReadWriteCreate);
    void close() noexcept;
    [[nodiscard]] bool isOpen() const { return m_db != nullptr; }
    [[nodiscard]] bool isKeyed() const { return m_keyed; }
    [[nodiscard]] const QString& fileName() const { return m_fileName; }

    // Runs SQL text that carries no values; it may hold several statements.
    void exec(const QString& sql);
    [[nodiscard]] Statement prepare(const QString& sql);

    // One statement with its values bound in order; returns the number of rows changed.
    template <typename... Args> int execute(const QString& sql, const Args&... args)
    {
        Statement statement = prepare(sql);
        statement.bindAll(args...);
        statement.execute();
        return changes();
    }
    // The first column of the first row, or nothing when there is no row.
    template <typename... Args> std::optional<QVariant> queryValue(const QString& sql, const Args&... args)
    {
        Statement statement = prepare(sql);
        statement.bindAll(args...);
        if (!statement.step())
            return std::nullopt;
        return statement.value(0);
    }

    // Runs every few thousand steps of the library while a statement of this connection is
    // running, on that thread (a progress display); empty: none. Never interrupts.
    void setProgressHandler(std::function<void()> handler);
    [[nodiscard]] const std::function<void()>& progressHandler() const { return *m_progress; }

    // Makes `name` a function of no arguments in this connection's SQL, whose value
    // `value` gives at each call (null, a number or a text; an exception becomes the
    // statement's error). It lasts as long as the connection is open.
    void defineFunction(const char* name, std::function<QVariant()> value);

    // How long a statement waits for another connection's lock before it fails with
    // SQLITE_BUSY; 5 s from open() on.
    void setBusyTimeout(int ms);
    [[nodiscard]] int busyTimeout() const { return m_busyTimeoutMs; }

    // Makes the statement running on this connection end soon with SQLITE_INTERRUPT; may be
    // called from another thread while the connection is open.
    void interrupt() noexcept;

    [[nodiscard]] qint64 lastInsertRowId() const;
    [[nodiscard]] int changes() const;
    [[nodiscard]] bool inTransaction() const;
    [[nodiscard]] sqlite3* handle() const { return m_db; }

private:
    void requireOpen() const;

    void installProgressHandler();

    sqlite3* m_db = nullptr;
    QString m_fileName;
    bool m_keyed = false;
    // Held apart, so that the library's pointer to it survives a move of the connection.
    std::unique_ptr<std::function<void()>> m_progress = std::make_unique<std::function<void()>>();
    int m_busyTimeoutMs = 0;
};

// BEGIN on construction; ROLLBACK on destruction unless committed or rolled back.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();
    void rollback();
    [[nodiscard]] bool isActive() const { return m_active; }

private:
    Connection& m_connection;
    bool m_active = false;
};

// True when the file begins with the header of an unencrypted SQLite database.
[[nodiscard]] bool HasPlainHeader(const QString& fileName);

// Writes a complete encrypted copy of the "main" schema of `source` to `target`
// (replacing it), through a temporary file that is renamed into place. The copy is
// encrypted with `key` whether or not the source is. Throws DatabaseError when the
// copy cannot be made or would not be encrypted.
void ExportEncryptedCopy(Connection& source, const QString& target, const QByteArray& key);

// How far a copy has come, 0 to 1; called on the copying thread.
using CopyProgress = std::function<void(double done)>;

// Copies a closed file's bytes to `target` (replacing it) and flushes them to the disk,
// a part at a time as it goes; throws DatabaseError when it cannot.
void CopyFileBytes(const QString& source, const QString& target, const CopyProgress& progress = {});

// Copies an encrypted database file byte for byte to `target` (replacing it), while
// `connection` holds the database exclusively: no other connection is writing, and
// nothing of it waits in a journal. A database in WAL mode is checkpointed and returned to
// the rollback journal first (LeaveWalMode). A writer holding the file makes it wait for
// the busy timeout and then fail. The copy goes to a temporary file beside `target`
// (SafeFile.h), is flushed to the disk, must open with `key`, and only then is renamed
// into place. Throws DatabaseError (the target then stays as it was).
void CopyEncryptedFile(Connection& connection, const QString& target, const QByteArray& key);

// The names a copy may take, in the order they are tried: n counts from 1.
using CopyNames = std::function<QString(int n)>;

// ExportEncryptedCopy and CopyEncryptedFile for a copy that must never replace a file:
// the finished copy takes the first of names(1), names(2), ... that no file has when it is
// put in place (the check and the rename are one step), and that name is returned.
[[nodiscard]] QString ExportEncryptedCopyAs(
    Connection& source, const CopyNames& names, const QByteArray& key, const CopyProgress& progress = {});
[[nodiscard]] QString CopyEncryptedFileAs(
    Connection& connection, const CopyNames& names, const QByteArray& key, const CopyProgress& progress = {});

// A database in WAL mode (the sqlcipher tool can leave one so): its log checkpointed into
// the file and the journal mode back to DELETE. Nothing for any other mode. Throws
// DatabaseError when the mode cannot be left (another connection holds the file).
void LeaveWalMode(Connection& connection);

// The SQLCipher release in use ("3.4.1" ...), empty when the library has no cipher.
[[nodiscard]] QString CipherVersion();
[[nodiscard]] QString SqliteVersion();

} // namespace quorvel::db
