// The station's own service control, run on its own where the station would run: as a
// desktop user of an installed system (the systemd check runs it inside its container).
// Prints what systemd says of Sondarix, whether the station takes the service for
// running, and with --start what the station's start request got.
#include "data/base/Log.h"
#include "devices/ServiceControl.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    using namespace quorvel;
    const bool start = argc > 1 && std::strcmp(argv[1], "--start") == 0;
    logFile().attach(stderr);
    const bool active = serviceManager().isRunning(QString::fromLatin1(kDiscoveryServiceName));
    std::printf("systemd: Sondarix %s\n", active ? "active" : "not active");
    std::printf("station: Sondarix %s\n", IsDiscoveryServiceRunning() ? "running" : "stopped");
    if (start)
        std::printf("station: start request %s\n", ControlDiscoveryService(true) ? "accepted" : "refused");
    return 0;
}
