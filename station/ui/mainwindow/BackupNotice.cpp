#include "ui/mainwindow/BackupNotice.h"

#include "data/base/BackupStatus.h"
#include "data/base/Clock.h"
#include "data/base/DataFiles.h"
#include "data/base/Log.h"
#include "installation/Installation.h"
#include "ui/common/WindowHelpers.h"
#include "ui/mainwindow/Main.h"

#include <QDir>
#include <QEvent>
#include <QTimer>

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
    const QString text
        = BackupNoticeText(m_source.folder, m_source.maxAgeDays, ReadBackupStatus(m_source.dataDir), WallClockNow());
    if (!text.isEmpty()) {
        Log(2, QStringLiteral("Backup notice: ") + text);
        ShowTopbar(text, kNoticeMs);
    }
    return text;
}

void AttachBackupNotice(TfrmMain& window)
{
    const InstallationSettings& installed = installation();
    TBackupNotice::Source source;
    const QString folder = QString::fromStdString(installed.backupFolder(DataDir.toStdString()));
    if (!folder.isEmpty())
        source.folder
            = QDir::cleanPath(QDir(QString::fromStdString(applicationDir().string())).absoluteFilePath(folder));
    source.maxAgeDays = installed.backupMaxAgeDays();
    source.dataDir = DataDir;
    new TBackupNotice(window, std::move(source));
}

} // namespace quorvel::ui
