// Reader models, their names and position counts, the program-code table and the
// refusal of model names that cannot be part of a file name.
#include "DeviceTestSupport.h"

#include "devices/Incubator.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

struct ModelRow {
    const char* reported;
    const char* model; // nullptr: no reader object
    int pro;
    int bi;
};

} // namespace

TEST(ReaderModels, EveryReportedNameGivesItsModelAndPositionCounts)
{
    const ModelRow rows[] = {
        { "QXtekuPRO", "TEKUPRO", 3, 0 },
        { "TEKUPRO", "TEKUPRO", 3, 0 },
        { "QXtekuBIO", "TEKUBIO", 0, 3 },
        { "TEKUBIO", "TEKUBIO", 0, 3 },
        { "QX3676WLLC", "QX3676WL", 1, 12 },
        { "QX3676WL", nullptr, 0, 0 },
        { "KEx12", "KEx12", 1, 12 },
        { "KEx3", "KEx3", 0, 3 },
        { "VLAx3", "VLAx3", 3, 0 },
        { "KEx12-LCD", "KEx12-LCD", 1, 12 },
        { "QX3676WLLCD", "QX3676WLLCD", 1, 12 },
        { "QXMeviBIO", "MEVIBIO", 0, 2 },
        { "MEVIBIO", "MEVIBIO", 0, 2 },
        { "QXFenro", "FENRO", 0, 2 },
        { "FENRO", "FENRO", 0, 2 },
        { "QXDravek", "DRAVEK", 0, 2 },
        { "DRAVEK", "DRAVEK", 0, 2 },
        // Compared exactly: another spelling is a model of its own, without positions.
        { "qxtekupro", "qxtekupro", 0, 0 },
        { "KEX12", "KEX12", 0, 0 },
        { "QX3676WLLC ", "QX3676WLLC ", 0, 0 },
        { "Incu-9", "Incu-9", 0, 0 },
    };
    for (const ModelRow& row : rows) {
        const auto model = NormaliseModelName(QString::fromLatin1(row.reported));
        if (!row.model) {
            EXPECT_FALSE(model) << row.reported;
            continue;
        }
        ASSERT_TRUE(model) << row.reported;
        EXPECT_EQ(model->toStdString(), row.model) << row.reported;
        const SlotCounts counts = ModelSlotCounts(*model);
        EXPECT_EQ(counts.pro, row.pro) << row.reported;
        EXPECT_EQ(counts.bi, row.bi) << row.reported;
    }
}

TEST(ReaderModels, SetupGivesOneRecordPerBiPositionAndOneRegisterPerProteinPosition)
{
    for (const char* model : { "QX3676WL", "TEKUPRO", "KEx3", "DRAVEK", "Other" }) {
        TIncubator reader;
        reader.Model = QString::fromLatin1(model);
        reader.SetupPositions();
        const SlotCounts counts = ModelSlotCounts(reader.Model);
        EXPECT_EQ(reader.BISlotCount, counts.bi) << model;
        EXPECT_EQ(reader.PROSlotCount, counts.pro) << model;
        EXPECT_EQ(reader.Samples.size(), static_cast<std::size_t>(counts.bi)) << model;
        ASSERT_EQ(reader.PROs.size(), static_cast<std::size_t>(counts.pro)) << model;
        for (int i = 0; i < counts.pro; ++i) {
            EXPECT_EQ(reader.PROs[static_cast<std::size_t>(i)]->fSlot, i);
            EXPECT_EQ(reader.PROs[static_cast<std::size_t>(i)]->fModel, reader.Model);
        }
        // Index rules: 0 or less is the first; beyond the count nothing.
        if (counts.pro > 0) {
            EXPECT_EQ(reader.GetPRO(0), reader.PROs[0].get());
            EXPECT_EQ(reader.GetPRO(-3), reader.PROs[0].get());
            EXPECT_EQ(reader.GetPRO(counts.pro), reader.PROs.back().get());
            EXPECT_EQ(reader.GetPRO(counts.pro + 1), nullptr);
        } else {
            EXPECT_EQ(reader.GetPRO(1), nullptr);
        }
    }
}

TEST(ReaderModels, OnlyPlainNamesMayNameFiles)
{
    for (const char* good : { "QX3676WL", "KEx12-LCD", "A.b_c-9", "x" })
        EXPECT_TRUE(IsSafeModelName(QString::fromLatin1(good))) << good;
    for (const char* bad : { "", "..", "a..b", "../etc", "a/b", "a\\b", "a b", "a\tb", "a:b", "a*", "a\nb", "~root" })
        EXPECT_FALSE(IsSafeModelName(QString::fromLatin1(bad))) << bad;
    EXPECT_FALSE(IsSafeModelName(QString::fromUtf8("M\xc3\xa9vi")));
}

TEST(ReaderModels, AReaderWithAnUnsafeNameIsRefusedBeforeAnyLinkIsOpened)
{
    devicetest::LogCapture log;
    for (const char* name : { "../../etc/KEx12", "KEx12/..", "a..b", "KEx 12", "KEx12\r\nforged line" }) {
        EXPECT_EQ(TFactoryIncubator::CreateIncubator(
                      QStringLiteral("127.0.0.1"), QString::fromLatin1(name), QStringLiteral("ID9")),
            nullptr)
            << name;
    }
    EXPECT_TRUE(
        log.contains(" *Warning: New incubator name is not usable in file names para 127.0.0.1 ../../etc/KEx12 ID9"));
    // A line break from the reader cannot start a log line of its own.
    EXPECT_TRUE(log.contains("KEx12??forged line ID9"));
    EXPECT_FALSE(log.contains("CREATE TCP SOCKET"));
    // The name that gives no reader object is no error.
    EXPECT_EQ(TFactoryIncubator::CreateIncubator(
                  QStringLiteral("127.0.0.1"), QStringLiteral("QX3676WL"), QStringLiteral("ID9")),
        nullptr);
}

TEST(ReaderModels, ProgramCodesMapToApplicationPrograms)
{
    const std::pair<int, int> table[]
        = { { 0, 0 }, { 1, 5 }, { 2, 5 }, { 3, 2 }, { 4, 1 }, { 5, 3 }, { 6, 3 }, { 7, 4 }, { 8, 8 }, { 9, 3 },
              { 10, 8 }, { 11, 4 }, { 12, 6 }, { 13, 7 }, { 14, 14 }, { 15, 3 }, { 16, 0 }, { 255, 0 }, { 0x1234, 0 } };
    for (const auto& [code, index] : table)
        EXPECT_EQ(MapProgramCode(code), index) << code;
}

TEST(ReaderModels, LoteAndSerieTexts)
{
    TIncubator reader;
    reader.LoteNumber = 45;
    reader.SerialNumber = 7;
    EXPECT_EQ(reader.GetLote(), QStringLiteral("0045"));
    EXPECT_EQ(reader.GetSerie(), QStringLiteral("007"));
    reader.LoteNumber = 12345;
    reader.SerialNumber = 1000;
    EXPECT_EQ(reader.GetLote(), QStringLiteral("12345"));
    EXPECT_EQ(reader.GetSerie(), QStringLiteral("1000"));
}

TEST(ReaderModels, ClearRegistersOfThePositions)
{
    EXPECT_EQ(regmap::BIPositionClearRegister(1), 60);
    EXPECT_EQ(regmap::BIPositionClearRegister(12), 148);
    EXPECT_EQ(regmap::PROPositionClearRegister(1, 3), 60);
    EXPECT_EQ(regmap::PROPositionClearRegister(3, 3), 82);
    EXPECT_EQ(regmap::PROPositionClearRegister(1, 1), 156);
    EXPECT_EQ(regmap::PROPositionClearRegister(2, 2), 167);
}

TEST(ReaderModels, ReaderTimesAreTakenWithoutZone)
{
    EXPECT_EQ(ReaderTimeToDateTime(0), 25569.0);
    EXPECT_EQ(ReaderTimeToDateTime(86400 + 43200), 25570.5);
    EXPECT_EQ(ReaderTimeToDateTime(0xFFFFFFFFLL + 32767 * 60).has_value(), true);
}
