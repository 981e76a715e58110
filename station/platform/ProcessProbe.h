#pragma once

#include <QStringList>

namespace quorvel::platform {

// A snapshot of the executable names of the running processes.
class ProcessProbe {
public:
    virtual ~ProcessProbe() = default;
    [[nodiscard]] virtual QStringList executableNames() const = 0;
};

// Reads /proc: for every process both the base name of /proc/<pid>/exe and the
// base name of the first word of /proc/<pid>/cmdline (the kernel's "comm" is cut
// at 15 characters, so it is not used). Processes we may not inspect are skipped.
class ProcProcessProbe final : public ProcessProbe {
public:
    explicit ProcProcessProbe(QString procRoot = QStringLiteral("/proc"));
    [[nodiscard]] QStringList executableNames() const override;

private:
    QString m_procRoot;
};

// The probe the station uses; tests may install their own (nullptr restores /proc).
ProcessProbe& processProbe();
void setProcessProbe(ProcessProbe* probe);

} // namespace quorvel::platform
