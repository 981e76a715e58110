#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace quorvel {

class DataStore;
class PendingArchiveList;
class TekuProGrid;
class TMemDataset;
struct TSample;

// ---- the selected reader's identity (kept by the main window, read by the buffer) --------
extern QString ActiveIncubatorModel; // empty when no reader is selected
extern QString ActiveIncubatorLote; // four digits
extern int ActiveIncubatorLoteNumber;
extern QString ActiveIncubatorSerie; // three digits
extern int ActiveIncubatorSerial;

// A test that the reader has on a position: what was typed for it may be in the position's
// buffer row.
struct ReaderTest {
    int position = 0;
    qint64 ticket = 0;
};

// The working buffers of the biological-indicator positions and the protein-test working
// rows: twelve rows, one per position, in slot order (the fields are in BufferFields.h).
// The datasets are the data module's; `bufds` belongs to the reader selected in the main
// window (GUI thread), `background` to a reader the discovery thread handles while it is
// not selected. Every operation takes the data-module lock itself.
//
// The rows last read from each buffer file or written to it are kept in memory: when the
// file is gone, holds no buffer, or holds other rows once the disk reads it again after it
// did not, those rows take its place (and are written there), so that a result that waited
// on the file is stored with what was typed for it.
class WorkingStorage {
public:
    // `blockInserts`: while set, the grid may not append rows to `bufds`. `pending` hears of
    // a new test that a row's unstored result keeps out.
    WorkingStorage(DataStore& store, TMemDataset& bufds, TMemDataset& background, std::unique_ptr<TekuProGrid>& proGrid,
        std::atomic<bool>& blockInserts, PendingArchiveList& pending);
    WorkingStorage(const WorkingStorage&) = delete;
    WorkingStorage& operator=(const WorkingStorage&) = delete;

    // The start's buffers: InitVolatileStorage (a buffer that cannot be saved is logged)
    // and InitProStorage.
    void initWorkingStorage();
    // Loads the file `BufferFileName` into the buffer, or builds and saves 12 empty rows. A
    // file read whole that holds no buffer (or what is no file at its name) is set aside
    // (".bad", never deleted) and replaced by the rows kept of it, else by empty rows. A
    // file that the disk does not read is kept as it is and told: the rows stay empty in
    // memory, the file is not written, and it is read again (BufferWaits) before the rows
    // take anything.
    void InitVolatileStorage();
    // True while the disk does not read the file of the buffer: it is read again here, and
    // once read its rows are the buffer's. Meanwhile the reader's tests and results wait
    // (Insert and Update refuse them, the reader keeps them) and no save writes the file.
    [[nodiscard]] bool BufferWaits();
    // The file of the buffer while the disk did not read it at its last reading (its rows
    // are empty stand-ins that take no entries); empty otherwise. Reads nothing.
    [[nodiscard]] QString WaitingBufferFile() const;
    // After the rows of `fileName` gave way to empty ones that the station held no copy of
    // (the file was set aside, or held no buffer, before the station read it), names once,
    // in the log and to the user, each of `tests` (the tests the reader has on the file's
    // positions) as a test whose entries are lost. `readerName` is the model and the
    // four-digit lote.
    void TellLostEntries(
        const QString& fileName, const QString& readerName, int serial, const std::vector<ReaderTest>& tests);
    void CreateVolatileStorage();
    void CreateVolatileStorageBACKGROUND();
    // Makes the buffer ready for the incubation grid (handlers, formats).
    void InitBufDs();
    void LoadEmptyData();
    void LoadEmptyDataBackground();
    // `name` is "Quorvelv" + model + four-digit lote + three-digit serial.
    void OpenIncubatorStorage(const QString& name);
    // Replaces the background buffer with the contents of `fileName` (directly in DataDir),
    // or with the rows kept of it (as InitVolatileStorage), building the file with empty
    // rows when there are none. False while the disk does not read the file: it is kept as
    // it is and not written, the background rows are empty, and its reader's results wait
    // on the reader until a later open reads it.
    bool OpenBackgroundStorage(const QString& fileName);
    void SaveBackgroundStorage(const QString& fileName);
    // Saves the buffer to BufferFileName, atomically. False, with nothing written, while the
    // disk does not read that file (read again first): its rows are stand-ins then, and the
    // file may hold the reader's tests. DatasetError when it cannot be written.
    bool SaveVolatileStorage();
    // Resets a row to the empty state; the file is not saved.
    void ClearBufdsRecord(std::uint8_t slot);
    void ClearBufdsRecordBACKGROUND(std::uint8_t slot);
    // Starts the test of an empty row; false (and logged) when the row is in use or
    // holds a start time within 15 minutes of this one. Saves the buffer.
    [[nodiscard]] bool InsertVolatileData(const TSample& sample);
    // Records the reader's result of a position and saves the buffer; false (nothing
    // written) when the row holds the unstored result of another test.
    bool UpdateVolatileData(const TSample& sample);
    // Whether the row of `slot` has finished (status 1 or more). Shows nothing.
    [[nodiscard]] bool ValidateVolatileRecord(std::uint8_t slot, bool showMessage);
    // Copies the operator's entries of another position into the current row.
    void CloneVolatileRecord(std::uint8_t sourceSlot);
    // The new-row handler of the buffer: false (the row is cancelled) while inserts are
    // blocked.
    [[nodiscard]] bool BufdsNewRecord() const;
    // Creates the protein-test rows once.
    void InitProStorage();

private:
    // What the reading of a buffer file leaves in the dataset.
    enum class Opened {
        FileRows, // the file's rows
        KeptRows, // the rows kept of the file, to be written in its place
        Missing, // no file and no rows kept of it: new empty rows
        Emptied, // set aside, and no rows kept of it: new empty rows
        Unread // the disk did not read it (or it could not be set aside): kept as it is
    };
    Opened openBuffer(TMemDataset& ds, const QString& fileName);
    void keepRows(const QString& fileName, const TMemDataset& ds);
    void fillEmptyRows();
    // False while the file waits (nothing written).
    bool saveBuffer();
    void mirrorStatuses();
    // Logs and tells the user once, while it stays unread, that `fileName` is kept.
    void keepUnread(const QString& fileName, const QString& why);
    void noteRead(const QString& fileName);

    // The data module's datasets and flag, under the names the module gives them.
    DataStore& m_store;
    TMemDataset& Bufds;
    TMemDataset& BufdsBackground;
    std::unique_ptr<TekuProGrid>& ProGrid;
    std::atomic<bool>& BlockBufdsInserts;
    PendingArchiveList& m_pending;
    // The file of the buffer (of the background buffer) that the disk did not read; empty: none.
    QString m_unreadBuffer;
    QString m_unreadBackground;
    QSet<QString> m_toldUnread; // the files the disk did not read at their last reading
    // The rows last read from each buffer file or written to it.
    std::map<QString, QByteArray> m_kept;
    // The files whose rows gave way to empty ones that no copy was kept of, until told.
    QSet<QString> m_lost;
};

} // namespace quorvel
