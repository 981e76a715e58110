#include "data/store/Leftovers.h"

#include "DbTestSupport.h"
#include "data/base/DataFiles.h"
#include "data/base/SafeFile.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

using namespace quorvel;
using namespace dbtest;

namespace {

class Leftovers : public DataModuleFixture {
protected:
    // A file under the data folder holding `contents`, last changed at `modified`.
    void put(const QString& relative, const QDateTime& modified, const QByteArray& contents = "x") const
    {
        const QString path = QDir(dataDir()).filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << relative.toStdString();
        file.write(contents);
        file.close();
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime)) << relative.toStdString();
    }
    [[nodiscard]] bool exists(const QString& relative) const
    {
        return QFileInfo::exists(QDir(dataDir()).filePath(relative));
    }
    [[nodiscard]] QByteArray contents(const QString& relative) const
    {
        QFile file(QDir(dataDir()).filePath(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // One of our temporaries of `finalName` (a path below the data folder).
    static QString temporaryOf(const QString& finalName) { return TemporaryNameFor(finalName); }

    const QDateTime m_start = QDateTime::currentDateTime();
    const QDateTime m_before = m_start.addSecs(-3600);
};

// Every final name the station writes through a temporary file, in the folder it writes it.
const QStringList kWrittenNames = {
    "quorvelv.dat",
    "QuorvelvKEx30045123.dat",
    "QuorvelvKEx12-LCD0001002.dat",
    "samples.dat",
    "SamplesKEx30045123.dat",
    "PROst.datTEKUPRO00451230",
    "PROst.datQX3676WL01230070",
    "nomInc.log",
    "quorvelp.db",
    "quorvelp [Backup 2024.05.06 07-08-09].db",
    "quorvelp [Backup 2024.05.06 07-08-09]_02.db",
    "quorvelp [Backup 2024.05.06 07-08-09]_117.db",
    "quorvelp.upgrade-failure",
    "quorvelLog.log",
    "QuorvelExchange/KEx30045123/BI/12.xml",
    "QuorvelExchange/TEKUPRO0045123/PRO/3.xml",
    "QuorvelExchange/PEXANDRO/SI/1.xml",
    "QuorvelExchange/PEXANDRO/CI/40.xml",
    "different_results/00042_current_result.bmp",
    "different_results/00042_current_result.dat",
    "different_results/00042_current_result_optic.bmp",
    "different_results/00042_bak_file.kvz",
};

} // namespace

TEST_F(Leftovers, OnlyOurOwnTemporariesFromBeforeTheStartGoAndEveryOtherFileStaysAsItWas)
{
    QStringList ours;
    for (const QString& name : kWrittenNames) {
        ours << temporaryOf(name);
        // SQLite's journal of a database built under a temporary name.
        if (name.endsWith(QLatin1String(".db")))
            ours << temporaryOf(name) + QStringLiteral("-journal");
    }
    QStringList kept = kWrittenNames;
    kept += {
        // Made by hand before the start, beside the station's files.
        "quorvelv.dat.backup",
        "samples.dat.before",
        "nomInc.log.backup",
        "QuorvelvKEx30045123.dat.backup",
        "PROst.datTEKUPRO00451230.backup",
        "QuorvelExchange/KEx30045123/BI/12.xml.backup",
        "quorvelv.dat.EvApQm",
        "different_results/00042_bak_file.kvz.before",
        // Names with spaces, other letters, hidden files.
        "quorvelv.dat copy",
        "my notes.dat",
        "Quorvelv KEx3 0045123.dat.vieja",
        "quorvelv.dat.sauvegarde",
        "PROst.datTEKUPRO00451230.kopië",
        "nomInc.log.ñandúu",
        ".quorvelv.dat.swp",
        ".hidden",
        "QuorvelExchange/KEx30045123/BI/.12.xml.swp",
        // The marker on a name the station does not write there, or a near miss of it.
        "notes.txt~quorvel-tmp-a1B2c3",
        "quorvelv.dat~quorvel-tmp-a1B2c",
        "quorvelv.dat~quorvel-tmp-a1B2c3d",
        "quorvelv.dat~quorvel-tmp-a1B2c!",
        "quorvelv.dat~QUORVEL-TMP-a1B2c3",
        "QuorvelExchange/KEx30045123/BI/draft.xml~quorvel-tmp-a1B2c3",
        "reading_results/quorvelv.dat~quorvel-tmp-a1B2c3",
        "QuorvelExchange/quorvelv.dat~quorvel-tmp-a1B2c3",
        // Temporaries of earlier releases, named otherwise: they stay.
        "quorvelv.dat.abcXYZ",
        "PROst.datQX3676WL01230070.DUoPBP",
        "quorvelp.db.new",
        "quorvelp.db.encrypting.part",
        "quorvelp [Backup 2024.05.06 07-08-09].db.part",
        // Not a name a copy of ours takes.
        "quorvelp [Backup 2024.05.06 07-08-09] (2).db~quorvel-tmp-a1B2c3",
        "quorvelp [Backup 2024.05.06 07-08-09]_2.db~quorvel-tmp-a1B2c3",
        "QuorvelExchange/PEXANDRO/SI/3.xml.aBcDeF",
        "different_results/qt_temp.NYpEnz",
        // The database's own journal and the station's lock.
        "quorvelp.db-journal",
        "quorvel.lock",
    };
    int n = 0;
    for (const QString& name : ours + kept)
        put(name, m_before, QByteArray("contents of ") + name.toUtf8() + QByteArray::number(++n));
    // A write of this run may be going on, and a link is never followed or removed.
    const QString running = temporaryOf(QStringLiteral("quorvelv.dat"));
    put(running, m_start.addSecs(1));
    const QString link = temporaryOf(QStringLiteral("samples.dat"));
    ASSERT_TRUE(
        QFile::link(QDir(dataDir()).filePath(QStringLiteral("quorvelv.dat.backup")), QDir(dataDir()).filePath(link)));

    EXPECT_EQ(RemoveLeftoverFiles(dataDir(), m_start), ours.size());
    for (const QString& name : ours)
        EXPECT_FALSE(exists(name)) << name.toStdString();
    n = static_cast<int>(ours.size());
    for (const QString& name : kept)
        EXPECT_EQ(contents(name), QByteArray("contents of ") + name.toUtf8() + QByteArray::number(++n))
            << name.toStdString();
    EXPECT_TRUE(exists(running));
    EXPECT_TRUE(QFileInfo(QDir(dataDir()).filePath(link)).isSymLink());

    const std::vector<std::string> log = logTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), "Leftover temporary files removed: " + std::to_string(ours.size())),
        log.end());
    EXPECT_EQ(RemoveLeftoverFiles(dataDir(), m_start), 0);
}

TEST_F(Leftovers, TheWritersNameTheirTemporariesWithTheMarker)
{
    // What a write leaves when it is killed just before its rename: the temporary beside
    // its file, which the next start's clean-up recognises.
    auto module = openModule();
    QStringList seen;
    setBeforeRenameHookForTesting([&seen](const QString& fileName) {
        const QFileInfo target(fileName);
        for (const QString& entry : QDir(target.path()).entryList(QDir::Files | QDir::Hidden)) {
            if (FinalNameOfTemporary(entry) == target.fileName())
                seen << entry;
        }
    });
    module->SaveVolatileStorage();
    WriteFileAtomic(dataDir() + QStringLiteral("nomInc.log"), QByteArray("KEx3\r\n"));
    setBeforeRenameHookForTesting({});
    ASSERT_EQ(seen.size(), 2) << seen.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(seen[0].startsWith(QStringLiteral("quorvelv.dat~quorvel-tmp-")));
    EXPECT_TRUE(seen[1].startsWith(QStringLiteral("nomInc.log~quorvel-tmp-")));
    // Nothing is left once the writes are done.
    for (const QString& entry : QDir(dataDir()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(FinalNameOfTemporary(entry).has_value()) << entry.toStdString();
}

TEST_F(Leftovers, AMissingDataFolderIsLeftAlone)
{
    EXPECT_EQ(RemoveLeftoverFiles(dataDir() + QStringLiteral("missing/"), m_start), 0);
    EXPECT_EQ(RemoveLeftoverFiles(QString(), m_start), 0);
}

TEST_F(Leftovers, AnUpgradeDeletesOnlyTheStationsOwnWorkingFiles)
{
    const QStringList working = { "quorvelv.dat", "QuorvelvKEx30045123.dat", "samples.DAT", "SamplesKEx30045123.dat",
        "quorvelProVolatile.dat", "PROst.datTEKUPRO00451230" };
    const QStringList users = { "quorvelv.dat.backup", "samples.dat.before", "QuorvelvKEx30045123.dat.backup",
        "PROst.datTEKUPRO00451230.backup", "my notes.dat", "data.dat", ".quorvelv.dat.swp" };
    for (const QString& name : working + users)
        put(name, m_before, name.toUtf8());
    DeleteOldDatFiles(dataDir());
    for (const QString& name : working)
        EXPECT_FALSE(exists(name)) << name.toStdString();
    for (const QString& name : users)
        EXPECT_EQ(contents(name), name.toUtf8()) << name.toStdString();
}
