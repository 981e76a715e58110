// The trail of changes to stored results in the main window as the start-up builds it,
// over a real database: each editable field of each list edited, edited again, refused,
// tried while another program holds the database and by a second user, and a sterilizer
// renamed in its register; the trail read back with the sqlcipher tool, the marks and the
// changes list of the grids, the printed report and the menu's backup. An edit typed into a
// grid that the database does not take stays in its editor until it is stored or given up,
// and the observations editors take no more characters than their columns keep.

#include "ProductionWindow.h"
#include "QueryFixtures.h"

#include "chemical/AnalyzerPage.h"
#include "chemical/ResultsTabs.h"
#include "ui/accounts/login.h"
#include "ui/common/ResultChangesView.h"
#include "ui/registers/GroupSearchSte.h"
#include "ui/registers/MachineWindows.h"
#include "ui/reports/ReportEngine.h"
#include "ui/reports/ReportPreview.h"
#include "ui/results/ResultsModel.h"
#include "ui/results/ResultsTabs.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace quorvel;
using namespace quorvel::ui;
using uitest::str;

namespace {

namespace fs = std::filesystem;

class StationTrail : public uitest::ProductionWindow {
protected:
    void SetUp() override
    {
        ProductionWindow::SetUp();
        // A held database fails an edit after a short wait.
        reopenModule();
        // Two results and two protein tests, one of each by another operator, and a
        // sterilization reading; all of the sterilizer that the register renames below.
        (void)sql(dbtest::resultsInsertSql({ .slot = 1, .op = "admin", .ticket = 11 })
            + dbtest::resultsInsertSql({ .slot = 2, .op = "ana", .ticket = 12 })
            + "UPDATE RESULTS SET Group_ID = 'STE-1';" + dbtest::proInsertSql({ .slot = 1, .op = "admin" })
            + dbtest::proInsertSql({ .slot = 2, .op = "ana" }) + dbtest::quimicoInsertSql(4, "admin", "0", "0")
            + "UPDATE IND_QUIMICOS_RESULTS SET Machine_ID = 'STE-1', Sterilizer = 'Steamy', Steril_serial = 'S-1';"
              "INSERT INTO STERILIZER (serial, brand, stegroup) VALUES ('S-1', 'Steamy', 'STE-1');");
        fs::create_directories(m_app.path() / "main");
        testsupport::writeFile(m_app.path() / "main" / "main", "#!/bin/sh\n");
    }
    void TearDown() override
    {
        setModalRunner({});
        reports::setPreviewFunction({});
        reports::setTemplateFolder(QString());
        ProductionWindow::TearDown();
    }
    TDataModule1::Options moduleOptions() const override
    {
        TDataModule1::Options options;
        options.busyTimeoutMs = 300;
        return options;
    }
    // The window with the analyzer's tab, a reader chosen (the incubation tab reaches the
    // sterilizer register).
    void openStation()
    {
        m_sim = startSim("KEx12");
        openWindow(QString::fromStdString(m_app.path().string()));
        discover("KEx12\tx\t127.0.0.1\tSIM1\r\n");
        poll();
        choose(QStringLiteral("KEx12 "));
        m_window->resize(1280, 800);
    }
    TResultsPages& pages() { return *TResultsPages::of(*m_window); }
    QTableView* grid(ResultList list)
    {
        return list == ResultList::Results ? pages().dbgResults : pages().dbgProResults;
    }
    TResultsModel& model(ResultList list) { return *static_cast<TResultsModel*>(grid(list)->model()); }
    // The grid's row of the result of a position; -1 when the grid does not list it.
    int rowOf(ResultList list, int slot)
    {
        for (int r = 0; r < model(list).rowCount(); ++r)
            if (model(list).rawValue(r, QStringLiteral("Slot")).toInt() == slot)
                return r;
        return -1;
    }
    QModelIndex cell(ResultList list, int slot, const char* field)
    {
        return model(list).index(rowOf(list, slot), model(list).columnOfField(QString::fromLatin1(field)));
    }
    // What the operator puts into a cell: a text typed, or the check box clicked.
    bool edit(ResultList list, int slot, const char* field, const QVariant& value)
    {
        const QModelIndex index = cell(list, slot, field);
        grid(list)->setCurrentIndex(index);
        return value.typeId() == QMetaType::Int ? model(list).setData(index, value, Qt::CheckStateRole)
                                                : model(list).setData(index, value, Qt::EditRole);
    }
    // The line edit of the cell's open editor (the text of a pick list); nullptr when none is.
    QLineEdit* openEditor(ResultList list, const QModelIndex& index)
    {
        QWidget* editor = grid(list)->indexWidget(index);
        if (auto* pick = qobject_cast<QComboBox*>(editor))
            return pick->lineEdit();
        return qobject_cast<QLineEdit*>(editor);
    }
    // The operator double-clicks into a cell of the list's page and types over what it shows.
    QLineEdit* typeInto(ResultList list, int slot, const char* field, const QString& text)
    {
        m_window->page->setCurrentWidget(list == ResultList::Results ? m_window->tabResults : m_window->tabProResults);
        const QModelIndex index = cell(list, slot, field);
        grid(list)->setFocus();
        grid(list)->setCurrentIndex(index);
        grid(list)->edit(index);
        QLineEdit* line = openEditor(list, index);
        if (line) {
            line->selectAll();
            QTest::keyClicks(line, text);
        }
        return line;
    }
    // A key that ends the entry; the editor commits and closes through the event loop.
    static void press(QLineEdit* line, Qt::Key key)
    {
        QTest::keyClick(line, key);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // Sign out from the menu and in again as `user`.
    void signInAs(const QString& user, int level)
    {
        setModalRunner([user, level](QDialog& dialog) {
            if (auto* login = qobject_cast<TfrmLogin*>(&dialog)) {
                login->txtUsername->setText(user);
                login->Level = level;
                return int(QDialog::Accepted);
            }
            return int(QDialog::Rejected);
        });
        m_window->action(QStringLiteral("actSignOut"))->trigger();
        setModalRunner({});
        ASSERT_EQ(CurrentUser, user);
        ASSERT_TRUE(m_window->isVisible());
    }
    // The trail as the sqlcipher tool reads it: table, position, field, before, after, user.
    std::vector<std::string> trail()
    {
        return dbtest::lines(sql("SELECT Table_name, Slot, Field, quote(Old_value), quote(New_value), Changed_by "
                                 "FROM RESULT_CHANGES ORDER BY id;"));
    }
    // The sterilizer renamed in its register, reached from the incubation tab.
    void renameSterilizer()
    {
        setModalRunner([](QDialog& dialog) -> int {
            if (auto* pick = qobject_cast<TFormSearchGroupSte*>(&dialog)) {
                pick->DBGrid1->setCurrentIndex(pick->DBGrid1->model()->index(0, 1));
                pick->btnEdit->click();
                return int(QDialog::Rejected);
            }
            if (auto* editor = qobject_cast<TfrmABMBase*>(&dialog)) {
                editor->show();
                editor->edtGroup->setText(QStringLiteral("STE-A"));
                editor->edtBrand->setText(QStringLiteral("Steamy II"));
                editor->btnCreate->click();
                editor->hide();
                return editor->result();
            }
            return int(QDialog::Rejected);
        });
        m_window->page->setCurrentWidget(m_window->tabIncubation);
        incubation().btnSearchGroupSte->click();
        setModalRunner({});
    }

    testsupport::TempDir m_app;
    std::unique_ptr<testdoubles::ReaderSimulator> m_sim;
};

} // namespace

TEST_F(StationTrail, EveryStoredEditIsRecordedInOrderWithItsUserAndNothingElseIs)
{
    openStation();
    enum class Hold { None, OtherProgram, TrailUnwritable, Refused };
    struct Case {
        const char* what;
        const char* user;
        ResultList list;
        int slot;
        const char* field;
        QVariant typed; // a text, or a check state
        Hold hold; // Refused: the field rules do not let the field be edited
        const char* record; // the record it leaves, or nullptr
    };
    using enum ResultList;
    const Case cases[] = {
        { "visual result", "admin", Results, 1, "Visual_result", QStringLiteral("Negative"), Hold::None,
            "RESULTS|1|Visual_result|-1|1|admin" },
        { "visual result again", "admin", Results, 1, "Visual_result", QStringLiteral("Positive"), Hold::None,
            "RESULTS|1|Visual_result|1|0|admin" },
        { "visual result as it was", "admin", Results, 1, "Visual_result", QStringLiteral("Positive"), Hold::None,
            nullptr },
        { "brand, which is no editable field", "admin", Results, 1, "Brand", QStringLiteral("Other"), Hold::Refused,
            nullptr },
        { "observations", "admin", Results, 1, "Observations", QStringLiteral("dented pack"), Hold::None,
            "RESULTS|1|Observations|NULL|'dented pack'|admin" },
        { "observations, database held", "admin", Results, 1, "Observations", QStringLiteral("torn"),
            Hold::OtherProgram, nullptr },
        { "observations, trail unwritable", "admin", Results, 1, "Observations", QStringLiteral("torn"),
            Hold::TrailUnwritable, nullptr },
        { "protein visual result", "admin", ProResults, 1, "Visual_result", QStringLiteral("Negative"), Hold::None,
            "PRO_RESULTS|1|Visual_result|NULL|1|admin" },
        { "protein observations", "admin", ProResults, 1, "Observations", QStringLiteral("rinsed twice"), Hold::None,
            "PRO_RESULTS|1|Observations|NULL|'rinsed twice'|admin" },
        { "protein check", "admin", ProResults, 1, "CheckIqas", int(Qt::Unchecked), Hold::None,
            "PRO_RESULTS|1|CheckIqas|1|0|admin" },
        { "protein check, database held", "admin", ProResults, 1, "CheckIqas", int(Qt::Checked), Hold::OtherProgram,
            nullptr },
        { "protein check again", "admin", ProResults, 1, "CheckIqas", int(Qt::Checked), Hold::None,
            "PRO_RESULTS|1|CheckIqas|0|1|admin" },
        { "second user's visual result", "ana", Results, 2, "Visual_result", QStringLiteral("Positive"), Hold::None,
            "RESULTS|2|Visual_result|-1|0|ana" },
        { "second user's observations, trail unwritable", "ana", ProResults, 2, "Observations", QStringLiteral("wet"),
            Hold::TrailUnwritable, nullptr },
        { "second user's protein observations", "ana", ProResults, 2, "Observations", QStringLiteral("wet"), Hold::None,
            "PRO_RESULTS|2|Observations|NULL|'wet'|ana" },
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (CurrentUser != QLatin1String(c.user))
            signInAs(QLatin1String(c.user), 10);
        const QModelIndex index = cell(c.list, c.slot, c.field);
        ASSERT_TRUE(index.isValid());
        const QVariant shownBefore
            = index.data(c.typed.typeId() == QMetaType::Int ? Qt::CheckStateRole : Qt::DisplayRole);
        const std::size_t errors = m_dialogs.exceptions.size();
        bool stored = false;
        if (c.hold == Hold::OtherProgram) {
            dbtest::HeldDatabase held;
            stored = edit(c.list, c.slot, c.field, c.typed);
        } else if (c.hold == Hold::TrailUnwritable) {
            (void)sql("CREATE TRIGGER full BEFORE INSERT ON RESULT_CHANGES "
                      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
            stored = edit(c.list, c.slot, c.field, c.typed);
            (void)sql("DROP TRIGGER full;");
        } else {
            stored = edit(c.list, c.slot, c.field, c.typed);
        }
        EXPECT_EQ(stored, c.hold == Hold::None);
        if (c.hold != Hold::None) {
            // Told (a refused field says nothing), and the list shows what the database holds.
            EXPECT_EQ(m_dialogs.exceptions.size(), errors + (c.hold == Hold::Refused ? 0 : 1));
            EXPECT_EQ(cell(c.list, c.slot, c.field)
                          .data(c.typed.typeId() == QMetaType::Int ? Qt::CheckStateRole : Qt::DisplayRole),
                shownBefore);
        }
        if (c.record)
            expected.push_back(c.record);
        ASSERT_EQ(trail(), expected);
    }
    // Who changed what, as the second user sees it: nobody else's rows.
    EXPECT_EQ(rowOf(Results, 1), -1);
    EXPECT_EQ(model(Results).index(rowOf(Results, 2), 0).data(ChangedFieldsRole).toStringList(),
        QStringList { QStringLiteral("Visual_result") });

    // The second user renames the sterilizer in its register: every row naming it changes.
    // After the sign-in the reader is chosen again.
    choose(QStringLiteral("KEx12 "));
    ASSERT_TRUE(incubation().btnSearchGroupSte->isEnabled());
    renameSterilizer();
    const std::vector<std::string> all = trail();
    ASSERT_EQ(all.size(), expected.size() + 6);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), all.begin()));
    std::vector<std::string> renamed(all.begin() + static_cast<std::ptrdiff_t>(expected.size()), all.end());
    std::sort(renamed.begin(), renamed.end());
    EXPECT_EQ(renamed,
        (std::vector<std::string> { "IND_QUIMICOS_RESULTS|4|Machine_ID|'STE-1'|'STE-A'|ana",
            "IND_QUIMICOS_RESULTS|4|Sterilizer|'Steamy'|'Steamy II'|ana", "RESULTS|1|Group_ID|'STE-1'|'STE-A'|ana",
            "RESULTS|1|Sterilizer|'Steamy'|'Steamy II'|ana", "RESULTS|2|Group_ID|'STE-1'|'STE-A'|ana",
            "RESULTS|2|Sterilizer|'Steamy'|'Steamy II'|ana" }));

    // The incubation tab's "Clear ALL records" empties the working buffer, not the trail.
    m_window->action(QStringLiteral("actClearAllRecords"))->trigger();
    EXPECT_TRUE(logged("Clear all IB Records"));
    EXPECT_EQ(trail(), all);
    // Every record keeps the time of its change, on the station's clock.
    EXPECT_EQ(sql("SELECT count(*) FROM RESULT_CHANGES WHERE abs(Changed_at - julianday('now', 'localtime')) > 0.01;"),
        "0\n");
}

TEST_F(StationTrail, TheListsMarkAChangedRowShowItsChangesAndItsReportPrintsThem)
{
    openStation();
    ASSERT_TRUE(edit(ResultList::Results, 1, "Visual_result", QStringLiteral("Negative")));
    ASSERT_TRUE(edit(ResultList::Results, 1, "Observations", QStringLiteral("dented pack")));
    ASSERT_TRUE(edit(ResultList::ProResults, 2, "CheckIqas", int(Qt::Unchecked)));

    // The mark and its hint on the changed row only.
    const TResultsModel& results = model(ResultList::Results);
    const int changed = rowOf(ResultList::Results, 1);
    const int unchanged = rowOf(ResultList::Results, 2);
    EXPECT_EQ(results.index(changed, 3).data(ChangedFieldsRole).toStringList(),
        (QStringList { QStringLiteral("Visual_result"), QStringLiteral("Observations") }));
    EXPECT_FALSE(results.index(changed, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_EQ(results.index(changed, 5).data(Qt::ToolTipRole).toString(),
        ChangedRowHint({ Msg("rsvisualresult"), Msg("rsobservations") }));
    EXPECT_TRUE(results.index(unchanged, 3).data(ChangedFieldsRole).toStringList().isEmpty());
    EXPECT_FALSE(results.index(unchanged, 0).data(Qt::DecorationRole).isValid());
    EXPECT_FALSE(results.index(unchanged, 5).data(Qt::ToolTipRole).isValid());
    EXPECT_EQ(model(ResultList::ProResults).index(rowOf(ResultList::ProResults, 2), 0).data(ChangedFieldsRole),
        QStringList { QStringLiteral("CheckIqas") });
    // A reloaded list asks again, and still finds them.
    pages().ReloadResults();
    EXPECT_FALSE(results.index(rowOf(ResultList::Results, 1), 0).data(ChangedFieldsRole).toStringList().isEmpty());

    // The context menu offers the changes of a changed row only.
    m_window->action(QStringLiteral("actViewResults"))->trigger();
    QTableView* dbg = grid(ResultList::Results);
    const auto menuEntryEnabled = [&](int row) {
        const QRect place = dbg->visualRect(results.index(row, 2));
        emit dbg->customContextMenuRequested(place.center());
        auto* menu = dbg->findChild<QMenu*>(QStringLiteral("mnuResultRow"));
        EXPECT_NE(menu, nullptr);
        const bool enabled = menu && menu->actions().value(0) && menu->actions().value(0)->isEnabled();
        if (menu)
            menu->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return enabled;
    };
    EXPECT_FALSE(menuEntryEnabled(rowOf(ResultList::Results, 2)));
    EXPECT_TRUE(menuEntryEnabled(rowOf(ResultList::Results, 1)));
    auto* show = dbg->findChild<QAction*>(QStringLiteral("actShowChanges"));
    ASSERT_NE(show, nullptr);
    show->trigger();
    TChangesWindow* window = ChangesWindowOf(dbg);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    EXPECT_TRUE(window->lblResult->text().contains(QStringLiteral("Ticket number: 11")))
        << str(window->lblResult->text());
    std::vector<std::string> rows;
    for (int r = 0; r < window->grdChanges->rowCount(); ++r) {
        std::string row;
        for (int c = 1; c < 5; ++c)
            row += (c > 1 ? "|" : "") + str(window->grdChanges->item(r, c)->text());
        rows.push_back(row);
        EXPECT_FALSE(window->grdChanges->item(r, 0)->text().isEmpty());
    }
    EXPECT_EQ(
        rows, (std::vector<std::string> { "admin|Visual result|---|Negative", "admin|Observations||dented pack" }));
    EXPECT_EQ(window->grdChanges->editTriggers(), QAbstractItemView::NoEditTriggers);

    // The selected record's report carries its changes; the other's none.
    reports::setTemplateFolder(QStringLiteral(QUORVEL_SOURCE_DIR "/resources/reports"));
    const auto printed = [&](int slot) {
        dbg->setCurrentIndex(results.index(rowOf(ResultList::Results, slot), 1));
        const std::string pdf = (m_tmp.path() / ("result" + std::to_string(slot) + ".pdf")).string();
        m_dialogs.files.push_back(QString::fromStdString(pdf));
        m_window->action(QStringLiteral("actPrintCurrentRecordPDF"))->trigger();
        // Written on the report's thread while the window goes on.
        EXPECT_TRUE(QTest::qWaitFor([] { return reports::ReportsRunning() == 0; }, 30000));
        QProcess text;
        text.start(QStringLiteral("pdftotext"), { QString::fromStdString(pdf), QStringLiteral("-") });
        EXPECT_TRUE(text.waitForFinished(10000));
        // The report's lines wrap where the page ends them.
        return QString::fromUtf8(text.readAllStandardOutput()).simplified();
    };
    const QString first = printed(1);
    EXPECT_TRUE(first.contains(Msg("rschanges") + QLatin1Char(':'))) << str(first);
    EXPECT_TRUE(first.contains(QStringLiteral("\"---\" \u2192 \"Negative\" (admin,"))) << str(first);
    EXPECT_TRUE(first.contains(QStringLiteral("\"\" \u2192 \"dented pack\" (admin,"))) << str(first);
    EXPECT_FALSE(printed(2).contains(Msg("rschanges"))) << "the unchanged result";

    // A reading renamed with its sterilizer is marked on its page.
    renameSterilizer();
    auto* analyzer = m_window->findChild<chemical::TAnalyzerPage*>(QStringLiteral("AnalyzerPage"));
    ASSERT_NE(analyzer, nullptr);
    m_window->page->setCurrentWidget(m_window->tabPexandro);
    m_window->PageControl1->setCurrentWidget(m_window->TabSheetIQ);
    const chemical::TIndResultsTab& readings = *analyzer->IndQuimicos;
    ASSERT_EQ(readings.model->rowCount(), 1);
    const int date = 1;
    EXPECT_FALSE(readings.model->index(0, date).data(Qt::DecorationRole).value<QIcon>().isNull());
    QStringList readingFields = readings.model->index(0, date).data(ChangedFieldsRole).toStringList();
    readingFields.sort();
    EXPECT_EQ(readingFields, (QStringList { QStringLiteral("Machine_ID"), QStringLiteral("Sterilizer") }));
    readings.grid->setCurrentIndex(readings.model->index(0, date));
    readings.grid->findChild<QAction*>(QStringLiteral("actShowChanges"))->trigger();
    TChangesWindow* readingChanges = ChangesWindowOf(readings.grid);
    ASSERT_NE(readingChanges, nullptr);
    ASSERT_EQ(readingChanges->grdChanges->rowCount(), 2);
    for (int r = 0; r < 2; ++r) {
        const QString field = readingChanges->grdChanges->item(r, 2)->text();
        const bool brand = field == Msg("rssterilizer");
        EXPECT_TRUE(brand || field == Msg("rssterilizerid")) << str(field);
        EXPECT_EQ(
            readingChanges->grdChanges->item(r, 3)->text(), brand ? QStringLiteral("Steamy") : QStringLiteral("STE-1"));
        EXPECT_EQ(readingChanges->grdChanges->item(r, 4)->text(),
            brand ? QStringLiteral("Steamy II") : QStringLiteral("STE-A"));
    }
}

// An edit typed into a grid that the database does not take (held by another program, or a
// trail record that cannot be written): the user is told, the row keeps what is stored, and
// the editor opens again on the cell with the typed text, however the operator left it
// (Enter, Tab, an arrow key to another row); Enter then stores it with one trail record,
// Escape gives it up.
TEST_F(StationTrail, AnEditTheDatabaseDoesNotTakeStaysInItsEditorUntilStoredOrGivenUp)
{
    openStation();
    enum class Cause { Held, TrailUnwritable };
    enum class Leave { Enter, Tab, OtherRow };
    struct Case {
        const char* what;
        ResultList list;
        int slot;
        const char* field;
        const char* typed;
        Cause cause;
        Leave leave; // how the operator ends the entry that fails
        bool giveUp; // Escape in the editor that came back
        const char* record; // what the trail gains, or nullptr
    };
    using enum ResultList;
    const Case cases[] = {
        { "observations, held", Results, 1, "Observations", "dented pack", Cause::Held, Leave::Enter, false,
            "RESULTS|1|Observations|NULL|'dented pack'|admin" },
        { "visual result, trail unwritable", Results, 1, "Visual_result", "Negative", Cause::TrailUnwritable,
            Leave::Enter, false, "RESULTS|1|Visual_result|-1|1|admin" },
        { "observations left by Tab, given up", Results, 2, "Observations", "never kept", Cause::Held, Leave::Tab, true,
            nullptr },
        { "protein observations left for another row, trail unwritable", ProResults, 1, "Observations", "rinsed twice",
            Cause::TrailUnwritable, Leave::OtherRow, false, "PRO_RESULTS|1|Observations|NULL|'rinsed twice'|admin" },
        { "protein visual result left by Tab, held", ProResults, 1, "Visual_result", "Negative", Cause::Held,
            Leave::Tab, false, "PRO_RESULTS|1|Visual_result|NULL|1|admin" },
        { "protein visual result given up", ProResults, 2, "Visual_result", "Positive", Cause::TrailUnwritable,
            Leave::Enter, true, nullptr },
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QModelIndex index = cell(c.list, c.slot, c.field);
        ASSERT_TRUE(index.isValid());
        const QString shownBefore = index.data().toString();
        const QString typed = QString::fromLatin1(c.typed);
        const std::size_t errors = m_dialogs.exceptions.size();
        {
            std::optional<dbtest::HeldDatabase> held;
            if (c.cause == Cause::Held)
                held.emplace();
            else
                (void)sql("CREATE TRIGGER full BEFORE INSERT ON RESULT_CHANGES "
                          "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
            QLineEdit* line = typeInto(c.list, c.slot, c.field, typed);
            ASSERT_NE(line, nullptr);
            switch (c.leave) {
            case Leave::Enter:
                press(line, Qt::Key_Return);
                break;
            case Leave::Tab:
                press(line, Qt::Key_Tab);
                break;
            case Leave::OtherRow:
                // The arrow key passes from the editor to the grid, which moves to the row.
                press(line, index.row() + 1 < model(c.list).rowCount() ? Qt::Key_Down : Qt::Key_Up);
                break;
            }
            if (c.cause == Cause::TrailUnwritable)
                (void)sql("DROP TRIGGER full;");
        }
        // Told once; the list shows what the database holds; nothing recorded.
        EXPECT_EQ(m_dialogs.exceptions.size(), errors + 1);
        EXPECT_EQ(cell(c.list, c.slot, c.field).data().toString(), shownBefore);
        ASSERT_EQ(trail(), expected);
        // The typed text waits in the cell's editor.
        const QModelIndex again = cell(c.list, c.slot, c.field);
        QLineEdit* line = openEditor(c.list, again);
        ASSERT_NE(line, nullptr) << "the typed text is gone";
        EXPECT_EQ(line->text(), typed);
        EXPECT_EQ(grid(c.list)->currentIndex(), again);
        EXPECT_TRUE(line->isVisible());

        // The database free again: Enter stores it, Escape gives it up.
        press(line, c.giveUp ? Qt::Key_Escape : Qt::Key_Return);
        EXPECT_EQ(openEditor(c.list, again), nullptr);
        EXPECT_EQ(m_dialogs.exceptions.size(), errors + 1);
        EXPECT_EQ(cell(c.list, c.slot, c.field).data().toString(), c.giveUp ? shownBefore : typed);
        if (c.record)
            expected.push_back(c.record);
        ASSERT_EQ(trail(), expected);
        // The cell's next editor starts from what is stored, not from an earlier try.
        grid(c.list)->edit(again);
        line = openEditor(c.list, again);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->text(), c.giveUp ? shownBefore : typed);
        press(line, Qt::Key_Escape);
    }
}

// The observations editors of both lists take no more characters than the columns keep,
// counting what the cell held before; what the editor kept is what is stored.
TEST_F(StationTrail, TheObservationsEditorsRefuseWhatTheColumnCannotKeepAsItIsTyped)
{
    struct Case {
        ResultList list;
        int before; // characters the cell holds, the cursor after them
        int typed;
        int kept;
    };
    using enum ResultList;
    const Case cases[] = {
        { Results, 0, 200, 200 },
        { Results, 0, 260, 200 },
        { Results, 190, 15, 200 },
        { ProResults, 0, 201, 200 },
        { ProResults, 199, 2, 200 },
        { ProResults, 0, 120, 120 },
    };
    openStation();
    for (const Case& c : cases) {
        SCOPED_TRACE(
            testing::Message() << (c.list == Results ? "RESULTS " : "PRO_RESULTS ") << c.before << " + " << c.typed);
        const std::string table = c.list == Results ? "RESULTS" : "PRO_RESULTS";
        (void)sql("UPDATE " + table + " SET Observations = '" + std::string(std::size_t(c.before), 'o')
            + "' WHERE Slot = 1;");
        if (c.list == Results)
            pages().ReloadResults();
        else
            pages().ReloadProResults();
        QLineEdit* line = typeInto(c.list, 1, "Observations", QString());
        ASSERT_NE(line, nullptr);
        line->end(false);
        QTest::keyClicks(line, QString(c.typed, QLatin1Char('n')));
        EXPECT_EQ(line->text().size(), c.kept);
        press(line, Qt::Key_Return);
        EXPECT_EQ(sql("SELECT length(Observations) FROM " + table + " WHERE Slot = 1;"), std::to_string(c.kept) + "\n");
    }
}

// The trail travels with the database: the menu's backup holds it, with its guards.
TEST_F(StationTrail, TheMenusBackupHoldsTheTrail)
{
    openStation();
    ASSERT_TRUE(edit(ResultList::Results, 1, "Observations", QStringLiteral("dented pack")));
    const fs::path folder = m_tmp.path() / "chosen";
    fs::create_directories(folder);
    m_dialogs.folders.push_back(QString::fromStdString(folder.string()));
    m_window->action(QStringLiteral("actBackup"))->trigger();
    const fs::path copy = folder / "quorvbackup.zip";
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(dbtest::sqlcipherOk(copy,
                  "SELECT Table_name, Slot, Field, New_value, Changed_by FROM RESULT_CHANGES; "
                  "SELECT name FROM sqlite_master WHERE type IN ('index', 'trigger') AND tbl_name = 'RESULT_CHANGES' "
                  "ORDER BY name;",
                  dbtest::sha256Hex(readertest::kPassPhrase)),
        "RESULTS|1|Observations|dented pack|admin\nidxResultChanges\ntrgResultChangesKept\n"
        "trgResultChangesNotDeleted\n");
}
