#include "data/Leftovers.h"

#include "DbTestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

using namespace quorvel;
using namespace dbtest;

namespace {

class Leftovers : public DataModuleFixture {
protected:
    // A file under the data folder, last changed at `modified`.
    void put(const QString& relative, const QDateTime& modified) const
    {
        const QString path = QDir(dataDir()).filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << relative.toStdString();
        file.write("x");
        file.flush();
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime)) << relative.toStdString();
    }
    [[nodiscard]] bool exists(const QString& relative) const
    {
        return QFileInfo::exists(QDir(dataDir()).filePath(relative));
    }

    const QDateTime m_start = QDateTime::currentDateTime();
    const QDateTime m_before = m_start.addSecs(-3600);
};

TEST_F(Leftovers, OnlyTheWritersTemporariesFromBeforeTheStartGo)
{
    const QStringList ours = {
        "quorvelv.dat.EvApQm",
        "QuorvelvQX3676WL0123007.dat.abcXYZ",
        "samples.dat.QWErty",
        "SamplesQX3676WL0123007.dat.zzzzzz",
        "PROst.datQX3676WL01230070.DUoPBP",
        "PROst.datTEKUPRO00450122.AbCdEf",
        "nomInc.log.qwerty",
        "quorvelp.db.new",
        "quorvelp.db.new-journal",
        "quorvelp.db.encrypting",
        "quorvelp.db.encrypting-journal",
        "quorvelp.db.encrypting.part",
        "quorvelp.db.encrypting.part-journal",
        "quorvelp [Backup 2024.05.06 07-08-09].db.part",
        "quorvelp [Backup 2024.05.06 07-08-09].db.part-journal",
        "QuorvelExchange/QX3676WL0123007/BI/12.xml.HgTrEw",
        "QuorvelExchange/PEXANDRO/SI/3.xml.aBcDeF",
        "different_results/qt_temp.NYpEnz",
    };
    const QStringList kept = {
        // The files themselves, and what other writers (or people) keep beside them.
        "quorvelv.dat",
        "QuorvelvQX3676WL0123007.dat",
        "QuorvelvQX3676WL0123007.dat.bad",
        "QuorvelvQX3676WL0123007.dat.bad12",
        "SamplesQX3676WL0123007.dat",
        "PROst.datQX3676WL01230070",
        "quorvelp.db",
        "quorvelp.db-journal",
        "quorvelp [Backup 2024.05.06 07-08-09].db",
        "nomInc.log",
        "quorvel.lock",
        // Near misses of our names.
        "quorvelv.dat.EvApQ",
        "quorvelv.dat.EvApQm1",
        "quorvelv.dat.EvAp12",
        "notes.dat.abcdef",
        "quorvelp.db.old",
        "report.pdf.abcdef",
        "different_results/12_bak_file.kvz",
        "different_results/qt_temp.12",
        "QuorvelExchange/QX3676WL0123007/BI/12.xml",
        "QuorvelExchange/QX3676WL0123007/BI/draft.xml.abcdef",
        // Our names, in folders those writers do not write.
        "QuorvelExchange/quorvelv.dat.EvApQm",
        "QuorvelExchange/PEXANDRO/7.xml.abcdef",
        "reading_results/quorvelv.dat.EvApQm",
        "to_export/qt_temp.NYpEnz",
    };
    for (const QString& name : ours + kept)
        put(name, m_before);
    // A write of this run may be going on.
    put(QStringLiteral("quorvelv.dat.NowNow"), m_start.addSecs(1));
    put(QStringLiteral("QuorvelExchange/PEXANDRO/CI/4.xml.NowNow"), m_start.addSecs(1));

    EXPECT_EQ(RemoveLeftoverFiles(dataDir(), m_start), ours.size());
    for (const QString& name : ours)
        EXPECT_FALSE(exists(name)) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_TRUE(exists(name)) << name.toStdString();
    EXPECT_TRUE(exists(QStringLiteral("quorvelv.dat.NowNow")));
    EXPECT_TRUE(exists(QStringLiteral("QuorvelExchange/PEXANDRO/CI/4.xml.NowNow")));

    const std::vector<std::string> log = logTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), "Leftover temporary files removed: " + std::to_string(ours.size())),
        log.end());
    EXPECT_EQ(RemoveLeftoverFiles(dataDir(), m_start), 0);
}

TEST_F(Leftovers, AMissingDataFolderIsLeftAlone)
{
    EXPECT_EQ(RemoveLeftoverFiles(dataDir() + QStringLiteral("missing/"), m_start), 0);
    EXPECT_EQ(RemoveLeftoverFiles(QString(), m_start), 0);
}

} // namespace
