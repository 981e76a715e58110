#pragma once

#include <QString>

namespace quorvel::platform {
class SoundPlayer;
}

namespace quorvel::ui {

// "notification.wav" of the program's folder, the alert of finished tests and of the
// temperature calibration.
[[nodiscard]] QString NotificationSoundFile();

// Plays the alert without waiting, through `player` (the platform's when null). No default
// sound when the file is missing; a machine without a sound player is logged once per run
// and stays silent. False when nothing was started.
bool PlayNotificationSound(platform::SoundPlayer* player = nullptr);

// Writes the program's own copy of the alert to `folder` + "notification.wav"; false (and
// logged) when it could not be written.
bool WriteNotificationSound(const QString& folder);

} // namespace quorvel::ui
