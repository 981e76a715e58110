/*
 * Checks the register of sterilizers and washers, first through TMachineRegister and then through
 * its pick list and edit windows. A machine is known by group, brand and serial, and stored
 * results repeat these three texts, so changing a machine also has to rename the matching results.
 * The tests create a machine, add results that name it, change it and read the columns back to see
 * which rows followed. The window tests steer the dialogs through a modal runner and read the
 * message boxes from m_dialogs.
 */
#include "ui/registers/MachineRegister.h"
#include "data/base/DateTimeUtil.h"
#include "data/datamodule.h"
#include "data/store/Schema.h"
#include "ui/common/ModalRun.h"
#include "ui/registers/GroupSearch.h"
#include "ui/registers/GroupSearchSte.h"
#include "ui/registers/abmsterilizer.h"
#include "ui/registers/abmwasher.h"

#include "RowFixtures.h"
#include "UiTestSupport.h"

#include <QDate>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::ui;
using namespace uitest;

namespace {

// Gives the first column of each row as text, in the order of the query, so a whole result
// compares with one list. Queries that can return several rows need an ORDER BY; no rows give an
// empty list.
QStringList column(db::Connection& db, const QString& sql)
{
    QStringList out;
    db::Statement st = db.prepare(sql);
    while (st.step())
        out << st.toText(0);
    return out;
}

class MachineRegisters : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        // Rows of the fixture would disturb the counts and the positions in the lists below, so
        // the five tables start empty.
        db().exec(QStringLiteral("DELETE FROM STERILIZER; DELETE FROM WASHER; DELETE FROM RESULTS; "
                                 "DELETE FROM PRO_RESULTS; DELETE FROM IND_QUIMICOS_RESULTS;"));
    }
    void TearDown() override
    {
        // The runner may hold references to locals of a finished test, so it is removed before
        // anything else happens.
        setModalRunner({});
        UiFixture::TearDown();
    }
    db::Connection& db() { return m_module->db1(); }
    // One reading per kind of indicator, all naming the same machine.
    void addReadings(const QString& group, const QString& brand, const QString& serial)
    {
        // Slot 1 is the sterilization reading and slots 2 to 4 are cleaning ones: a changed
        // sterilizer may rename only the first, a changed washer only the other three. The
        // cleaning rows differ in letter case, in where the mark stands in AddID and in the form
        // of the GTIN.
        const struct {
            int slot;
            const char* addId;
            const char* gtin;
        } readings[] = { { 1, "CI-STEAM", "02513486011111" }, { 2, "MNHU-1", "02513486022222" },
            { 3, "x-mnho", "02513486033333" }, { 4, "CI-WASH", "0102513486050899" } };
        for (const auto& r : readings)
            insertRow(db(), "IND_QUIMICOS_RESULTS",
                { { QStringLiteral("Slot"), r.slot }, { QStringLiteral("AddID"), QString::fromLatin1(r.addId) },
                    { QStringLiteral("GTIN"), QString::fromLatin1(r.gtin) }, { QStringLiteral("Machine_ID"), group },
                    { QStringLiteral("Sterilizer"), brand }, { QStringLiteral("Steril_serial"), serial } });
    }
    QStringList readingBrands()
    {
        // Sorted by slot, so the entries line up with the readings above. The column holds the
        // brand for washers too.
        return column(db(), QStringLiteral("SELECT Sterilizer FROM IND_QUIMICOS_RESULTS ORDER BY Slot"));
    }
};

TEST_F(MachineRegisters, ChangingASterilizerRenamesItsResultsAndSterilizationReadingsOnly)
{
    TMachineRegister reg(MachineKind::Sterilizer, *m_module);
    ASSERT_EQ(reg.Create({ 0, QStringLiteral("S-1"), QStringLiteral("Acme"), QStringLiteral("111") }, 46000.5),
        MachineStore::Stored);
    // Create was given id 0; the list returns the row with the id that the database assigned,
    // which Change and LoadById need.
    const std::vector<MachineRow> list = reg.LoadList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].group, QStringLiteral("S-1"));
    insertRow(db(), "RESULTS",
        { { QStringLiteral("Slot"), 1 }, { QStringLiteral("Group_ID"), QStringLiteral("S-1") },
            { QStringLiteral("Sterilizer"), QStringLiteral("Acme") },
            { QStringLiteral("Steril_serial"), QStringLiteral("111") } });
    // The same machine except for the case of its brand, to show that the renaming compares
    // exactly.
    insertRow(db(), "RESULTS",
        { { QStringLiteral("Slot"), 2 }, { QStringLiteral("Group_ID"), QStringLiteral("S-1") },
            { QStringLiteral("Sterilizer"), QStringLiteral("acme") },
            { QStringLiteral("Steril_serial"), QStringLiteral("111") } });
    addReadings(QStringLiteral("S-1"), QStringLiteral("Acme"), QStringLiteral("111"));

    // Change takes the row as it was and as it shall be: the old texts find the results, the new
    // ones replace them.
    MachineRow edited = list[0];
    edited.brand = QStringLiteral("Brandt");
    EXPECT_EQ(reg.Change(list[0], edited), MachineStore::Stored);

    // Equality is exact: the result whose brand differs in case keeps its old identity.
    EXPECT_EQ(column(db(), QStringLiteral("SELECT Sterilizer FROM RESULTS ORDER BY Slot")),
        QStringList({ QStringLiteral("Brandt"), QStringLiteral("acme") }));
    // Only slot 1 follows; the cleaning readings keep the old brand although all three texts
    // match.
    EXPECT_EQ(readingBrands(),
        QStringList(
            { QStringLiteral("Brandt"), QStringLiteral("Acme"), QStringLiteral("Acme"), QStringLiteral("Acme") }));
    EXPECT_EQ(reg.LoadById(list[0].id)->brand, QStringLiteral("Brandt"));
}

TEST_F(MachineRegisters, ChangingAWasherRenamesProResultsAndCleaningReadings)
{
    TMachineRegister reg(MachineKind::Washer, *m_module);
    // The fraction .75 stands for 18:00; the check of the defaults below expects midnight of the
    // same day, so the time is dropped.
    ASSERT_EQ(reg.Create({ 0, QStringLiteral("W-1"), QStringLiteral("Acme"), QStringLiteral("111") }, 46000.75),
        MachineStore::Stored);
    const MachineRow original = reg.LoadList().at(0);
    insertRow(db(), "PRO_RESULTS",
        { { QStringLiteral("Slot"), 1 }, { QStringLiteral("Group_ID"), QStringLiteral("W-1") },
            { QStringLiteral("Washer"), QStringLiteral("Acme") },
            { QStringLiteral("Washer_serial"), QStringLiteral("111") } });
    addReadings(QStringLiteral("W-1"), QStringLiteral("Acme"), QStringLiteral("111"));

    // ID and serial change together while the brand stays, so the results have to take over both
    // in one step.
    const MachineRow edited { original.id, QStringLiteral("W-2"), QStringLiteral("Acme"), QStringLiteral("222") };
    EXPECT_EQ(reg.Change(original, edited), MachineStore::Stored);
    EXPECT_EQ(column(db(), QStringLiteral("SELECT Group_ID || '/' || Washer_serial FROM PRO_RESULTS")),
        QStringList({ QStringLiteral("W-2/222") }));
    // The mirror image of the sterilizer test: slot 1 keeps W-1 and the three cleaning readings
    // move to W-2.
    EXPECT_EQ(column(db(), QStringLiteral("SELECT Machine_ID FROM IND_QUIMICOS_RESULTS ORDER BY Slot")),
        QStringList({ QStringLiteral("W-1"), QStringLiteral("W-2"), QStringLiteral("W-2"), QStringLiteral("W-2") }));

    // The defaults of a new washer: one period of one measurement, no instruments, today.
    const auto defaults = column(db(),
        QStringLiteral("SELECT Period || ',' || measurements || ',' || CantInstr || ',' || "
                       "date(Start_time) || ' ' || time(Start_time) FROM WASHER"));
    // The expected day comes from 46000, the whole part of the 46000.75 passed to Create.
    EXPECT_EQ(defaults,
        QStringList({ QStringLiteral("1,1,0,") + DateTimeToQDateTime(46000).date().toString(Qt::ISODate)
            + QStringLiteral(" 00:00:00") }));
}

TEST_F(MachineRegisters, GroupsAreUniqueIgnoringCaseAndKeptChangesStoreNothing)
{
    TMachineRegister reg(MachineKind::Sterilizer, *m_module);
    ASSERT_EQ(reg.Create({ 0, QStringLiteral("Ste-A"), QStringLiteral("Acme"), QStringLiteral("1") }, 46000),
        MachineStore::Stored);
    // STE-a and Ste-A are the same group here, although the renaming of results tells such texts
    // apart.
    EXPECT_EQ(reg.Create({ 0, QStringLiteral("STE-a"), QStringLiteral("Other"), QStringLiteral("2") }, 46000),
        MachineStore::GroupExists);
    const MachineRow m = reg.LoadList().at(0);
    insertRow(db(), "RESULTS",
        { { QStringLiteral("Slot"), 1 }, { QStringLiteral("Group_ID"), QStringLiteral("Ste-A") },
            { QStringLiteral("Sterilizer"), QStringLiteral("Acme") },
            { QStringLiteral("Steril_serial"), QStringLiteral("1") } });

    // Only the case of the group differs, and the row it collides with is its own. That is refused
    // as well, and the new brand given along with it is not stored.
    MachineRow caseOnly = m;
    caseOnly.group = QStringLiteral("STE-A");
    caseOnly.brand = QStringLiteral("New brand");
    EXPECT_EQ(reg.Change(m, caseOnly), MachineStore::GroupExists);
    // A change without a difference has its own answer, so a caller can tell it from a refusal.
    EXPECT_EQ(reg.Change(m, m), MachineStore::Unchanged);
    EXPECT_EQ(reg.LoadById(m.id), m);
    // Group and brand joined without a separator: Ste-A and Acme give Ste-AAcme, the untouched
    // values.
    EXPECT_EQ(column(db(), QStringLiteral("SELECT Group_ID || Sterilizer FROM RESULTS")),
        QStringList({ QStringLiteral("Ste-AAcme") }));
}

TEST_F(MachineRegisters, PickListSelectsReturnsAndEditsThroughItsWindows)
{
    {
        TFormSearchGroupSte empty;
        EXPECT_FALSE(empty.btnSelect->isEnabled());
        empty.btnEditClick(); // nothing to edit: a message and no edit window
        ASSERT_EQ(m_dialogs.boxes.size(), 1u);
        EXPECT_EQ(m_dialogs.boxes[0].text, QStringLiteral("No sterilizer exists"));
        EXPECT_TRUE(empty.SelectedGroup.isEmpty());
    }

    // A new washer through the edit window: empty fields first, then a confirmed entry.
    int shown = 0;
    // Serves both the new and the edit window and tells them apart by EditMode; any dialog other
    // than an editor is closed without a result.
    setModalRunner([&](QDialog& dialog) {
        ++shown;
        auto* editor = qobject_cast<TfrmABMBase*>(&dialog);
        if (!editor)
            return int(QDialog::Rejected);
        editor->show();
        if (!editor->EditMode) {
            // Clicked with empty fields on purpose: this gives the first message box and leaves
            // the window open for the real entry.
            editor->btnCreate->click();
            editor->edtGroup->setText(QStringLiteral("W-9"));
            editor->edtBrand->setText(QStringLiteral("Acme"));
            editor->edtSerial->setText(QStringLiteral("S9"));
        } else {
            // The edit window opens with the values of the selected row, and the same button now
            // reads Edit.
            EXPECT_EQ(editor->edtGroup->text(), QStringLiteral("W-9"));
            EXPECT_EQ(editor->btnCreate->text(), QStringLiteral("Edit"));
            editor->edtSerial->setText(QStringLiteral("S10"));
        }
        editor->btnCreate->click();
        return editor->result();
    });
    TFormSearchGroup washers;
    EXPECT_EQ(washers.objectName(), QStringLiteral("FormSearchGroup"));
    // The empty pick list above left its message here, which would spoil the count.
    m_dialogs.boxes.clear();
    washers.btnNewClick();
    // The refusal of the empty fields, then the confirmation that lists the entry.
    ASSERT_EQ(m_dialogs.boxes.size(), 2u);
    EXPECT_EQ(m_dialogs.boxes[0].text, QStringLiteral("Fields cannot be empty"));
    EXPECT_EQ(m_dialogs.boxes[1].text.toStdString(), "Details:\r\nWasher ID: W-9\r\nBrand: Acme\r\nMachine serial: S9");
    ASSERT_EQ(washers.listRows().size(), 1u);
    EXPECT_TRUE(washers.btnSelect->isEnabled());

    washers.btnEditClick();
    // One window for the new washer and one for the edit.
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(washers.listRows().at(0).serial, QStringLiteral("S10"));

    washers.btnSelectClick();
    // Select copies the chosen row into these fields, and the new serial shows that the list was
    // reloaded after the edit.
    EXPECT_EQ(washers.SelectedSerial, QStringLiteral("S10"));
    EXPECT_EQ(washers.SelectedBrand, QStringLiteral("Acme"));
    EXPECT_EQ(washers.SelectedGroup, QStringLiteral("W-9"));
}

TEST_F(MachineRegisters, CancelledConfirmationStoresNothing)
{
    TfrmABMsterilizer editor;
    editor.edtGroup->setText(QStringLiteral("S-1"));
    editor.edtBrand->setText(QStringLiteral("Acme"));
    editor.edtSerial->setText(QStringLiteral("1"));
    m_dialogs.answers = { MsgCancel };
    // The fields are complete, so the handler gets as far as its confirmation, which is answered
    // with Cancel.
    editor.btnCreateClick();
    EXPECT_EQ(column(db(), QStringLiteral("SELECT count(*) FROM STERILIZER")), QStringList({ QStringLiteral("0") }));
    // Zero is the value of QDialog::Rejected and also of a dialog not yet closed, so this says
    // only that the entry was not accepted.
    EXPECT_EQ(editor.result(), 0);
}

} // namespace
