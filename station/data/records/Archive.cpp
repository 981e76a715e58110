#include "data/records/Archive.h"

#include "data/base/DataFiles.h"
#include "data/base/DateTimeUtil.h"
#include "data/base/GuiPost.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/base/Session.h"
#include "data/base/TopbarHook.h"
#include "data/records/BufferFields.h"
#include "data/records/ExportXml.h"
#include "data/records/PendingArchives.h"
#include "data/records/ProRegister.h"
#include "data/records/Sample.h"
#include "data/records/TekuProHelper.h"
#include "data/records/TestKey.h"
#include "data/records/WorkingBuffer.h"
#include "data/store/DataStore.h"
#include "data/store/SiteSettings.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

namespace quorvel {

namespace {

bool typeStartsWith(const schema::ColumnDef& column, const char* prefix)
{
    return QLatin1String(column.type).startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

QVariant storedValue(const schema::ColumnDef& column, const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    if (typeStartsWith(column, "DATETIME")) {
        const double dateTime
            = value.typeId() == QMetaType::QDateTime ? QDateTimeToDateTime(value.toDateTime()) : value.toDouble();
        return QVariant(DateTimeToJulianDay(dateTime));
    }
    if (typeStartsWith(column, "BOOLEAN"))
        return QVariant(static_cast<qint64>(value.toBool() ? 1 : 0));
    return value;
}

// The RAII guard of BlockGridInserts: cleared while a biological-indicator archive
// appends, set again however it ends.
class GridInsertsUnblocked {
public:
    explicit GridInsertsUnblocked(std::atomic<bool>& flag)
        : m_flag(flag)
    {
        m_flag = false;
    }
    ~GridInsertsUnblocked() { m_flag = true; }
    GridInsertsUnblocked(const GridInsertsUnblocked&) = delete;
    GridInsertsUnblocked& operator=(const GridInsertsUnblocked&) = delete;

private:
    std::atomic<bool>& m_flag;
};

constexpr int kStartMovedNoticeMs = 30000;

// The operator's entries of a working-buffer row into the result row: the sixteen fields
// a test takes from the incubation tab, under their RESULTS names.
void writeOperatorEntries(TRecord& r, const TMemDataset& ds, int row)
{
    const auto text = [&](const char* name) { return ds.asString(row, ds.field(name)); };
    const auto integer = [&](const char* name) { return ds.asInteger(row, ds.field(name)); };
    r.set(QStringLiteral("Brand"), text(bufds::kBrand));
    r.set(QStringLiteral("Product_code"), text(bufds::kProductCode));
    r.set(QStringLiteral("Batch"), text(bufds::kBatch));
    r.set(QStringLiteral("Process"), integer(bufds::kProcess));
    // Ten-thousandths to thousandths, truncated toward zero: 2.9995 gives 2999.
    r.set(QStringLiteral("DValue"), ds.asFixed4(row, ds.field(bufds::kDValue)) / 10);
    r.set(QStringLiteral("SCBI_status"), integer(bufds::kScbiStatus));
    r.set(QStringLiteral("Book"), text(bufds::kBook));
    r.set(QStringLiteral("Sheet"), text(bufds::kSheet));
    r.set(QStringLiteral("Cycle"), integer(bufds::kCycle));
    r.set(QStringLiteral("Group_ID"), text(bufds::kGroupId));
    r.set(QStringLiteral("Sterilizer"), text(bufds::kSterilizer));
    r.set(QStringLiteral("Steril_serial"), text(bufds::kSterilSerial));
    r.set(QStringLiteral("Load_number"), text(bufds::kLoadNumber));
    r.set(QStringLiteral("Prog_number"), text(bufds::kProgNumber));
    r.set(QStringLiteral("Conditions"), text(bufds::kConditions));
    r.set(QStringLiteral("Observations"), text(bufds::kObservations));
}

// The row of a working buffer that holds the operator's entries for the test of a position
// record, or -1: the row of its position, in use, of the same reader and the same ticket
// (or, for a reader that reports no tickets, started within 15 minutes of it).
int entriesRowOf(const TMemDataset& ds, const TSample& sample, const QString& readerName, int serial)
{
    if (ds.rowCount() == 0 || ds.fieldIndex(QString::fromLatin1(bufds::kSlot)) < 0)
        return -1;
    const int row = ds.locate(ds.field(bufds::kSlot), static_cast<qint64>(sample.position));
    if (row < 0 || ds.asInteger(row, ds.field(bufds::kStatus)) < bufds::kRunning)
        return -1;
    const QString lote = ds.asString(row, ds.field(bufds::kLote));
    if (!lote.isEmpty() && (lote != readerName || ds.asInteger(row, ds.field(bufds::kIncuSerial)) != serial))
        return -1;
    if (sample.ticketId != 0)
        return ds.asInteger(row, ds.field(bufds::kTicketId)) == sample.ticketId ? row : -1;
    constexpr qint64 kSameTestMs = 15 * 60 * 1000;
    const int startCol = ds.field(bufds::kStartTime);
    if (ds.isNull(row, startCol))
        return -1;
    const qint64 apartMs = std::llabs(DateTimeToMs(ds.asDateTime(row, startCol)) - DateTimeToMs(sample.startTime()));
    return apartMs < kSameTestMs ? row : -1;
}

// The whole minutes between two date-times.
int minutesBetween(double start, double finish)
{
    const qint64 ms = std::llabs(DateTimeToMs(finish) - DateTimeToMs(start));
    return static_cast<int>(ms / 60000);
}

// Where a biological-indicator test's row may go under the table's key (Slot,
// Start_time, TicketId), which does not tell readers apart: the least number of seconds
// its start must move for the key to be free (0: none; -1: no second of the room is
// free), and the reader ("<model><lote><serial>") whose result holds the true start.
struct KeyRoom {
    int shift = 0;
    QString holder;
};

KeyRoom keyRoom(db::Connection& connection, qint64 slot, double start, qint64 ticket)
{
    constexpr double kSecond = 1.0 / 86400.0;
    const double day = DateTimeToJulianDay(start);
    db::Statement query = connection.prepare(
        QStringLiteral("SELECT Start_time, Lote, Serial FROM RESULTS WHERE Slot = ?1 AND COALESCE(TicketId, 0) = ?2 "
                       "AND Start_time > ?3 AND Start_time < ?4"));
    query.bind(1, slot).bind(2, ticket).bind(3, day - 0.5 * kSecond);
    query.bind(4, day + (Archive::kMaxStartShiftSeconds + 0.5) * kSecond);
    std::set<long> taken;
    KeyRoom room;
    while (query.step()) {
        const long second = std::lround((query.toDouble(0) - day) / kSecond);
        taken.insert(second);
        if (second == 0)
            room.holder = ReaderFolder(query.toText(1), query.toInt64(2));
    }
    room.shift = -1;
    for (int s = 0; s <= Archive::kMaxStartShiftSeconds; ++s) {
        if (taken.count(s) == 0) {
            room.shift = s;
            break;
        }
    }
    return room;
}

QString wholeSecondsText(double dateTime)
{
    return DateTimeToQDateTime(dateTime).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// How many characters a text column of RESULTS holds ("CHAR(200)"); 0 when it names none.
int textWidth(const char* column)
{
    const schema::ColumnDef* def = schema::ResultsTable().column(QString::fromLatin1(column));
    return def ? schema::TextWidth(*def) : 0;
}

// Moves a result's start off another reader's key and says so in its observations, after
// what the operator typed there. What was typed stays whole, and the note takes no more than
// the room the column leaves: the whole note, else a shorter one, else the true start alone.
// False when not even that fits (the operator is then told the true start).
bool moveStart(TRecord& r, double start, const KeyRoom& room)
{
    r.set(QStringLiteral("Start_time"), MsToDateTime(DateTimeToMs(start) + qint64(room.shift) * 1000));
    const QString trueStart = wholeSecondsText(start);
    const QString typed = r.asString(u"Observations");
    const qsizetype left = textWidth("Observations") - typed.size() - (typed.isEmpty() ? 0 : 1);
    for (const char* id : { "rsstartmoved", "rsstartmovedshort", "rsstartmovedstart" }) {
        const QString note = FormatMsg(Msg(id), { trueStart, QString::number(room.shift), room.holder });
        if (note.size() <= left) {
            r.set(QStringLiteral("Observations"), typed.isEmpty() ? note : typed + QLatin1Char(' ') + note);
            return true;
        }
    }
    return false;
}

// The operator is told once, when the result is stored: in the log and in the main window's
// notification bar, which takes no keys from the window in front.
void tellStartMoved(const QString& test, const KeyRoom& room, double start, bool noted)
{
    const QString text = noted
        ? FormatMsg(Msg("rsstartmovednotice"), { test, QString::number(room.shift), room.holder })
        : FormatMsg(
            Msg("rsstartmovednoroom"), { test, QString::number(room.shift), room.holder, wholeSecondsText(start) });
    Log(0, text);
    PostToGui([text] { ShowTopbarNotice(text, kStartMovedNoticeMs); });
}

// Applies an archive's wait for another program's lock to the connection for a scope (an
// inner scope only shortens it).
class BusyWait {
public:
    BusyWait(db::Connection& connection, int ms)
        : m_connection(connection)
        , m_before(connection.busyTimeout())
    {
        if (m_connection.isOpen() && ms < m_before)
            m_connection.setBusyTimeout(ms);
    }
    ~BusyWait()
    {
        if (m_connection.isOpen() && m_connection.busyTimeout() != m_before)
            m_connection.setBusyTimeout(m_before);
    }
    BusyWait(const BusyWait&) = delete;
    BusyWait& operator=(const BusyWait&) = delete;

private:
    db::Connection& m_connection;
    int m_before;
};

// The database text of a start time: "yyyy-mm-dd hh:nn:ss", the fraction of a second dropped.
QString wholeSecondText(double dateTime)
{
    const DateTimeFields f = DecodeDateTime(dateTime);
    return QString::asprintf("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", f.year, f.month, f.day, f.hour, f.minute, f.second);
}

bool isBusy(const std::exception& e)
{
    const auto* error = dynamic_cast<const db::DatabaseError*>(&e);
    return error && (error->primaryCode() == SQLITE_BUSY || error->primaryCode() == SQLITE_LOCKED);
}

} // namespace

void InsertRecord(db::Connection& connection, const schema::TableDef& table, const TRecord& row)
{
    QStringList columns;
    QStringList places;
    std::vector<QVariant> values;
    for (const auto& [name, value] : row.fields()) {
        const schema::ColumnDef* column = table.column(name);
        if (!column)
            throw DatasetError(
                QStringLiteral("Field not found: ") + QString::fromLatin1(table.name) + QLatin1Char('.') + name);
        columns << schema::QuoteIdentifier(QString::fromLatin1(column->name));
        values.push_back(storedValue(*column, value));
        places << QLatin1Char('?') + QString::number(values.size());
    }
    if (values.empty())
        throw DatasetError(QStringLiteral("No values for ") + QString::fromLatin1(table.name));
    db::Statement statement
        = connection.prepare(QStringLiteral("INSERT INTO ") + schema::QuoteIdentifier(QString::fromLatin1(table.name))
            + QStringLiteral(" (") + columns.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (")
            + places.join(QStringLiteral(", ")) + QLatin1Char(')'));
    for (std::size_t i = 0; i < values.size(); ++i)
        statement.bind(static_cast<int>(i) + 1, values[i]);
    statement.execute();
}

Archive::Archive(DataStore& store, ArchiveContext context)
    : m_store(store)
    , m_context(context)
{
}

void Archive::notifyArchived(const QString& table)
{
    auto lock = m_store.Lock();
    if (const auto handler = m_context.resultsArchived)
        PostToGui([handler, table] { handler(table); });
}

// ---- how long archives wait for another program's lock ----------------------------------------

bool Archive::heldLately() const
{
    constexpr auto kHeldMemory = std::chrono::seconds(30);
    return m_heldSeenAt && std::chrono::steady_clock::now() - *m_heldSeenAt < kHeldMemory;
}

int Archive::archiveWaitMs(bool retry) const
{
    if (heldLately())
        return 0;
    return retry ? m_context.retryBusyTimeoutMs : m_context.busyTimeoutMs;
}

void Archive::requireDatabaseFree()
{
    db::Connection& connection = m_store.db1();
    if (!heldLately() || connection.inTransaction())
        return;
    // Throws SQLITE_BUSY at once while another program holds the write lock.
    connection.exec(QStringLiteral("BEGIN IMMEDIATE"));
    connection.exec(QStringLiteral("ROLLBACK"));
    // Free again: the rest of the try waits as a retry does, for a short write elsewhere.
    if (connection.busyTimeout() < m_context.retryBusyTimeoutMs)
        connection.setBusyTimeout(m_context.retryBusyTimeoutMs);
}

void Archive::noteDatabaseOutcome(const std::exception* failure)
{
    if (!failure)
        m_heldSeenAt.reset();
    else if (isBusy(*failure))
        m_heldSeenAt = std::chrono::steady_clock::now();
}

// ---- finished tests that wait to be stored ----------------------------------------------------

void Archive::noteArchiveStored(const QString& key)
{
    auto lock = m_store.Lock();
    m_context.exports.exportStored(key);
    m_context.pending.noteStored(key);
}

void Archive::requireSoundDatabase() const
{
    // What a damaged file says is stored cannot be trusted: a test it seems to hold would be
    // cleared on its reader, and be lost with the file.
    if (const QString cause = m_store.damagedStoreCause(); !cause.isEmpty())
        throw db::DatabaseError(SQLITE_CORRUPT, cause);
}

QString Archive::keptWaiting(const QString& key, const QString& test, bool boxOnce)
{
    QString cause = m_store.damagedStoreCause();
    if (cause.isEmpty())
        cause = m_context.exports.journalWaitCause();
    if (!cause.isEmpty())
        m_context.pending.noteFailure(key, test, cause, boxOnce);
    return cause;
}

bool Archive::ResultExists(int slot, double startTime, const QString& lote, int serial, qint64 ticketId)
{
    auto lock = m_store.Lock();
    requireSoundDatabase();
    BusyWait wait(m_store.db1(), archiveWaitMs(false));
    // Rows stored before tickets were kept carry none: they count as ticket 0. A start moved
    // off another reader's key lies a whole number of seconds later, kMaxStartShiftSeconds
    // at most; a stored fraction of a second never matches.
    constexpr double kSecond = 1.0 / 86400.0;
    return m_store.db1()
        .queryValue(QStringLiteral("SELECT 1 FROM RESULTS WHERE Slot = ?1 AND Start_time > julianday(?2) - ?6"
                                   " AND Start_time < julianday(?2) + ?7"
                                   " AND ABS((Start_time - julianday(?2)) * 86400.0"
                                   " - ROUND((Start_time - julianday(?2)) * 86400.0)) < 0.001"
                                   " AND Lote = ?3 AND Serial = ?4 AND COALESCE(TicketId, 0) = ?5 LIMIT 1"),
            slot, wholeSecondText(startTime), lote, serial, ticketId, 0.5 * kSecond,
            (kMaxStartShiftSeconds + 0.5) * kSecond)
        .has_value();
}

bool Archive::ProResultExists(int slot, double startTime, int serial, int ticketId)
{
    auto lock = m_store.Lock();
    requireSoundDatabase();
    BusyWait wait(m_store.db1(), archiveWaitMs(false));
    return m_store.db1()
        .queryValue(QStringLiteral("SELECT 1 FROM PRO_RESULTS WHERE Slot = ?1 AND Start_time = julianday(?2)"
                                   " AND Serial = ?3 AND TicketId = ?4 LIMIT 1"),
            slot, wholeSecondText(startTime), serial, ticketId)
        .has_value();
}

std::optional<bool> Archive::ResultStored(
    int slot, double startTime, const QString& lote, int serial, qint64 ticketId) noexcept
{
    try {
        auto lock = m_store.Lock();
        BusyWait wait(m_store.db1(),
            archiveWaitMs(m_context.pending.pending(PendingKey(false, lote, serial, slot, startTime, ticketId))));
        return ResultExists(slot, startTime, lote, serial, ticketId);
    } catch (const std::exception& e) {
        noteDatabaseOutcome(&e);
        return std::nullopt; // the archive that follows meets the same error and reports it
    }
}

std::optional<bool> Archive::testStored(const QString& test)
{
    const std::optional<TestKey> key = ParseTestKey(test);
    if (!key)
        return std::nullopt;
    try {
        if (key->pro)
            return ProResultExists(
                static_cast<int>(key->slot), key->start, static_cast<int>(key->serial), static_cast<int>(key->ticket));
        return ResultExists(
            static_cast<int>(key->slot), key->start, key->reader, static_cast<int>(key->serial), key->ticket);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void Archive::settleExportJournal()
{
    m_context.exports.settleExportJournal([this](const QString& test) { return testStored(test); });
}

// ---- biological indicators ------------------------------------------------------------------

bool Archive::ArchiveVolatileRecord(std::uint8_t slot)
{
    auto lock = m_store.Lock();
    Log(2, QStringLiteral("ArchiveVolatileRecord (%1)").arg(slot));
    GridInsertsUnblocked unblocked(m_context.blockGridInserts);
    ControlsSuspended suspended(m_context.bufds);
    TMemDataset& ds = m_context.bufds;
    const auto col = [&ds](const char* name) { return ds.field(name); };
    const int row = ds.locate(col(bufds::kSlot), slot);
    if (row < 0) {
        Log(0, QStringLiteral("* Warning: no buffer row for slot %1").arg(slot));
        return false;
    }
    // Through the buffer's own save, which never writes over a file the disk did not read.
    const auto saveBuffer = [this] {
        try {
            m_context.buffer.SaveVolatileStorage();
        } catch (const DatasetError& e) {
            Log(0, QStringLiteral("* Warning: the working buffer could not be saved: ") + e.message());
        }
    };
    if (ds.asInteger(row, col(bufds::kStatus)) < bufds::kFinished) {
        Log(0, QStringLiteral("* Warning: test has not finished. Cannot archive."));
        saveBuffer();
        return false;
    }

    const double start = ds.asDateTime(row, col(bufds::kStartTime));
    const double finish = ds.asDateTime(row, col(bufds::kFinishTime));
    const qint64 result = ds.asInteger(row, col(bufds::kResult));
    const QString lote = ds.asString(row, col(bufds::kLote));
    const int serial = static_cast<int>(ds.asInteger(row, col(bufds::kIncuSerial)));
    const qint64 ticket = ds.asInteger(row, col(bufds::kTicketId));
    const QString key = PendingKey(false, lote, serial, slot, start, ticket);
    const QString test = TestText(false, lote, serial, slot, ticket);
    if (const QString cause = keptWaiting(key, test, false); !cause.isEmpty()) {
        PostArchiveError(cause);
        return false;
    }
    BusyWait wait(m_store.db1(), archiveWaitMs(m_context.pending.pending(key)));
    KeyRoom room;
    bool noted = true; // the true start is in the observations
    try {
        const double now = m_store.nowDateTime();
        const auto integer = [&](const char* name) { return ds.asInteger(row, col(name)); };
        TRecord r;
        r.set(QStringLiteral("Slot"), integer(bufds::kSlot));
        r.set(QStringLiteral("Lote"), lote);
        r.set(QStringLiteral("Serial"), serial);
        r.set(QStringLiteral("Operator"), CurrentUserSnapshot().name);
        r.set(QStringLiteral("Start_time"), start);
        r.set(QStringLiteral("Finish_time"), finish);
        r.set(QStringLiteral("TicketId"), ticket);
        r.set(QStringLiteral("Mode"), integer(bufds::kMode));
        r.set(QStringLiteral("Result"), result);
        r.set(QStringLiteral("Visual_result"), integer(bufds::kVisualResult));
        r.set(QStringLiteral("SP_risk"), -1);
        r.set(QStringLiteral("Avg_temp"), integer(bufds::kAvgTemp));
        writeOperatorEntries(r, ds, row);
        r.set(QStringLiteral("Sync_status"), 0);
        r.set(QStringLiteral("Archive_time"), now);
        r.set(QStringLiteral("Last_edit"), now);
        r.set(QStringLiteral("Nivel"), RequiredFieldsLevel.load());

        if (ResultExists(slot, start, lote, serial, ticket)) {
            Log(2, QStringLiteral("The registry already exists, clearing position"));
            noteArchiveStored(key);
            noteDatabaseOutcome(nullptr);
            m_context.buffer.ClearBufdsRecord(slot);
            saveBuffer();
            return true;
        }
        room = keyRoom(m_store.db1(), slot, start, ticket);
        if (room.shift < 0)
            throw db::DatabaseError(SQLITE_CONSTRAINT, FormatMsg(Msg("rsnostartfree"), { room.holder }));
        if (room.shift > 0)
            noted = moveStart(r, start, room);

        requireDatabaseFree();
        QString why;
        if (!m_context.exports.exportResult(false, r, key, why)) {
            // The row stays finished and the operator is told; a later archive tries again.
            m_context.pending.noteFailure(key, test, why, false);
            PostArchiveError(why);
            return false;
        }
        db::Transaction transaction(m_store.db1());
        InsertRecord(m_store.db1(), schema::ResultsTable(), r);
        transaction.commit();
    } catch (const std::exception& e) {
        Log(0, QStringLiteral("* Warning: error archiving volatile record: ") + QString::fromUtf8(e.what()));
        noteDatabaseOutcome(&e);
        bool archivedBefore = false;
        try {
            archivedBefore = ResultExists(slot, start, lote, serial, ticket);
        } catch (const std::exception& check) {
            Log(0, QStringLiteral("* Warning: cannot look for the archived test: ") + QString::fromUtf8(check.what()));
        }
        // The record of this try goes; a row stored before has its own.
        m_context.exports.takeBackExport(key);
        if (archivedBefore) {
            Log(2, QStringLiteral("The registry already exists, clearing position"));
            noteArchiveStored(key);
            m_context.buffer.ClearBufdsRecord(slot);
            saveBuffer();
            return true;
        }
        m_context.pending.noteFailure(key, test, QString::fromUtf8(e.what()), false);
        PostArchiveError();
        return false;
    }

    noteDatabaseOutcome(nullptr);
    noteArchiveStored(key);
    if (room.shift > 0)
        tellStartMoved(test, room, start, noted);
    notifyArchived(QString::fromLatin1(schema::kResults));
    if (result != 2) {
        // The row is stored with its export; a counter that cannot be written must not undo that.
        try {
            AddToTestCounter(minutesBetween(start, finish));
        } catch (const std::exception& e) {
            Log(0,
                QStringLiteral("* Warning: the incubation minutes could not be counted: ")
                    + QString::fromUtf8(e.what()));
        }
    }
    Log(2, QStringLiteral("About to call ClearBufdsRecord (Pos %1)").arg(slot));
    m_context.buffer.ClearBufdsRecord(slot);
    saveBuffer();
    return true;
}

bool Archive::ArchiveExpress(
    const TSample& sample, const QString& modelName, int lote, int serial, const TMemDataset* entries)
{
    auto lock = m_store.Lock();
    GridInsertsUnblocked unblocked(m_context.blockGridInserts);
    const QString readerName = modelName + QString::asprintf("%.4d", lote);
    const double start = sample.startTime();
    const QString key = PendingKey(false, readerName, serial, sample.position, start, sample.ticketId);
    const QString test = TestText(false, readerName, serial, sample.position, sample.ticketId);
    // A retry of a test that failed before leaves no trace line of its own, and waits only
    // briefly for a database that another program holds.
    const bool retry = m_context.pending.pending(key);
    if (!retry)
        Log(2,
            QStringLiteral("ArchiveExpress BI (") + QString::number(sample.position) + QStringLiteral(") for ")
                + readerName + QString::asprintf("%.3d", serial) + QStringLiteral(" Id:")
                + QString::number(sample.ticketId));
    int result = 0;
    switch (sample.status) {
    case 0:
    case 1:
        return false; // not finished
    case 2:
        result = 0;
        break;
    case 3:
        result = 1;
        break;
    case 4:
        result = 2;
        break;
    default:
        Log(0, QStringLiteral("* Warning: no result for a position record of status %1").arg(sample.status));
        return false;
    }

    if (!keptWaiting(key, test, false).isEmpty())
        return false; // the caller keeps the position
    BusyWait wait(m_store.db1(), archiveWaitMs(retry));
    KeyRoom room;
    bool noted = true; // the true start is in the observations
    try {
        const double now = m_store.nowDateTime();
        TRecord r;
        r.set(QStringLiteral("Slot"), sample.position);
        r.set(QStringLiteral("Lote"), readerName);
        r.set(QStringLiteral("Serial"), serial);
        r.set(QStringLiteral("Operator"), CurrentUserSnapshot().name);
        r.set(QStringLiteral("Start_time"), start);
        r.set(QStringLiteral("Finish_time"), sample.timeStamp);
        r.set(QStringLiteral("TicketId"), sample.ticketId);
        r.set(QStringLiteral("Brand"), QString());
        r.set(QStringLiteral("Product_code"), QString());
        r.set(QStringLiteral("Batch"), QString());
        r.set(QStringLiteral("Mode"), sample.programIndex);
        r.set(QStringLiteral("Process"), -1);
        r.set(QStringLiteral("DValue"), 0);
        r.set(QStringLiteral("SCBI_status"), -1);
        r.set(QStringLiteral("Result"), result);
        r.set(QStringLiteral("Visual_result"), -1);
        r.set(QStringLiteral("SP_risk"), -1);
        r.set(QStringLiteral("Avg_temp"), sample.avgTemp);
        r.set(QStringLiteral("Book"), QString());
        r.set(QStringLiteral("Sheet"), QString());
        r.set(QStringLiteral("Cycle"), 0);
        for (const char* name :
            { "Group_ID", "Sterilizer", "Steril_serial", "Load_number", "Prog_number", "Conditions", "Observations" })
            r.set(QString::fromLatin1(name), QString());
        r.set(QStringLiteral("Sync_status"), 0);
        r.set(QStringLiteral("Archive_time"), now);
        r.set(QStringLiteral("Last_edit"), now);
        r.set(QStringLiteral("Nivel"), 0);
        // What the operator typed for this test, when its reader's buffer still holds it.
        if (entries) {
            if (const int row = entriesRowOf(*entries, sample, readerName, serial); row >= 0)
                writeOperatorEntries(r, *entries, row);
        }

        if (ResultExists(sample.position, start, readerName, serial, sample.ticketId)) {
            Log(2, QStringLiteral("ArchiveExpress: The registry already exists, clearing position"));
            noteArchiveStored(key);
            noteDatabaseOutcome(nullptr);
            return true;
        }
        room = keyRoom(m_store.db1(), sample.position, start, sample.ticketId);
        if (room.shift < 0)
            throw db::DatabaseError(SQLITE_CONSTRAINT, FormatMsg(Msg("rsnostartfree"), { room.holder }));
        if (room.shift > 0)
            noted = moveStart(r, start, room);

        requireDatabaseFree();
        QString why;
        if (!m_context.exports.exportResult(false, r, key, why)) {
            m_context.pending.noteFailure(key, test, why, false);
            return false; // the caller keeps the position
        }
        db::Transaction transaction(m_store.db1());
        InsertRecord(m_store.db1(), schema::ResultsTable(), r);
        transaction.commit();
    } catch (const std::exception& e) {
        noteDatabaseOutcome(&e);
        bool archivedBefore = false;
        try {
            archivedBefore = ResultExists(sample.position, start, readerName, serial, sample.ticketId);
        } catch (const std::exception&) {
            // Not known: the test counts as not stored and is tried again.
        }
        m_context.exports.takeBackExport(key);
        if (archivedBefore) {
            Log(2, QStringLiteral("ArchiveExpress: The registry already exists, clearing position"));
            noteArchiveStored(key);
            return true;
        }
        if (!retry)
            Log(0, QStringLiteral("* Warning: error archiving express record: ") + QString::fromUtf8(e.what()));
        m_context.pending.noteFailure(key, test, QString::fromUtf8(e.what()), false);
        return false;
    }
    noteDatabaseOutcome(nullptr);
    noteArchiveStored(key);
    if (room.shift > 0)
        tellStartMoved(test, room, start, noted);
    notifyArchived(QString::fromLatin1(schema::kResults));
    return true;
}

// ---- protein tests ---------------------------------------------------------------------------

bool Archive::ArchiveProRecord(int slot)
{
    auto lock = m_store.Lock();
    bool exported = false;
    QString key;
    QString test;
    try {
        if (!m_context.proGrid || m_context.proGrid->ProDataset.currentRow() < 0)
            throw DatasetError(QStringLiteral("the protein-test rows are not open"));
        const TMemDataset& ds = m_context.proGrid->ProDataset;
        const int row = ds.currentRow();
        const auto text = [&](const char* name) { return ds.asString(row, ds.field(name)); };
        const auto integer = [&](const char* name) { return ds.asInteger(row, ds.field(name)); };
        const auto dateTime = [&](const char* name) { return ds.asDateTime(row, ds.field(name)); };
        key = PendingKey(true, text("lote"), integer("serial"), slot, dateTime("StartDate"), integer("TicketId"));
        test = TestText(true, text("lote"), integer("serial"), slot, integer("TicketId"));
        if (const QString cause = keptWaiting(key, test, false); !cause.isEmpty()) {
            PostArchiveError(cause);
            return false;
        }
        BusyWait wait(m_store.db1(), archiveWaitMs(m_context.pending.pending(key)));
        const double now = m_store.nowDateTime();
        TRecord r;
        r.set(QStringLiteral("Slot"), slot);
        r.set(QStringLiteral("Serial"), integer("serial"));
        r.set(QStringLiteral("Lote"), text("lote"));
        r.set(QStringLiteral("Operator"), CurrentUserSnapshot().name);
        r.set(QStringLiteral("Finish_time"), dateTime("date"));
        r.set(QStringLiteral("Start_time"), dateTime("StartDate"));
        r.set(QStringLiteral("Brand"), text("brand"));
        r.set(QStringLiteral("Product_Code"), QString::number(integer("proType")));
        r.set(QStringLiteral("Batch"), text("batch"));
        r.set(QStringLiteral("Mode"), integer("ProMode"));
        r.set(QStringLiteral("Result"), integer("Result"));
        r.set(QStringLiteral("Visual_Result"), integer("visual_result"));
        r.set(QStringLiteral("Protein_Level"), integer("ProteinLevel"));
        r.set(QStringLiteral("Avg_temp"), integer("avg_temp"));
        r.set(QStringLiteral("Book"), text("book"));
        r.set(QStringLiteral("Sheet"), text("sheet"));
        r.set(QStringLiteral("Cycle"), integer("cycle"));
        r.set(QStringLiteral("Washer"), text("Washer"));
        r.set(QStringLiteral("Washer_Serial"), text("Washer_serial"));
        r.set(QStringLiteral("Prog_Number"), text("Prog_number"));
        r.set(QStringLiteral("Identification"), QString());
        r.set(QStringLiteral("Observations"), text("Observations"));
        r.set(QStringLiteral("Umbral"), integer("Umbral"));
        r.set(QStringLiteral("Sync_status"), 0);
        r.set(QStringLiteral("Archive_time"), now);
        r.set(QStringLiteral("Last_edit"), now);
        r.set(QStringLiteral("CheckIqas"), true);
        r.set(QStringLiteral("Surface"), text("Surface"));
        r.set(QStringLiteral("Group_ID"), text("Group_ID"));
        r.set(QStringLiteral("TicketId"), integer("TicketId"));

        requireDatabaseFree();
        // A protein-test result is stored even when its export record cannot be written.
        QString why;
        exported = m_context.exports.exportResult(true, r, key, why);
        if (!exported)
            Log(0, QStringLiteral("* Warning: error archiving PRO XML: ") + why);
        db::Transaction transaction(m_store.db1());
        InsertRecord(m_store.db1(), schema::ProResultsTable(), r);
        transaction.commit();
    } catch (const std::exception& e) {
        noteDatabaseOutcome(&e);
        if (!key.isEmpty())
            m_context.exports.takeBackExport(key);
        Log(0, QStringLiteral("* Warning: error archiving PRO record: ") + QString::fromUtf8(e.what()));
        if (!key.isEmpty())
            m_context.pending.noteFailure(key, test, QString::fromUtf8(e.what()), false);
        PostArchiveError();
        return false;
    }
    noteDatabaseOutcome(nullptr);
    noteArchiveStored(key);
    notifyArchived(QString::fromLatin1(schema::kProResults));
    return true;
}

bool Archive::ArchiveExpressPro(const TPROregister& reg)
{
    auto lock = m_store.Lock();
    const QString key = PendingKey(true, reg.fLote, reg.fSerial, reg.fSlot + 1, reg.fStartDate, reg.fticketnumber);
    const QString test = TestText(true, reg.fLote, reg.fSerial, reg.fSlot + 1, reg.fticketnumber);
    const bool retry = m_context.pending.pending(key);
    if (!retry)
        Log(2,
            QStringLiteral("ArchiveExpress PRO (") + QString::number(reg.fSlot) + QStringLiteral(") ")
                + reg.fIdentification + QStringLiteral(" Id:") + QString::number(reg.fticketnumber));
    // The box once per test, as for any other failure of the express save.
    if (!keptWaiting(key, test, true).isEmpty())
        return false;
    BusyWait wait(m_store.db1(), archiveWaitMs(retry));
    try {
        const double now = m_store.nowDateTime();
        TRecord r;
        r.set(QStringLiteral("Slot"), reg.fSlot + 1);
        r.set(QStringLiteral("Serial"), reg.fSerial);
        r.set(QStringLiteral("Lote"), reg.fLote);
        r.set(QStringLiteral("Operator"), CurrentUserSnapshot().name);
        r.set(QStringLiteral("Finish_time"), reg.fDate);
        r.set(QStringLiteral("Start_time"), reg.fStartDate);
        // The operator's entries travel with the register (and its state file) from the
        // protein-test row they were typed into.
        r.set(QStringLiteral("Brand"), reg.fBrand);
        r.set(QStringLiteral("Product_Code"), QStringLiteral("1"));
        r.set(QStringLiteral("Batch"), reg.fBatch);
        r.set(QStringLiteral("Mode"), reg.fProMode);
        r.set(QStringLiteral("Result"), reg.GetResult());
        r.set(QStringLiteral("Visual_Result"), reg.fVisualResult);
        r.set(QStringLiteral("Protein_Level"), reg.GetProteinLevel());
        r.set(QStringLiteral("Avg_temp"), reg.fAvgTemp);
        r.set(QStringLiteral("Book"), reg.fBook);
        r.set(QStringLiteral("Sheet"), reg.fSheet);
        r.set(QStringLiteral("Cycle"), std::max(reg.fCycle, 0)); // -1: none typed
        r.set(QStringLiteral("Washer"), reg.fWasher);
        r.set(QStringLiteral("Washer_Serial"), reg.fWasherSerial);
        r.set(QStringLiteral("Prog_Number"), reg.fProgNumber);
        r.set(QStringLiteral("Identification"), QString());
        r.set(QStringLiteral("Observations"), reg.fObservations);
        r.set(QStringLiteral("Umbral"), reg.GetUmbral());
        r.set(QStringLiteral("Sync_status"), 0);
        r.set(QStringLiteral("Archive_time"), now);
        r.set(QStringLiteral("Last_edit"), now);
        r.set(QStringLiteral("CheckIqas"), true);
        r.set(QStringLiteral("Surface"), reg.fSurface);
        r.set(QStringLiteral("Group_ID"), reg.fGroupID);
        r.set(QStringLiteral("TicketId"), reg.fticketnumber);

        requireDatabaseFree();
        // A protein-test result is stored even when its export record cannot be written;
        // a retry logs no new export failure of its own.
        QString why;
        if (!m_context.exports.exportResult(true, r, key, why) && !retry)
            Log(0, QStringLiteral("* Warning: error archiving PRO XML: ") + why);
        db::Transaction transaction(m_store.db1());
        InsertRecord(m_store.db1(), schema::ProResultsTable(), r);
        transaction.commit();
    } catch (const std::exception& e) {
        noteDatabaseOutcome(&e);
        m_context.exports.takeBackExport(key);
        try {
            if (ProResultExists(reg.fSlot + 1, reg.fStartDate, reg.fSerial, reg.fticketnumber)) {
                Log(2, QStringLiteral("ArchiveExpress_PRO: The registry already exists, clearing position"));
                noteArchiveStored(key);
                return true;
            }
        } catch (const std::exception&) {
            // Not known: the test counts as not stored and is tried again.
        }
        if (!retry)
            Log(0, QStringLiteral("* Warning: error archiving PRO record: ") + QString::fromUtf8(e.what()));
        // The box once per test: the express save is tried again at every reading.
        m_context.pending.noteFailure(key, test, QString::fromUtf8(e.what()), true);
        return false;
    }
    noteDatabaseOutcome(nullptr);
    noteArchiveStored(key);
    notifyArchived(QString::fromLatin1(schema::kProResults));
    return true;
}

// ---- the running total of incubation minutes ----------------------------------------------

void Archive::AddToTestCounter(int minutes)
{
    auto lock = m_store.Lock();
    const QString stored = m_store.GetConfigValue(TestMinutesKey());
    TestMinutesTotal += minutes;
    bool ok = false;
    qint64 total = stored.toLongLong(&ok);
    if (!ok)
        total = 0; // empty or not a whole number: the total starts again
    m_store.SetConfigValue(TestMinutesKey(), QString::number(total + minutes));
}

} // namespace quorvel
