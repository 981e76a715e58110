#include "data/base/DataFiles.h"

#include "data/base/Log.h"
#include "installation/Installation.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace quorvel {

QString DataDir;
QString DatabaseFileName;
QString BufferFileName;
QString BufferTempFileName;
QString SamplesFileName;
QString ProBufferFileName;
QString ProStateFilePrefix;

QString ResolvedDataDir(const QString& configured)
{
    QString dir = configured.isEmpty() ? QString::fromStdString(installation().dataDir()) : configured;
    if (QDir::isRelativePath(dir))
        dir = QDir(QString::fromStdString(applicationDir().string())).filePath(dir);
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

void SetDataFileNames()
{
    DatabaseFileName = DataDir + QStringLiteral("quorvelp.db");
    BufferFileName = DataDir + QStringLiteral("quorvelv.dat");
    BufferTempFileName = DataDir + QStringLiteral("quorvelvTemp.dat");
    SamplesFileName = DataDir + QStringLiteral("samples.dat");
    ProBufferFileName = DataDir + QStringLiteral("quorvelProVolatile.dat");
    ProStateFilePrefix = DataDir + QStringLiteral("PROst.dat");
}

void DeleteOldDatFiles(const QString& folder)
{
    // Only the names of the station's own working files (any letter case, as earlier
    // releases wrote them): a file someone made beside them, "quorvelv.dat.backup" say,
    // stays.
    static const QRegularExpression ours(QStringLiteral("^(?:quorvelv|samples|quorvelprovolatile)\\.dat$"
                                                        "|^(?:quorvelv|samples)[A-Za-z0-9._-]*[0-9]{7}\\.dat$"
                                                        "|^prost\\.dat[A-Za-z0-9._-]*[0-9]{8}$"),
        QRegularExpression::CaseInsensitiveOption);
    const QDir dir(folder);
    QStringList victims;
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : files) {
        if (ours.match(name).hasMatch())
            victims << name;
    }
    Log(2, QStringLiteral("Deleting old .dat archives"));
    int attempted = 0;
    for (const QString& name : victims) {
        QFile::remove(dir.filePath(name));
        ++attempted;
        Log(2, QString::number(attempted) + QStringLiteral(" .dat files were deleted"));
    }
}

void DeleteOldDatFiles()
{
    DeleteOldDatFiles(QString::fromStdString(installation().dataDir()));
}

} // namespace quorvel
