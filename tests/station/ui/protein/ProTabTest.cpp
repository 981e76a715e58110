/*
 * Checks the protein-test tab from two sides: the plain rules that name the missing panel fields,
 * and a live TProTab working on a TIncubator built in memory and the fixture's database. SetUp
 * registers one washer; finish() writes a waiting result into both the grid row and the position's
 * register, and show() selects that row so that the panel follows it. The tests then act through
 * widgets and handlers and look for the effect in the panel, the row, the register with its state
 * file, and PRO_RESULTS. Message boxes are answered and recorded through m_dialogs.
 */
#include "ui/protein/ProTab.h"
#include "data/base/Session.h"
#include "data/datamodule.h"
#include "data/records/ProRegister.h"
#include "data/records/TekuProHelper.h"
#include "data/store/SiteSettings.h"
#include "devices/Incubator.h"
#include "ui/common/Dialogs.h"
#include "ui/common/ModalRun.h"
#include "ui/common/SelectedReader.h"
#include "ui/protein/ProRules.h"
#include "ui/registers/GroupSearch.h"
#include "ui/registers/MachineRegister.h"

#include "RowFixtures.h"
#include "UiTestSupport.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QFile>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::ui;
using namespace uitest;

namespace {

// ---- the required fields -------------------------------------------------------------------

ProPanelTexts complete()
{
    // Complete for level 1 only: program, book, sheet and surface stay empty, so the higher levels
    // report them unless a case fills them in.
    ProPanelTexts t;
    t.brand = QStringLiteral("Zindaro");
    t.ticket = QStringLiteral("17");
    t.batch = QStringLiteral("B1");
    t.cycle = QStringLiteral("4");
    t.group = QStringLiteral("W-1");
    t.washer = QStringLiteral("Acme");
    t.washerSerial = QStringLiteral("S1");
    t.result = QStringLiteral("Negative");
    // Index 2 is the "---" entry: it counts as no visual result where one is required, while 1 and
    // even -1 pass.
    t.visualIndex = 2;
    return t;
}

// Each case changes a complete panel and gives the exact text of the missing fields. An empty text
// means that nothing is missing, which is also what level 9 gives for the fields of level 1.
TEST(ProRequiredFields, LevelsAddTheirFieldsInListOrder)
{
    const struct {
        int level;
        std::function<void(ProPanelTexts&)> change;
        const char* missing;
    } cases[] = {
        { 1, [](ProPanelTexts&) {}, "" }, // book, sheet, program, surface and "---" are fine
        { 9, [](ProPanelTexts&) {}, "" },
        { 1,
            [](ProPanelTexts& t) {
                t.brand.clear();
                // A ticket of "---" is as good as none, and so is the "0" of the next case.
                t.ticket = QStringLiteral("---");
            },
            "Brand / Ticket number" },
        { 1, [](ProPanelTexts& t) { t.ticket = QStringLiteral("0"); }, "Ticket number" },
        { 1,
            [](ProPanelTexts& t) {
                // The expected text runs ID, serial, brand although the fields are cleared in
                // another order: the list has an order of its own.
                t.group.clear();
                t.washer.clear();
                t.washerSerial.clear();
            },
            "Washer ID / Washer serial / Washer brand" },
        { 2, [](ProPanelTexts& t) { t.result = QStringLiteral("Positive"); }, "Visual result / Program Number" },
        { 2,
            [](ProPanelTexts& t) {
                // The visual index is still 2 here. A positive result at level 2 demands a visual
                // result, a cancelled one does not, so the program alone completes the panel.
                t.result = QStringLiteral("Cancelled");
                t.program = QStringLiteral("P");
            },
            "" },
        { 2,
            [](ProPanelTexts& t) {
                t.visualIndex = -1; // only "---" counts as not chosen
                t.program = QStringLiteral("P");
            },
            "" },
        { 3, [](ProPanelTexts&) {}, "Visual result / Program Number / Book # / Sheet # / Surface" },
        { 3,
            [](ProPanelTexts& t) {
                t.visualIndex = 1;
                t.program = QStringLiteral("P");
                t.book = QStringLiteral("b");
                t.sheet = QStringLiteral("s");
                t.surface = QStringLiteral("x");
                // With everything filled in that level 3 adds, the missing cycle is still
                // reported: a higher level keeps the demands of level 1.
                t.cycle.clear();
            },
            "Cycle" },
    };
    for (const auto& c : cases) {
        // A fresh panel for each case, so that no change leaks into the next one.
        ProPanelTexts t = complete();
        c.change(t);
        SCOPED_TRACE(std::string("level ") + std::to_string(c.level) + ": " + c.missing);
        EXPECT_EQ(GetMissingProDataFields(t, c.level).toStdString(), c.missing);
        // The complete flag has to agree with the list: set exactly when the text is empty. The
        // pen's usability is judged apart from it, so missing fields leave penUsable true.
        EXPECT_EQ(CheckProFields(t, c.level).complete, std::string(c.missing).empty());
        EXPECT_TRUE(CheckProFields(t, c.level).penUsable);
    }
    // The reverse of the cases above: an unusable pen clears penUsable while the fields still
    // count as complete, so a caller has to look at both flags.
    for (const char* unusable : { "Pen not detected", "Pen not valid" }) {
        ProPanelTexts t = complete();
        t.result = QString::fromLatin1(unusable);
        EXPECT_FALSE(CheckProFields(t, 1).penUsable);
        EXPECT_TRUE(CheckProFields(t, 1).complete);
    }
}

// ---- the tab ---------------------------------------------------------------------------------

class ProTabFixture : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        // The level is a global that outlives the test; it is kept here and put back in TearDown.
        m_level = RequiredFieldsLevel.load();
        // Level 1 lets a row filled by finish() be saved without a program, book, sheet or
        // surface.
        RequiredFieldsLevel = 1;
        CurrentUser = QStringLiteral("admin");
        CurrentUserLevel = 0;
        m_reader = std::make_shared<TIncubator>();
        m_reader->Model = QStringLiteral("TEKUPRO");
        m_reader->LoteNumber = 12;
        m_reader->SerialNumber = 34;
        // The model has to be set before this call, since the positions depend on it: the
        // one-position model used further down leaves slot 3 without a position.
        m_reader->SetupPositions();
        for (auto& reg : m_reader->PROs) {
            // Model and lot together, here TEKUPRO0012 from lot number 12; finish() writes the
            // same text into the row.
            reg->fLote = m_reader->Model + m_reader->GetLote();
            reg->fSerial = m_reader->SerialNumber;
        }
        ActiveIncubator = QStringLiteral("dev-1");
        ActiveIncubatorModel = m_reader->Model;
        ActiveIncubatorLote = m_reader->GetLote();
        ActiveIncubatorSerie = m_reader->GetSerie();
        m_tab = std::make_unique<TProTab>(nullptr);
        // The tab asks for its reader through this callback, so a test that alters m_reader
        // changes what the tab sees from then on.
        m_tab->SelectedIncubator = [this] { return m_reader; };
        m_tab->ReloadProResults = [this] { ++m_reloads; };
        m_tab->InitProGrid();
        TMachineRegister washers(MachineKind::Washer, *m_module);
        // Both tables start empty, so the tests can compare storedResults() with plain numbers and
        // the washer below is the only one registered.
        m_module->db1().exec(QStringLiteral("DELETE FROM WASHER; DELETE FROM PRO_RESULTS;"));
        // Saving looks the washer up in the register, so the values match those that finish()
        // writes. If this fails, gtest skips the test body and still runs TearDown.
        ASSERT_EQ(washers.Create({ 0, QStringLiteral("W-1"), QStringLiteral("Acme"), QStringLiteral("S1") }, 46000),
            MachineStore::Stored);
    }
    void TearDown() override
    {
        // The runner is set globally and would otherwise answer the dialogs of the next test.
        setModalRunner({});
        // The tab goes before the base class tears down, as its grid works on the data set of
        // m_module.
        m_tab.reset();
        ClearSelectedReader();
        RequiredFieldsLevel = m_level;
        UiFixture::TearDown();
    }
    TMemDataset& ds() { return m_module->ProGrid->ProDataset; }
    int rowOf(int slot) { return m_module->ProGrid->RowOfSlot(slot); }
    // Writes to the data set alone. The register is left as it was, and a test that needs the
    // panel to follow calls refreshPanel() or selects the row afterwards.
    void set(int slot, const char* field, const QVariant& value)
    {
        ds().setValue(rowOf(slot), ds().field(field), value);
    }
    QString text(int slot, const char* field) { return ds().asString(rowOf(slot), ds().field(field)); }
    TPROregister& reg(int slot) { return *m_reader->GetPRO(slot); }
    // A finished test on the position that waits for the operator.
    void finish(int slot, int result)
    {
        set(slot, progrid::kDate, 46000.5);
        set(slot, progrid::kStartDate, 46000.4);
        set(slot, progrid::kResult, result);
        set(slot, progrid::kTicketId, 55 + slot);
        set(slot, progrid::kBatch, QStringLiteral("B-%1").arg(slot));
        set(slot, progrid::kCycle, 7);
        set(slot, progrid::kWasher, QStringLiteral("Acme"));
        set(slot, progrid::kWasherSerial, QStringLiteral("S1"));
        set(slot, progrid::kGroupId, QStringLiteral("W-1"));
        set(slot, progrid::kSerial, 34);
        set(slot, progrid::kLote, QStringLiteral("TEKUPRO0012"));
        // Status 3 together with fResultSaved false is what makes a position wait for the
        // operator; status 2, used in other tests, is a running test.
        reg(slot).SetStatus(3);
        reg(slot).fResultSaved = false;
        // Row and register carry the same code: 1 is shown as "Negative", 4 as "Pen not detected".
        reg(slot).fResultCode = result;
    }
    // Selects through the view, as an operator would, so the tab's own handling of a row change
    // runs. A failed ASSERT leaves only this helper; the calling test goes on with the failure
    // recorded.
    void show(int slot)
    {
        m_tab->DBGridPro->setCurrentIndex(m_tab->DBGridPro->model()->index(rowOf(slot), 0));
        ASSERT_EQ(m_tab->SelectedProPosition(), slot);
    }
    qint64 storedResults()
    {
        // A count gives one row even for an empty table, so the value can be read without a check.
        return m_module->db1().queryValue(QStringLiteral("SELECT count(*) FROM PRO_RESULTS"))->toLongLong();
    }

    std::shared_ptr<TIncubator> m_reader;
    std::unique_ptr<TProTab> m_tab;
    // Only a starting value; SetUp overwrites it with the level found.
    int m_level = 3;
    // Counts how often the tab asked for its result list to be reloaded.
    int m_reloads = 0;
};

// Follows one result from waiting to stored: an entry reaches row and register, a confirmed save
// adds one record, and the position is then empty in the grid, in memory and on disk.
TEST_F(ProTabFixture, SavingAWaitingResultStoresItAndResetsThePosition)
{
    finish(2, 1);
    show(2);
    EXPECT_EQ(m_tab->txtResult->text(), QStringLiteral("Negative"));
    EXPECT_TRUE(m_tab->btnSaveProResults->isEnabled());
    EXPECT_TRUE(m_tab->timerPROBlink->isActive());
    // One tick by hand instead of waiting for the timer. The label is checked with isVisibleTo
    // because that does not depend on the tab itself being on the screen.
    m_tab->timerPROBlinkTimer();
    EXPECT_TRUE(m_tab->lblSaveResults->isVisibleTo(m_tab.get()));

    // An entry goes into the row and into the register's state file.
    m_tab->txtBook1->setFocus();
    QTest::keyClicks(m_tab->txtBook1, QStringLiteral("bk"));
    // Typing alone does not end the editing; that takes Return or a loss of focus, so the signal
    // is sent by hand.
    emit m_tab->txtBook1->editingFinished();
    EXPECT_EQ(text(2, progrid::kBook), QStringLiteral("bk"));
    EXPECT_EQ(reg(2).fBook, QStringLiteral("bk"));
    ASSERT_TRUE(QFile::exists(reg(2).GetFileName()));

    // The answer has to be in place before the click, as the save asks for its confirmation inside
    // the handler.
    m_dialogs.answers = { MsgOk };
    m_tab->btnSaveProResultsClick();
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_TRUE(m_dialogs.boxes[0].text.contains(OkButtonCaption()));
    EXPECT_TRUE(m_dialogs.boxes[0].text.contains(CancelButtonCaption()));
    EXPECT_EQ(storedResults(), 1);
    EXPECT_EQ(
        m_module->db1().queryValue(QStringLiteral("SELECT Book FROM PRO_RESULTS"))->toString(), QStringLiteral("bk"));
    EXPECT_TRUE(reg(2).fResultSaved);
    EXPECT_TRUE(reg(2).fBook.isEmpty()); // restored from a fresh state file
    EXPECT_TRUE(text(2, progrid::kBatch).isEmpty());
    EXPECT_FALSE(m_tab->btnSaveProResults->isEnabled());
    EXPECT_FALSE(m_tab->timerPROBlink->isActive());

    // After a restart the position shows nothing either.
    TPROregister again(1);
    // The new register takes its identity from the old one before RestoreState looks for the
    // stored state. An empty book and a set fResultSaved show that the save cleared the file as
    // well, not just the object in memory.
    again.fModel = m_reader->Model;
    again.fLote = reg(2).fLote;
    again.fSerial = reg(2).fSerial;
    again.RestoreState();
    EXPECT_TRUE(again.fBook.isEmpty());
    EXPECT_TRUE(again.fResultSaved);
}

// Three refusals in a row on one position, each building on the state that the one before left: a
// cancelled confirmation, an unknown washer, then the fields which that refusal emptied.
TEST_F(ProTabFixture, RefusalsStoreNothing)
{
    finish(1, 1);
    show(1);
    // A cancelled confirmation.
    m_dialogs.answers = { MsgCancel };
    m_tab->btnSaveProResultsClick();
    EXPECT_EQ(storedResults(), 0);

    // A washer that is not in the register loses its three fields.
    set(1, progrid::kWasherSerial, QStringLiteral("S2"));
    // set() changed only the row; the panel has to take over the serial S2 before the save reads
    // it.
    m_tab->refreshPanel();
    m_dialogs.boxes.clear();
    m_tab->btnSaveProResultsClick();
    // A single box: the washer is refused before any confirmation is asked for.
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_EQ(m_dialogs.boxes[0].text, QStringLiteral("Invalid Washer"));
    EXPECT_TRUE(text(1, progrid::kWasher).isEmpty());
    EXPECT_TRUE(text(1, progrid::kGroupId).isEmpty());
    EXPECT_TRUE(m_tab->txtSterilizer1cboIQAS->currentText().isEmpty());

    // Now the fields are missing: the list names them and nothing is stored.
    m_dialogs.boxes.clear();
    // The emptied fields are now reported as missing, not as an invalid washer again.
    m_tab->btnSaveProResultsClick();
    ASSERT_EQ(m_dialogs.boxes.size(), 1u);
    EXPECT_TRUE(m_dialogs.boxes[0].text.endsWith(QStringLiteral("Washer ID / Washer serial / Washer brand")))
        << str(m_dialogs.boxes[0].text);
    // Still zero after all three attempts.
    EXPECT_EQ(storedResults(), 0);
    EXPECT_FALSE(reg(1).fResultSaved);
}

TEST_F(ProTabFixture, AnUnusablePenCanOnlyBeDiscarded)
{
    finish(3, 4);
    show(3);
    EXPECT_EQ(m_tab->txtResult->text(), QStringLiteral("Pen not detected"));
    EXPECT_FALSE(m_tab->btnSaveProResults->isEnabled());
    EXPECT_TRUE(m_tab->btnDiscardProResults->isEnabled());
    // A direct call passes by the disabled button, so the handler itself has to refuse the result.
    m_tab->btnSaveProResultsClick();
    EXPECT_FALSE(m_tab->btnSaveProResults->isEnabled());
    EXPECT_EQ(storedResults(), 0);

    emit m_tab->txtBook1->editingFinished(); // writes the state file
    ASSERT_TRUE(QFile::exists(reg(3).GetFileName()));
    // Set in memory only, after the state file was written, so finding it empty below shows that
    // discarding resets the live register too.
    reg(3).fBatch = QStringLiteral("gone");
    m_tab->btnDiscardProResultsClick();
    EXPECT_EQ(storedResults(), 0);
    // The flag is set although nothing was stored: it means that the result is dealt with and no
    // longer waits.
    EXPECT_TRUE(reg(3).fResultSaved);
    EXPECT_TRUE(reg(3).fBatch.isEmpty());
    EXPECT_TRUE(text(3, progrid::kBatch).isEmpty());
    // A reset row holds -1 as its result, not an empty value.
    EXPECT_EQ(text(3, progrid::kResult), QStringLiteral("-1"));
}

TEST_F(ProTabFixture, ExpressSaveEmptiesThePanelOnlyForTheShownPosition)
{
    finish(1, 1);
    finish(2, 3);
    // finish() gives the row ticket 57 both times (55 + 2); the register gets 71 here and 72
    // below, so the two saves of position 2 differ there.
    reg(2).fticketnumber = 71;
    show(1);
    // Position 2 is saved while position 1 is on the panel: row 2 is emptied and the panel keeps
    // its batch B-1.
    ASSERT_TRUE(m_tab->SaveProExpressFront(reg(2)));
    EXPECT_EQ(storedResults(), 1);
    EXPECT_EQ(m_tab->cboBatchPro->currentText(), QStringLiteral("B-1"));
    EXPECT_TRUE(text(2, progrid::kBatch).isEmpty());

    // The first save cleared the position, so it needs a new result before it can be saved again.
    finish(2, 1);
    reg(2).fticketnumber = 72;
    show(2);
    // Makes sure that the panel was filled, since the check for an empty one below would otherwise
    // prove nothing.
    ASSERT_EQ(m_tab->cboBatchPro->currentText(), QStringLiteral("B-2"));
    ASSERT_TRUE(m_tab->SaveProExpressFront(reg(2)));
    EXPECT_EQ(storedResults(), 2);
    EXPECT_TRUE(m_tab->cboBatchPro->currentText().isEmpty());
    EXPECT_EQ(m_tab->SelectedProPosition(), 2);
}

TEST_F(ProTabFixture, APositionTheReaderLacksMovesBackToTheFirstRow)
{
    // The reader shrinks while the grid keeps its rows, so row 3 can still be clicked.
    m_reader->Model = QStringLiteral("QX3676WL"); // one protein-test position
    m_reader->SetupPositions();
    show(1);
    // Not through show(), which would insist that position 3 stays selected.
    m_tab->DBGridPro->setCurrentIndex(m_tab->DBGridPro->model()->index(rowOf(3), 0));
    EXPECT_EQ(m_tab->SelectedProPosition(), 1);
    // The data set has to move back along with the selection, or panel entries would go into the
    // row of another position.
    EXPECT_EQ(ds().currentRow(), rowOf(1));
}

TEST_F(ProTabFixture, WaitingAndRunningPositionsAreMarkedAndWarned)
{
    finish(2, 1);
    reg(3).SetStatus(2);
    QAbstractItemModel* model = m_tab->DBGridPro->model();
    // Watches the model for as long as the test runs and aborts at the first breach of the item
    // model rules.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto colour = [&](int slot) { return model->index(rowOf(slot), 0).data(Qt::ForegroundRole).value<QColor>(); };
    // Black for an idle position, magenta for a waiting result, green for a running test.
    EXPECT_EQ(colour(1), QColor(Qt::black));
    EXPECT_EQ(colour(2), QColor(255, 0, 255));
    EXPECT_EQ(colour(3), QColor(0, 128, 0));
    EXPECT_TRUE(model->index(rowOf(2), 0).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("#"));
    EXPECT_FALSE(model->flags(model->index(0, 6)) & Qt::ItemIsEditable);

    // A new test runs on a position whose result still waits.
    reg(2).SetStatus(2);
    // Position 2 has status 2 while its fResultSaved is still false; the two together bring up the
    // warning, and selecting the idle position 1 takes it away.
    show(2);
    EXPECT_TRUE(m_tab->lblProWarning->text().startsWith(QStringLiteral("There is a PRO test in progress")));
    show(1);
    EXPECT_TRUE(m_tab->lblProWarning->text().isEmpty());
}

TEST_F(ProTabFixture, WasherSearchPutsExactlyTheChosenWasherIntoTheRow)
{
    show(1);
    // Old entries in the list, so that a count of 1 afterwards shows that the choice replaced them
    // and was not added to them.
    m_tab->txtIdentificationcboIQAS->addItems({ QStringLiteral("old-1"), QStringLiteral("old-2") });
    // Runs in place of the dialog's own event loop: it presses Select on the only registered
    // washer and returns the result that the tab acts on.
    setModalRunner([](QDialog& dialog) {
        auto* search = qobject_cast<TFormSearchGroup*>(&dialog);
        EXPECT_NE(search, nullptr);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Search washer"));
        search->btnSelectClick();
        return int(QDialog::Accepted);
    });
    m_tab->btnSearchGroupClick();
    for (QComboBox* c :
        { m_tab->txtIdentificationcboIQAS, m_tab->txtSterilizer1cboIQAS, m_tab->txtSterilSerial1cboIQAS })
        EXPECT_EQ(c->count(), 1) << str(c->objectName());
    EXPECT_EQ(text(1, progrid::kGroupId), QStringLiteral("W-1"));
    EXPECT_EQ(text(1, progrid::kWasher), QStringLiteral("Acme"));
    EXPECT_EQ(text(1, progrid::kWasherSerial), QStringLiteral("S1"));
    // The choice goes into the register as well as the row, without any editingFinished.
    EXPECT_EQ(reg(1).fWasherSerial, QStringLiteral("S1"));
    EXPECT_EQ(m_reloads, 1);

    // Closed without a choice: three empty texts.
    setModalRunner([](QDialog&) { return int(QDialog::Rejected); });
    m_tab->btnSearchGroupClick();
    EXPECT_TRUE(text(1, progrid::kGroupId).isEmpty());
    // One entry again, now an empty one: closing the search replaces the list too.
    EXPECT_EQ(m_tab->txtSterilizer1cboIQAS->count(), 1);
}

TEST_F(ProTabFixture, EntryListsOfferTheStoredValuesAndCycleTakesOnlyNumbers)
{
    int slot = 0;
    // Two brands in three rows, and one row without a surface: the lists have to drop the repeats
    // and the empty text.
    for (const auto& [brand, surface] :
        { std::pair { "Zindaro", "" }, std::pair { "Other", "tray" }, std::pair { "Zindaro", "tray" } })
        insertRow(m_module->db1(), "PRO_RESULTS",
            { { QStringLiteral("Slot"), ++slot }, { QStringLiteral("Brand"), QString::fromLatin1(brand) },
                { QStringLiteral("Surface"), QString::fromLatin1(surface) } });
    show(1);
    // The lists are filled when the field gets the focus. The event is sent straight to the line
    // edit, so no active window is needed; the items are sorted because their order is not part of
    // the check.
    const auto enter = [](QComboBox* combo) {
        QFocusEvent in(QEvent::FocusIn);
        QCoreApplication::sendEvent(combo->lineEdit(), &in);
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        items.sort();
        return items;
    };
    EXPECT_EQ(enter(m_tab->cboBrand1), QStringList({ QStringLiteral("Other"), QStringLiteral("Zindaro") }));
    EXPECT_EQ(enter(m_tab->txtConditionscboIQAS), QStringList({ QStringLiteral("tray") }));
    EXPECT_EQ(m_tab->cboBrand1->currentText(), QStringLiteral("Zindaro")); // the row's brand stays

    QTest::keyClicks(m_tab->txtCycle, QStringLiteral("12"));
    // No editingFinished was sent: the digits reach the row as they are typed.
    EXPECT_EQ(ds().asInteger(rowOf(1), ds().field(progrid::kCycle)), 12);
    // A letter is refused as it is typed: the cycle stays as it was, and nothing is shown.
    QTest::keyClicks(m_tab->txtCycle, QStringLiteral("x"));
    EXPECT_EQ(m_tab->txtCycle->text(), QStringLiteral("12"));
    EXPECT_TRUE(m_dialogs.exceptions.empty());
    EXPECT_EQ(ds().asInteger(rowOf(1), ds().field(progrid::kCycle)), 12);

    // Every change of the brand goes into the register at once.
    m_tab->cboBrand1->lineEdit()->clear();
    QTest::keyClicks(m_tab->cboBrand1->lineEdit(), QStringLiteral("Ab"));
    EXPECT_EQ(text(1, progrid::kBrand), QStringLiteral("Ab"));
    EXPECT_EQ(reg(1).fBrand, QStringLiteral("Ab"));
}

} // namespace
