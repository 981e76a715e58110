#pragma once

#include <functional>

namespace quorvel {

using GuiTask = std::function<void()>;

// How the data layer hands work to the GUI thread without waiting for it: a thread
// that holds the reader lock or the data-module lock must never wait for the GUI.
class GuiPoster {
public:
    virtual ~GuiPoster() = default;
    // Queues `task` for the GUI thread and returns at once.
    virtual void post(GuiTask task) = 0;
};

// Queues `task` through the installed poster. Without one, the task is queued to the
// thread of the application object when there is one, and run at once otherwise (a
// program or test without an event loop).
void PostToGui(GuiTask task);
// nullptr restores the default.
void setGuiPoster(GuiPoster* poster);

} // namespace quorvel
