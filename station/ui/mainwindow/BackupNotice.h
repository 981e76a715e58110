#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QTimer;

namespace quorvel {
class DataStore;
}

namespace quorvel::ui {

class TfrmMain;

// Tells the station's users in the notification bar when the automatic backups of the
// database fail or stop: when the window is first shown and then once a day. It reads the
// status that the backup program leaves in the data folder (BackupStatus.h). A station
// whose installation sets no backup folder shows nothing. While the database is damaged
// (the start's check found it so) it shows that instead, with the way out.
class TBackupNotice final : public QObject {
    Q_OBJECT
public:
    static constexpr int kNoticeMs = 60000;
    static constexpr int kDailyMs = 24 * 3600 * 1000;

    struct Source {
        QString folder; // BackupFolder of the installation; empty: no automatic backups
        int maxAgeDays = 2;
        QString dataDir; // where the status file is, ending with "/"
        const DataStore* store = nullptr; // whose database may be damaged
    };

    TBackupNotice(TfrmMain& window, Source source);

    // Looks at the backups now and shows what is wrong; returns the text shown (empty: none).
    QString check();
    [[nodiscard]] QTimer* dailyTimer() const { return m_daily; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Source m_source;
    QTimer* m_daily;
};

// What the station tells its users of the damaged database DatabaseFileName (`findings`: what
// its check found), with the way out: the newest verified backup of this workstation in the
// installation's backup folder and the command that puts it back, or what to do without one.
// "#" is a line break.
[[nodiscard]] QString DamagedDatabaseText(const QStringList& findings);

// The notice over the installation's settings and the data module's folder, as a panel
// of the main window.
void AttachBackupNotice(TfrmMain& window);

} // namespace quorvel::ui
