#include "data/base/OsVersion.h"

namespace quorvel {

int GetWindowsVersion(const OsVersionInfo& info)
{
    using P = OsVersionInfo::Platform;
    if (info.platform == P::Win9x && info.major == 4) {
        switch (info.minor) {
        case 0:
            return 1;
        case 10:
            return info.servicePack.trimmed() == QStringLiteral("A") ? 3 : 2;
        case 90:
            return 4;
        default:
            return 0;
        }
    }
    if (info.platform == P::WinNT) {
        switch (info.major) {
        case 4:
            return 5;
        case 5:
            return info.minor == 0 ? 6 : info.minor == 1 ? 7 : info.minor == 2 ? 8 : 0;
        case 6:
            return info.minor == 0 ? 9 : info.minor == 1 ? 10 : info.minor == 2 ? 11 : info.minor == 3 ? 12 : 0;
        case 10:
            return 13;
        default:
            return 0;
        }
    }
    return 0;
}

QString GetWindowsVersionText(const OsVersionInfo& info)
{
    static const char* const texts[]
        = { "Win", "W95", "W98", "Win", "WME", "NT4", "W2K", "WXP", "W2K3", "WVS", "W7", "W8 or higher", "W81", "W10" };
    return QString::fromLatin1(texts[GetWindowsVersion(info)]);
}

int GetWindowsVersion()
{
    return GetWindowsVersion(OsVersionInfo {});
}

QString GetWindowsVersionText()
{
    return GetWindowsVersionText(OsVersionInfo {});
}

} // namespace quorvel
