// The analyzer host, started by the station as "main/main" in the analyzer folder.
#include "Pexandro/main_module/Pexandro.h"
#include "Pexandro/miscellaneous/Logging.h"
#include "installation/Installation.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // The analyzer lives in the station's "main" folder; the installation settings
    // lie beside the station.
    quorvel::setInstallationDefaultFolder(quorvel::applicationDir().parent_path());
    const std::vector<std::string> args(argv + 1, argv + argc);
    int status = 1;
    try {
        status = Pexandro::main(args);
    } catch (const std::exception& error) {
        // A failure without an analyzer event: the station reads the status file as
        // the run left it; the reason goes to the console and nowhere else.
        std::cerr << "Pexandro: " << error.what() << '\n';
    } catch (...) {
        std::cerr << "Pexandro: unexpected failure\n";
    }
    Pexandro::misc::shutdownLogging();
    return status;
}
