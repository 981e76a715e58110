#include "data/base/Processes.h"

#include "platform/ProcessProbe.h"

namespace quorvel {

bool IsProcessRunning(const QString& name, const QStringList& executableNames)
{
    const QString wanted = name.toUpper();
    for (const QString& exe : executableNames) {
        if (exe.toUpper().contains(wanted))
            return true;
    }
    return false;
}

bool IsProcessRunning(const QString& name)
{
    return IsProcessRunning(name, platform::processProbe().executableNames());
}

} // namespace quorvel
