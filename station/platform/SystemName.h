#pragma once

#include <QString>

namespace quorvel::platform {

// The operating system the station runs on, as the start-up log names it: the kernel's
// name and release as uname(2) reports them and, when the system names itself in
// os-release(5), its PRETTY_NAME in brackets, e.g. "Linux 6.1.0-18-amd64 (Debian
// GNU/Linux 12 (bookworm))". `osRelease` replaces the files looked at.
[[nodiscard]] QString OperatingSystemText();
[[nodiscard]] QString OperatingSystemText(const QStringList& osReleaseFiles);

// The PRETTY_NAME of an os-release text (shell-like quoting undone); empty when none.
[[nodiscard]] QString OsReleasePrettyName(const QByteArray& text);

} // namespace quorvel::platform
