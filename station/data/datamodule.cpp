/*
 * Opens and prepares the station's database at the start, then serves as the single front through
 * which windows reach the helpers that do the work. The constructor builds those helpers over one
 * shared DataStore and its working datasets. DataModuleCreate runs create under the lock, which
 * checks the folder and file, opens the database with or without its key, has it checked before
 * the first write, upgrades it, and sets up the working storage. A damaged or unreadable file is
 * never upgraded, yet it can still be shown if its schema is current. The remaining methods
 * forward to the helpers.
 */
#include "data/datamodule.h"

#include "data/base/DataFiles.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/base/UserNotifier.h"
#include "data/lists/Labels.h"
#include "data/records/Archive.h"
#include "data/records/ExportXml.h"
#include "data/records/TekuProHelper.h"
#include "data/records/WorkingBuffer.h"
#include "data/store/DatabaseCheck.h"
#include "data/store/Schema.h"
#include "data/store/SchemaUpgrade.h"
#include "data/store/SchemaUpgradeProgress.h"
#include "data/store/SiteSettings.h"
#include "platform/FolderAccess.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace quorvel {

TDataModule1* DataModule1 = nullptr;

namespace {

// Configuration key under which the database stores its schema version.
const QString kDbv = QStringLiteral("dbv");

// Logs the failure and returns the text for the user, so both carry the same file name and error.
QString openFailure(const QString& fileName, const QString& error)
{
    Log(0, QStringLiteral("* Error: cannot open the database ") + fileName + QStringLiteral(": ") + error);
    return FormatMsg(Msg("rsdbopenfailed"), { fileName, error });
}

// The data folder is shared by a group: a user outside it (or added to it after the
// session began) can do nothing there, and is told what makes it work.
std::optional<QString> groupAccessFailure(const QString& dataDir)
{
    // An empty result means that no group problem was found and create may go on.
    const std::optional<platform::GroupAccessProblem> problem = platform::MissingGroupAccess(dataDir);
    if (!problem)
        return std::nullopt;
    const QString folder = QDir::cleanPath(problem->folder);
    Log(0,
        QStringLiteral("* Error: the user ") + problem->user + QStringLiteral(" may not use the data folder ") + folder
            + QStringLiteral(" without the group ") + problem->group
            + (problem->listedInGroup ? QStringLiteral(", to which the user was added after this session began")
                                      : QStringLiteral(", of which the user is no member")));
    if (problem->listedInGroup)
        return FormatMsg(Msg("rsgroupnotactive"), { folder, problem->group, problem->user });
    return FormatMsg(Msg("rsnotingroup"), { folder, problem->group, problem->user, problem->user, problem->group });
}

} // namespace

// Both constants describe the same limit in two classes; changing one of them alone stops the
// build here.
static_assert(TDataModule1::kMaxStartShiftSeconds == Archive::kMaxStartShiftSeconds);

TDataModule1::TDataModule1()
    : TDataModule1(Options {})
{
}

// The DataStore base is initialized before the members, so the clock and timeout are read from
// options before it is moved into m_options.
TDataModule1::TDataModule1(Options options)
    : DataStore(options.clock, options.busyTimeoutMs)
    , m_options(std::move(options))
{
    // The queries get the store's own mutex as their connection lock before a helper receives
    // them, so they and the module lock against each other.
    for (SharedQuery* query : { &qryResults, &qryProResults, &qryIndQuimicosResults, &qrySterilizers, &qrySPR_PerfData,
             &qryIQAS, &qrySTE, &qryTmp, &qryTmpS })
        query->setConnectionLock(&mutex());
    m_upgrade = std::make_unique<SchemaUpgrader>(*this, ListIndexes(), SprRecalcPending);
    m_lists = std::make_unique<ResultLists>(*this,
        ListQueries { qryResults, qryProResults, qryIndQuimicosResults, qrySterilizers, qrySPR_PerfData, qryIQAS,
            qrySTE, qryTmp, qryTmpS });
    m_labels = std::make_unique<LabelTargets>(*this);
    m_recent = std::make_unique<RecentValues>(*this);
    m_pending = std::make_unique<PendingArchiveList>(*this, PendingArchivesChanged);
    m_exports = std::make_unique<ExportWriter>(*this);
    // The order of construction matters from here: the working storage dereferences m_pending, and
    // the archive below dereferences m_buffer, m_exports and m_pending, so those must already
    // exist.
    m_buffer = std::make_unique<WorkingStorage>(*this, Bufds, BufdsBackground, ProGrid, BlockBufdsInserts, *m_pending);
    m_archive = std::make_unique<Archive>(*this,
        ArchiveContext { Bufds, ProGrid, BlockGridInserts, ResultsArchived, *m_buffer, *m_exports, *m_pending,
            m_options.busyTimeoutMs, m_options.retryBusyTimeoutMs });
}

// Defined here, where the included headers make the helper types complete, as unique_ptr needs in
// order to delete them.
TDataModule1::~TDataModule1() = default;

// Runs create under the module lock and shows its notice afterwards. Status and notice are
// independent: Ready may come with a warning, for example when the change trail could not start,
// and OpenFailed may come without a notice when the file was recorded as damaged or unreadable
// instead.
DataModuleStatus TDataModule1::DataModuleCreate()
{
    std::optional<UserNotice> notice;
    DataModuleStatus status = DataModuleStatus::OpenFailed;
    {
        auto lock = Lock();
        status = create(notice);
    }
    // Shown without the lock: a message box may wait for the user.
    if (notice)
        userNotifier().notify(notice->severity, Msg("defaultcaption"), ExpandLineBreaks(notice->text));
    return status;
}

// Expects the caller to hold the module lock. The steps go from the least to the most intrusive:
// look at the folder and the file, open, check, and only then write. A return before the end
// leaves the working storage uninitialized.
DataModuleStatus TDataModule1::create(std::optional<UserNotice>& notice)
{
    // The check begun beside the start is this start's only; one that is not taken here
    // ends with it.
    const std::unique_ptr<DatabaseCheck> begun = std::move(m_check);
    // Resolved first because the folder and group checks below use it, and they come before the
    // file names are set and a file is opened.
    DataDir = ResolvedDataDir(m_options.dataDir);
    if (!QFileInfo(DataDir).isDir()) {
        // Touch nothing: the setup program has not run.
        notice = UserNotice { UserNotifier::Severity::Warning, Msg("rsmissingdatadir") };
        return DataModuleStatus::MissingDataDir;
    }
    // Before anything is opened there: the database's own error would only say that a
    // file cannot be opened.
    if (const std::optional<QString> failure = groupAccessFailure(DataDir)) {
        notice = UserNotice { UserNotifier::Severity::Error, *failure };
        return DataModuleStatus::OpenFailed;
    }
    SetDataFileNames();

    // Remembered before createDatabase runs, since afterwards the file exists in either case. It
    // decides whether the file is created and whether the check before writing can be skipped.
    const bool created = !QFileInfo::exists(DatabaseFileName);
    // The library would wait for ever on a FIFO at the name, and read a device without end.
    if (const platform::RegularFileRead file
        = platform::ProbeRegularFile(DatabaseFileName, std::numeric_limits<qint64>::max(), platform::LinkRule::Follow);
        !created && file.state == platform::RegularFileRead::State::NotRegular) {
        // The probe runs for a file that does not exist yet as well, but its result counts only
        // when a file was already there.
        notice = UserNotice { UserNotifier::Severity::Error, openFailure(DatabaseFileName, file.error) };
        return DataModuleStatus::OpenFailed;
    }
    if (created) {
        // Catches std::exception rather than just DatabaseError, so a failure of another kind
        // during creation also ends in a notice instead of leaving the start.
        try {
            m_upgrade->createDatabase();
        } catch (const std::exception& e) {
            db1().close();
            notice = UserNotice { UserNotifier::Severity::Error,
                openFailure(DatabaseFileName, QString::fromUtf8(e.what())) };
            return DataModuleStatus::OpenFailed;
        }
    }

    QString dbv;
    std::optional<db::DatabaseError> keyedFailure;
    // At most two attempts. With SQLITE_IOERR on the first, the connection is closed and opened
    // anew; another error, or a second SQLITE_IOERR, leaves the loop with keyedFailure still set.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            openMain(true);
            // Reading a value belongs to the attempt: SQLite reads pages when a statement needs
            // them, so an open connection alone does not prove that the key fits.
            dbv = GetConfigValue(kDbv);
            // Clears the failure of a first attempt; otherwise a successful second one would still
            // be handled as failed below.
            keyedFailure.reset();
            break;
        } catch (const db::DatabaseError& keyed) {
            keyedFailure = keyed;
            // A read the disk failed may well succeed the next time: once more, on a
            // connection of its own.
            if (keyed.primaryCode() != SQLITE_IOERR || attempt == 2)
                break;
            Log(2,
                QStringLiteral("The database could not be read (") + keyed.message() + QStringLiteral("); read again"));
            db1().close();
        }
    }
    // The error code picks the way on: SQLITE_IOERR and SQLITE_CORRUPT end the start at once, and
    // any other code leads to a try without the key, because a plain file opened with a key fails
    // too.
    if (keyedFailure) {
        const db::DatabaseError& keyed = *keyedFailure;
        // The disk does not give the file back: nothing of it can be told, nothing is tried.
        if (keyed.primaryCode() == SQLITE_IOERR) {
            db1().close();
            // No notice is filled in here; the finding is kept through setUnreadable, and the
            // caller sees OpenFailed.
            noteUnreadable({ keyed.message() });
            return DataModuleStatus::OpenFailed;
        }
        // The key opens the file, but a page of it does not read back: damaged, not plain.
        if (keyed.primaryCode() == SQLITE_CORRUPT) {
            db1().close();
            noteDamaged({ keyed.message() });
            return DataModuleStatus::OpenFailed;
        }
        // Databases written before version 21 carry no key.
        Log(2, QStringLiteral("Reading the database without its key (") + keyed.message() + QLatin1Char(')'));
        try {
            dbv = GetConfigValuePlain(kDbv);
        } catch (const db::DatabaseError&) {
            db1().close();
            // Reports the error of the keyed attempt, not that of the plain one, which was just a
            // fallback for old files.
            notice = UserNotice { UserNotifier::Severity::Error, openFailure(DatabaseFileName, keyed.message()) };
            return DataModuleStatus::OpenFailed;
        }
    }

    // Nothing is written into a damaged file, nor into one the disk does not read: it is
    // checked before the first write (the schema steps, the indexes, the trail of changes).
    // A file this start created needs none.
    bool writeNothing = false;
    if (!created) {
        // The begun check is passed as a bare pointer and may be null; create keeps ownership, so
        // it lives until create returns.
        const DatabaseVerdict verdict = checkBeforeWriting(begun.get());
        if (verdict.state == DatabaseVerdict::State::Damaged)
            noteDamaged(verdict.findings);
        else if (verdict.state == DatabaseVerdict::State::ReadError)
            noteUnreadable(verdict.findings);
        // Sound and Unchecked both go on to the writes. Damaged and ReadError hold them back for
        // the rest of this start.
        writeNothing
            = verdict.state == DatabaseVerdict::State::Damaged || verdict.state == DatabaseVerdict::State::ReadError;
    }

    bool numeric = false;
    // An empty or non-numeric text leaves version at 0 and numeric false, which sends a writable
    // file to the lookup in its tables.
    int version = dbv.toInt(&numeric);
    Log(2, QStringLiteral("DBV: ") + dbv);
    if (!numeric && !writeNothing) {
        // Running the steps from the start over a newer schema would fail at the first
        // column that is already there, at every start: the tables tell where it stands.
        try {
            version = SchemaVersionOfTables();
            Log(0,
                QStringLiteral("* Warning: the stored schema version is missing or not a number; the tables show "
                               "version ")
                    + QString::number(version));
            // Stored at once when the tables are already current or newer. An older version is not
            // written here but goes to runStartWork as its starting point.
            if (version >= schema::kCurrentVersion)
                SetConfigValue(kDbv, QString::number(version));
        } catch (const db::DatabaseError& e) {
            Log(0, QStringLiteral("* Error: the schema version cannot be told from the tables: ") + e.message());
            version = 0;
        }
    }
    if (writeNothing) {
        // Neither upgraded nor given its indexes; without the current schema the station
        // cannot work with it at all.
        if (version != schema::kCurrentVersion) {
            // A version that was not a number is still 0 here, because the lookup in the tables is
            // skipped for such a file, so that case ends here as well.
            db1().close();
            return DataModuleStatus::OpenFailed;
        }
    } else {
        // Runs before StartChangeTrail and LoadSiteSettings, so both find the upgraded schema. It
        // also receives the notice and can fill it.
        if (!m_upgrade->runStartWork(version, notice))
            return DataModuleStatus::UpgradeFailed;
        try {
            StartChangeTrail();
        } catch (const db::DatabaseError& e) {
            // The lists work; a change of a stored result fails and says why.
            Log(0, QStringLiteral("* Error: the changes of stored results cannot be recorded: ") + e.message());
            notice
                = UserNotice { UserNotifier::Severity::Warning, FormatMsg(Msg("rstrailunavailable"), { e.message() }) };
        }
    }

    try {
        LoadSiteSettings(*this);
    } catch (const db::DatabaseError& e) {
        // For a writable file, unreadable settings end the start. For one that is only being shown
        // they are expected and merely logged.
        if (!writeNothing) {
            db1().close();
            notice = UserNotice { UserNotifier::Severity::Error, openFailure(DatabaseFileName, e.message()) };
            return DataModuleStatus::OpenFailed;
        }
        // What can still be read is shown; settings that cannot be read keep their defaults.
        Log(0, QStringLiteral("* Error: the site settings cannot be read: ") + e.message());
    }
    // Both flags are raised before the working storage is set up. WorkingStorage was given
    // BlockBufdsInserts and Archive BlockGridInserts when they were built.
    BlockBufdsInserts = true;
    BlockGridInserts = true;
    m_archive->settleExportJournal();
    // Has to precede attachDatasets, so that the labels get the datasets as they stand after the
    // setup; ProGrid is tested for null only then.
    m_buffer->initWorkingStorage();
    // The label operations write into the two working datasets.
    m_labels->attachDatasets(Bufds, ProGrid ? &ProGrid->ProDataset : nullptr);
    return DataModuleStatus::Ready;
}

// Yields one verdict from up to three checks: the begun one, one made here if that is absent or
// Unchecked, and one repeat after a ReadError. If the begun check is Unchecked, the next gives
// ReadError and the repeat gives Sound, the result is Sound. A second ReadError stands.
DatabaseVerdict TDataModule1::checkBeforeWriting(DatabaseCheck* begun)
{
    // The wait for the check is the first part of the start's database work, shown as that
    // is when it is expected to take a while.
    UpgradeMeter meter(m_workListener);
    // Expected seconds are the file size over the check's speed, less what the begun check has
    // already run. With 12 planned and 5 elapsed, 7 remain; with 15 elapsed the difference of -3
    // is raised to 0.
    const double planned = static_cast<double>(QFileInfo(DatabaseFileName).size()) / kQuickCheckBytesPerSecond;
    // Compares the files and not the strings, so two spellings of one path can match. A check
    // begun on another file is ignored.
    const bool useBegun = begun && QFileInfo(begun->fileName()) == QFileInfo(DatabaseFileName);
    const int item
        = meter.plan(Msg("rscheckingdb"), useBegun ? std::max(planned - begun->elapsedSeconds(), 0.0) : planned);
    meter.announce();
    meter.begin(item);
    // Relies on a new verdict being Unchecked: without a begun check, that state is what makes the
    // test further down run one here.
    DatabaseVerdict verdict;
    QString which = QStringLiteral("Database check beside the start");
    if (useBegun) {
        // Waits for the begun check and passes on a tick function, so the progress display keeps
        // moving meanwhile.
        verdict = begun->verdict([&meter] { meter.tick(); });
        if (verdict.state == DatabaseVerdict::State::Unchecked)
            Log(2,
                QStringLiteral("The database could not be checked beside the start (") + verdict.findings.join(u' ')
                    + QStringLiteral("); it is checked now"));
    }
    const auto checkHere = [this, &meter] {
        // On the module's own connection, which has opened (and, were one left behind,
        // rolled back) the file.
        db1().setProgressHandler([&meter] { meter.tick(); });
        DatabaseVerdict here = QuickCheck(db1());
        // The handler holds a reference to the local meter, so it must be taken off before this
        // method returns; a later statement on the connection would otherwise call into a dead
        // object.
        db1().setProgressHandler({});
        return here;
    };
    if (verdict.state == DatabaseVerdict::State::Unchecked) {
        which = QStringLiteral("Database check");
        verdict = checkHere();
    }
    if (verdict.state == DatabaseVerdict::State::ReadError) {
        // The disk failed to give a page back: that says nothing of the file yet. The
        // verdict is the next check's, which reads every page again.
        Log(2,
            which + QStringLiteral(": the disk did not read the file (") + verdict.findings.mid(0, 3).join(u' ')
                + QStringLiteral("); checked again"));
        which = QStringLiteral("Database check, again");
        // Repeated once, on the module's own connection, even if the failed check was the one
        // beside the start.
        verdict = checkHere();
    }
    meter.finish();
    meter.done();
    const QString took = QStringLiteral(" in ") + QString::number(verdict.milliseconds) + QStringLiteral(" ms");
    // Logs the final verdict alone; which names the check that gave it, and the time is that
    // check's own.
    switch (verdict.state) {
    case DatabaseVerdict::State::Sound:
        Log(2, which + QStringLiteral(": ok") + took);
        break;
    case DatabaseVerdict::State::Damaged:
        Log(2, which + QStringLiteral(": damaged") + took);
        break;
    case DatabaseVerdict::State::ReadError:
        Log(2, which + QStringLiteral(": the disk did not read the file") + took);
        break;
    case DatabaseVerdict::State::Unchecked:
        // Not known to be damaged: the station works with it as before the check.
        Log(0, QStringLiteral("* Warning: the database could not be checked: ") + verdict.findings.join(u' '));
        break;
    }
    return verdict;
}

// The log gets at most the first five findings, while setDamaged receives the whole list. The
// caller must hold back the writes itself, as create does with writeNothing.
void TDataModule1::noteDamaged(const QStringList& findings)
{
    Log(0,
        QStringLiteral("* Error: the database ") + DatabaseFileName
            + QStringLiteral(" is damaged; nothing is written into it. quick_check: ")
            + findings.mid(0, 5).join(QStringLiteral("; ")));
    setDamaged(findings);
}

// Kept apart from noteDamaged because a failed read says nothing about the content of the file.
// The log is cut to five findings here too.
void TDataModule1::noteUnreadable(const QStringList& findings)
{
    Log(0,
        QStringLiteral("* Error: the disk does not read the database ") + DatabaseFileName
            + QStringLiteral(", also when read again; nothing is written into it: ")
            + findings.mid(0, 5).join(QStringLiteral("; ")));
    setUnreadable(findings);
}

// Takes ownership and replaces a check handed over earlier. It has to be called before
// DataModuleCreate, which moves the check out, so a second start without another call finds none.
void TDataModule1::UseDatabaseCheck(std::unique_ptr<DatabaseCheck> check)
{
    m_check = std::move(check);
}

// The listener goes to two places: the module's own meter for the database check and the upgrader
// for the schema work. Set it before DataModuleCreate and keep it alive throughout, since
// m_workListener is a bare pointer.
void TDataModule1::SetStartWorkListener(StartWorkListener* listener)
{
    m_workListener = listener;
    m_upgrade->SetStartWorkListener(listener);
}

// ---- the families' operations, as the windows name them -------------------------------

bool TDataModule1::ResultExists(int slot, double startTime, const QString& lote, int serial, qint64 ticketId)
{
    // From here on the methods pass their arguments to the helper in charge and take no lock of
    // their own. They need no null test, as the constructor builds all the helpers.
    return m_archive->ResultExists(slot, startTime, lote, serial, ticketId);
}

bool TDataModule1::ProResultExists(int slot, double startTime, int serial, int ticketId)
{
    return m_archive->ProResultExists(slot, startTime, serial, ticketId);
}

bool TDataModule1::UpgradeDB(int fromVersion)
{
    // The start does not come through here: create calls runStartWork on the upgrader instead.
    return m_upgrade->UpgradeDB(fromVersion);
}

// Also used by create when the stored version is not a number. It can throw DatabaseError, which
// create catches and treats as version 0.
int TDataModule1::SchemaVersionOfTables()
{
    return m_upgrade->SchemaVersionOfTables();
}

void TDataModule1::CreateAppLogTable()
{
    m_upgrade->CreateAppLogTable();
}

// Gives out a reference to the live query, not a copy of its rows.
SharedQuery& TDataModule1::ResultQuery(ResultList list)
{
    return m_lists->ResultQuery(list);
}

void TDataModule1::LoadResults()
{
    m_lists->LoadResults();
}

void TDataModule1::LoadProResults()
{
    m_lists->LoadProResults();
}

void TDataModule1::LoadIndQuimicosResults()
{
    m_lists->LoadIndQuimicosResults();
}

void TDataModule1::ReloadResultList(ResultList list, const ResultSelection& selection)
{
    m_lists->ReloadResultList(list, selection);
}

void TDataModule1::LoadSterilizers()
{
    m_lists->LoadSterilizers();
}

void TDataModule1::LoadSprPerformance(const QString& sterilizerBrand, const QString& sterilizerSerial)
{
    m_lists->LoadSprPerformance(sterilizerBrand, sterilizerSerial);
}

void TDataModule1::LoadIqasPeriodData(
    const QString& washerSerial, const QString& washerBrand, double periodStart, double periodEnd, const QString& group)
{
    m_lists->LoadIqasPeriodData(washerSerial, washerBrand, periodStart, periodEnd, group);
}

void TDataModule1::LoadWashers()
{
    m_lists->LoadWashers();
}

void TDataModule1::LoadWasherGroups()
{
    m_lists->LoadWasherGroups();
}

void TDataModule1::LoadSterilizerGroups()
{
    m_lists->LoadSterilizerGroups();
}

void TDataModule1::LoadWasherByGroup(const QString& group)
{
    m_lists->LoadWasherByGroup(group);
}

void TDataModule1::LoadWasherById(qint64 id)
{
    m_lists->LoadWasherById(id);
}

void TDataModule1::LoadSterilizerById(qint64 id)
{
    m_lists->LoadSterilizerById(id);
}

bool TDataModule1::WasherExists(const QString& serial, const QString& brand, const QString& group)
{
    return m_lists->WasherExists(serial, brand, group);
}

bool TDataModule1::SterilizerExists(const QString& serial, const QString& brand, const QString& group)
{
    return m_lists->SterilizerExists(serial, brand, group);
}

bool TDataModule1::WasherGroupExists(const QString& group)
{
    return m_lists->WasherGroupExists(group);
}

bool TDataModule1::SterilizerGroupExists(const QString& group)
{
    return m_lists->SterilizerGroupExists(group);
}

bool TDataModule1::IsWasherUnknown(const QString& serial, const QString& brand, const QString& group)
{
    return m_lists->IsWasherUnknown(serial, brand, group);
}

bool TDataModule1::UpdateWasherPeriod(const QString& group, int measurements, double startTime)
{
    return m_lists->UpdateWasherPeriod(group, measurements, startTime);
}

qint64 TDataModule1::GetNextCycle()
{
    return m_lists->GetNextCycle();
}

void TDataModule1::PostResultEdit(ResultList list, qsizetype row, const QList<std::pair<QString, QVariant>>& changes)
{
    m_lists->PostResultEdit(list, row, changes);
}

QStringList TDataModule1::ChangedFields(ResultList list, qsizetype row)
{
    return m_lists->ChangedFields(list, row);
}

std::vector<QStringList> TDataModule1::ChangedFieldsOfRows(ResultList list, qsizetype first, qsizetype count)
{
    return m_lists->ChangedFieldsOfRows(list, first, count);
}

std::vector<trail::Change> TDataModule1::ResultChanges(ResultList list, qsizetype row)
{
    return m_lists->ResultChanges(list, row);
}

void TDataModule1::SetLabelRows(WorkingRows* bufds, WorkingRows* proRows)
{
    m_labels->SetLabelRows(bufds, proRows);
}

void TDataModule1::SetBufdsLabelRows(WorkingRows* rows)
{
    m_labels->SetBufdsLabelRows(rows);
}

bool TDataModule1::ApplyLabelToIB(const TEAN128& label, std::uint8_t target)
{
    return m_labels->ApplyLabelToIB(label, target);
}

bool TDataModule1::ApplyLabelToIBSlot(const TEAN128& label, std::uint8_t target, int slot)
{
    return m_labels->ApplyLabelToIBSlot(label, target, slot);
}

bool TDataModule1::ApplyLabelToPro(const TEAN128& label, std::uint8_t all)
{
    return m_labels->ApplyLabelToPro(label, all);
}

bool TDataModule1::ApplyLabelToProSlot(const TEAN128& label, std::uint8_t all, int slot)
{
    return m_labels->ApplyLabelToProSlot(label, all, slot);
}

void TDataModule1::SaveMruValue(const QString& fieldName, const QString& value)
{
    m_recent->SaveMruValue(fieldName, value);
}

QStringList TDataModule1::GetMruValues(const QString& fieldName)
{
    return m_recent->GetMruValues(fieldName);
}

void TDataModule1::InitVolatileStorage()
{
    // The working storage was built over both Bufds and BufdsBackground; methods with BACKGROUND
    // or Background in their names have a counterpart without it.
    m_buffer->InitVolatileStorage();
}

void TDataModule1::CreateVolatileStorage()
{
    m_buffer->CreateVolatileStorage();
}

void TDataModule1::CreateVolatileStorageBACKGROUND()
{
    m_buffer->CreateVolatileStorageBACKGROUND();
}

void TDataModule1::InitBufDs()
{
    m_buffer->InitBufDs();
}

void TDataModule1::LoadEmptyData()
{
    m_buffer->LoadEmptyData();
}

void TDataModule1::LoadEmptyDataBackground()
{
    m_buffer->LoadEmptyDataBackground();
}

void TDataModule1::OpenIncubatorStorage(const QString& name)
{
    m_buffer->OpenIncubatorStorage(name);
}

bool TDataModule1::OpenBackgroundStorage(const QString& fileName)
{
    return m_buffer->OpenBackgroundStorage(fileName);
}

bool TDataModule1::BufferWaits()
{
    return m_buffer->BufferWaits();
}

QString TDataModule1::WaitingBufferFile() const
{
    return m_buffer->WaitingBufferFile();
}

void TDataModule1::TellLostEntries(
    const QString& fileName, const QString& readerName, int serial, const std::vector<ReaderTest>& tests)
{
    m_buffer->TellLostEntries(fileName, readerName, serial, tests);
}

void TDataModule1::SaveBackgroundStorage(const QString& fileName)
{
    m_buffer->SaveBackgroundStorage(fileName);
}

bool TDataModule1::SaveVolatileStorage()
{
    return m_buffer->SaveVolatileStorage();
}

void TDataModule1::ClearBufdsRecord(std::uint8_t slot)
{
    m_buffer->ClearBufdsRecord(slot);
}

void TDataModule1::ClearBufdsRecordBACKGROUND(std::uint8_t slot)
{
    m_buffer->ClearBufdsRecordBACKGROUND(slot);
}

bool TDataModule1::InsertVolatileData(const TSample& sample)
{
    return m_buffer->InsertVolatileData(sample);
}

bool TDataModule1::UpdateVolatileData(const TSample& sample)
{
    return m_buffer->UpdateVolatileData(sample);
}

bool TDataModule1::ValidateVolatileRecord(std::uint8_t slot, bool showMessage)
{
    return m_buffer->ValidateVolatileRecord(slot, showMessage);
}

void TDataModule1::CloneVolatileRecord(std::uint8_t sourceSlot)
{
    m_buffer->CloneVolatileRecord(sourceSlot);
}

bool TDataModule1::BufdsNewRecord() const
{
    return m_buffer->BufdsNewRecord();
}

void TDataModule1::InitProStorage()
{
    m_buffer->InitProStorage();
}

bool TDataModule1::ArchiveVolatileRecord(std::uint8_t slot)
{
    // The archive was built over the same Bufds and working storage that the methods above change,
    // so it works on the current entries of the slot.
    return m_archive->ArchiveVolatileRecord(slot);
}

bool TDataModule1::ArchiveExpress(
    const TSample& sample, const QString& modelName, int lote, int serial, const TMemDataset* entries)
{
    return m_archive->ArchiveExpress(sample, modelName, lote, serial, entries);
}

bool TDataModule1::ArchiveProRecord(int slot)
{
    return m_archive->ArchiveProRecord(slot);
}

bool TDataModule1::ArchiveExpressPro(const TPROregister& reg)
{
    return m_archive->ArchiveExpressPro(reg);
}

void TDataModule1::AddToTestCounter(int minutes)
{
    m_archive->AddToTestCounter(minutes);
}

// Returned by value, so the caller's list does not follow later changes; ask again after
// ForgetPendingArchives or NoteResultWaiting.
std::vector<TDataModule1::PendingArchive> TDataModule1::PendingArchives() const
{
    return m_pending->PendingArchives();
}

void TDataModule1::ForgetPendingArchives(const QString& readerName, int serial, int slot, bool pro)
{
    // An entry is named by reader, serial, slot and the pro flag together, so a slot number alone
    // is not enough.
    m_pending->ForgetPendingArchives(readerName, serial, slot, pro);
}

void TDataModule1::NoteResultWaiting(const TMemDataset& ds, int slot)
{
    // Goes to the same pending list that the working storage and the archive were given, so all
    // three share one set of entries.
    m_pending->NoteResultWaiting(ds, slot);
}

// Has three answers where ResultExists has two: true, false, or empty when there is no answer. As
// it is noexcept, an exception escaping from the archive's method would end the process.
std::optional<bool> TDataModule1::ResultStored(
    int slot, double startTime, const QString& lote, int serial, qint64 ticketId) noexcept
{
    return m_archive->ResultStored(slot, startTime, lote, serial, ticketId);
}

bool TDataModule1::SaveIBToXML(const TRecord& row)
{
    // The archive holds this same ExportWriter, so exports asked for here and those made while
    // archiving go through one object.
    return m_exports->SaveIBToXML(row);
}

bool TDataModule1::SaveProToXML(const TRecord& row)
{
    return m_exports->SaveProToXML(row);
}

bool TDataModule1::SaveIQtoXML(bool cleaning, const TRecord& row)
{
    return m_exports->SaveIQtoXML(cleaning, row);
}

QString TDataModule1::GetXMLFileName(const QString& kind, const QString& folder)
{
    return m_exports->GetXMLFileName(kind, folder);
}

bool TDataModule1::DeleteLastXMLFile(const QString& kind, const QString& folder)
{
    // Takes the same pair of kind and folder as GetXMLFileName, so a caller should pass identical
    // values to both.
    return m_exports->DeleteLastXMLFile(kind, folder);
}

} // namespace quorvel
