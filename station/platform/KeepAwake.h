#pragma once

#include <QString>

#include <functional>

namespace quorvel::platform {

// Asks the system not to sleep while the station runs beside its readers. The station
// asks again every few minutes; an implementation may keep one lasting request instead.
class KeepAwake {
public:
    virtual ~KeepAwake() = default;
    virtual void stayAwake() = 0;
};

class NoKeepAwake final : public KeepAwake {
public:
    void stayAwake() override { }
};

// An "idle:sleep" block inhibitor of systemd-logind, taken over the system bus on the
// first request and held until the object is destroyed. Without logind (no system bus,
// no permission) every request does nothing; the failure is reported once.
class LogindKeepAwake final : public KeepAwake {
public:
    explicit LogindKeepAwake(std::function<void(const QString&)> report = {});
    ~LogindKeepAwake() override;
    void stayAwake() override;
    [[nodiscard]] bool holdsInhibitor() const { return m_fd >= 0; }

private:
    std::function<void(const QString&)> m_report;
    int m_fd = -1;
    bool m_reported = false;
};

} // namespace quorvel::platform
