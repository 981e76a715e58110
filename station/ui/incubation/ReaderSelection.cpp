/*
 * Keeps the main window on one selected incubator reader: it fills the selector, switches the
 * working buffer, samples file and status bar to the chosen reader, and carries its readings into
 * rows, archive and notices. timerReadTimer drives the slow path, from the selector through the
 * link and date checks to saving the buffer and ProcessReading, while timerProTimer moves the
 * protein-test countdown between readings. An empty ActiveIncubatorModel means that no reader is
 * followed, and lost readers, mismatches and exceptions end in SelectNoIncubator. Reader fields
 * are copied into locals under ReaderLock, and the lock is let go before a dialog or a
 * deselection.
 */
#include "ui/incubation/ReaderSelection.h"

#include "data/base/Clock.h"
#include "data/base/DataFiles.h"
#include "data/base/DateTimeUtil.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/base/SafeFile.h"
#include "data/base/Session.h"
#include "data/base/TopbarHook.h"
#include "data/datamodule.h"
#include "data/lists/ReadoutPrograms.h"
#include "data/records/BufferFields.h"
#include "data/records/MemDataset.h"
#include "data/records/TekuProHelper.h"
#include "data/records/WorkingBuffer.h"
#include "devices/Incubator.h"
#include "devices/ReaderLock.h"
#include "devices/tcpserver.h"
#include "installation/Installation.h"
#include "platform/RegularFile.h"
#include "platform/gui/Desktop.h"
#include "ui/common/Dialogs.h"
#include "ui/common/SelectedReader.h"
#include "ui/common/Sounds.h"
#include "ui/common/WindowHelpers.h"
#include "ui/incubation/IncubationTab.h"
#include "ui/mainwindow/Main.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTabWidget>
#include <QTimer>

namespace quorvel::ui {

namespace {

constexpr int kBalloonMs = 30000;
// takeReader calls updateState at most this many times while the lot still reads as 0. The limit
// is tested before the poll, so four polls are made and the fifth pass gives up.
constexpr int kMaxLotePolls = 4;
// Milliseconds. timerReadTimer puts this on timerRead once the selected reader is connected and
// the main window has started, so readings then come 15 s apart.
constexpr int kSelectedReadInterval = 15000;
constexpr int kEntriesNoticeMs = 30000;

// A position record of a finished test: 2 positive, 3 negative, 4 cancelled.
bool isFinished(int status)
{
    return status >= 2 && status <= 4;
}

// The file holds the selector line of the reader chosen last. CreateArchive writes it,
// timerReadTimer looks for the same line among the listed readers to select that reader again, and
// choosing no reader deletes it. SelectNoIncubator leaves it alone, which is what lets a lost
// reader come back by itself.
QString reconnectionFile()
{
    return DataDir + QStringLiteral("nomInc.log");
}

// Blocks count from 1, so block 3 reads codes[2]; a block of 0 would index outside the array. The
// low byte alone is the program: 0x0103 gives program 3.
QString programText(const std::array<std::uint16_t, 12>& codes, int block)
{
    return IncubationProgramText(static_cast<std::uint8_t>(codes[static_cast<std::size_t>(block - 1)] & 0xFF));
}

// The selected reader's identity, kept both by the window and by the working buffer.
void setIdentity(
    const QString& id, const QString& model, const QString& lote, int loteNumber, const QString& serie, int serial)
{
    // The two sets of globals must change together, since ProcessReading compares the reader with
    // the window's set while the working buffer has the other. The device id exists in the
    // window's set alone. Empty texts and zeros, as SelectNoIncubator passes them, mean that no
    // reader is selected.
    ActiveIncubator = id;
    ActiveIncubatorModel = model;
    ActiveIncubatorLote = lote;
    ActiveIncubatorLoteNumber = loteNumber;
    ActiveIncubatorSerie = serie;
    ActiveIncubatorSerial = serial;
    quorvel::ActiveIncubatorModel = model;
    quorvel::ActiveIncubatorLote = lote;
    quorvel::ActiveIncubatorLoteNumber = loteNumber;
    quorvel::ActiveIncubatorSerie = serie;
    quorvel::ActiveIncubatorSerial = serial;
}

// Nothing is written while the disk does not read the buffer file: the reader's positions
// wait then (ProcessReading), and the reader stays selected.
void saveWorkingBuffer()
{
    // The result is dropped, because a buffer file that waits for the disk is no failure here. An
    // exception does pass through to the caller, unlike in KeepShownEntries; from timerReadTimer
    // it ends in the handler that deselects the reader.
    if (!DataModule1 || BufferFileName.isEmpty())
        return;
    (void)DataModule1->SaveVolatileStorage();
}

} // namespace

// ---- status bar texts ---------------------------------------------------------------------------------

StatusBarLayout StatusBarLayoutFor(const QString& model)
{
    const auto is = [&](std::initializer_list<const char*> names) {
        for (const char* n : names) {
            if (model == QLatin1String(n))
                return true;
        }
        return false;
    };
    // The rules run in order and a later one overrides an earlier one. MEVIBIO first gets 160 for
    // panels 1 and 2 and then loses panel 2, which gives 160, 0, 0; TEKUBIO ends with 160 in all
    // three. A model name that no rule lists gets 160, 160, 0 and no second bar.
    StatusBarLayout layout;
    if (!is({ "TEKUPRO", "VLAx3" })) {
        layout.panel1 = 160;
        layout.panel2 = 160;
    }
    layout.panel3 = 0;
    if (is({ "QX3676WLLCD", "KEx12-LCD" })) {
        layout.secondBar = true;
        layout.panel3 = 160;
    }
    if (is({ "TEKUBIO", "KEx3" }))
        layout.panel3 = 160;
    if (is({ "MEVIBIO", "DRAVEK", "FENRO" }))
        layout.panel2 = 0;
    return layout;
}

// Gives the program texts by model. A panel that no rule fills stays without a value, and
// UpdateBotStatusbars then leaves the text on the bar as it is. Block numbers count from 1 both in
// the text shown and in the lookup of the code.
ProgramPanels ProgramPanelsFor(const QString& model, const std::array<std::uint16_t, 12>& codes)
{
    ProgramPanels out;
    const QString mode = Msg("rsmode");
    const auto text = [&](int block) { return mode + QStringLiteral(" %1: ").arg(block) + programText(codes, block); };
    const auto is = [&](const char* name) { return model == QLatin1String(name); };
    if (is("TEKUBIO") || is("KEx3"))
        out.mainBar[2] = text(3);
    if (is("TEKUBIO") || is("KEx3") || is("QX3676WL") || is("KEx12")) {
        out.mainBar[0] = text(1);
        out.mainBar[1] = text(2);
    }
    if (is("MEVIBIO"))
        out.mainBar[0] = text(1);
    if (is("QX3676WLLCD") || is("KEx12-LCD")) {
        // These models spread twelve blocks over two bars: blocks 10 to 12 go to the main bar and
        // 1 to 9 to the second. For i = 0 the main bar takes block 10, which is codes[9].
        for (int i = 0; i < 3; ++i)
            out.mainBar[static_cast<std::size_t>(i)] = text(10 + i);
        for (int i = 0; i < 9; ++i)
            out.secondBar[static_cast<std::size_t>(i)] = text(1 + i);
    }
    return out;
}

// The temperature comes in tenths of a degree, so 365 is shown as 36.5. Date and time follow the
// system's short format, and the last pair is good polls over all reads.
QString LastReadoutText(const QDateTime& now, std::uint16_t temperatureTenths,
    const std::array<std::uint8_t, 2>& selectedTemperature, int goodPolls, int readCount)
{
    const QLocale locale = QLocale::system();
    return Msg("rslastreadout") + QStringLiteral(": ") + locale.toString(now.date(), QLocale::ShortFormat)
        + QLatin1Char(' ') + locale.toString(now.time(), QLocale::ShortFormat)
        + QString::asprintf(" T: %3.1f", temperatureTenths / 10.0) + QStringLiteral("°C")
        + QString::asprintf(" S: %d/%d", selectedTemperature[0], selectedTemperature[1]) + QLatin1Char(' ')
        + Msg("rsreadinglabel") + QString::number(goodPolls) + QLatin1Char('/') + QString::number(readCount);
}

// Hours appear only when there are some: 3725 seconds give ": 1:02:05" and 125 give ": 02:05".
// Negative input counts as 0 and shows 00:00, so a test running past its plan does not show a
// negative time.
QString RemainingTimeText(int seconds)
{
    seconds = std::max(seconds, 0);
    const int h = seconds / 3600;
    const int m = (seconds / 60) % 60;
    const int x = seconds % 60;
    const QString label = Msg("rsremainingtime");
    if (h > 0)
        return label + QString::asprintf(": %d:%.2d:%.2d", h, m, x);
    return label + QString::asprintf(": %.2d:%.2d", m, x);
}

QString IncubatorsHeaderText(int readerCount)
{
    return QStringLiteral("---- ") + Msg("rsincubatorsavailable") + QStringLiteral(": ") + QString::number(readerCount)
        + QStringLiteral(" ---- ");
}

// ---- the selection -------------------------------------------------------------------------------------

TReaderSelection::TReaderSelection(TfrmMain& window, TIncubationTab* incubation)
    : QObject(&window)
    , m_window(window)
    , m_incubation(incubation)
{
    // These defaults can be replaced after construction. The other hooks start empty and are
    // tested before each call, so a window without a results tab or a calibration dialog still
    // works. The clock is called without such a test and must stay set.
    setObjectName(QStringLiteral("readerSelection"));
    clock = [] { return QDateTime::currentDateTime(); };
    hooks.PlaySound = [](const QString& /*file*/) { return PlayNotificationSound(); };
    hooks.ExitProgram = [this] { m_window.EndProgram(); };
}

// A calibration command may still be waiting for a busy reader. Its busy cursor belongs to the
// whole application and would outlive this object if it were not taken off here.
TReaderSelection::~TReaderSelection()
{
    tempCalWaitEnded();
}

// Null when the window has no daemon or one of another type, so callers test the result before
// they use it.
TTCPEchoDaemon* TReaderSelection::daemon() const
{
    return dynamic_cast<TTCPEchoDaemon*>(m_window.Daemon.get());
}

// The reader is looked up by its id at each call instead of being kept, because it may leave the
// daemon's list at any time. Null stands both for no selection and for a selected reader that is
// gone; the shared pointer keeps the object alive while the caller works with it.
std::shared_ptr<TIncubator> TReaderSelection::selectedReader() const
{
    TTCPEchoDaemon* d = daemon();
    if (!d || ActiveIncubator.isEmpty())
        return nullptr;
    return d->FindIncubator(ActiveIncubator);
}

std::vector<TReaderSelection::ListedReader> TReaderSelection::listedReaders() const
{
    std::vector<ListedReader> out;
    TTCPEchoDaemon* d = daemon();
    if (!d)
        return out;
    // The lines and the readers behind them are taken in one hold of the lock, so that
    // an item of the selector always names the reader it shows (the lines leave out
    // readers without a serial).
    auto lock = ReaderLock();
    const QStringList lines = d->GetIncubatorStrings();
    qsizetype next = 0;
    const int count = d->IncubatorCount();
    for (int i = 0; i < count && next < lines.size(); ++i) {
        std::shared_ptr<TIncubator> reader = d->GetIncubator(i);
        // This test has to leave out the same readers as GetIncubatorStrings. The line index moves
        // on only when a reader is taken, so one reader skipped here but listed there would shift
        // the lines of those after it.
        if (!reader || reader->ReadyToRemove || reader->GetSerie() == QLatin1String("000"))
            continue;
        out.push_back({ lines.at(next++), std::move(reader) });
    }
    return out;
}

// Rebuilds the list just before it opens. Signals are blocked because clearing and filling the box
// change its index, which would otherwise run IncubatorsCBoxChange. Every reader's item carries
// its DeviceId as data, and the change handler goes by that id and not by the line's place.
void TReaderSelection::IncubatorsCBoxDropDown()
{
    QComboBox* box = m_window.IncubatorsCBox;
    const QSignalBlocker quiet(box);
    box->clear();
    const auto readers = listedReaders();
    box->addItem(QStringLiteral("----"));
    int selected = 0;
    for (const ListedReader& r : readers) {
        box->addItem(r.line, r.reader->DeviceId);
        if (!ActiveIncubatorModel.isEmpty() && r.reader->DeviceId == ActiveIncubator)
            selected = box->count() - 1;
    }
    // The selected reader stays the selector's line: a list closed without a choice
    // (Escape) must not show "----" while the reader is still followed.
    if (selected != 0)
        box->setCurrentIndex(selected);
    else if (!readers.empty() && box->currentText().isEmpty())
        box->setCurrentIndex(0);
}

// Checks the chosen reader completely before the current one is left, so a reader that has gone,
// is incompatible or is selected already leaves the current selection untouched. Index 0 or below
// means no reader. An exception anywhere in the switch ends with no reader selected, not with half
// of two.
void TReaderSelection::IncubatorsCBoxChange()
{
    QComboBox* box = m_window.IncubatorsCBox;
    const int k = box->currentIndex();
    Log(2, QStringLiteral("IncubatorsCBoxChange triggered with index ") + QString::number(k));
    try {
        std::shared_ptr<TIncubator> chosen;
        if (k >= 1) {
            const QString id = box->itemData(k).toString();
            if (TTCPEchoDaemon* d = daemon(); d && !id.isEmpty())
                chosen = d->FindIncubator(id);
            if (!chosen) {
                // The reader left the list while the selector was open.
                Log(2, QStringLiteral("* Warning: the chosen incubator is no longer listed"));
                return;
            }
            if (chosen->IsIncompatible()) {
                dialogs().message(&m_window, MsgIcon::Information, box->currentText(),
                    ExpandLineBreaks(Msg("rsupdatefirwmare")), MsgOk);
                return;
            }
            // Without this, picking the reader already shown would send it through leaveReader,
            // which empties its rows and resets the statuses seen so far.
            if (!ActiveIncubatorModel.isEmpty() && chosen->DeviceId == ActiveIncubator) {
                Log(2, QStringLiteral("CAMBIANDO A LA MISMA"));
                return;
            }
        }
        // This must run while the globals still name the old reader: the last reading, the
        // archiving and the saving of entries in leaveReader all go by them.
        if (!ActiveIncubatorModel.isEmpty())
            leaveReader(selectedReader());
        if (k <= 0) {
            // Choosing no reader by hand also forgets the reconnection file. Otherwise the next
            // timerRead tick would find the remembered line in the list and select the reader
            // again.
            if (QFileInfo::exists(reconnectionFile()))
                QFile::remove(reconnectionFile());
            m_window.action(QStringLiteral("actHistoricEeprom"))->setEnabled(false);
            m_window.action(QStringLiteral("actTempCal"))->setEnabled(false);
            Log(2, QStringLiteral("Incubator changed to ninguna"));
            SelectNoIncubator();
            return;
        }
        takeReader(chosen, box->currentText());
    } catch (const std::exception& e) {
        Log(2, QStringLiteral("There was a problem changing incubator. Exception: ") + QString::fromUtf8(e.what()));
        SelectNoIncubator();
    }
}

// Takes the last reading of the old reader and then empties what the window shows of it. The
// reading comes first so that a test finished since the last tick can still be archived with its
// row. The pointer may be null when the reader has dropped off the list; the rows are cleaned up
// all the same.
void TReaderSelection::leaveReader(const std::shared_ptr<TIncubator>& reader)
{
    ProcessReading();
    if (hooks.TempCalVisible && hooks.TempCalVisible() && hooks.HideTempCal)
        hooks.HideTempCal();
    Log(2, QStringLiteral("Saving and Clearing old PRO data before changing"));
    // For a reader that is gone, the counts are worked out from the model name that the selection
    // still remembers.
    const SlotCounts counts
        = reader ? SlotCounts { reader->PROSlotCount, reader->BISlotCount } : ModelSlotCounts(ActiveIncubatorModel);
    for (int j = 1; j <= counts.pro && j <= 3; ++j) {
        if (reader)
            reader->LoadPRO(j);
        if (DataModule1) {
            auto lock = DataModule1->Lock();
            if (DataModule1->ProGrid)
                DataModule1->ProGrid->ClearBufdsProRecord(static_cast<std::uint8_t>(j));
        }
        ProRemainingTime[static_cast<std::size_t>(j)] = 0;
        ProStartTime = 0.0;
    }
    if (counts.bi > 0) {
        // Typed entries have to reach the buffer file before the rows are blanked. Lowering
        // m_rowsShown then stops a later KeepShownEntries from saving the blank rows over that
        // file.
        KeepShownEntries();
        m_rowsShown = false;
        for (int p = 1; p <= 12; ++p) {
            if (DataModule1)
                DataModule1->ClearBufdsRecord(static_cast<std::uint8_t>(p));
            if (reader) {
                reader->ClearPositionStatus(p);
                reader->ClearPreviousPositionStatus(p);
            }
            // With 0 as the last status seen, a test still running counts as a 0 to 1 transition
            // when this reader is followed again, and its row is filled again if need be.
            LastSeenStatus[static_cast<std::size_t>(p)] = 0;
        }
    }
    if (reader)
        reader->SetSelected(false);
}

// Expects a reader that IncubatorsCBoxChange has found and accepted, with the old one already
// left. The order matters: the lot must be known before the identity, the identity before the file
// names, and the buffer file must be open before the grid is bound to it. The selector text is
// stored as it stands, to find the reader again after a loss.
void TReaderSelection::takeReader(const std::shared_ptr<TIncubator>& reader, const QString& selectorText)
{
    Log(2,
        QStringLiteral("-----------------Iniciado Incubator changed from incubator: ") + ActiveIncubatorModel
            + ActiveIncubatorLote + ActiveIncubatorSerie);
    m_window.action(QStringLiteral("actClockSync"))->setEnabled(false);
    // Set before the lot is known, because SelectNoIncubator finds the reader through this id and
    // takes its selected mark off again when the polls below give up.
    ActiveIncubator = reader->DeviceId;
    int lote = 0;
    {
        auto lock = ReaderLock();
        lote = reader->GetLote().toInt();
    }
    ActiveIncubatorLoteNumber = lote;
    reader->SetSelected(true);
    // A lot of 0 counts as not read yet, and a text that is no number gives 0 as well. The reader
    // lock is held just to read the lot and not during updateState, so other users of the lock
    // need not wait for the exchange with the device.
    for (int polls = 0; lote == 0; ++polls) {
        if (polls == kMaxLotePolls) {
            Log(2, QStringLiteral("Máx tries trying to get incubatorlote. Go Selectnoincu"));
            SelectNoIncubator();
            return;
        }
        Log(2, QStringLiteral("Incubator_lote de la cambiada =0, intento Updatestate"));
        reader->updateState();
        auto lock = ReaderLock();
        lote = reader->GetLote().toInt();
    }

    // Taken in one hold of the lock, so that model, lot, serial and slot counts belong to the same
    // state of the reader. File names and the identity check in ProcessReading are built from
    // them.
    QString model, loteText, serieText;
    int bi = 0, pro = 0;
    {
        auto lock = ReaderLock();
        model = reader->Model;
        loteText = reader->GetLote();
        serieText = reader->GetSerie();
        bi = reader->BISlotCount;
        pro = reader->PROSlotCount;
    }
    setIdentity(reader->DeviceId, model, loteText, lote, serieText, serieText.toInt());
    CreateArchive(selectorText);
    // Tests already running on this reader then show up as 0 to 1 transitions at the next reading.
    // If the buffer file brought their rows along, InsertVolatileData refuses the second insert
    // and the row stays as it was.
    for (int p = 1; p <= bi && p <= 12; ++p)
        LastSeenStatus[static_cast<std::size_t>(p)] = 0;

    // Model, lot and serial together name the file: model TEKUBIO with lot 12 and serial 034 gives
    // SamplesTEKUBIO12034.dat. SamplesFile then fills PositionRecords from it, so the name has to
    // be set first.
    SamplesFileName = DataDir + QStringLiteral("Samples") + model + loteText + serieText + QStringLiteral(".dat");
    SamplesFile();

    // An edit still open belongs to the buffer as it is now and is posted before
    // OpenIncubatorStorage puts other rows under the cursor.
    if (m_incubation)
        m_incubation->cursor().PostIfEditing();
    DataModule1->OpenIncubatorStorage(QStringLiteral("Quorvelv") + model + loteText + serieText);
    // From here on the rows belong to this reader, and KeepShownEntries may save them.
    m_rowsShown = true;
    if (m_incubation) {
        m_incubation->AttachBufds();
        m_incubation->ShowBufferWait(DataModule1->WaitingBufferFile());
        m_incubation->cursor().First();
    }

    Log(2, QStringLiteral("Loading PRO Data"));
    // A finished protein test that still waits on this reader is announced afresh after the
    // switch, since the notices given so far concerned the reader shown before.
    for (int j = 1; j <= pro && j <= 3; ++j) {
        reader->StorePRO(j);
        ProNotified[static_cast<std::size_t>(j)] = false;
    }
    Log(2, QStringLiteral("Finish PRO Data"));

    m_window.tabPro->setEnabled(pro > 0);
    m_window.tabIncubation->setEnabled(bi > 0);
    m_window.pageChange();

    UpdateBotStatusbars();
    setPanelWidthsFor(model);

    Log(2, QStringLiteral("STartDBRGRIDPRO"));
    if (hooks.ProGridFirst)
        hooks.ProGridFirst();
    Log(2, QStringLiteral("Dbgripro First completado, empezado el otro"));
    if (m_incubation)
        m_incubation->cursor().First();
    Log(2, QStringLiteral("dbIncubation completed"));

    m_window.timerRead->start();
    // UpdateBotStatusbars has just enabled this command. It stays off until the next timed pass
    // over a connected reader calls that method again.
    m_window.action(QStringLiteral("actTempCal"))->setEnabled(false);
    // Kept apart from the identity, which SelectNoIncubator empties, so that ShowLostReader can
    // still name the reader afterwards.
    m_shownReader = model + QLatin1Char(' ') + loteText + QLatin1Char(' ') + serieText;
    Log(2,
        QStringLiteral("-----------------Completado Incubator changed to: ") + model + QLatin1Char(' ') + loteText
            + QLatin1Char(' ') + serieText);
}

// One pass: refresh the selector, select a remembered reader that has come back, drop the selected
// one if it is gone, and otherwise save the buffer and process a reading. Any exception deselects
// the reader, so a pass that fails halfway does not leave the window following it.
void TReaderSelection::timerReadTimer()
{
    if (!m_window.Daemon)
        return;
    try {
        QComboBox* box = m_window.IncubatorsCBox;
        const auto readers = listedReaders();
        const int n = static_cast<int>(readers.size());
        int remembered = 0;
        // An open drop-down keeps its list until it closes: rebuilding it under the operator
        // would leave blank rows and make Return choose the header.
        if (!box->view()->isVisible()) {
            const QSignalBlocker quiet(box);
            box->clear();
            // Item 0 is the header, so the i-th reader of the list, counted from 0, sits at index
            // i + 1. An index of 0 therefore also serves as "none found" for both shown and
            // remembered.
            box->addItem(IncubatorsHeaderText(n));
            int shown = 0;
            if (!ActiveIncubatorModel.isEmpty()) {
                // The selected reader stays the text of the selector: the readers are listed
                // after the header (item k stays the k-th listed reader).
                for (int i = 0; i < n; ++i) {
                    const ListedReader& r = readers[static_cast<std::size_t>(i)];
                    box->addItem(r.line, r.reader->DeviceId);
                    if (r.reader->DeviceId == ActiveIncubator)
                        shown = i + 1;
                }
            } else if (QFileInfo::exists(reconnectionFile())) {
                // One selector line.
                constexpr qint64 kReconnectionFileMaxBytes = 4096;
                const platform::RegularFileRead file
                    = platform::ReadRegularFile(reconnectionFile(), kReconnectionFileMaxBytes);
                if (!file.ok())
                    Log(0, QStringLiteral("* Warning: the reader to reconnect to is not read: ") + file.error);
                // CreateArchive ends the line with CR and LF. The text is cut at the LF and
                // trimmed() takes off the CR, which would otherwise make the comparison with the
                // listed line fail.
                const QString wanted = QString::fromUtf8(file.bytes.left(file.bytes.indexOf('\n'))).trimmed();
                for (int i = 0; i < n; ++i) {
                    const ListedReader& r = readers[static_cast<std::size_t>(i)];
                    box->addItem(r.line, r.reader->DeviceId);
                    if (r.line == wanted) {
                        remembered = i + 1;
                        Log(2, QStringLiteral("Incubadora reconectada! ") + r.line);
                    }
                }
            }
            box->setCurrentIndex(remembered != 0 ? remembered : shown);
        }
        // The signals were blocked while the index was set, so the change handler has not run. It
        // is called here by hand and reads the index chosen above.
        if (remembered != 0)
            IncubatorsCBoxChange();

        if (ActiveIncubatorModel.isEmpty())
            return;
        if (n == 0) {
            Log(2, QStringLiteral("Lista de incubadoras vacía"));
            // SelectNoIncubator empties status panel 4, the one ShowLostReader writes to. In the
            // other order the notice would be wiped at once.
            SelectNoIncubator();
            ShowLostReader();
            return;
        }
        const std::shared_ptr<TIncubator> reader = selectedReader();
        bool connected = false;
        int goodPolls = 0;
        {
            auto lock = ReaderLock();
            if (!reader || !reader->ModBus) {
                // SelectNoIncubator saves the buffer file and repaints the window. The lock goes
                // first, so that other threads do not wait for the readers meanwhile.
                lock.unlock();
                Log(2, QStringLiteral("Modbus is nil"));
                SelectNoIncubator();
                ShowLostReader();
                return;
            }
            const TQXSocket* link = reader->ModBus->Link();
            connected = link && link->NotConnected() == 0;
            goodPolls = reader->GoodPolls;
        }
        // A broken link alone does not deselect: the reader stays chosen, nothing is read or
        // saved, and the next tick looks again. The selection is dropped when the list is empty,
        // or when the reader is no longer found or has no ModBus object.
        if (!connected || !MainStarted)
            return;
        m_window.timerRead->setInterval(kSelectedReadInterval);
        if (!IsSystemDateValid()) {
            // Stopped before the box opens, because timers go on firing while a message box waits
            // and this method would be entered again and put up a second one.
            m_window.timerRead->stop();
            const QString today = QLocale::system().toString(WallClockNow().date(), QLocale::ShortFormat);
            dialogs().message(&m_window, MsgIcon::Error, Msg("defaultcaption"),
                ExpandLineBreaks(QStringLiteral("Invalid Date : %1").arg(today)), MsgOk);
            if (hooks.ExitProgram)
                hooks.ExitProgram();
            return;
        }
        UpdateBotStatusbars();
        // Posted before the save, so that a value typed into an open row is part of the file
        // written in this pass. The save also comes before the reading, which may replace or clear
        // rows.
        if (m_incubation)
            m_incubation->cursor().PostIfEditing();
        saveWorkingBuffer();
        if (goodPolls >= 1) {
            ProcessReading();
            if (DataModule1 && DataModule1->SprRecalcPending.load()) {
                Log(2, QStringLiteral("Actualizando SPR"));
                RecomputeSPRFromMain();
                // Lowered after the work is done: if the recalculation throws, the flag stays up
                // and a later reading tries again.
                DataModule1->SprRecalcPending = false;
            }
        }
    } catch (const std::exception& e) {
        Log(2, QStringLiteral("* TimerReadtimer exception: ") + QString::fromUtf8(e.what()));
        SelectNoIncubator();
    }
}

// Takes the link object under the lock and talks to the device without it, so the exchange does
// not hold up other users of the lock. A failed clear is only logged: the reader goes on reporting
// the finished test, and ProcessReading finds it stored and sends the clear again.
void TReaderSelection::clearPositionOnReader(const std::shared_ptr<TIncubator>& reader, int position)
{
    std::shared_ptr<TModBus> modbus;
    {
        auto lock = ReaderLock();
        modbus = reader->ModBus;
    }
    if (!modbus)
        return;
    // The discovery thread's poll of this reader makes a write now and then meet a busy
    // reader: it is tried again after that exchange.
    const std::uint8_t status = WritePositionClear(*modbus, regmap::BIPositionClearRegister(position));
    if (status != ModbusStatus::kOk)
        Log(0,
            QStringLiteral("* Warning: position %1 was not cleared on the reader (status %2); the next reading "
                           "clears it again")
                .arg(position)
                .arg(status));
}

// Copies the reader's state into the window and acts on what changed: calibration, then the
// protein tests, then the indicator positions, and last the samples file. It runs from the read
// timer and once more when the reader is left. It does nothing until the reader's slots have been
// read, and it must tolerate repeated calls on the same state, since an unsaved result comes round
// again at every reading.
void TReaderSelection::ProcessReading()
{
    if (ActiveIncubatorModel.isEmpty())
        return;
    const std::shared_ptr<TIncubator> reader = selectedReader();
    if (!reader)
        return;
    QString model, loteText, serieText;
    int bi = 0, pro = 0;
    std::uint16_t calibration = 0;
    {
        auto lock = ReaderLock();
        if (!reader->SlotsRead)
            return;
        model = reader->Model;
        loteText = reader->GetLote();
        serieText = reader->GetSerie();
        // The per-position arrays here are indexed from 1 to 12 and from 1 to 3, so larger counts
        // from the reader are cut to that.
        bi = std::min(reader->BISlotCount, 12);
        pro = std::min(reader->PROSlotCount, 3);
        calibration = reader->CalibrationStatus;
    }
    // The object behind the selected id reports another model, lot or serial than the one the
    // files were opened for. Going on would put its tests into the rows and archive of a different
    // reader.
    if (model != ActiveIncubatorModel || loteText != ActiveIncubatorLote || serieText != ActiveIncubatorSerie) {
        Log(2, QStringLiteral("Active incubator is not selected"));
        SelectNoIncubator();
        return;
    }
    CalibrationStatusCopy = calibration;
    reader->SetSelected(true);

    // During a calibration the positions are left alone and both tabs are off. The read timer is
    // stopped once the calibration window has been asked for; timerProTimer starts it again when
    // the reader reports a calibration status of 0.
    if (CalibrationStatusCopy != 0) {
        if (!(hooks.TempCalVisible && hooks.TempCalVisible())) {
            m_window.tabIncubation->setEnabled(false);
            m_window.tabPro->setEnabled(false);
            if (hooks.ShowTempCal)
                hooks.ShowTempCal(&m_window, reader, true,
                    Msg("rstempcal") + QStringLiteral(" @ ") + model + QLatin1Char(' ') + loteText + QLatin1Char(' ')
                        + serieText);
            m_window.timerRead->stop();
        }
        return;
    }
    if (m_window.timerPro && !m_window.timerPro->isActive()) {
        m_window.timerPro->start();
        timerProStartTimer();
    }

    for (int p = 1; p <= bi; ++p) {
        TSample s;
        reader->GetSample(p, s);
        // Only the fields of the record travel; the rest of the copy stays zero.
        TSample copy;
        copy.position = s.position;
        copy.programIndex = s.programIndex;
        copy.status = s.status;
        copy.elapsed = s.elapsed;
        copy.timeStamp = s.timeStamp;
        copy.avgTemp = s.avgTemp;
        copy.ticketId = s.ticketId;
        PositionRecords[static_cast<std::size_t>(p)] = copy;
    }

    // Protein-test positions.
    const int shown = shownProPosition();
    for (int j = 1; j <= pro; ++j) {
        TPROregister* r = reader->GetPRO(j);
        if (!r)
            continue;
        // Zeroed first and set again below for a running test, so a position without one counts
        // down from nothing.
        auto& remaining = ProRemainingTime[static_cast<std::size_t>(j)];
        remaining = 0;
        int status = 0;
        // A finished result not saved yet: the poll after its finish already reads the
        // cleared position (or a new test), and the result waits in the register.
        bool waiting = false;
        {
            auto lock = ReaderLock();
            status = r->GetStatus();
            waiting = r->fFinishHandled && !r->fResultSaved;
        }
        if (status == 2) {
            if (!waiting)
                ProNotified[static_cast<std::size_t>(j)] = false;
            // The two halves add up to one condition, that the result is not saved, whether or not
            // its finish has been handled.
            bool pending = waiting;
            {
                auto lock = ReaderLock();
                pending = pending || (!r->fResultSaved && !r->fFinishHandled);
            }
            setProWarning(pending && j == shown ? DisplayedText(ExpandLineBreaks(Msg("rsprowarning"))) : QString());
            {
                auto lock = ReaderLock();
                if (DataModule1) {
                    // The reader lock is held here when the data module's is taken. The second
                    // place below that needs both follows the same order; taking them the other
                    // way round could lock two threads against each other.
                    auto dmLock = DataModule1->Lock();
                    if (DataModule1->ProGrid)
                        DataModule1->ProGrid->PostRegister(*r);
                }
                // A test may run on past its planned total: nothing remains then.
                r->fRemaining = std::max(0, r->fTotalTime - r->fElapsed);
                remaining = r->fRemaining;
            }
        }
        if (status == 3 || waiting) {
            // A result can also be waiting while the status is 2, when the next test already runs.
            // The remaining time set above belongs to that new test and must not be zeroed.
            if (status == 3) {
                setRemaining(Msg("rsremainingtime") + QLatin1Char(':'));
                setProgress(ProgressMaximum, 0, ProgressText);
                {
                    auto lock = ReaderLock();
                    r->fRemaining = 0;
                }
                remaining = 0;
            }
            // Tried at every reading until it is stored, whatever the reader reports now.
            if (hooks.ProExpressSave && hooks.ProExpressSave(*r, j))
                continue;
            if (j == shown) {
                if (hooks.StartProSaveReminder)
                    hooks.StartProSaveReminder();
                int result = 0;
                {
                    auto lock = ReaderLock();
                    result = r->GetResult();
                }
                if ((result == 4 || result == 6) && hooks.DisableProSave)
                    hooks.DisableProSave();
            }
            // Announces a result once. It comes round at each reading until it is saved, and
            // without the flag the balloon and the sound would repeat every 15 s. The flag drops
            // when a running test is seen with no result waiting, or when a reader is taken.
            if (!ProNotified[static_cast<std::size_t>(j)]) {
                m_window.ShowTrayBalloon(FormatMsg(Msg("rsproanalysisdone"), { QString::number(j) }), kBalloonMs);
                ProNotified[static_cast<std::size_t>(j)] = true;
                Log(2,
                    QString::asprintf("PRO Sample nroPRO %.2d finished FRONT.  ", j) + model + QLatin1Char(' ')
                        + loteText + QLatin1Char(' ') + serieText);
                {
                    auto lock = ReaderLock();
                    r->Dump();
                }
                NotifyWithSound();
                {
                    auto lock = ReaderLock();
                    if (DataModule1) {
                        auto dmLock = DataModule1->Lock();
                        if (DataModule1->ProGrid)
                            DataModule1->ProGrid->StoreRegister(*r);
                    }
                }
                reader->LoadPRO(j);
            }
        }
    }

    // Biological-indicator positions: the transitions, and every finished position, whose
    // result is archived at every reading until it is stored. While the disk does not read
    // the reader's buffer file (read again here) they wait, seen as before, and the reader
    // keeps its results: the file may keep what was typed for them.
    const bool bufferWaits = DataModule1->BufferWaits();
    if (m_incubation)
        m_incubation->ShowBufferWait(bufferWaits ? DataModule1->WaitingBufferFile() : QString());
    if (!bufferWaits) {
        // A buffer file that gave way to empty rows without its entries: the tests on the
        // reader's positions are named, as their results are stored without them.
        std::vector<ReaderTest> tests;
        for (int p = 1; p <= bi; ++p) {
            const TSample& record = PositionRecords[static_cast<std::size_t>(p)];
            if (record.status != 0)
                tests.push_back({ p, record.ticketId });
        }
        DataModule1->TellLostEntries(BufferFileName, model + loteText, serieText.toInt(), tests);
    }
    for (int p = 1; !bufferWaits && p <= bi; ++p) {
        const auto i = static_cast<std::size_t>(p);
        int now = 0;
        {
            auto lock = ReaderLock();
            now = reader->PositionStatus[i - 1];
        }
        // The old value is needed below, as the stored one is overwritten at once. A transition is
        // thus acted on in one reading, while archiving goes by the current status and repeats
        // until it succeeds.
        const int before = LastSeenStatus[i];
        LastSeenStatus[i] = static_cast<std::uint16_t>(now);
        if (now != before) {
            Log(2, QString::asprintf("Sample Transition [%.2d] : %d (was %d)", p, now, before));
            // A test has started. A refused insert means that the position has its row already, as
            // after a restart with a saved buffer, and that row is left as it is.
            if (before == 0 && now == 1) {
                if (!DataModule1->InsertVolatileData(PositionRecords[i])) {
                    Log(0, QString::asprintf("Data for sample %d was already inserted", p));
                    continue;
                }
                if (m_incubation)
                    m_incubation->RepaintGrid();
            } else if (before == 1 && now == 0) {
                if (DataModule1->ValidateVolatileRecord(static_cast<std::uint8_t>(p), false)) {
                    // The row holds a finished result that is not stored: it stays.
                    Log(0, QStringLiteral("* Warning: position %1 keeps its result that is not stored").arg(p));
                } else {
                    Log(2, QStringLiteral("Clearing stale data for position ") + QString::number(p));
                    DataModule1->ClearBufdsRecord(static_cast<std::uint8_t>(p));
                }
                // Whether or not the row stays, the position counts as empty from now on, so the
                // next status 1 is taken as a new test.
                reader->ClearPositionStatus(p);
                reader->ClearPreviousPositionStatus(p);
                LastSeenStatus[i] = 0;
            }
        }
        if (!isFinished(now))
            continue;
        // The reader reports 3 when a test ends and its record keeps 2, 3 or 4 from the
        // next poll on: a window that missed the 3 sees the finish all the same.
        TSample record;
        // Read afresh, because the poll may have moved on since the copy was taken at the start of
        // this reading. The position status can be 3 while the record still says running; in that
        // case nothing is archived yet and the next reading looks again.
        reader->GetSample(p, record);
        if (!isFinished(static_cast<int>(record.status)))
            continue;
        if (!isFinished(before)) {
            PositionRecords[i].status = record.status;
            // Refused when the row still holds another test's result that is not stored.
            if (DataModule1->UpdateVolatileData(PositionRecords[i]) && m_incubation)
                m_incubation->RepaintGrid();
        }
        int lote = 0, serial = 0;
        {
            auto lock = ReaderLock();
            lote = reader->LoteNumber;
            serial = reader->SerialNumber;
        }
        // A test that is stored already (its clear did not reach the reader) is only
        // cleared again: storing it twice would duplicate the result.
        const bool stored = DataModule1->ResultStored(p, record.startTime(), model + loteText, serial, record.ticketId)
                                .value_or(false);
        // ArchiveExpress runs only when the result was not found in store. A lookup without an
        // answer counts as not stored, so that a test is archived and not cleared on a guess.
        const bool archived = stored || DataModule1->ArchiveExpress(record, model, lote, serial, &DataModule1->Bufds);
        if (!archived)
            continue; // the position stays finished here and on the reader; the next reading tries again
        if (stored) {
            Log(2,
                QStringLiteral("Test ") + QString::number(record.ticketId) + QStringLiteral(" of position ")
                    + QString::number(p) + QStringLiteral(" is archived already, clearing the position again"));
        } else {
            MegaLog(QStringLiteral("FRONT ARCHIVE EXPRESS EXITOSO id: ") + QString::number(record.ticketId));
            m_window.ShowTrayBalloon(FormatMsg(Msg("rsanalysisdone"), { QString::number(p) }), kBalloonMs);
        }
        // Cleared on the reader only now that the row is committed.
        clearPositionOnReader(reader, p);
        // The row at this position may belong to another test whose result is not stored yet.
        // Clearing it would lose that result, so the row is emptied only when it holds no such
        // thing.
        bool ownRow = true;
        {
            auto lock = DataModule1->Lock();
            ownRow = !HoldsOtherUnstoredResult(DataModule1->Bufds, record);
        }
        if (ownRow)
            DataModule1->ClearBufdsRecord(static_cast<std::uint8_t>(p));
        reader->ClearPositionStatus(p);
        // If the clear did not reach the reader, the next reading finds a finished status after a
        // 0 and comes back here, where ResultStored recognises the test and just the clear is
        // repeated.
        LastSeenStatus[i] = 0;
        // Saved at once, so that a restart does not bring back the row of a test that is in the
        // archive.
        saveWorkingBuffer();
        if (m_incubation)
            m_incubation->RepaintGrid();
        if (!stored)
            MegaLog(QStringLiteral("FRONT ARCHIVE EXPRESS EXITOSO FIN"));
    }

    // PositionRecords counts from 1 and the file's array from 0: position 1 goes to records[0],
    // position 12 to records[11]. SamplesFile undoes the same shift. A failed write is logged and
    // does not cost the selection, as the next reading writes the file again.
    std::array<TSample, 12> records;
    for (int p = 1; p <= 12; ++p)
        records[static_cast<std::size_t>(p - 1)] = PositionRecords[static_cast<std::size_t>(p)];
    try {
        WriteFileAtomic(SamplesFileName, EncodeSamplesFile(records));
    } catch (const std::exception& e) {
        Log(0,
            QStringLiteral("* Warning: cannot write ") + SamplesFileName + QStringLiteral(": ")
                + QString::fromUtf8(e.what()));
    }
}

// Moves what is still in the data panel into the row and then writes the buffer file. It acts only
// while the rows on show belong to a reader; once they are blanked, a save would replace the
// entries with empty rows. A failed save is logged and shown in the top bar but not thrown, so the
// caller's switch or reset can go on.
void TReaderSelection::KeepShownEntries()
{
    if (!m_rowsShown || !DataModule1)
        return;
    if (m_incubation)
        m_incubation->PostPanelEntries();
    if (BufferFileName.isEmpty())
        return;
    try {
        DataModule1->SaveVolatileStorage();
    } catch (const std::exception& e) {
        const QString text = FormatMsg(Msg("rsentriesnotsaved"), { BufferFileName, QString::fromUtf8(e.what()) });
        Log(0, QStringLiteral("* Warning: ") + text);
        ShowTopbarNotice(text, kEntriesNoticeMs);
    }
}

// Puts the window back to following no reader. It must also work when the reader no longer exists,
// hence the null checks and the early save. The order to keep is entries first, then the selected
// mark, then the identity, then the rows. The reconnection file is not touched, so the same reader
// can be selected again when it returns.
void TReaderSelection::SelectNoIncubator()
{
    Log(2, QStringLiteral("No incubator selected"));
    // The reader may be gone already (a missed poll, an empty list): what was typed for it
    // reaches its buffer file before its rows are reset here.
    KeepShownEntries();
    m_rowsShown = false;
    try {
        if (hooks.ProGridFirst)
            hooks.ProGridFirst();
        if (m_incubation)
            m_incubation->cursor().First();
    } catch (const std::exception&) {
        // Only the grids' positions; the reset below goes on.
    }
    m_window.tabIncubation->setEnabled(true);
    m_window.tabPro->setEnabled(true);

    // Done before the identity is emptied, because the lookup goes by the id that the next call
    // erases.
    if (const std::shared_ptr<TIncubator> reader = selectedReader())
        reader->SetSelected(false);
    setIdentity(QString(), QString(), QString(), 0, QString(), 0);
    ActiveIncubatorFirmware = { 0, 0, 0, 0 };
    FirmwareVersion = 0;
    {
        // Setting index 0 with signals on would run IncubatorsCBoxChange, which treats it as a
        // choice of no reader: it would delete the reconnection file and call this method again.
        const QSignalBlocker quiet(m_window.IncubatorsCBox);
        if (m_window.IncubatorsCBox->count() > 0)
            m_window.IncubatorsCBox->setCurrentIndex(0);
    }
    if (m_incubation) {
        // Dropped and not posted: KeepShownEntries has already posted what was typed, and the rows
        // are blanked just below.
        m_incubation->cursor().CancelEdit();
        m_incubation->ShowBufferWait(QString());
    }
    for (int p = 1; p <= 12; ++p) {
        if (DataModule1)
            DataModule1->ClearBufdsRecord(static_cast<std::uint8_t>(p));
        LastSeenStatus[static_cast<std::size_t>(p)] = 0;
    }
    if (hooks.TempCalVisible && hooks.TempCalVisible() && hooks.HideTempCal)
        hooks.HideTempCal();

    m_window.action(QStringLiteral("actClockSync"))->setEnabled(false);
    // The commands on the selected reader have nothing to work on until one is chosen.
    for (const char* command : { "actTempCal", "actHistoricEeprom", "actArchiveData", "actScanBarcode" })
        m_window.action(QString::fromLatin1(command))->setEnabled(false);
    m_window.botStatusBar2->hide();
    m_window.botStatusBar2->setEnabled(false);
    m_window.botstatusBar->setPanelWidth(2, 0);
    m_window.botstatusBar->setPanelWidth(1, 0);
    m_window.botstatusBar->setPanelWidth(3, 0);
    m_window.botstatusBar->setPanelText(4, QString());

    setProgress(0, 0, QString());
    setRemaining(Msg("rsremainingtime") + QLatin1Char(':'));
    if (hooks.ResetProTab)
        hooks.ResetProTab();
    m_window.timerPROBlink->stop();
    if (DataModule1)
        DataModule1->InitProStorage();

    CalibrationStatusCopy = 0;
    if (m_incubation) {
        m_incubation->RepaintGrid();
        m_incubation->cursor().First();
    }
    if (hooks.ProGridFirst)
        hooks.ProGridFirst();
    m_window.tabIncubation->setEnabled(false);
    m_window.tabPro->setEnabled(false);
    m_window.botstatusBar->invalidatePanel(0);
}

// Tells the operator which reader was lost, when, and when to expect it back. Clearing
// m_shownReader at the end makes it speak once per loss. The seconds are rounded up and are at
// least 1: a pause of 2600 ms gives a pass of 5200 ms, shown as 6.
void TReaderSelection::ShowLostReader()
{
    if (m_shownReader.isEmpty())
        return;
    // The discovery thread asks for the readers once a pass, two pauses long: a reader that
    // answers again is listed at the next one and selected again through the reconnection
    // file.
    const int passMs = 2 * std::max(0, installation().protocolTiming().discoveryPauseMs);
    const QDateTime now = clock();
    const QString clockFormat = QStringLiteral("HH:mm:ss");
    const QString text = FormatMsg(Msg("rsreaderlost"),
        { m_shownReader, now.time().toString(clockFormat), now.addMSecs(passMs).time().toString(clockFormat),
            QString::number(std::max(1, (passMs + 999) / 1000)) });
    Log(0, QStringLiteral("* Warning: the shown incubator ") + m_shownReader + QStringLiteral(" stopped answering"));
    m_window.botstatusBar->setPanelText(4, text);
    m_shownReader.clear();
}

// Restores the last known position records of the reader named in SamplesFileName. Without a
// usable file each position gets its own number and status 0, so that it counts as empty until the
// first reading.
void TReaderSelection::SamplesFile()
{
    if (!SamplesFileName.isEmpty() && QFileInfo::exists(SamplesFileName)) {
        Log(2, QStringLiteral("Loading previous sample data ..."));
        const platform::RegularFileRead file
            = platform::ReadRegularFile(SamplesFileName, qint64(TSample::kSamplesFileCount) * TSample::kSize);
        std::array<TSample, TSample::kSamplesFileCount> records;
        if (file.ok() && DecodeSamplesFile(file.bytes, records)) {
            for (int p = 1; p <= 12; ++p)
                PositionRecords[static_cast<std::size_t>(p)] = records[static_cast<std::size_t>(p - 1)];
            return;
        }
        // A file of the wrong size is not read: its records would land on the wrong positions.
        Log(0,
            QStringLiteral("* Warning: the samples file cannot be read: ")
                + (file.ok() ? SamplesFileName : file.error));
    }
    for (int p = 1; p <= 12; ++p) {
        PositionRecords[static_cast<std::size_t>(p)].position = static_cast<std::uint8_t>(p);
        PositionRecords[static_cast<std::size_t>(p)].status = 0;
    }
}

// Remembers the selector line of the reader just taken. The old file goes first, so a failed write
// leaves no file at all and not one that names the previous reader. The failure itself is just
// logged, since the selection works without the file.
void TReaderSelection::CreateArchive(const QString& name)
{
    const QString file = reconnectionFile();
    if (QFileInfo::exists(file))
        QFile::remove(file);
    try {
        WriteFileAtomic(file, name.toUtf8() + "\r\n");
    } catch (const std::exception& e) {
        Log(0, QStringLiteral("* Warning: cannot write ") + file + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

void TReaderSelection::NotifyWithSound()
{
    if (hooks.PlaySound)
        (void)hooks.PlaySound(NotificationSoundFile());
    platform::AlertWindow(&m_window);
}

// ---- readout display --------------------------------------------------------------------------------------

void TReaderSelection::setPanelWidthsFor(const QString& model)
{
    // A width of 0 takes a panel out of view, so a text left there by another model does not show
    // even though UpdateBotStatusbars does not erase it.
    const StatusBarLayout layout = StatusBarLayoutFor(model);
    m_window.botstatusBar->setPanelWidth(1, layout.panel1);
    m_window.botstatusBar->setPanelWidth(2, layout.panel2);
    m_window.botstatusBar->setPanelWidth(3, layout.panel3);
    m_window.botStatusBar2->setVisible(layout.secondBar);
    m_window.botStatusBar2->setEnabled(layout.secondBar);
    if (layout.secondBar)
        m_window.botStatusBar2->setPanelWidth(0, 1);
}

// Copies the readout and the program codes in one hold of the reader lock and touches the widgets
// after it is released. It also enables calibration and clock sync, which SelectNoIncubator turns
// off, so these commands follow a reader being there.
void TReaderSelection::UpdateBotStatusbars()
{
    const std::shared_ptr<TIncubator> reader = selectedReader();
    if (!reader || ActiveIncubatorModel.isEmpty())
        return;
    QString readout;
    std::array<std::uint16_t, 12> codes {};
    {
        auto lock = ReaderLock();
        readout = LastReadoutText(
            clock(), reader->Temperature, reader->SelectedTemperature, reader->GoodPolls, reader->ReadCount);
        codes = reader->ProgramCodes;
    }
    m_window.botstatusBar->setPanelText(4, readout);
    m_window.action(QStringLiteral("actTempCal"))->setEnabled(true);
    m_window.action(QStringLiteral("actClockSync"))->setEnabled(true);
    const ProgramPanels panels = ProgramPanelsFor(ActiveIncubatorModel, codes);
    for (int i = 0; i < 3; ++i) {
        if (const auto& text = panels.mainBar[static_cast<std::size_t>(i)])
            m_window.botstatusBar->setPanelText(1 + i, *text);
    }
    for (int i = 0; i < 9; ++i) {
        if (const auto& text = panels.secondBar[static_cast<std::size_t>(i)])
            m_window.botStatusBar2->setPanelText(1 + i, *text);
    }
}

void TReaderSelection::setRemaining(const QString& text)
{
    RemainingLabel = text;
    if (hooks.SetRemainingLabel)
        hooks.SetRemainingLabel(text);
}

// The values are kept here as well as handed to the hook. ProcessReading relies on that when it
// empties the bar of a finished test but passes the old maximum and text on.
void TReaderSelection::setProgress(int maximum, int position, const QString& text)
{
    ProgressMaximum = maximum;
    ProgressPosition = position;
    ProgressText = text;
    if (hooks.SetProProgress)
        hooks.SetProProgress(maximum, position, text);
}

void TReaderSelection::setProWarning(const QString& text)
{
    if (hooks.SetProWarning)
        hooks.SetProWarning(text);
}

// Position 1 when no protein tab is connected. The hook may name a position that the reader does
// not have, which timerProTimer checks for.
int TReaderSelection::shownProPosition() const
{
    return hooks.ShownProPosition ? hooks.ShownProPosition() : 1;
}

// A start time of 0.0 means "not known": the next timerProTimer tick works it out again from the
// elapsed time that the reader reports.
void TReaderSelection::timerProStartTimer()
{
    if (ActiveIncubatorModel.isEmpty())
        return;
    if (const std::shared_ptr<TIncubator> reader = selectedReader()) {
        auto lock = ReaderLock();
        for (int j = 1; j <= reader->PROSlotCount && j <= 3; ++j)
            ProRemainingTime[static_cast<std::size_t>(j)] = 0;
    }
    ProStartTime = 0.0;
}

// Shows the countdown between two readings. Each tick takes one off the counters, which hold
// seconds, so it is meant to run once a second. While a calibration runs or the slots are unread
// it changes nothing, and an exception deselects the reader.
void TReaderSelection::timerProTimer()
{
    if (ActiveIncubator.isEmpty() && ActiveIncubatorModel.isEmpty())
        return;
    try {
        const std::shared_ptr<TIncubator> reader = selectedReader();
        if (!reader)
            return;
        int pro = 0, bi = 0;
        {
            auto lock = ReaderLock();
            if (reader->Model.isEmpty()) {
                lock.unlock();
                Log(2, QStringLiteral("ActiveIncubator model is empty"));
                SelectNoIncubator();
                return;
            }
            if (!reader->ModBus || !reader->SlotsRead || reader->ReadyToRemove)
                return;
            pro = std::min(reader->PROSlotCount, 3);
            bi = reader->BISlotCount;
            if (reader->CalibrationStatus != 0)
                return;
        }
        if (!m_window.timerRead->isActive()) {
            // A calibration has just ended: back to polling, and read the identity again.
            // Checked before the protein-test count, so that a reader without protein
            // tests is followed again as well.
            m_window.timerRead->start();
            m_window.tabPro->setEnabled(pro > 0);
            m_window.tabIncubation->setEnabled(bi > 0);
            auto lock = ReaderLock();
            // ProcessReading returns early until this is true again, so nothing from before the
            // calibration is taken for a fresh reading.
            reader->SlotsRead = false;
            return;
        }
        if (pro == 0) {
            setProgress(0, 0, QString());
            setRemaining(Msg("rsremainingtime") + QLatin1Char(':'));
            return;
        }
        // Every position counts down, though one is shown, so that switching to another finds a
        // current value.
        for (int j = 1; j <= pro; ++j) {
            auto& remaining = ProRemainingTime[static_cast<std::size_t>(j)];
            if (remaining > 0)
                --remaining;
        }
        const int r = shownProPosition();
        if (r > pro || r < 1) {
            setProgress(0, 0, QString());
            setRemaining(Msg("rsremainingtime") + QLatin1Char(':'));
            return;
        }
        int s = ProRemainingTime[static_cast<std::size_t>(r)];
        TPROregister* reg = reader->GetPRO(r);
        if (!reg)
            return;
        int total = 0, elapsed = 0, status = 0;
        {
            auto lock = ReaderLock();
            total = reg->fTotalTime;
            elapsed = reg->fElapsed;
            status = reg->GetStatus();
        }
        const QDateTime now = clock();
        if (elapsed > 0 && elapsed < total) {
            // The elapsed time changes only when the reader is polled, so a start time is derived
            // from it once and the clock does the rest. With a total of 900 and 60 elapsed at the
            // first tick, the start lies 60 s back; ten seconds later secs is 70 and 830 remain,
            // even if the reader still says 60.
            const qint64 nowMs = DateTimeToMs(QDateTimeToDateTime(now));
            if (ProStartTime == 0.0)
                ProStartTime = MsToDateTime(nowMs - static_cast<qint64>(elapsed) * 1000);
            const qint64 secs = (nowMs - DateTimeToMs(ProStartTime)) / 1000;
            if (total > secs) {
                s = static_cast<int>(total - secs);
                ProRemainingTime[static_cast<std::size_t>(r)] = s;
            } else {
                s = 0;
            }
        }
        // Only a running test has time left. This overrides a countdown that went on after the
        // test ended or was cancelled.
        if (status != 2) {
            s = 0;
            ProRemainingTime[static_cast<std::size_t>(r)] = 0;
        }
        s = std::max(s, 0); // past the planned total: 00:00 and an empty bar
        setProgress(total, s, QString::number(s));
        setRemaining(RemainingTimeText(s));
    } catch (const std::exception& e) {
        Log(2, QStringLiteral("* TimerProtimer except: ") + QString::fromUtf8(e.what()));
        SelectNoIncubator();
    }
}

// Adds the indicator positions and the protein tests in progress. In SlotStatus a 0 means running,
// not empty, whereas a protein register runs at status 2. tempCalTry refuses to calibrate unless
// the sum is 0.
std::uint8_t TReaderSelection::CountRunningTests()
{
    int count = 0;
    for (int p = 1; p <= 12; ++p)
        count += SlotStatus()[static_cast<std::size_t>(p)] == 0 ? 1 : 0;
    if (const std::shared_ptr<TIncubator> reader = selectedReader()) {
        auto lock = ReaderLock();
        for (const auto& reg : reader->PROs)
            count += reg && reg->GetStatus() == 2 ? 1 : 0;
    }
    return static_cast<std::uint8_t>(count);
}

void TReaderSelection::actHistoricEepromExecute()
{
    const std::shared_ptr<TIncubator> reader = selectedReader();
    if (!reader || ActiveIncubatorModel.isEmpty())
        return;
    if (hooks.ShowHistoricEeprom)
        hooks.ShowHistoricEeprom(&m_window, reader);
}

void TReaderSelection::actTempCalExecute()
{
    Log(2, QStringLiteral("actTempCalExecute"));
    if (m_tempCalRetry && m_tempCalRetry->isActive())
        return; // this command already waits for the reader: the click is the one in progress
    // The reader is remembered by id, so that a retry some time later does not start a calibration
    // on another reader chosen meanwhile.
    m_tempCalReader = ActiveIncubator;
    m_tempCalBusySince.invalidate();
    tempCalTry();
}

// A valid m_tempCalBusySince is the sign that the busy cursor is set. Qt stacks override cursors,
// so each one set must be restored exactly once; calling this again without a wait does nothing.
void TReaderSelection::tempCalWaitEnded()
{
    if (m_tempCalBusySince.isValid())
        QApplication::restoreOverrideCursor();
    m_tempCalBusySince.invalidate();
}

// Reads the chosen temperature from the reader, asks the operator and opens the calibration
// window. A busy link leads to another try through a timer and not to a blocking wait, so every
// way out other than that retry has to end the wait and give the cursor back.
void TReaderSelection::tempCalTry()
{
    const std::shared_ptr<TIncubator> reader = selectedReader();
    if (!reader || ActiveIncubator != m_tempCalReader) {
        // The reader left the window while the command waited: the status bar names it.
        tempCalWaitEnded();
        return;
    }
    std::shared_ptr<TModBus> modbus;
    {
        auto lock = ReaderLock();
        modbus = reader->ModBus;
    }
    if (!modbus) {
        tempCalWaitEnded();
        return;
    }
    TModbusReply reply;
    modbus->ReadHoldingRegisters(regmap::kUnit, regmap::SelectedTemperatureRegister, 1, reply);
    if (reply.Status == ModbusStatus::kBusy) {
        // Another request of the reader's link (the discovery thread's poll) runs: it ends
        // within an exchange or two. The command tries again from the event loop, the
        // window stays usable, and the operator is told if it cannot go on.
        if (!m_tempCalBusySince.isValid()) {
            Log(2, QStringLiteral("* Warning, Hay un LOCK, esperando para hacer 03"));
            m_tempCalBusySince.start();
            QApplication::setOverrideCursor(Qt::BusyCursor);
        }
        // Measured from the first busy answer, not from the latest try, so the retries together
        // stay within the one limit.
        if (m_tempCalBusySince.elapsed() < TempCalBusyWaitMs) {
            // One single-shot timer is made on first need and used again. Whether it is active
            // tells actTempCalExecute that a command is already under way.
            if (!m_tempCalRetry) {
                m_tempCalRetry = new QTimer(this);
                m_tempCalRetry->setSingleShot(true);
                connect(m_tempCalRetry, &QTimer::timeout, this, &TReaderSelection::tempCalTry);
            }
            m_tempCalRetry->start(TempCalRetryMs);
            return;
        }
        tempCalWaitEnded();
        Log(2, QStringLiteral("* Warning: the incubator stayed busy; the calibration was not started"));
        dialogs().message(
            &m_window, MsgIcon::Warning, Msg("shorttitle"), ExpandLineBreaks(Msg("rstempcalbusy")), MsgOk);
        return;
    }
    tempCalWaitEnded();
    if (reply.Status != ModbusStatus::kOk) {
        // Without the register there is no telling whether a temperature was chosen.
        Log(2,
            QStringLiteral("* Warning: cannot read the selected temperature (code: ") + QString::number(reply.Status)
                + QLatin1Char(')'));
        return;
    }
    // The high byte holds the choice: 0x2500 gives 0x25 and goes on, while 0x0037 gives 0 and the
    // operator is asked to select a temperature first.
    if ((reply.Register(0) >> 8) == 0) {
        dialogs().message(
            &m_window, MsgIcon::Information, Msg("shorttitle"), ExpandLineBreaks(Msg("rsselecttemperature")), MsgOk);
        return;
    }
    if (CountRunningTests() != 0) {
        dialogs().message(
            &m_window, MsgIcon::Warning, Msg("shorttitle"), ExpandLineBreaks(Msg("rscannotcalibrate")), MsgOk);
        return;
    }
    const QString question
        = ExpandLineBreaks(FormatMsg(Msg("rscalibrationconfirm"), { OkButtonCaption(), CancelButtonCaption() }));
    if (dialogs().message(&m_window, MsgIcon::Information, Msg("defaultcaption"), question, MsgOk | MsgCancel) != MsgOk)
        return;
    Log(2, QStringLiteral("Calibration proccess accepted"));
    // Regular readings pause while the calibration window is in use. timerProTimer starts them
    // again when it finds this timer stopped and the reader reports no calibration.
    m_window.timerRead->stop();
    if (hooks.ShowTempCal)
        hooks.ShowTempCal(&m_window, reader, false,
            Msg("rstempcal") + QStringLiteral(" @ ") + ActiveIncubatorModel + QLatin1Char(' ') + ActiveIncubatorLote
                + QLatin1Char(' ') + ActiveIncubatorSerie);
}

void TReaderSelection::actSPRGraphExecute()
{
    if (hooks.ShowSprGraph)
        hooks.ShowSprGraph(&m_window);
}

// Needs a current results row whose Nivel is above 1; a missing row or field gets the same
// refusal. The row's index is taken before the dialog, because reloading the results can lose the
// place, and -1 stands for no index to return to.
void TReaderSelection::actComputeSPRExecute()
{
    const std::optional<TRecord> row = hooks.CurrentResultsRow ? hooks.CurrentResultsRow() : std::nullopt;
    if (!row || !row->has(u"Nivel") || row->asInteger(u"Nivel") <= 1) {
        dialogs().message(&m_window, MsgIcon::Warning, Msg("shorttitle"), ExpandLineBreaks(Msg("rscannotspr")), MsgOk);
        return;
    }
    const int remembered = hooks.CurrentResultsIndex ? hooks.CurrentResultsIndex() : -1;
    if (hooks.ShowComputeSPR)
        hooks.ShowComputeSPR(&m_window, *row);
    if (hooks.ReloadResults)
        hooks.ReloadResults();
    if (hooks.GoToResultsRow && remembered >= 0)
        hooks.GoToResultsRow(remembered);
}

// Recalculates first and reloads after, so that the results on show carry the new values.
// timerReadTimer calls it when the data module has marked a recalculation as pending.
void TReaderSelection::RecomputeSPRFromMain()
{
    if (hooks.RecomputeAllSPR)
        hooks.RecomputeAllSPR();
    if (hooks.ReloadResults)
        hooks.ReloadResults();
}

// Sends nothing to the reader: the operator is told that the clock sync is disabled, and the log
// notes it.
void TReaderSelection::actClockSyncExecute()
{
    dialogs().message(
        &m_window, MsgIcon::Warning, Msg("shorttitle"), ExpandLineBreaks(Msg("rsclocksyncdisabled")), MsgOk);
    Log(2, QStringLiteral("No actualizo hora. A lo sumo lo saco"));
}

} // namespace quorvel::ui
