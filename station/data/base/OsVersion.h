#pragma once

#include <QString>

namespace quorvel {

// Platform facts: which release of the operating system the station runs on.
struct OsVersionInfo {
    enum class Platform { Win9x, WinNT, Other };
    Platform platform = Platform::Other;
    int major = 0;
    int minor = 0;
    QString servicePack;
};
int GetWindowsVersion(const OsVersionInfo& info);
QString GetWindowsVersionText(const OsVersionInfo& info);
// The version of the machine we run on; a Linux host is none of the Windows rows.
int GetWindowsVersion();
QString GetWindowsVersionText();

} // namespace quorvel
