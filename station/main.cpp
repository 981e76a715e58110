// The station's entry point.
#include "data/Log.h"
#include "data/misc.h"
#include "installation/Installation.h"

int main(int /*argc*/, char** /*argv*/)
{
    using namespace quorvel;
    setInstallationDefaultFolder(applicationDir());
    OpenLogFile();

    Log(2, QStringLiteral("\r\n\r\n") + QString(85, QLatin1Char('#')));
    Log(2, QStringLiteral("Application.Initialize"));
    Log(2, QStringLiteral("Release 4.6"));
    Log(2,
        QStringLiteral("Internal Version ") + QString::number(461) + QStringLiteral(" + ") + QStringLiteral("4.1.4"));
    Log(2, QStringLiteral("Platform: ") + GetWindowsVersionText());
    // The windows of the start-up sequence are not part of this build yet.
    return 0;
}
