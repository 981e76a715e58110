#include "data/store/Leftovers.h"

#include "data/base/Log.h"
#include "data/base/SafeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace quorvel {

namespace {

// The final names the station writes through a temporary file, by folder.
const QRegularExpression& dataFolderNames()
{
    static const QRegularExpression names(QStringLiteral(
        "^(?:quorvelv\\.dat|quorvelx\\.dat|Quorvelv.+\\.dat|samples\\.dat|Samples.+\\.dat|PROst\\.dat.+|nomInc\\.log"
        "|quorvelp\\.db|quorvelp \\[Backup "
        "[^\\]]*\\](?:_[0-9]{2,})?\\.db|quorvelp\\.upgrade-failure|quorvelLog\\.log)$"));
    return names;
}

const QRegularExpression& exportRecordNames()
{
    static const QRegularExpression names(QStringLiteral("^[0-9]+\\.xml$"));
    return names;
}

const QRegularExpression& disputedCopyNames()
{
    static const QRegularExpression names(QStringLiteral(
        "^[0-9]+_(?:current_result\\.bmp|current_result\\.dat|current_result_optic\\.bmp|bak_file\\.kvz)$"));
    return names;
}

int removeIn(const QString& folder, const QRegularExpression& finalNames, const QDateTime& startedAt)
{
    int removed = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || entry.lastModified() >= startedAt)
            continue;
        const std::optional<QString> finalName = FinalNameOfTemporary(entry.fileName());
        if (!finalName || !finalNames.match(*finalName).hasMatch())
            continue;
        if (QFile::remove(entry.filePath()))
            ++removed;
        else
            Log(0, QStringLiteral("* Warning: cannot remove the leftover file ") + entry.filePath());
    }
    return removed;
}

QStringList subfolders(const QString& folder)
{
    QStringList out;
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!entry.isSymLink())
            out << entry.filePath();
    }
    return out;
}

} // namespace

int RemoveLeftoverFiles(const QString& dataDir, const QDateTime& startedAt)
{
    if (dataDir.isEmpty() || !QFileInfo(dataDir).isDir())
        return 0;
    int removed = removeIn(dataDir, dataFolderNames(), startedAt);
    // The export records: QuorvelExchange/<reader or PEXANDRO>/<kind>/<n>.xml.
    for (const QString& reader : subfolders(QDir(dataDir).filePath(QStringLiteral("QuorvelExchange")))) {
        for (const QString& kind : subfolders(reader))
            removed += removeIn(kind, exportRecordNames(), startedAt);
    }
    removed += removeIn(QDir(dataDir).filePath(QStringLiteral("different_results")), disputedCopyNames(), startedAt);
    Log(2, QStringLiteral("Leftover temporary files removed: ") + QString::number(removed));
    return removed;
}

} // namespace quorvel
