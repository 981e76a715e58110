// The station's entry point.
#include "installation/Installation.h"
#include "ui/Application.h"
#include "ui/StationStartup.h"

int main(int argc, char** argv)
{
    using namespace quorvel;
    setInstallationDefaultFolder(applicationDir());
    ui::TQuorvelApplication app(argc, argv);
    ui::TStationStartup startup({});
    // Qt has taken its own options (-platform ...) out of the arguments already.
    return ui::RunStation(QCoreApplication::arguments().mid(1), startup);
}
