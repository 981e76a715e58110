/*
 * Tries the configured players in order and leaves the file to the first one that is both found
 * and started.
 */
#include "platform/SoundPlayer.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace quorvel::platform {

ProcessSoundPlayer::ProcessSoundPlayer(QStringList players)
    : m_players(std::move(players))
{
}

bool ProcessSoundPlayer::play(const QString& wavFile)
{
    if (!QFileInfo(wavFile).isFile())
        return false;
    for (const QString& player : m_players) {
        const QString program = QStandardPaths::findExecutable(player);
        if (program.isEmpty())
            continue;
        QStringList args;
        // Compares the name as configured, so a full path to aplay gets no "-q".
        if (player == QLatin1String("aplay"))
            args << QStringLiteral("-q");
        args << wavFile;
        if (QProcess::startDetached(program, args))
            return true;
    }
    return false;
}

} // namespace quorvel::platform
