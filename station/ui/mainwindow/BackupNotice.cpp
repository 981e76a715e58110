#include "ui/mainwindow/BackupNotice.h"

#include "backup/BackupNames.h"
#include "data/base/BackupStatus.h"
#include "data/base/Clock.h"
#include "data/base/DataFiles.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/datamodule.h"
#include "installation/Installation.h"
#include "ui/common/WindowHelpers.h"
#include "ui/mainwindow/Main.h"

#include <QDir>
#include <QEvent>
#include <QTimer>

#include <optional>

namespace quorvel::ui {

TBackupNotice::TBackupNotice(TfrmMain& window, Source source)
    : QObject(&window)
    , m_source(std::move(source))
    , m_daily(new QTimer(this))
{
    setObjectName(QStringLiteral("BackupNotice"));
    m_daily->setObjectName(QStringLiteral("timerBackupNotice"));
    m_daily->setInterval(kDailyMs);
    connect(m_daily, &QTimer::timeout, this, [this] { (void)check(); });
    window.installEventFilter(this);
}

bool TBackupNotice::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && !m_daily->isActive()) {
        m_daily->start();
        // After the window's own show handler, which gives the bar its place.
        QTimer::singleShot(0, this, [this] { (void)check(); });
    }
    return QObject::eventFilter(watched, event);
}

QString TBackupNotice::check()
{
    if (const QStringList damage = m_source.store ? m_source.store->DatabaseDamage() : QStringList();
        !damage.isEmpty()) {
        // The way out counts for more than the state of the backups, which it names.
        const QString text = DamagedDatabaseText(damage)
                                 .replace(QStringLiteral("##"), QStringLiteral("\n"))
                                 .replace(QLatin1Char('#'), QLatin1Char('\n'));
        Log(2,
            QStringLiteral("Damaged-database notice: ") + QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        ShowTopbar(text, kNoticeMs);
        return text;
    }
    const QString text
        = BackupNoticeText(m_source.folder, m_source.maxAgeDays, ReadBackupStatus(m_source.dataDir), WallClockNow());
    if (!text.isEmpty()) {
        Log(2, QStringLiteral("Backup notice: ") + text);
        ShowTopbar(text, kNoticeMs);
    }
    return text;
}

namespace {

// The installation's backup folder of the data folder, from the program's folder; empty:
// none.
QString backupFolderOf(const QString& dataDir)
{
    const QString folder = QString::fromStdString(installation().backupFolder(dataDir.toStdString()));
    if (folder.isEmpty())
        return {};
    return QDir::cleanPath(QDir(QString::fromStdString(applicationDir().string())).absoluteFilePath(folder));
}

} // namespace

QString DamagedDatabaseText(const QStringList& findings)
{
    const QString folder = backupFolderOf(DataDir);
    QString wayOut;
    if (folder.isEmpty()) {
        wayOut = Msg("rsdbdamagednobackups");
    } else if (const std::optional<backup::BackupCopy> copy = backup::NewestCopy(folder, backup::ThisWorkstation())) {
        // The restore program lies beside the station, in a checkout as in the package.
        const QString program
            = QDir(QString::fromStdString(applicationDir().string())).filePath(QStringLiteral("quorvel-backup"));
        wayOut = FormatMsg(Msg("rsdbdamagedrestore"),
            { QDir(folder).filePath(copy->name), copy->time.toString(QStringLiteral("yyyy-MM-dd hh:mm")), program,
                copy->name });
    } else {
        // What the backups' own notice says of them, such as the last run's failure.
        const QString backups
            = BackupNoticeText(folder, installation().backupMaxAgeDays(), ReadBackupStatus(DataDir), WallClockNow());
        wayOut = FormatMsg(Msg("rsdbdamagednocopy"), { folder, backups })
                     .replace(QStringLiteral("  "), QStringLiteral(" "));
    }
    QString found = findings.value(0);
    if (findings.size() > 1)
        found += QStringLiteral(" (and %1 more)").arg(findings.size() - 1);
    return FormatMsg(Msg("rsdbdamaged"), { DatabaseFileName, found, wayOut });
}

void AttachBackupNotice(TfrmMain& window)
{
    TBackupNotice::Source source;
    source.folder = backupFolderOf(DataDir);
    source.maxAgeDays = installation().backupMaxAgeDays();
    source.dataDir = DataDir;
    source.store = DataModule1;
    new TBackupNotice(window, std::move(source));
}

} // namespace quorvel::ui
