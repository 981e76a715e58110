#include "data/Leftovers.h"

#include "data/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace quorvel {

namespace {

// QSaveFile's temporary, where the file system cannot make an unnamed one: the final
// name followed by "." and six letters.
const QString kSaveFileSuffix = QStringLiteral("\\.[A-Za-z]{6}");

// The names written in the data folder itself. The state files and the buffer and
// samples files of a reader always end in a digit or ".dat", never in six letters.
const QRegularExpression& dataFolderNames()
{
    static const QRegularExpression names(QStringLiteral("^(?:(?:quorvelv\\.dat|Quorvelv.+\\.dat|samples\\.dat"
                                                         "|Samples.+\\.dat|PROst\\.dat.+|nomInc\\.log)")
        + kSaveFileSuffix
        // The database built under a temporary name, its encrypted replacement (and the
        // part-made copy that becomes it) and the part-made backup copies, each with
        // SQLite's journal of that file.
        + QStringLiteral("|quorvelp\\.db\\.(?:new|encrypting(?:\\.part)?)(?:-journal)?"
                         "|quorvelp \\[Backup [^\\]]*\\]\\.db\\.part(?:-journal)?)$"));
    return names;
}

// QFile::copy's temporary in the folder of disputed results.
const QRegularExpression& copyTemporary()
{
    static const QRegularExpression names(QStringLiteral("^qt_temp") + kSaveFileSuffix + QLatin1Char('$'));
    return names;
}

const QRegularExpression& exportRecordTemporary()
{
    static const QRegularExpression names(QStringLiteral("^[0-9]+\\.xml") + kSaveFileSuffix + QLatin1Char('$'));
    return names;
}

int removeIn(const QString& folder, const QRegularExpression& names, const QDateTime& startedAt)
{
    int removed = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || !names.match(entry.fileName()).hasMatch() || entry.lastModified() >= startedAt)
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
            removed += removeIn(kind, exportRecordTemporary(), startedAt);
    }
    removed += removeIn(QDir(dataDir).filePath(QStringLiteral("different_results")), copyTemporary(), startedAt);
    Log(2, QStringLiteral("Leftover temporary files removed: ") + QString::number(removed));
    return removed;
}

} // namespace quorvel
