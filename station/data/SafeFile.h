#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <stdexcept>

namespace quorvel {

class FileError : public std::runtime_error {
public:
    explicit FileError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
    [[nodiscard]] QString message() const { return QString::fromUtf8(what()); }
};

// Replaces `fileName` with `bytes` as one step: the bytes go to a temporary file in the
// same folder, are flushed to the disk and only then renamed over the old file, so a
// reader (or a crash) sees either the old or the new contents, never a part. Throws
// FileError when the file cannot be written; the old file is then left as it was.
void WriteFileAtomic(const QString& fileName, const QByteArray& bytes);

// A name that stays one entry of its folder: not empty, not "." or "..", and free of
// path separators and control characters. Names that arrive from outside (a reader's
// model name, say) pass this before they become part of a path.
[[nodiscard]] bool IsPlainFileName(const QString& name);

// Test seam: runs after the temporary file is complete and before it is renamed into
// place. An empty function removes the hook.
void setBeforeRenameHookForTesting(std::function<void(const QString& fileName)> hook);

} // namespace quorvel
