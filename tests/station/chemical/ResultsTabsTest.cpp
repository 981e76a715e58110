/*
 * Drives the two results pages, sterilization and cleaning, against a database on disk: which
 * readings a page lists, how filters and sorting change the list, and what the grid shows.
 * Readings go in through add(), tab() builds a page and loads the list, and codes() reads back the
 * product codes in the order shown. Both pages stand on one shared list in the data module, so
 * loading it for one page changes what the other shows, and a test has to reload a page before it
 * reads that page again. The user and the sort direction are globals, which the fixture sets for
 * each test.
 */
#include "ChemicalTestSupport.h"

#include "chemical/ImageVerif.h"
#include "chemical/ProductLine.h"
#include "chemical/ResultsTabs.h"
#include "data/base/DateTimeUtil.h"
#include "data/base/Messages.h"
#include "data/base/Palette.h"
#include "data/base/Session.h"
#include "data/datamodule.h"
#include "data/records/ExportDates.h"
#include "data/store/SharedQuery.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::chemical;
using namespace chemtest;
using uitest::str;

namespace {

// One row for add(). The defaults let a test name just the fields it is about, but they are filled
// by position, so the order counts: { "MN27", "bob", 1, 0 } has the visual result 1 and the
// automatic result 0.
struct Reading {
    const char* addId;
    const char* op = "ana";
    int visual = 0;
    int automatic = 0;
    const char* cycle = "";
    QDateTime when = QDateTime(QDate(2025, 1, 10), QTime(9, 0));
    const char* book = "";
};

// Signs in an administrator, who sees the readings of all users. The sort direction and title are
// cleared because they would carry over from one test to the next and change the direction of its
// first sort.
class TabsTest : public uitest::UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        CurrentUser = QStringLiteral("admin");
        CurrentUserLevel = 0;
        ResultsSortDirection.clear();
        ResultsSortTitle.clear();
    }
    void TearDown() override
    {
        CurrentUserLevel = 0;
        CurrentUser.clear();
        UiFixture::TearDown();
    }
    // Writes a reading straight into the table, past the store, so no picture or export record is
    // needed. The lock is held during the insert; the long-list test calls this while it already
    // holds the lock, so Lock() must allow the same thread in twice.
    void add(const Reading& r)
    {
        auto lock = m_module->Lock();
        // Parameter ?3 fills both date columns with the placeholder for a label without dates.
        const double expiry = DateTimeToJulianDay(EmptyDateTime());
        m_module->db1().execute(
            QStringLiteral("INSERT INTO IND_QUIMICOS_RESULTS (Date, GTIN, Operator, ExpirationDate, ProductionDate, "
                           "Entity, Brand, AddID, Batch, VisualResult, ResultInd, ImageInd, Cycle, Time, "
                           "Temperature, Book, Sheet) VALUES (?1, '', ?2, ?3, ?3, '', '', ?4, '', ?5, ?6, '', ?7, '', "
                           "'', ?8, '')"),
            DateTimeToJulianDay(QDateTimeToDateTime(r.when)), QString::fromLatin1(r.op), expiry,
            QString::fromLatin1(r.addId), qint64(r.visual), qint64(r.automatic), QString::fromLatin1(r.cycle),
            QString::fromLatin1(r.book));
    }
    // Builds a page in the order it needs: texts, then the list, then the grid. The list loaded
    // here is not yet limited to the page's product line; Reload() or a filter does that. Readings
    // have to be added, and the user set, before this call.
    std::unique_ptr<TIndResultsTab> tab(ResultsTab which)
    {
        auto t = std::make_unique<TIndResultsTab>(which, nullptr);
        t->applyTexts();
        m_module->LoadIndQuimicosResults();
        t->InitGrid();
        return t;
    }
    // Reads the rows that the model has loaded so far. That is the whole list in the short tests,
    // but a long list has to be scrolled to its end first.
    std::vector<std::string> codes(const TIndResultsTab& t) const
    {
        std::vector<std::string> out;
        for (int r = 0; r < t.model->rowCount(); ++r)
            out.push_back(str(t.model->value(r, QStringLiteral("AddID")).toString()));
        return out;
    }
};

} // namespace

// Every reading on one page: those of a known line on its page, those of none (marked) on
// the page of the line the reading window gave them: cleaning for a code with "MNHU",
// "MNHO" or "ZYW" in it (case counting), sterilization for any other, the empty one too.
TEST_F(TabsTest, EveryReadingIsListedOnOnePage)
{
    // The rows tell the two rules apart. Known patterns ignore case, so "mn26" is known, while the
    // fallback for unknown codes counts case: "XZYW5" goes to cleaning and "xmnhu1" to
    // sterilization. "MN261" shows that one digit more makes a code unknown.
    const struct {
        const char* code;
        ResultsTab page;
        bool known;
    } readings[] = {
        { "mn26", ResultsTab::Sterilization, true },
        { "MNHO2", ResultsTab::Cleaning, true },
        { "EF703CY", ResultsTab::Sterilization, true },
        { "ZYW3", ResultsTab::Cleaning, true },
        { "XBD378J/7", ResultsTab::Sterilization, true },
        { "QQ1", ResultsTab::Sterilization, false },
        { "MN261", ResultsTab::Sterilization, false },
        { "", ResultsTab::Sterilization, false },
        { "XZYW5", ResultsTab::Cleaning, false },
        { "xmnhu1", ResultsTab::Sterilization, false },
    };
    // The expected codes are gathered in the order of insertion, which is also the order a page
    // lists them in without a sort.
    std::vector<std::string> sterilization, cleaning;
    for (const auto& r : readings) {
        add({ r.code });
        (r.page == ResultsTab::Sterilization ? sterilization : cleaning).push_back(r.code);
        // The reading window's line is the page's: its export kind is the page's.
        EXPECT_EQ(LineOf(QString::fromLatin1(r.code)) == ProductLine::Cleaning, r.page == ResultsTab::Cleaning)
            << r.code;
    }
    auto steril = tab(ResultsTab::Sterilization);
    auto clean = tab(ResultsTab::Cleaning);
    // The analyze command's reopening holds every reading.
    EXPECT_EQ(steril->model->rowCount(), int(std::size(readings)));
    // Finds the row by its code, as a reading's position differs between the pages, and reads the
    // mark from column 8, the product code. A code that is not listed is reported as a failure of
    // its own, since the returned false would otherwise pass for "not marked".
    const auto marked = [](const TIndResultsTab& t, const std::string& code) {
        for (int r = 0; r < t.model->rowCount(); ++r) {
            if (str(t.model->value(r, QStringLiteral("AddID")).toString()) == code)
                return t.model->index(r, 8).data(IndResultsModel::NoKnownLineRole).toBool();
        }
        ADD_FAILURE() << "not listed: " << code;
        return false;
    };
    // Building the cleaning page has loaded the shared list again, so this page must be reloaded
    // before its rows are read.
    steril->Reload();
    EXPECT_EQ(codes(*steril), sterilization);
    for (const auto& r : readings) {
        if (r.page == ResultsTab::Sterilization) {
            EXPECT_EQ(marked(*steril, r.code), !r.known) << r.code;
        }
    }
    clean->Reload();
    EXPECT_EQ(codes(*clean), cleaning);
    for (const auto& r : readings) {
        if (r.page == ResultsTab::Cleaning) {
            EXPECT_EQ(marked(*clean, r.code), !r.known) << r.code;
        }
    }
    // One list behind both grids: showing a page reopens it for that page.
    EXPECT_EQ(steril->model->rowCount(), int(cleaning.size()));
    // The blank at the end is part of the banner: the sort's name would follow it, and no sort is
    // set.
    EXPECT_EQ(str(steril->banner->text()), str(Msg("rsallresults")) + " ");

    // The mark the operator sees: the product code cell, with its tooltip.
    const QModelIndex unknown = clean->model->index(2, 8);
    // The cleaning page holds MNHO2, ZYW3 and XZYW5 in this order, so row 2 is the unknown code
    // and row 0 a known one.
    ASSERT_EQ(str(clean->model->value(2, QStringLiteral("AddID")).toString()), "XZYW5");
    EXPECT_EQ(unknown.data(Qt::BackgroundRole).value<QColor>(), QColor(ColorAmber.r, ColorAmber.g, ColorAmber.b));
    EXPECT_EQ(str(unknown.data(Qt::ToolTipRole).toString()), str(Msg("rsnoproductline")));
    EXPECT_FALSE(clean->model->index(0, 8).data(Qt::ToolTipRole).isValid());
}

// Which codes the pages know, against SQLite's own LIKE (the sqlcipher tool): ASCII letters
// without regard to case, others exactly, "%" any run.
TEST_F(TabsTest, TheKnownLinesAreThoseSqliteMatches)
{
    // Codes at the edges of the patterns: a blank behind, a character too few or too many, mixed
    // case, and the empty code. The two with escaped bytes carry a letter outside ASCII in UTF-8.
    const char* const codes[] = { "MN26", "mN26", "MN26 ", "MN2", "EF7", "ef7x", "EF", "xbd378", "BD37", "abcVMNKE7LMz",
        "mnh", "MN", "zywq", "ZY", "", "\xc3\x84MN26", "xbd378\xc3\xa4", "MN86", "MN860" };
    QStringList patterns = ProductPatterns(ResultsTab::Sterilization) + ProductPatterns(ResultsTab::Cleaning);
    // Builds one statement that prints each code with SQLite's verdict, as in "MN26|1". Its shape
    // is: SELECT c || '|' || (c LIKE 'first' OR c LIKE 'second' ...) FROM (SELECT 'MN26' AS c
    // UNION ALL ...). Codes and patterns are put between quotes as they are, so none of them may
    // contain a single quote.
    std::string script = "SELECT c";
    for (const QString& p : patterns)
        script += (p == patterns.front() ? " || '|' || (c LIKE '" : " OR c LIKE '") + str(p) + "'";
    script += ") FROM (";
    for (const char* c : codes)
        script += std::string(c == codes[0] ? "" : " UNION ALL ") + "SELECT '" + c + "' AS c";
    script += ");";
    const std::vector<std::string> rows = dbtest::lines(dbtest::sqlcipherOk(databasePath(), script));
    // Rows and codes are matched by position below, so their numbers must agree before the loop
    // indexes into codes.
    ASSERT_EQ(rows.size(), std::size(codes));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QString code = QString::fromUtf8(codes[i]);
        EXPECT_EQ(rows[i], str(code) + (OfKnownLine(code) ? "|1" : "|0")) << codes[i];
    }
}

TEST_F(TabsTest, FilterConditionsOnTheDatabase)
{
    // The dates are counted from the current day, because the filter's date fields are compared
    // with days around today.
    const QDateTime today10(QDate::currentDate(), QTime(10, 0));
    add({ "MN26", "ana", 0, 0, "12", today10 });
    add({ "MN27", "bob", 1, 0, "012", QDateTime(QDate::currentDate().addDays(-1), QTime(23, 0)) });
    add({ "MN86", "ana", 1, 1, "12a", QDateTime(QDate::currentDate().addDays(-30), QTime(8, 0)), "B-7" });
    auto t = tab(ResultsTab::Sterilization);
    // Runs one filter case: inputs back to their start, the case's own setting, then the apply,
    // and returns the codes then listed.
    const auto apply = [&](const std::function<void()>& set) {
        // Fresh inputs for each case.
        t->applyTexts();
        // The date boxes are not named here, yet their ticks must not last: the case after "until
        // today" expects today's MN26 again.
        for (QLineEdit* e : { t->txtOperator, t->txtAddID, t->txtBook, t->txtFilterCycle, t->txtLoad })
            e->clear();
        t->chkFilterResult->setChecked(false);
        set();
        t->BuildFilter();
        return codes(*t);
    };
    using V = std::vector<std::string>;
    // Until today: from the start of today, so a reading at 10:00 today is left out.
    EXPECT_EQ(apply([&] { t->dateToCheck->setChecked(true); }), (V { "MN27", "MN86" }));
    // Counts from the start of the chosen day, so yesterday's reading at 23:00 is in and the one
    // 30 days old is out.
    EXPECT_EQ(apply([&] {
        t->dateFromCheck->setChecked(true);
        t->dateFrom->setDate(QDate::currentDate().addDays(-1));
    }),
        (V { "MN26", "MN27" }));
    // Part of a name is enough: "an" is found in "ana" but not in "bob".
    EXPECT_EQ(apply([&] { t->txtOperator->setText(QStringLiteral("an")); }), (V { "MN26", "MN86" }));
    // The filter looks at the visual result: MN27 is listed though its automatic result is 0.
    EXPECT_EQ(apply([&] {
        t->chkFilterResult->setChecked(true);
        t->cboResult->setCurrentIndex(1);
    }),
        (V { "MN27", "MN86" }));
    // A whole number compares as its decimal text; a cycle with a letter adds nothing.
    EXPECT_EQ(apply([&] { t->txtFilterCycle->setText(QStringLiteral("12")); }), (V { "MN26" }));
    // "012" is read as the number 12 and compared as the text "12". It finds MN26, whose cycle is
    // "12", and not MN27, whose stored cycle is "012".
    EXPECT_EQ(apply([&] { t->txtFilterCycle->setText(QStringLiteral("012")); }), (V { "MN26" }));
    // Typed "%" and "_" act as wildcards, as typed text goes straight into LIKE.
    EXPECT_EQ(apply([&] { t->txtBook->setText(QStringLiteral("B_7")); }), (V { "MN86" }));
    EXPECT_EQ(str(t->banner->text()), str(Msg("rsfilteredresults")) + " ");
    // The load number filters on nothing: the readings have no such column.
    EXPECT_EQ(apply([&] { t->txtLoad->setText(QStringLiteral("5")); }), (V { "MN86" }));
}

TEST_F(TabsTest, AnEmptyApplyOfTheAdministratorChangesNothing)
{
    add({ "MN26", "ana" });
    add({ "MN27", "bob" });
    auto t = tab(ResultsTab::Sterilization);
    t->txtOperator->setText(QStringLiteral("bob"));
    t->BuildFilter();
    ASSERT_EQ(codes(*t), std::vector<std::string> { "MN27" });
    t->txtOperator->clear();
    // Nothing is set any more, yet the list and the one stored condition remain from the apply
    // before. It takes ResetFilter() to bring back the full list.
    t->BuildFilter();
    EXPECT_EQ(codes(*t), std::vector<std::string> { "MN27" });
    EXPECT_EQ(t->storedClause().size(), 1);
    t->ResetFilter();
    EXPECT_EQ(codes(*t).size(), 2u);
    EXPECT_TRUE(t->storedClause().isEmpty());
}

TEST_F(TabsTest, OtherUsersSeeOnlyTheirOwnReadings)
{
    add({ "MN26", "ana" });
    add({ "MN27", "bob" });
    // Set before the page is built, because the first load already limits the list to this user.
    CurrentUser = QStringLiteral("bob");
    CurrentUserLevel = 1;
    auto t = tab(ResultsTab::Sterilization);
    EXPECT_EQ(codes(*t), std::vector<std::string> { "MN27" }); // before any filter
    t->ResetFilter();
    EXPECT_EQ(codes(*t), std::vector<std::string> { "MN27" });
    EXPECT_EQ(str(t->banner->text()), "Showing your own results ");
    // An apply with nothing set still has the user's own condition.
    t->BuildFilter();
    // The administrator's empty apply adds no condition; here the one counted is the user's own.
    EXPECT_EQ(t->storedClause().size(), 1);
}

TEST_F(TabsTest, SortListSortsAndNamesTheSortInTheBanner)
{
    for (const char* code : { "MN86", "EF701", "MN26" })
        add({ code });
    auto t = tab(ResultsTab::Sterilization);
    // Setting the index in code stands for the operator's choice, and the handler is called by
    // hand after it.
    t->cboSort->setCurrentIndex(2); // "Product code"
    t->cboSortChange();
    EXPECT_EQ(str(t->sortField()), "AddID");
    EXPECT_EQ(str(ResultsSortDirection), "ASC");
    EXPECT_EQ(codes(*t), (std::vector<std::string> { "EF701", "MN26", "MN86" }));
    // The header of the sorted column is in italics: column 8 is the product code, column 1 is not
    // sorted.
    EXPECT_TRUE(t->model->headerData(8, Qt::Horizontal, Qt::FontRole).value<QFont>().italic());
    EXPECT_FALSE(t->model->headerData(1, Qt::Horizontal, Qt::FontRole).value<QFont>().italic());
    EXPECT_EQ(str(t->banner->text()),
        str(Msg("rsallresults")) + " " + str(Msg("rssortedresults")) + " " + str(Msg("rsproductcode")));
    // Goes to another entry and back. The product code then sorts in descending order, so a change
    // of entry does not simply start again at ASC.
    t->cboSort->setCurrentIndex(0);
    t->cboSortChange();
    t->cboSort->setCurrentIndex(2);
    t->cboSortChange();
    EXPECT_EQ(str(ResultsSortDirection), "DESC");
    EXPECT_EQ(codes(*t), (std::vector<std::string> { "MN86", "MN26", "EF701" }));

    t->txtOperator->setText(QStringLiteral("ana"));
    t->BuildFilter();
    // Together with a filter the sort is named in brackets; without one it follows the list's
    // title directly.
    EXPECT_EQ(str(t->banner->text()),
        str(Msg("rsfilteredresults")) + " (" + str(Msg("rssortedresults")) + " " + str(Msg("rsproductcode")) + ")");
    // Sorting is a column name from the list only.
    EXPECT_THROW(m_module->ReloadResultList(ResultList::IndQuimicosResults,
                     TabSelection(ResultsTab::Sterilization, {}, QStringLiteral("AddID; DROP"), "ASC")),
        db::DatabaseError);
}

TEST_F(TabsTest, FirstRowInputsPutTheApplyButtonUp)
{
    auto t = tab(ResultsTab::Cleaning);
    t->btnFilter->setChecked(true);
    // A change of the book field leaves the button down, unlike the inputs tested next.
    t->txtBook->setText(QStringLiteral("4"));
    EXPECT_TRUE(t->btnFilter->isChecked());
    // Real key presses take the path of an operator's typing: the text turns to lower case and the
    // button comes up, as the typed condition is not yet applied.
    QTest::keyClicks(t->txtOperator, QStringLiteral("AnA"));
    EXPECT_EQ(str(t->txtOperator->text()), "ana");
    EXPECT_FALSE(t->btnFilter->isChecked());
    EXPECT_EQ(str(t->btnFilter->toolTip()), str(Msg("rsapplyfilter")));
    // Pressed again, so that the last check shows the effect of the tick box alone. Ticking it
    // also enables the list of results beside it.
    t->btnFilter->setChecked(true);
    t->chkFilterResult->setChecked(true);
    EXPECT_TRUE(t->cboResult->isEnabled());
    EXPECT_FALSE(t->btnFilter->isChecked());

    // Show more: the second row and the taller panel.
    t->resize(900, 600);
    t->btnFilterMore->click();
    // Opening the second row moves the banner and the grid down by the same 60 pixels, from 88 to
    // 148 and from 110 to 170, so the banner keeps its 22 pixels above the grid.
    EXPECT_EQ(t->pnlFilter->height(), 130);
    EXPECT_EQ(t->banner->y(), 148);
    EXPECT_EQ(t->grid->y(), 170);
    EXPECT_EQ(str(t->btnFilterMore->toolTip()), str(Msg("rsshowless")));
    t->btnFilterMore->click();
    EXPECT_EQ(t->banner->y(), 88);
    EXPECT_EQ(t->grid->y(), 110);
}

TEST_F(TabsTest, ColumnsAndCellColours)
{
    // One reading for each visual result, 0, 1 and 2. Only the second has a different automatic
    // result, so it is the one shown as disagreed.
    add({ "MN26", "ana", 0, 0 });
    add({ "MN27", "ana", 1, 0 });
    add({ "MN86", "ana", 2, 2 });
    auto t = tab(ResultsTab::Sterilization);
    // Watches the model for broken rules while the test runs. In this mode it logs what it finds
    // and does not stop the test.
    QAbstractItemModelTester tester(t->model, QAbstractItemModelTester::FailureReportingMode::Warning);
    t->Reload();
    ASSERT_EQ(t->model->columnCount(), 34);
    EXPECT_TRUE(t->grid->isColumnHidden(0));
    EXPECT_FALSE(t->grid->isColumnHidden(21)); // package on the sterilization page
    EXPECT_TRUE(t->grid->isColumnHidden(22));
    EXPECT_EQ(t->grid->columnWidth(32), 150);
    // The new page loads the shared list again, with all three readings in the order of insertion,
    // so rows 0 to 2 below are still MN26, MN27 and MN86.
    auto cleaning = tab(ResultsTab::Cleaning);
    EXPECT_TRUE(cleaning->grid->isColumnHidden(21));
    EXPECT_FALSE(cleaning->grid->isColumnHidden(29));
    EXPECT_EQ(str(cleaning->model->headerData(15, Qt::Horizontal, Qt::DisplayRole).toString()), str(Msg("rswasherid")));

    // Looks the column up by its field name, so the colour checks do not depend on column numbers.
    const auto cell = [&](int row, const char* field, int role) {
        const int column = int(ResultListColumns(ResultList::IndQuimicosResults).indexOf(QString::fromLatin1(field)));
        return t->model->data(t->model->index(row, column), role);
    };
    EXPECT_EQ(str(cell(0, "VisualResult", Qt::DisplayRole).toString()), str(Msg("rssafe")));
    EXPECT_EQ(cell(0, "VisualResult", Qt::BackgroundRole).value<QColor>(), QColor(43, 168, 90));
    EXPECT_EQ(cell(1, "VisualResult", Qt::BackgroundRole).value<QColor>(), QColor(214, 43, 116));
    EXPECT_EQ(cell(2, "VisualResult", Qt::BackgroundRole).value<QColor>(), QColor(70, 130, 180));
    EXPECT_EQ(cell(0, "VisualResult", Qt::ForegroundRole).value<QColor>(), QColor(Qt::white));
    EXPECT_EQ(str(cell(1, "UserEvaluation", Qt::DisplayRole).toString()), str(Msg("rsdisagreed")));
    EXPECT_EQ(cell(1, "UserEvaluation", Qt::ForegroundRole).value<QColor>(), QColor(214, 43, 116));
    // Where operator and analyzer agree, the cell sets no colour and the view's own applies.
    EXPECT_FALSE(cell(0, "UserEvaluation", Qt::ForegroundRole).isValid());
    // The placeholder date of a label without dates shows as no date.
    EXPECT_TRUE(cell(1, "ExpirationDate", Qt::DisplayRole).toString().isEmpty());
    // The date follows the locale's short form, while the time is appended with its seconds.
    EXPECT_EQ(str(cell(0, "Date", Qt::DisplayRole).toString()),
        str(QLocale().toString(QDate(2025, 1, 10), QLocale::ShortFormat) + QStringLiteral(" 09:00:00")));

    // An empty image link opens nothing.
    t->cellClick(t->model->index(0, 14));
    EXPECT_EQ(fmImageVerif(), nullptr);
}

TEST_F(TabsTest, ALongListScrollsToItsEndAndSortsInTheDatabase)
{
    // Two full pages and 21 rows more, so the list needs several fetches and ends in a page that
    // is not full.
    const int count = static_cast<int>(2 * SharedQuery::kPageRows + 21);
    const QDateTime first(QDate(2025, 1, 10), QTime(9, 0));
    {
        auto lock = m_module->Lock();
        // One transaction around all inserts spares a commit for each row. The lock is taken
        // before it and released at the end of the block, before the page loads its list.
        db::Transaction tx(m_module->db1());
        for (int i = 0; i < count; ++i) {
            const std::string cycle = std::to_string(i);
            // Each reading is a minute later than the one before and has its index as the cycle,
            // so the cycles read back show the order by date directly.
            add({ "MN26", "ana", 0, 0, cycle.c_str(), first.addSecs(60 * i) });
        }
        tx.commit();
    }
    auto t = tab(ResultsTab::Sterilization);
    t->resize(1000, 600);
    t->show();
    // In this mode a broken model rule ends the program, so a fetch that announces its rows
    // wrongly cannot go unnoticed.
    QAbstractItemModelTester tester(t->model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto cycles = [&t] {
        std::vector<int> out;
        for (int r = 0; r < t->model->rowCount(); ++r)
            out.push_back(t->model->value(r, QStringLiteral("Cycle")).toInt());
        return out;
    };
    // Scrolls until the model has nothing more to fetch, handling events in between so that the
    // view can ask for the next rows. The limit of 100 rounds keeps a model that never reaches its
    // end from hanging the test.
    const auto scrollToTheEnd = [&t] {
        for (int i = 0; i < 100 && t->model->canFetchMore({}); ++i) {
            t->grid->scrollToBottom();
            QCoreApplication::processEvents();
        }
    };
    std::vector<int> ascending(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        ascending[static_cast<std::size_t>(i)] = i;
    // Compared as a whole, so a row lost, doubled or out of place where two pages meet is found as
    // well.
    const std::vector<int> descending(ascending.rbegin(), ascending.rend());

    t->cboSort->setCurrentIndex(0); // "Date"
    t->cboSortChange();
    // The sort must not load the entire list at once; the rest comes by scrolling.
    EXPECT_LT(t->model->rowCount(), count);
    scrollToTheEnd();
    EXPECT_FALSE(t->model->canFetchMore({}));
    EXPECT_EQ(cycles(), ascending);

    t->cboSortChange(); // the same entry again: descending
    EXPECT_EQ(str(ResultsSortDirection), "DESC");
    scrollToTheEnd();
    // The list starts with the last reading, which had not been loaded when the page was first
    // opened. Turning round just the loaded rows would start it with the last row of the first
    // page.
    EXPECT_EQ(cycles(), descending);
}
