/*
 * Replaces whole files through QSaveFile, whose commit() renames the finished temporary over the
 * target, and checks names before they join a path.
 */
#include "data/SafeFile.h"

#include <QSaveFile>

#include <mutex>

namespace quorvel {

namespace {

std::mutex g_hookMutex;
std::function<void(const QString&)> g_beforeRename;

// Returns a copy, so the hook runs with the mutex released and may itself set another hook without
// a deadlock.
std::function<void(const QString&)> beforeRenameHook()
{
    std::lock_guard lock(g_hookMutex);
    return g_beforeRename;
}

} // namespace

void WriteFileAtomic(const QString& fileName, const QByteArray& bytes)
{
    QSaveFile file(fileName);
    // Never fall back to writing the target in place.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError(QStringLiteral("Cannot create ") + fileName + QStringLiteral(": ") + file.errorString());
    if (file.write(bytes) != bytes.size()) {
        // The error text is taken before cancelWriting(), which sets an error of its own.
        const QString error = file.errorString();
        file.cancelWriting();
        throw FileError(QStringLiteral("Cannot write ") + fileName + QStringLiteral(": ") + error);
    }
    if (const auto hook = beforeRenameHook())
        hook(fileName);
    if (!file.commit())
        throw FileError(QStringLiteral("Cannot replace ") + fileName + QStringLiteral(": ") + file.errorString());
}

bool IsPlainFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        // Both separators are refused on every platform: "a/b", "a\b" and a name with a tab (0x09)
        // fail, while "a..b" passes.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

void setBeforeRenameHookForTesting(std::function<void(const QString& fileName)> hook)
{
    std::lock_guard lock(g_hookMutex);
    g_beforeRename = std::move(hook);
}

} // namespace quorvel
