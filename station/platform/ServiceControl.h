#pragma once

#include <QString>

namespace quorvel::platform {

// Queries and starts or stops the station's discovery service.
class ServiceControl {
public:
    virtual ~ServiceControl() = default;
    // False for a stopped service and for every failure (missing service, no access).
    [[nodiscard]] virtual bool isRunning() = 0;
    // False when the request could not be made; the service is not waited for.
    [[nodiscard]] virtual bool control(bool start) = 0;
};

// Stands in until the discovery service has a control of its own: the service never
// runs and cannot be started.
class NoServiceControl final : public ServiceControl {
public:
    [[nodiscard]] bool isRunning() override { return false; }
    [[nodiscard]] bool control(bool /*start*/) override { return false; }
};

// The control the station uses; tests may install their own (nullptr restores the default).
ServiceControl& serviceControl();
void setServiceControl(ServiceControl* control);

} // namespace quorvel::platform
