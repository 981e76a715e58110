/*
 * Asks platform::serviceControl() about the discovery service, passes start and stop requests to
 * it, and defines the state shared with its users.
 */
#include "data/DiscoveryService.h"

#include "data/Log.h"
#include "data/Messages.h"
#include "platform/ServiceControl.h"

namespace quorvel {

std::atomic<bool> DiscoveryAnswered { false };
std::atomic<bool> PollOthersFlag { false };
int ServiceStoppedCount = 0;

bool IsDiscoveryServiceRunning()
{
    if (platform::serviceControl().isRunning()) {
        ServiceStoppedCount = 0;
        return true;
    }
    ++ServiceStoppedCount;
    // The count is raised first, so answers 1 to 4 are logged and later ones stay silent until a
    // running answer resets it.
    if (ServiceStoppedCount < 5)
        Log(2, Msg("rsservicenotrunning"));
    return false;
}

bool ControlDiscoveryService(bool start)
{
    return platform::serviceControl().control(start);
}

} // namespace quorvel
