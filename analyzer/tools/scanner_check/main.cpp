// The scanner check, started by hand in the analyzer folder
// (docs/developer.md, "The analyzer and its tools").
#include "Pexandro/miscellaneous/Logging.h"
#include "installation/Installation.h"
#include "tools/scanner_check/ScannerCheck.h"
#include "tools/support/ToolSettings.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    using namespace Pexandro;
    if (!tools::noArguments(argc, argv, "scanner_check",
            "log.conf and config.ini are read from the analyzer folder; the scan program is\n"
            "the installation setting ScanProgram\n"))
        return 2;
    // The installation settings (the scan program) lie beside the station, one folder up.
    quorvel::setInstallationDefaultFolder(quorvel::applicationDir().parent_path());
    int status = 0;
    try {
        tools::scanner_check::run();
    } catch (const std::exception& error) {
        std::cerr << "scanner_check: " << error.what() << '\n';
        status = 1;
    }
    misc::shutdownLogging();
    return status;
}
