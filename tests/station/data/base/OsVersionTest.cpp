/*
 * Checks the mapping from platform, version numbers and service pack text to a code and a short
 * name. The version is passed in, so the result does not depend on the machine running the test.
 */
#include "data/base/OsVersion.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(WindowsVersion, Table)
{
    using P = OsVersionInfo::Platform;
    struct Case {
        OsVersionInfo info;
        int code;
        const char* text;
    };
    // For Win9x 4.10 the service pack text decides between codes 2 and 3. Code and name are
    // checked separately because they do not map one to one: code 3 and the unknown code 0 both
    // read "Win".
    const Case cases[] = {
        { { P::Win9x, 4, 0, {} }, 1, "W95" },
        { { P::Win9x, 4, 10, QStringLiteral("B") }, 2, "W98" },
        { { P::Win9x, 4, 10, QStringLiteral(" A ") }, 3, "Win" },
        { { P::Win9x, 4, 90, {} }, 4, "WME" },
        { { P::WinNT, 4, 0, {} }, 5, "NT4" },
        { { P::WinNT, 5, 0, {} }, 6, "W2K" },
        { { P::WinNT, 5, 1, {} }, 7, "WXP" },
        { { P::WinNT, 5, 2, {} }, 8, "W2K3" },
        { { P::WinNT, 6, 0, {} }, 9, "WVS" },
        { { P::WinNT, 6, 1, {} }, 10, "W7" },
        { { P::WinNT, 6, 2, {} }, 11, "W8 or higher" },
        { { P::WinNT, 6, 3, {} }, 12, "W81" },
        { { P::WinNT, 10, 0, {} }, 13, "W10" },
        { { P::WinNT, 7, 0, {} }, 0, "Win" },
        { { P::Other, 6, 1, {} }, 0, "Win" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetWindowsVersion(c.info), c.code) << c.text;
        EXPECT_EQ(GetWindowsVersionText(c.info), QString::fromLatin1(c.text));
    }
}
