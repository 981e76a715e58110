/*
 * Plays the alert sound from the program's folder and can write the sound's built-in bytes to a
 * given folder; a failure returns false.
 */
#include "ui/common/Sounds.h"

#include "data/base/Log.h"
#include "installation/Installation.h"
#include "platform/SoundPlayer.h"
#include "sounds/NotificationSound.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <atomic>

namespace quorvel::ui {

namespace {
std::atomic<bool> g_noPlayerLogged { false };
} // namespace

QString NotificationSoundFile()
{
    return QDir(QString::fromStdString(applicationDir().string())).filePath(QStringLiteral("notification.wav"));
}

bool PlayNotificationSound(platform::SoundPlayer* player)
{
    // Static, so that it outlives the call, which only starts the sound.
    static platform::ProcessSoundPlayer platformPlayer;
    const QString file = NotificationSoundFile();
    if (!QFileInfo(file).isFile())
        return false;
    platform::SoundPlayer& used = player ? *player : platformPlayer;
    if (used.play(file))
        return true;
    // exchange() returns the old value, so even with several threads only one call logs.
    if (!g_noPlayerLogged.exchange(true))
        Log(2, QStringLiteral("* Warning: no sound player could play ") + file + QStringLiteral("; alerts are silent"));
    return false;
}

bool WriteNotificationSound(const QString& folder)
{
    const QString target = QDir(folder).filePath(QStringLiteral("notification.wav"));
    const auto bytes = sounds::NotificationWav();
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed or
    // short write leaves an existing sound file as it was.
    QSaveFile file(target);
    if (file.open(QIODevice::WriteOnly)
        && file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()))
            == static_cast<qint64>(bytes.size())
        && file.commit())
        return true;
    Log(2, QStringLiteral("* Warning: cannot write ") + target + QStringLiteral(": ") + file.errorString());
    return false;
}

} // namespace quorvel::ui
