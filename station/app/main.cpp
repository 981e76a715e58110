// The station's entry point.
#include "app/StationStartup.h"
#include "installation/Installation.h"
#include "ui/common/Application.h"

int main(int argc, char** argv)
{
    using namespace quorvel;
    setInstallationDefaultFolder(applicationDir());
    ui::TQuorvelApplication app(argc, argv);
    ui::TStationStartup startup({});
    // Qt has taken its own options (-platform ...) out of the arguments already.
    return ui::RunStation(QCoreApplication::arguments().mid(1), startup);
}
