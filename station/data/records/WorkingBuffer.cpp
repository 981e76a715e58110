#include "data/records/WorkingBuffer.h"

#include "data/base/DataFiles.h"
#include "data/base/DateTimeUtil.h"
#include "data/base/GuiPost.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/base/SafeFile.h"
#include "data/base/UserNotifier.h"
#include "data/records/BufferFields.h"
#include "data/records/MemDataset.h"
#include "data/records/PendingArchives.h"
#include "data/records/TekuProHelper.h"
#include "data/records/TestKey.h"
#include "data/store/DataStore.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>

namespace quorvel {

QString ActiveIncubatorModel;
QString ActiveIncubatorLote;
int ActiveIncubatorLoteNumber = 0;
QString ActiveIncubatorSerie;
int ActiveIncubatorSerial = 0;

namespace {

int col(const TMemDataset& ds, const char* name)
{
    return ds.field(name);
}

int rowOfSlot(const TMemDataset& ds, int slot)
{
    return ds.locate(col(ds, bufds::kSlot), slot);
}

void setStatusMirror(int slot, qint64 status)
{
    if (slot >= 1 && slot <= bufds::kRowCount)
        SlotStatus()[static_cast<std::size_t>(slot)] = status < 0 ? 255 : static_cast<std::uint8_t>(status);
}

// The empty state of a row; the protein threshold column is left as it is.
void clearRow(TMemDataset& ds, int row, int slot)
{
    auto set = [&](const char* name, const QVariant& value) { ds.setValue(row, col(ds, name), value); };
    set(bufds::kSlot, slot);
    set(bufds::kStatus, bufds::kEmpty);
    set(bufds::kBrand, QString());
    set(bufds::kProductCode, QString());
    set(bufds::kScbiStatus, -1);
    set(bufds::kMode, 0);
    set(bufds::kResult, -1);
    set(bufds::kVisualResult, -1);
    set(bufds::kProcess, -1);
    set(bufds::kIncuSerial, 0);
    for (const char* name :
        { bufds::kLote, bufds::kStartTime, bufds::kFinishTime, bufds::kBatch, bufds::kDValue, bufds::kAvgTemp,
            bufds::kBook, bufds::kSheet, bufds::kLoadNumber, bufds::kProgNumber, bufds::kCycle, bufds::kGroupId,
            bufds::kSterilizer, bufds::kSterilSerial, bufds::kConditions, bufds::kObservations, bufds::kTicketId })
        ds.setNull(row, col(ds, name));
}

// Takes the rows of a buffer's bytes, which must be exactly the rows of slots 1..12.
void loadBufferRows(TMemDataset& ds, const QByteArray& bytes)
{
    ds.fromBytes(bytes);
    const int slot = col(ds, bufds::kSlot);
    bool seen[bufds::kRowCount + 1] = {};
    if (ds.rowCount() != bufds::kRowCount)
        throw DatasetError(
            QStringLiteral("the file holds ") + QString::number(ds.rowCount()) + QStringLiteral(" rows"));
    for (int row = 0; row < ds.rowCount(); ++row) {
        const qint64 s = ds.isNull(row, slot) ? 0 : ds.asInteger(row, slot);
        if (s < 1 || s > bufds::kRowCount || seen[s])
            throw DatasetError(QStringLiteral("the file holds a wrong or repeated slot"));
        seen[s] = true;
    }
    ds.sortBy(slot);
    ds.setCurrentRow(0);
}

// What reading a buffer file found.
enum class BufferFileRead {
    Loaded,
    Missing,
    Unread, // the disk did not read it (a read error, a refused open): kept as it is
    Damaged // read whole, yet no buffer, or what lies at its name is no file
};

// Loads a buffer file and checks that it holds exactly the rows of slots 1..12; `bytes` is
// what was read, `why` says what kept it from being loaded.
BufferFileRead loadBufferFile(TMemDataset& ds, const QString& fileName, QByteArray& bytes, QString& why)
{
    const platform::RegularFileRead file = platform::ReadRegularFile(fileName, bufds::kFileMaxBytes);
    if (file.state == platform::RegularFileRead::State::Missing)
        return BufferFileRead::Missing;
    if (!file.ok()) {
        why = file.error;
        return file.state == platform::RegularFileRead::State::Failed ? BufferFileRead::Unread
                                                                      : BufferFileRead::Damaged;
    }
    bytes = file.bytes;
    try {
        loadBufferRows(ds, bytes);
    } catch (const DatasetError& e) {
        why = e.message();
        return BufferFileRead::Damaged;
    }
    return BufferFileRead::Loaded;
}

// Keeps a file that holds no buffer for whoever looks into it later, out of the buffer's
// way; false (logged) when it could not be moved, and it is then never written over.
bool setAside(const QString& fileName, const QString& what = QStringLiteral("The unreadable buffer file"))
{
    QString error;
    const QString target = platform::SetFileAside(fileName, error);
    if (!target.isEmpty()) {
        Log(0, what + QStringLiteral(" was kept as ") + target);
        return true;
    }
    Log(0,
        QStringLiteral("* Warning: cannot rename the unreadable buffer file ") + fileName + QStringLiteral(": ") + error
            + QStringLiteral("; it is kept as it is and not written"));
    return false;
}

QString shortDateTimeText(double dateTime)
{
    const QDateTime value = DateTimeToQDateTime(dateTime);
    const QLocale locale = QLocale::system();
    return locale.toString(value.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(value.time(), QLocale::ShortFormat);
}

} // namespace

// ---- creating and loading --------------------------------------------------------------------

WorkingStorage::WorkingStorage(DataStore& store, TMemDataset& bufds, TMemDataset& background,
    std::unique_ptr<TekuProGrid>& proGrid, std::atomic<bool>& blockInserts, PendingArchiveList& pending)
    : m_store(store)
    , Bufds(bufds)
    , BufdsBackground(background)
    , ProGrid(proGrid)
    , BlockBufdsInserts(blockInserts)
    , m_pending(pending)
{
}

void WorkingStorage::initWorkingStorage()
{
    try {
        InitVolatileStorage();
    } catch (const std::exception& e) {
        // The rows are in memory; the next change saves them again.
        Log(0, QStringLiteral("* Warning: the working buffer could not be saved: ") + QString::fromUtf8(e.what()));
    }
    InitProStorage();
}

void WorkingStorage::InitVolatileStorage()
{
    auto lock = m_store.Lock();
    Log(2, QStringLiteral("InitVolatileStorage"));
    CreateVolatileStorage();
    m_unreadBuffer.clear();
    switch (openBuffer(Bufds, BufferFileName)) {
    case Opened::FileRows:
        mirrorStatuses();
        break;
    case Opened::KeptRows:
        mirrorStatuses();
        (void)saveBuffer();
        break;
    case Opened::Missing:
    case Opened::Emptied:
        CreateVolatileStorage();
        LoadEmptyData();
        break;
    case Opened::Unread:
        m_unreadBuffer = BufferFileName;
        CreateVolatileStorage();
        fillEmptyRows();
        break;
    }
    InitBufDs();
}

WorkingStorage::Opened WorkingStorage::openBuffer(TMemDataset& ds, const QString& fileName)
{
    // Whether the disk did not read it at its last reading, before this reading says.
    const bool waited = m_toldUnread.contains(fileName);
    QByteArray bytes;
    QString why;
    const BufferFileRead read = loadBufferFile(ds, fileName, bytes, why);
    if (read == BufferFileRead::Unread) {
        keepUnread(fileName, why);
        return Opened::Unread;
    }
    const auto kept = m_kept.find(fileName);
    if (read == BufferFileRead::Loaded) {
        noteRead(fileName);
        // Read again after the disk did not read it, yet not what the station last read
        // or wrote there: another file was put in its place.
        const bool replaced = waited && kept != m_kept.end() && kept->second != bytes;
        if (!replaced) {
            m_kept[fileName] = bytes;
            return Opened::FileRows;
        }
        if (!setAside(fileName,
                QStringLiteral("The buffer file put in the place of the one the disk did not read, ") + fileName
                    + QLatin1Char(','))) {
            m_kept[fileName] = bytes; // its rows then, as those of any file that reads
            return Opened::FileRows;
        }
    } else if (read == BufferFileRead::Damaged) {
        Log(0, QStringLiteral("Error opening volatile storage:") + fileName + QStringLiteral(". Exception: ") + why);
        if (!setAside(fileName))
            return Opened::Unread;
        noteRead(fileName);
    } else if (waited) {
        Log(0, QStringLiteral("The working buffer that the disk did not read is gone: ") + fileName);
        noteRead(fileName);
    }
    if (kept == m_kept.end()) {
        // Nothing takes its place: what was typed for its tests is lost, unless it never
        // held any (the first file of a reader).
        if (read == BufferFileRead::Missing && !waited)
            return Opened::Missing;
        m_lost.insert(fileName);
        return Opened::Emptied;
    }
    loadBufferRows(ds, kept->second);
    Log(0,
        QStringLiteral("The working buffer ") + fileName
            + QStringLiteral(" takes the rows the station last read from it or wrote to it, with what was typed"));
    return Opened::KeptRows;
}

void WorkingStorage::keepRows(const QString& fileName, const TMemDataset& ds)
{
    m_kept[fileName] = ds.toBytes();
}

void WorkingStorage::mirrorStatuses()
{
    const int slot = col(Bufds, bufds::kSlot);
    const int status = col(Bufds, bufds::kStatus);
    for (int row = 0; row < Bufds.rowCount(); ++row)
        setStatusMirror(static_cast<int>(Bufds.asInteger(row, slot)), Bufds.asInteger(row, status));
}

void WorkingStorage::keepUnread(const QString& fileName, const QString& why)
{
    // Told once while it stays unread, however often it is read again.
    if (m_toldUnread.contains(fileName))
        return;
    m_toldUnread.insert(fileName);
    Log(0,
        QStringLiteral("* Warning: the disk could not read the working buffer ") + fileName + QStringLiteral(" (") + why
            + QStringLiteral("); it is kept as it is and read again, and the reader's results wait until then"));
    const QString caption = Msg("defaultcaption");
    const QString text = FormatMsg(Msg("rsbufferunreadable"), { fileName });
    PostToGui([caption, text] { userNotifier().notify(UserNotifier::Severity::Warning, caption, text); });
}

void WorkingStorage::noteRead(const QString& fileName)
{
    if (m_toldUnread.remove(fileName))
        Log(0, QStringLiteral("The working buffer is read now: ") + fileName);
}

bool WorkingStorage::BufferWaits()
{
    auto lock = m_store.Lock();
    if (m_unreadBuffer.isEmpty() || m_unreadBuffer != BufferFileName)
        return false;
    {
        // Read aside first: the stand-in rows stay as they are while it still fails.
        TMemDataset read;
        read.CreateDataset(VolatileStorageFields());
        QByteArray bytes;
        QString why;
        if (loadBufferFile(read, BufferFileName, bytes, why) == BufferFileRead::Unread) {
            keepUnread(BufferFileName, why);
            return true;
        }
    }
    // Its rows, or those that take its place, replace the stand-ins, which took nothing.
    InitVolatileStorage();
    return !m_unreadBuffer.isEmpty();
}

QString WorkingStorage::WaitingBufferFile() const
{
    auto lock = m_store.Lock();
    return !m_unreadBuffer.isEmpty() && m_unreadBuffer == BufferFileName ? m_unreadBuffer : QString();
}

void WorkingStorage::TellLostEntries(
    const QString& fileName, const QString& readerName, int serial, const std::vector<ReaderTest>& tests)
{
    auto lock = m_store.Lock();
    if (!m_lost.remove(fileName))
        return;
    QStringList named;
    for (const ReaderTest& t : tests) {
        const QString test = TestText(false, readerName, serial, t.position, t.ticket);
        Log(0,
            QStringLiteral("* Warning: what was typed for ") + test + QStringLiteral(" is lost: ") + fileName
                + QStringLiteral(" gave way to empty rows before the station read it"));
        named.append(test);
    }
    if (named.isEmpty())
        return;
    const QString caption = Msg("defaultcaption");
    const QString text = FormatMsg(Msg("rsbufferentrieslost"), { fileName, named.join(QStringLiteral("; ")) });
    PostToGui([caption, text] { userNotifier().notify(UserNotifier::Severity::Warning, caption, text); });
}

void WorkingStorage::CreateVolatileStorage()
{
    auto lock = m_store.Lock();
    Bufds.CreateDataset(VolatileStorageFields());
    Bufds.FileName = BufferFileName;
}

void WorkingStorage::CreateVolatileStorageBACKGROUND()
{
    auto lock = m_store.Lock();
    BufdsBackground.CreateDataset(VolatileStorageFields());
}

void WorkingStorage::InitBufDs()
{
    auto lock = m_store.Lock();
    Log(2, QStringLiteral("InitBufDs"));
    Bufds.onNewRecord = [this] { return BufdsNewRecord(); };
    FieldDef& dvalue = Bufds.fieldDef(col(Bufds, bufds::kDValue));
    dvalue.displayFormat = QStringLiteral("0.000");
    dvalue.validChars = QStringLiteral("0123456789,.");
    Bufds.fieldDef(col(Bufds, bufds::kCycle)).validChars = QStringLiteral("0123456789");
    if (Bufds.rowCount() > 0 && Bufds.currentRow() < 0)
        Bufds.setCurrentRow(0);
}

bool WorkingStorage::BufdsNewRecord() const
{
    return !BlockBufdsInserts;
}

void WorkingStorage::LoadEmptyData()
{
    auto lock = m_store.Lock();
    fillEmptyRows();
    (void)saveBuffer();
}

void WorkingStorage::fillEmptyRows()
{
    auto lock = m_store.Lock();
    BlockBufdsInserts = false;
    struct Reblock {
        std::atomic<bool>& flag;
        ~Reblock() { flag = true; }
    } reblock { BlockBufdsInserts };
    Log(2, QStringLiteral("LoadEmptyData Clear Records"));
    for (int slot = 1; slot <= bufds::kRowCount; ++slot) {
        const int row = Bufds.Append();
        if (row < 0)
            continue;
        clearRow(Bufds, row, slot);
        setStatusMirror(slot, bufds::kEmpty);
    }
    if (Bufds.rowCount() > 0)
        Bufds.setCurrentRow(0);
}

bool WorkingStorage::saveBuffer()
{
    // Never over a file that was not read: it may hold the tests of every position, and
    // the rows are only stand-ins meanwhile.
    if (!m_unreadBuffer.isEmpty() && m_unreadBuffer == BufferFileName)
        return false;
    // Kept also when the write fails: they are what was typed.
    keepRows(BufferFileName, Bufds);
    Bufds.SaveToFile(BufferFileName);
    return true;
}

void WorkingStorage::LoadEmptyDataBackground()
{
    auto lock = m_store.Lock();
    // The background buffer has no new-row handler, so BlockBufdsInserts (which guards
    // the grid's buffer) is left alone.
    for (int slot = 1; slot <= bufds::kRowCount; ++slot) {
        const int row = BufdsBackground.Append();
        if (row >= 0)
            clearRow(BufdsBackground, row, slot);
    }
    if (BufdsBackground.rowCount() > 0)
        BufdsBackground.setCurrentRow(0);
}

void WorkingStorage::OpenIncubatorStorage(const QString& name)
{
    if (!IsPlainFileName(name))
        throw DatasetError(QStringLiteral("Not a buffer file name: ") + name);
    auto lock = m_store.Lock();
    BufferFileName = DataDir + name + QStringLiteral(".dat");
    InitVolatileStorage();
}

bool WorkingStorage::OpenBackgroundStorage(const QString& fileName)
{
    const QFileInfo info(fileName);
    if (!IsPlainFileName(info.fileName())
        || QDir::cleanPath(info.absolutePath()) != QDir::cleanPath(QDir(DataDir).absolutePath()))
        throw DatasetError(QStringLiteral("Not a buffer file of the data folder: ") + fileName);
    auto lock = m_store.Lock();
    CreateVolatileStorageBACKGROUND();
    BufdsBackground.FileName = fileName;
    m_unreadBackground.clear();
    switch (openBuffer(BufdsBackground, fileName)) {
    case Opened::FileRows:
        return true;
    case Opened::KeptRows:
        SaveBackgroundStorage(fileName);
        return true;
    case Opened::Missing:
        Log(2, QStringLiteral("Creando archivo buffer with name: ") + fileName);
        [[fallthrough]];
    case Opened::Emptied:
        CreateVolatileStorageBACKGROUND();
        LoadEmptyDataBackground();
        SaveBackgroundStorage(fileName);
        return true;
    case Opened::Unread:
        // Read again at the reader's next poll; its results wait on the reader meanwhile.
        m_unreadBackground = fileName;
        CreateVolatileStorageBACKGROUND();
        LoadEmptyDataBackground();
        return false;
    }
    return false;
}

void WorkingStorage::SaveBackgroundStorage(const QString& fileName)
{
    auto lock = m_store.Lock();
    if (!m_unreadBackground.isEmpty() && m_unreadBackground == fileName) {
        Log(0, QStringLiteral("* Warning: ") + fileName + QStringLiteral(" is kept as it is until the disk reads it"));
        return;
    }
    keepRows(fileName, BufdsBackground);
    BufdsBackground.SaveToFile(fileName);
}

bool WorkingStorage::SaveVolatileStorage()
{
    auto lock = m_store.Lock();
    (void)BufferWaits(); // a file the disk did not read is read again first
    return saveBuffer(); // and not written over while it still is not
}

// ---- row operations ------------------------------------------------------------------------

void WorkingStorage::ClearBufdsRecord(std::uint8_t slot)
{
    auto lock = m_store.Lock();
    const int row = rowOfSlot(Bufds, slot);
    if (row < 0) {
        // Never give another row this slot: the buffer keeps one row per position.
        Log(0, QStringLiteral("* Warning: no buffer row for slot %1").arg(slot));
        return;
    }
    ControlsSuspended suspended(Bufds);
    clearRow(Bufds, row, slot);
    setStatusMirror(slot, bufds::kEmpty);
}

void WorkingStorage::ClearBufdsRecordBACKGROUND(std::uint8_t slot)
{
    auto lock = m_store.Lock();
    const int row = rowOfSlot(BufdsBackground, slot);
    if (row < 0) {
        Log(0, QStringLiteral("* Warning: no background buffer row for slot %1").arg(slot));
        return;
    }
    clearRow(BufdsBackground, row, slot);
}

bool WorkingStorage::InsertVolatileData(const TSample& sample)
{
    auto lock = m_store.Lock();
    const int position = sample.position;
    Log(2, QStringLiteral("InsertVolatileData (") + QString::number(position) + QLatin1Char(')'));
    if (BufferWaits()) {
        Log(0, QStringLiteral("* Warning: the test of slot %1 waits for the working buffer to be read").arg(position));
        return false;
    }
    const int row = rowOfSlot(Bufds, position);
    if (row >= 0) {
        ControlsSuspended suspended(Bufds);
        TMemDataset& ds = Bufds;
        if (ds.isNull(row, col(ds, bufds::kStatus)) || ds.asInteger(row, col(ds, bufds::kStatus)) != bufds::kEmpty) {
            Log(0, QStringLiteral("* Warning: cannot insert new data for slot %1").arg(position));
            m_pending.NoteResultWaiting(ds, position); // tells which unstored result holds the row
            return false;
        }
        const qint64 startMs = DateTimeToMs(m_store.nowDateTime()) - static_cast<qint64>(sample.elapsed) * 1000;
        const int startCol = col(ds, bufds::kStartTime);
        if (!ds.isNull(row, startCol)) {
            const qint64 storedMs = DateTimeToMs(ds.asDateTime(row, startCol));
            if (storedMs > startMs - bufds::kDuplicateWindowMs && storedMs < startMs + bufds::kDuplicateWindowMs) {
                Log(0, QStringLiteral("* Warning: trying to insert duplicate data for slot %1").arg(position));
                return false;
            }
        }
        const double start = MsToDateTime(startMs);
        auto set = [&](const char* name, const QVariant& value) { ds.setValue(row, col(ds, name), value); };
        set(bufds::kLote, ActiveIncubatorModel + ActiveIncubatorLote);
        set(bufds::kIncuSerial, ActiveIncubatorSerial);
        set(bufds::kMode, sample.programIndex);
        set(bufds::kStatus, bufds::kRunning);
        setStatusMirror(position, bufds::kRunning);
        set(bufds::kResult, -1);
        set(bufds::kVisualResult, -1);
        set(bufds::kStartTime, start);
        set(bufds::kFinishTime, sample.timeStamp);
        Log(2, QStringLiteral("Finish: ") + shortDateTimeText(sample.timeStamp));
        Log(2, QStringLiteral("Start: ") + shortDateTimeText(start));
        set(bufds::kTicketId, sample.ticketId);
    }
    (void)saveBuffer();
    return true;
}

bool WorkingStorage::UpdateVolatileData(const TSample& sample)
{
    auto lock = m_store.Lock();
    const int position = sample.position;
    Log(2, QStringLiteral("UpdateVolatileData (") + QString::number(position) + QLatin1Char(')'));
    if (BufferWaits()) {
        Log(0,
            QStringLiteral("* Warning: the result of slot %1 waits for the working buffer to be read").arg(position));
        return false;
    }
    if (HoldsOtherUnstoredResult(Bufds, sample)) {
        // The row's own result is not stored yet: it is never written over. Said once per
        // test (the updates come at every reading).
        m_pending.NoteResultWaiting(Bufds, position);
        return false;
    }
    const int row = rowOfSlot(Bufds, position);
    if (row >= 0) {
        // These writes do not pass the grid's edit guard: a running row must take its result.
        ControlsSuspended suspended(Bufds);
        TMemDataset& ds = Bufds;
        auto set = [&](const char* name, const QVariant& value) { ds.setValue(row, col(ds, name), value); };
        // Only a finished record says what the row becomes; any other keeps its state.
        std::optional<int> result;
        switch (sample.status) {
        case 2:
            result = 0; // positive
            break;
        case 3:
            result = 1; // negative
            break;
        case 4:
            result = 2; // cancelled
            break;
        default:
            break;
        }
        if (ds.asInteger(row, col(ds, bufds::kMode)) == 0) {
            set(bufds::kLote, ActiveIncubatorModel + ActiveIncubatorLote);
            set(bufds::kIncuSerial, ActiveIncubatorSerial);
            set(bufds::kMode, sample.programIndex);
        }
        if (result) {
            set(bufds::kStatus, bufds::kFinished);
            setStatusMirror(position, bufds::kFinished);
            set(bufds::kResult, *result);
        }
        set(bufds::kAvgTemp, sample.avgTemp);
        set(bufds::kVisualResult, -1);
        set(bufds::kStartTime, sample.startTime());
        set(bufds::kFinishTime, sample.status == 1 ? m_store.nowDateTime() : sample.timeStamp);
        set(bufds::kTicketId, sample.ticketId);
    }
    (void)saveBuffer();
    return true;
}

bool WorkingStorage::ValidateVolatileRecord(std::uint8_t slot, bool showMessage)
{
    (void)showMessage; // nothing is shown
    auto lock = m_store.Lock();
    Log(2, QStringLiteral("ValidateVolatileRecord (%1)").arg(slot));
    const int row = rowOfSlot(Bufds, slot);
    return row >= 0 && Bufds.asInteger(row, col(Bufds, bufds::kStatus)) >= bufds::kFinished;
}

void WorkingStorage::CloneVolatileRecord(std::uint8_t sourceSlot)
{
    auto lock = m_store.Lock();
    const int target = Bufds.currentRow();
    const int source = rowOfSlot(Bufds, sourceSlot);
    if (target < 0 || source < 0 || target == source)
        return;
    ControlsSuspended suspended(Bufds);
    for (const char* name : { bufds::kBrand, bufds::kProductCode, bufds::kBatch, bufds::kProcess, bufds::kDValue,
             bufds::kScbiStatus, bufds::kBook, bufds::kSheet, bufds::kCycle, bufds::kGroupId, bufds::kSterilizer,
             bufds::kSterilSerial, bufds::kLoadNumber, bufds::kProgNumber, bufds::kConditions, bufds::kObservations })
        Bufds.copyValue(source, target, col(Bufds, name));
}

void WorkingStorage::InitProStorage()
{
    auto lock = m_store.Lock();
    if (!ProGrid)
        ProGrid = std::make_unique<TekuProGrid>();
}

} // namespace quorvel
