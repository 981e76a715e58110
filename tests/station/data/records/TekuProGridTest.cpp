// The protein-test working rows: their defaults, the row operations, the texts of the
// coded columns and what a typed entry stores, through the grid's item model as well.
#include "data/base/DateTimeUtil.h"
#include "data/base/WorkstationFormat.h"
#include "data/records/ProRegister.h"
#include "data/records/TekuProHelper.h"

#include <QAbstractItemModelTester>
#include <QLocale>

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

class ProGrid : public ::testing::Test {
protected:
    qint64 value(int row, const char* field)
    {
        return m_grid.ProDataset.asInteger(row, m_grid.ProDataset.field(field));
    }
    QString text(int row, const char* field, const QLocale& locale = QLocale::c())
    {
        return m_grid.DisplayText(row, m_grid.ProDataset.field(field), locale);
    }
    bool enter(int row, const char* field, const QString& typed, const QLocale& locale = QLocale::c())
    {
        return m_grid.SetEntryText(row, m_grid.ProDataset.field(field), typed, locale);
    }
    void set(int row, const char* field, const QVariant& v)
    {
        m_grid.ProDataset.setValue(row, m_grid.ProDataset.field(field), v);
    }

    TekuProGrid m_grid;
};

TPROregister finished(int slot)
{
    TPROregister r(slot);
    r.fStatus = 3;
    r.fProResult = 3;
    r.fProteinLevel = 23;
    r.fUmbral = 55;
    r.fAvgTemp = 371;
    r.fDate = EncodeDateTime(2024, 5, 6, 9, 30, 0);
    r.fStartDate = EncodeDateTime(2024, 5, 6, 9, 15, 0);
    r.fLote = QStringLiteral("TEKUPRO0045");
    r.fSerial = 123;
    r.fticketnumber = 77;
    r.fBrand = QStringLiteral("not copied");
    return r;
}

} // namespace

TEST_F(ProGrid, StartsWithThreeResetRowsOrderedBySlot)
{
    const TMemDataset& ds = m_grid.ProDataset;
    ASSERT_EQ(ds.rowCount(), 3);
    ASSERT_EQ(ds.fieldDefs().size(), 26u);
    EXPECT_EQ(ds.currentRow(), 0);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(value(row, "slot"), row + 1);
        EXPECT_EQ(value(row, "status"), -1);
        EXPECT_EQ(ds.asString(row, ds.field("brand")), QStringLiteral("Zindaro"));
        EXPECT_EQ(value(row, "proType"), 1);
        EXPECT_EQ(value(row, "ProMode"), 1);
        EXPECT_EQ(value(row, "Result"), -1);
        EXPECT_EQ(value(row, "visual_result"), -1);
        EXPECT_EQ(value(row, "avg_temp"), -1);
        EXPECT_EQ(value(row, "cycle"), -1);
        EXPECT_EQ(value(row, "Umbral"), 0);
        EXPECT_EQ(value(row, "TicketId"), 0);
        EXPECT_TRUE(ds.isNull(row, ds.field("lote")));
        EXPECT_EQ(ds.asDateTime(row, ds.field("StartDate")), 0.0);
    }
    EXPECT_EQ(m_grid.RowOfSlot(4), -1);
}

TEST_F(ProGrid, ResettingAnotherSlotLeavesTheCurrentRowAlone)
{
    set(0, "batch", QStringLiteral("keep me"));
    set(1, "batch", QStringLiteral("drop me"));
    set(1, "Result", 3);
    m_grid.ProDataset.setCurrentRow(0);
    m_grid.ClearBufdsProRecord(2);
    EXPECT_EQ(m_grid.ProDataset.currentRow(), 0);
    EXPECT_EQ(m_grid.ProDataset.asString(0, m_grid.ProDataset.field("batch")), QStringLiteral("keep me"));
    EXPECT_EQ(m_grid.ProDataset.asString(1, m_grid.ProDataset.field("batch")), QString());
    EXPECT_EQ(value(1, "Result"), -1);
    EXPECT_EQ(value(1, "slot"), 2);
    // A slot without a row touches no other row.
    m_grid.ClearBufdsProRecord(7);
    EXPECT_EQ(m_grid.ProDataset.asString(0, m_grid.ProDataset.field("batch")), QStringLiteral("keep me"));
}

TEST_F(ProGrid, StoreRegisterTakesOnlyAFinishedTest)
{
    TPROregister running = finished(1);
    running.fStatus = 2;
    const TRecord before = m_grid.ProDataset.record(1);
    m_grid.StoreRegister(running);
    const TRecord after = m_grid.ProDataset.record(1);
    for (std::size_t i = 0; i < before.fields().size(); ++i)
        EXPECT_EQ(after.fields()[i].second, before.fields()[i].second) << i;

    m_grid.StoreRegister(finished(1));
    EXPECT_EQ(value(1, "status"), 3);
    EXPECT_EQ(value(1, "Result"), 3);
    EXPECT_EQ(value(1, "ProteinLevel"), 23);
    EXPECT_EQ(value(1, "Umbral"), 55);
    EXPECT_EQ(value(1, "avg_temp"), 371);
    EXPECT_EQ(value(1, "serial"), 123);
    EXPECT_EQ(value(1, "TicketId"), 77);
    const TMemDataset& ds = m_grid.ProDataset;
    EXPECT_EQ(ds.asString(1, ds.field("lote")), QStringLiteral("TEKUPRO0045"));
    EXPECT_EQ(ds.asDateTime(1, ds.field("date")), EncodeDateTime(2024, 5, 6, 9, 30, 0));
    EXPECT_EQ(ds.asDateTime(1, ds.field("StartDate")), EncodeDateTime(2024, 5, 6, 9, 15, 0));
    EXPECT_EQ(ds.asString(1, ds.field("brand")), QStringLiteral("Zindaro")); // the operator's entry stays
    EXPECT_EQ(value(0, "status"), -1);
}

TEST_F(ProGrid, PostRegisterMarksARunningTestOnce)
{
    TPROregister r(0);
    r.fStatus = 2;
    m_grid.PostRegister(r);
    const int start = m_grid.ProDataset.field("StartDate");
    EXPECT_EQ(m_grid.ProDataset.asDateTime(0, start), 1.0);
    EXPECT_EQ(text(0, "date").toStdString(), "Running");
    m_grid.PostRegister(r);
    EXPECT_EQ(m_grid.ProDataset.asDateTime(0, start), 1.0);
    // A start that is set already is kept; a finished test is not marked.
    set(1, "StartDate", 45000.25);
    TPROregister second(1);
    second.fStatus = 2;
    m_grid.PostRegister(second);
    EXPECT_EQ(m_grid.ProDataset.asDateTime(1, start), 45000.25);
    TPROregister done(2);
    done.fStatus = 3;
    m_grid.PostRegister(done);
    EXPECT_EQ(m_grid.ProDataset.asDateTime(2, start), 0.0);
}

TEST_F(ProGrid, CodedColumnsShowTheirTexts)
{
    const std::pair<qint64, const char*> levels[] = { { -1, "0" }, { 5, "0" }, { 6, "<1" }, { 9, "<1" }, { 10, "1" },
        { 23, "2.3" }, { 100, "10" }, { 101, ">10" } };
    for (const auto& [v, t] : levels) {
        set(0, "ProteinLevel", v);
        EXPECT_EQ(text(0, "ProteinLevel").toStdString(), t) << v;
    }
    set(0, "ProteinLevel", 23);
    EXPECT_EQ(text(0, "ProteinLevel", QLocale(QStringLiteral("de_DE"))), QStringLiteral("2,3"));

    const std::pair<qint64, const char*> temps[]
        = { { 371, "37.1" }, { 370, "37" }, { 0, "0" }, { -1, "0" }, { 5, ".5" } };
    for (const auto& [v, t] : temps) {
        set(0, "avg_temp", v);
        EXPECT_EQ(text(0, "avg_temp").toStdString(), t) << v;
    }
    const std::pair<qint64, const char*> types[] = { { 0, "VLA3 micro" }, { 1, "VLA3 micro" }, { 2, "VLA3 PFV" },
        { 3, "VLA3 PFT" }, { 4, "N/A" }, { 255, "N/A" } };
    for (const auto& [v, t] : types) {
        set(0, "proType", v);
        EXPECT_EQ(text(0, "proType").toStdString(), t) << v;
    }
    const std::pair<qint64, const char*> results[] = { { 1, "Negative" }, { 2, "Cancelled" }, { 3, "Positive" },
        { 4, "Pen not detected" }, { 6, "Pen not detected" }, { 7, "Pen not valid" }, { 5, "---" }, { -1, "---" } };
    for (const auto& [v, t] : results) {
        set(0, "Result", v);
        EXPECT_EQ(text(0, "Result").toStdString(), t) << v;
    }
    const std::pair<qint64, const char*> visuals[]
        = { { -1, "---" }, { 0, "Positive" }, { 1, "Negative" }, { 2, "---" } };
    for (const auto& [v, t] : visuals) {
        set(0, "visual_result", v);
        EXPECT_EQ(text(0, "visual_result").toStdString(), t) << v;
    }
    const std::pair<qint64, const char*> modes[]
        = { { -1, "N/A" }, { 0, "Quantitative" }, { 1, "HTM01-01" }, { 2, "N/A" } };
    for (const auto& [v, t] : modes) {
        set(0, "ProMode", v);
        EXPECT_EQ(text(0, "ProMode").toStdString(), t) << v;
    }
    set(0, "TicketId", 0);
    EXPECT_EQ(text(0, "TicketId").toStdString(), "---");
    set(0, "TicketId", 4711);
    EXPECT_EQ(text(0, "TicketId").toStdString(), "4711");
    set(0, "cycle", -1);
    EXPECT_EQ(text(0, "cycle").toStdString(), "");
    set(0, "cycle", 0);
    EXPECT_EQ(text(0, "cycle").toStdString(), "0");
    set(0, "Umbral", 55);
    EXPECT_EQ(text(0, "Umbral").toStdString(), "5.5");
    set(0, "Umbral", 100);
    EXPECT_EQ(text(0, "Umbral").toStdString(), "10");

    // Dates: empty for 0 and 1, the workstation's text otherwise.
    for (const double d : { 0.0, 1.0 }) {
        set(0, "date", d);
        EXPECT_EQ(text(0, "date").toStdString(), "") << d;
    }
    const double when = EncodeDateTime(2024, 5, 6, 9, 30, 0);
    set(0, "date", when);
    EXPECT_EQ(text(0, "date", QLocale(QStringLiteral("de_DE"))), QStringLiteral("06.05.2024 09:30:00"));
}

TEST_F(ProGrid, EntriesStoreTheirCodes)
{
    EXPECT_TRUE(enter(0, "ProMode", QStringLiteral("Quantitative")));
    EXPECT_EQ(value(0, "ProMode"), 0);
    EXPECT_EQ(text(0, "ProMode").toStdString(), "Quantitative");
    EXPECT_TRUE(enter(0, "ProMode", QStringLiteral("HTM01-01")));
    EXPECT_EQ(value(0, "ProMode"), 1);
    EXPECT_TRUE(enter(0, "ProMode", QStringLiteral("quantitative")));
    EXPECT_EQ(value(0, "ProMode"), 255);

    const std::pair<const char*, qint64> types[]
        = { { "VLA3 micro", 0 }, { "VLA3 PFV", 2 }, { "VLA3 PFT", 3 }, { "x", 255 } };
    for (const auto& [t, v] : types) {
        EXPECT_TRUE(enter(0, "proType", QString::fromLatin1(t)));
        EXPECT_EQ(value(0, "proType"), v) << t;
    }
    const std::pair<const char*, qint64> visuals[] = { { "Positive", 0 }, { "Negative", 1 }, { "---", 255 } };
    for (const auto& [t, v] : visuals) {
        EXPECT_TRUE(enter(0, "visual_result", QString::fromLatin1(t)));
        EXPECT_EQ(value(0, "visual_result"), v) << t;
    }
    const std::pair<const char*, qint64> cycles[]
        = { { "12", 12 }, { "", -1 }, { "1a", -1 }, { "-3", -1 }, { "99999999999", -1 } };
    for (const auto& [t, v] : cycles) {
        EXPECT_TRUE(enter(0, "cycle", QString::fromLatin1(t)));
        EXPECT_EQ(value(0, "cycle"), v) << t;
    }
    EXPECT_EQ(m_grid.ProDataset.fieldDefs()[static_cast<std::size_t>(m_grid.ProDataset.field("cycle"))].validChars,
        QStringLiteral("0123456789"));
}

TEST_F(ProGrid, ThresholdIsTypedAsShown)
{
    EXPECT_TRUE(enter(0, "Umbral", QStringLiteral("5.5")));
    EXPECT_EQ(value(0, "Umbral"), 55);
    EXPECT_EQ(text(0, "Umbral").toStdString(), "5.5");
    EXPECT_TRUE(enter(0, "Umbral", QStringLiteral("10")));
    EXPECT_EQ(value(0, "Umbral"), 100);
    EXPECT_EQ(text(0, "Umbral").toStdString(), "10");
    const QLocale de(QStringLiteral("de_DE"));
    EXPECT_TRUE(enter(0, "Umbral", QStringLiteral("2,5"), de));
    EXPECT_EQ(value(0, "Umbral"), 25);
    EXPECT_EQ(text(0, "Umbral", de), QStringLiteral("2,5"));
    EXPECT_TRUE(enter(0, "Umbral", QString()));
    EXPECT_EQ(value(0, "Umbral"), 0);
    // Not a number, or negative: refused, the value stays.
    set(0, "Umbral", 70);
    for (const char* bad : { "abc", "-1", "5..5" })
        EXPECT_FALSE(enter(0, "Umbral", QString::fromLatin1(bad))) << bad;
    EXPECT_EQ(value(0, "Umbral"), 70);
}

TEST_F(ProGrid, PlainColumnsTakeTextsAndNumbers)
{
    EXPECT_TRUE(enter(2, "Observations", QStringLiteral("fine")));
    EXPECT_EQ(m_grid.ProDataset.asString(2, m_grid.ProDataset.field("Observations")), QStringLiteral("fine"));
    EXPECT_FALSE(enter(2, "book", QString(17, QLatin1Char('b')))); // longer than the field
    EXPECT_TRUE(enter(2, "TicketId", QStringLiteral("42")));
    EXPECT_EQ(value(2, "TicketId"), 42);
    EXPECT_FALSE(enter(2, "TicketId", QStringLiteral("4x2")));
    EXPECT_FALSE(enter(2, "date", QStringLiteral("today")));
    EXPECT_FALSE(enter(5, "book", QStringLiteral("no row")));
}

TEST_F(ProGrid, ControlsNameTheirFields)
{
    const std::pair<const char*, const char*> controls[]
        = { { "txtBrand1", "brand" }, { "txtBatch", "batch" }, { "txtBook1", "book" }, { "txtSheet1", "sheet" },
              { "txtCycle", "cycle" }, { "txtSterilizer1", "Washer" }, { "txtSterilizer1cboIQAS", "Washer" },
              { "txtSterilSerial1", "Washer_serial" }, { "txtSterilSerial1cboIQAS", "Washer_serial" },
              { "txtProgram1", "Prog_number" }, { "txtConditions", "Surface" }, { "txtConditionscboIQAS", "Surface" },
              { "txtIdentification", "Identification" }, { "txtIdentificationcboIQAS", "Group_ID" },
              { "txtObservations", "Observations" }, { "cboProType", "proType" }, { "cboReadoutType", "ProMode" },
              { "txtResult", "Result" }, { "cboVisualResult1", "visual_result" }, { "txtProteinLevel", "ProteinLevel" },
              { "txtUmbral", "Umbral" }, { "txtAvgTemp", "avg_temp" }, { "txtTicketIdPRO", "ticketid" },
              { "txtbrand1", "" }, { "txtBrand", "" }, { "", "" } };
    for (const auto& [control, field] : controls) {
        const QString name = TekuProGrid::FieldNameOfControl(QString::fromLatin1(control));
        EXPECT_EQ(name.toStdString(), field) << control;
        if (!name.isEmpty()) {
            EXPECT_GE(m_grid.ProDataset.fieldIndex(name), 0) << control; // "ticketid" reaches TicketId
        }
    }
}

TEST_F(ProGrid, ItemModelShowsAndEditsTheRows)
{
    QAbstractTableModel* model = m_grid.model();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Warning);
    ASSERT_EQ(model->rowCount(), 3);
    ASSERT_EQ(model->columnCount(), 26);
    const int mode = m_grid.ProDataset.field("ProMode");
    const QModelIndex cell = model->index(1, mode);
    EXPECT_EQ(model->data(cell).toString(), QStringLiteral("HTM01-01"));
    EXPECT_TRUE(model->flags(cell) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->flags(model->index(1, m_grid.ProDataset.field("slot"))) & Qt::ItemIsEditable);
    EXPECT_EQ(model->headerData(mode, Qt::Horizontal).toString(), QStringLiteral("ProMode"));

    int changed = 0;
    QObject::connect(model, &QAbstractItemModel::dataChanged,
        [&](const QModelIndex& from, const QModelIndex& to) { changed += from.row() == 1 && to.row() == 1; });
    EXPECT_TRUE(model->setData(cell, QStringLiteral("Quantitative")));
    EXPECT_EQ(value(1, "ProMode"), 0);
    EXPECT_EQ(model->data(cell).toString(), QStringLiteral("Quantitative"));
    EXPECT_EQ(changed, 1);
    EXPECT_FALSE(model->setData(model->index(1, m_grid.ProDataset.field("Umbral")), QStringLiteral("no")));

    // Row operations reach the views too.
    int resets = 0;
    QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    m_grid.StoreRegister(finished(1));
    m_grid.ClearBufdsProRecord(2);
    EXPECT_GE(resets + changed, 2);
    EXPECT_EQ(model->data(model->index(1, m_grid.ProDataset.field("Result"))).toString(), QStringLiteral("---"));
}
