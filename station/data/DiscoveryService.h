#pragma once

#include <atomic>

namespace quorvel {

// True at start-up; afterwards the discovery thread keeps it: true after a reply of the
// discovery service with content, false after an empty one.
extern std::atomic<bool> DiscoveryAnswered;
// Flipped at every polling pass of the discovery thread; the main window sets it when
// it is first shown.
extern std::atomic<bool> PollOthersFlag;
// Consecutive answers that the discovery service is not running (GUI thread only).
extern int ServiceStoppedCount;

// Whether the discovery service runs. Each "not running" answer is counted; the first
// four in a row are logged.
[[nodiscard]] bool IsDiscoveryServiceRunning();
// Starts (or stops) the discovery service without waiting for it.
bool ControlDiscoveryService(bool start);

// The discovery client thread as its owners see it: it runs from its creation, and
// destroying it stops the thread and waits for it.
class TDiscoveryThread {
public:
    virtual ~TDiscoveryThread() = default;
};

} // namespace quorvel
