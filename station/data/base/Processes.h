#pragma once

#include <QString>
#include <QStringList>

namespace quorvel {

// Whether a running program's executable name holds `name` (letter case ignored).
bool IsProcessRunning(const QString& name);
bool IsProcessRunning(const QString& name, const QStringList& executableNames);

} // namespace quorvel
