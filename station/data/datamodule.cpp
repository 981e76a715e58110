#include "data/datamodule.h"

#include "data/LabelRows.h"

#include "data/DateTimeUtil.h"
#include "data/Log.h"
#include "data/MessageArgs.h"
#include "data/Messages.h"
#include "data/Schema.h"
#include "data/TekuProHelper.h"
#include "data/UserNotifier.h"
#include "data/misc.h"
#include "installation/Installation.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

namespace quorvel {

QString DataDir;
QString DatabaseFileName;
QString BufferFileName;
QString BufferTempFileName;
QString SamplesFileName;
QString ProBufferFileName;
QString ProStateFilePrefix;

std::atomic<int> TestMinutesTotal { 0 };
std::atomic<int> ProThreshold { 0 };
std::atomic<int> RequiredFieldsLevel { 0 };
namespace {
std::atomic<bool> g_thresholdNotSetLogged { false };
} // namespace

void NoteProThresholdNotSet()
{
    if (!g_thresholdNotSetLogged.exchange(true))
        Log(0,
            QStringLiteral("* Warning: the site's protein threshold (Umbral) is not set; the readers keep their own "
                           "until it is"));
}

TDataModule1* DataModule1 = nullptr;

namespace {

const QString kDbv = QStringLiteral("dbv");

// A stored number: decimal text, anything else counts as 0.
int storedInteger(const QString& option, const QString& text)
{
    if (text.isEmpty())
        return 0;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok) {
        Log(2, QStringLiteral("CONFIG ") + option + QStringLiteral(" is not a number: ") + text);
        return 0;
    }
    return value;
}

QString resolvedDataDir(const QString& configured)
{
    QString dir = configured.isEmpty() ? QString::fromStdString(installation().dataDir()) : configured;
    if (QDir::isRelativePath(dir))
        dir = QDir(QString::fromStdString(applicationDir().string())).filePath(dir);
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

// The database text of a start time: "yyyy-mm-dd hh:nn:ss", the fraction of a second dropped.
QString wholeSecondText(double dateTime)
{
    const DateTimeFields f = DecodeDateTime(dateTime);
    return QString::asprintf("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", f.year, f.month, f.day, f.hour, f.minute, f.second);
}

QString openFailure(const QString& fileName, const QString& error)
{
    Log(0, QStringLiteral("* Error: cannot open the database ") + fileName + QStringLiteral(": ") + error);
    return FormatMsg(Msg("rsdbopenfailed"), { fileName, error });
}

} // namespace

QString TestMinutesKey()
{
    return QStringLiteral("tot_tests_") + QString::number(kInternalVersion);
}

QByteArray DatabaseKey()
{
    return Sha256Hex(QString::fromStdString(installation().databasePassPhrase())).toLatin1();
}

TDataModule1::TDataModule1()
    : TDataModule1(Options {})
{
}

void DataModuleMutex::lock()
{
    m_mutex.lock();
    if (m_depth++ == 0)
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool DataModuleMutex::try_lock()
{
    if (!m_mutex.try_lock())
        return false;
    if (m_depth++ == 0)
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

void DataModuleMutex::unlock()
{
    if (--m_depth == 0)
        m_owner.store(std::thread::id {}, std::memory_order_relaxed);
    m_mutex.unlock();
}

bool DataModuleMutex::heldByThisThread() const
{
    return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

TDataModule1::TDataModule1(Options options)
    : m_options(std::move(options))
{
    for (SharedQuery* query : { &qryResults, &qryProResults, &qryIndQuimicosResults, &qrySterilizers, &qrySPR_PerfData,
             &qryIQAS, &qrySTE, &qryTmp, &qryTmpS })
        query->setConnectionLock(&m_mutex);
}

TDataModule1::~TDataModule1() = default;

DataModuleStatus TDataModule1::DataModuleCreate()
{
    std::optional<Notice> notice;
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

DataModuleStatus TDataModule1::create(std::optional<Notice>& notice)
{
    DataDir = resolvedDataDir(m_options.dataDir);
    if (!QFileInfo(DataDir).isDir()) {
        // Touch nothing: the setup program has not run.
        notice = Notice { UserNotifier::Severity::Warning, Msg("rsmissingdatadir") };
        return DataModuleStatus::MissingDataDir;
    }
    setFileNames();

    if (!QFileInfo::exists(DatabaseFileName)) {
        try {
            createDatabase();
        } catch (const std::exception& e) {
            m_db1.close();
            notice
                = Notice { UserNotifier::Severity::Error, openFailure(DatabaseFileName, QString::fromUtf8(e.what())) };
            return DataModuleStatus::OpenFailed;
        }
    }

    QString dbv;
    try {
        openMain(true);
        dbv = GetConfigValue(kDbv);
    } catch (const db::DatabaseError& keyed) {
        // Databases written before version 21 carry no key.
        Log(2, QStringLiteral("Reading the database without its key (") + keyed.message() + QLatin1Char(')'));
        try {
            dbv = GetConfigValuePlain(kDbv);
        } catch (const db::DatabaseError&) {
            m_db1.close();
            notice = Notice { UserNotifier::Severity::Error, openFailure(DatabaseFileName, keyed.message()) };
            return DataModuleStatus::OpenFailed;
        }
    }

    bool numeric = false;
    int version = dbv.toInt(&numeric);
    Log(2, QStringLiteral("DBV: ") + dbv);
    if (!numeric) {
        // Running the steps from the start over a newer schema would fail at the first
        // column that is already there, at every start: the tables tell where it stands.
        try {
            version = SchemaVersionOfTables();
            Log(0,
                QStringLiteral("* Warning: the stored schema version is missing or not a number; the tables show "
                               "version ")
                    + QString::number(version));
            if (version >= schema::kCurrentVersion)
                SetConfigValue(kDbv, QString::number(version));
        } catch (const db::DatabaseError& e) {
            Log(0, QStringLiteral("* Error: the schema version cannot be told from the tables: ") + e.message());
            version = 0;
        }
    }
    {
        // The steps and the indexes, with their progress for whoever shows it.
        planStartWork(version);
        m_db1.setProgressHandler([this] {
            if (m_plan)
                m_plan->meter.tick();
        });
        const auto over = qScopeGuard([this] {
            m_db1.setProgressHandler({});
            if (m_plan)
                m_plan->meter.done();
            m_plan.reset();
        });
        if (version < schema::kCurrentVersion && !upgrade(version, notice)) {
            // Nothing may work on a schema that is not the one the program knows.
            m_db1.close();
            return DataModuleStatus::UpgradeFailed;
        }
        ensureListIndexes();
    }

    try {
        loadSettings();
    } catch (const db::DatabaseError& e) {
        m_db1.close();
        notice = Notice { UserNotifier::Severity::Error, openFailure(DatabaseFileName, e.message()) };
        return DataModuleStatus::OpenFailed;
    }
    BlockBufdsInserts = true;
    BlockGridInserts = true;
    // Export records that a station ended before their rows were stored.
    settleExportJournal();
    initWorkingStorage();
    // The label operations write into the two working datasets.
    m_bufdsLabelRows = std::make_unique<MemDatasetRows>(Bufds);
    m_proLabelRows = ProGrid ? std::make_unique<MemDatasetRows>(ProGrid->ProDataset) : nullptr;
    SetLabelRows(m_bufdsLabelRows.get(), m_proLabelRows.get());
    return DataModuleStatus::Ready;
}

void TDataModule1::setFileNames()
{
    DatabaseFileName = DataDir + QStringLiteral("quorvelp.db");
    BufferFileName = DataDir + QStringLiteral("quorvelv.dat");
    BufferTempFileName = DataDir + QStringLiteral("quorvelvTemp.dat");
    SamplesFileName = DataDir + QStringLiteral("samples.dat");
    ProBufferFileName = DataDir + QStringLiteral("quorvelProVolatile.dat");
    ProStateFilePrefix = DataDir + QStringLiteral("PROst.dat");
}

void TDataModule1::openMain(bool keyed)
{
    m_encrypted = false;
    m_db1.open(DatabaseFileName, keyed ? DatabaseKey() : QByteArray(), db::Connection::Mode::ReadWrite);
    m_db1.setBusyTimeout(m_options.busyTimeoutMs);
    m_encrypted = keyed;
    applyCacheSize();
}

void TDataModule1::applyCacheSize()
{
    // Room in the page cache keeps SQLCipher from spilling, and so decrypting and
    // encrypting, the same pages over and over (the schema steps rebuild whole tables).
    m_db1.exec(QStringLiteral("PRAGMA cache_size = -") + QString::number(m_cacheKiB));
}

bool TDataModule1::IsEncrypted() const
{
    auto lock = Lock();
    return m_encrypted && m_db1.isOpen();
}

void TDataModule1::loadSettings()
{
    int minutes = 0;
    try {
        minutes = storedInteger(TestMinutesKey(), GetConfigValue(TestMinutesKey()));
    } catch (const db::DatabaseError& e) {
        Log(2, QStringLiteral("Cannot read ") + TestMinutesKey() + QStringLiteral(": ") + e.message());
    }
    TestMinutesTotal = minutes;
    ProThreshold = storedInteger(QStringLiteral("Umbral"), GetConfigValue(QStringLiteral("Umbral")));
    g_thresholdNotSetLogged = false;
    RequiredFieldsLevel = storedInteger(QStringLiteral("Nivel"), GetConfigValue(QStringLiteral("Nivel")));
}

// ---- settings store ----------------------------------------------------------------

QString TDataModule1::GetConfigValue(const QString& option)
{
    auto lock = Lock();
    const auto value = m_db1.queryValue(QStringLiteral("SELECT value FROM CONFIG WHERE option = ?1"), option);
    return value ? value->toString() : QString();
}

void TDataModule1::SetConfigValue(const QString& option, const QString& value)
{
    if (value.isEmpty())
        return;
    auto lock = Lock();
    // The unique index on option makes REPLACE drop the earlier row of that option.
    (void)m_db1.execute(QStringLiteral("INSERT OR REPLACE INTO CONFIG (option, value) VALUES (?1, ?2)"), option, value);
}

QString TDataModule1::GetConfigValuePlain(const QString& option)
{
    auto lock = Lock();
    m_db1.close();
    openMain(false);
    return GetConfigValue(option);
}

bool TDataModule1::ResultExists(int slot, double startTime, const QString& lote, int serial, qint64 ticketId)
{
    auto lock = Lock();
    BusyWait wait(*this, archiveWaitMs(false));
    // Rows stored before tickets were kept carry none: they count as ticket 0. A start moved
    // off another reader's key lies a whole number of seconds later, kMaxStartShiftSeconds
    // at most; a stored fraction of a second never matches.
    constexpr double kSecond = 1.0 / 86400.0;
    return m_db1
        .queryValue(QStringLiteral("SELECT 1 FROM RESULTS WHERE Slot = ?1 AND Start_time > julianday(?2) - ?6"
                                   " AND Start_time < julianday(?2) + ?7"
                                   " AND ABS((Start_time - julianday(?2)) * 86400.0"
                                   " - ROUND((Start_time - julianday(?2)) * 86400.0)) < 0.001"
                                   " AND Lote = ?3 AND Serial = ?4 AND COALESCE(TicketId, 0) = ?5 LIMIT 1"),
            slot, wholeSecondText(startTime), lote, serial, ticketId, 0.5 * kSecond,
            (kMaxStartShiftSeconds + 0.5) * kSecond)
        .has_value();
}

bool TDataModule1::ProResultExists(int slot, double startTime, int serial, int ticketId)
{
    auto lock = Lock();
    BusyWait wait(*this, archiveWaitMs(false));
    return m_db1
        .queryValue(QStringLiteral("SELECT 1 FROM PRO_RESULTS WHERE Slot = ?1 AND Start_time = julianday(?2)"
                                   " AND Serial = ?3 AND TicketId = ?4 LIMIT 1"),
            slot, wholeSecondText(startTime), serial, ticketId)
        .has_value();
}

QString TDataModule1::LastBackupFileName() const
{
    auto lock = Lock();
    return m_lastBackup;
}

QDateTime TDataModule1::now() const
{
    return m_options.clock ? m_options.clock() : QDateTime::currentDateTime();
}

} // namespace quorvel
