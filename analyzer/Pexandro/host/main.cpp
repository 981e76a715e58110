// The analyzer host, started by the station as "main/main" in the analyzer folder.
#include "Pexandro/crypt/cipherkit.h"
#include "Pexandro/exceptions/exceptions.h"
#include "installation/Installation.h"

#include <iostream>

int main(int /*argc*/, char** /*argv*/)
{
    // The analyzer lives in the station's "main" folder; the installation settings
    // lie beside the station.
    quorvel::setInstallationDefaultFolder(quorvel::applicationDir().parent_path());
    std::cerr << "Pexandro: the analysis run is not part of this build\n";
    return 1;
}
