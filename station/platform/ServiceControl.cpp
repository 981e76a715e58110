/*
 * Keeps one process-wide pointer to the control in use; it is never deleted here, so an installed
 * object must outlive its use.
 */
#include "platform/ServiceControl.h"

#include <atomic>

namespace quorvel::platform {

namespace {
std::atomic<ServiceControl*> g_control { nullptr };
} // namespace

ServiceControl& serviceControl()
{
    static NoServiceControl none;
    ServiceControl* control = g_control.load();
    return control ? *control : none;
}

void setServiceControl(ServiceControl* control)
{
    g_control.store(control);
}

} // namespace quorvel::platform
