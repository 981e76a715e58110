#pragma once

#include <QString>
#include <QStringList>

namespace quorvel::platform {

// Plays a ".wav" file without waiting for it to end.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // False when nothing could be started (no player, no file).
    virtual bool play(const QString& wavFile) = 0;
};

// Starts the first sound player found on the PATH (PipeWire's, PulseAudio's, ALSA's)
// as a detached process.
class ProcessSoundPlayer final : public SoundPlayer {
public:
    explicit ProcessSoundPlayer(
        QStringList players = { QStringLiteral("pw-play"), QStringLiteral("paplay"), QStringLiteral("aplay") });
    bool play(const QString& wavFile) override;

private:
    QStringList m_players;
};

} // namespace quorvel::platform
