#pragma once

#include <span>

namespace quorvel::sounds {

// The bytes of the alert sound ("notification.wav"), the same file that the build puts
// into the program's folder.
[[nodiscard]] std::span<const unsigned char> NotificationWav();

} // namespace quorvel::sounds
