#pragma once

#include "data/lists/ResultQueries.h"
#include "ui/reports/ReportEngine.h"

#include <QLocale>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QWidget;

namespace quorvel {
class RowSet;
class RowSnapshot;
class SharedQuery;
} // namespace quorvel
namespace quorvel::ui {
class TfrmMain;
} // namespace quorvel::ui

namespace quorvel::reports {

// The page of the main window that the print commands print.
enum class ShownPage { Other, Results, ProResults, SterilIndicators, CleaningIndicators };
[[nodiscard]] ShownPage ShownPageOf(const ui::TfrmMain& main);

struct PrintTarget {
    QString templateFile; // opened from the template folder
    ResultList list; // the shared query printed
};
// Nothing for a page that prints nothing.
[[nodiscard]] std::optional<PrintTarget> PrintTargetFor(ShownPage page, int requiredFieldsLevel);

// One row of a result list (of its rows, or of the report's own snapshot of them); row -1
// (or no rows) for none.
struct ReportRow {
    const RowSet* rows = nullptr;
    qsizetype row = -1;
    const RowSnapshot* snapshot = nullptr;
    [[nodiscard]] bool valid() const;
    [[nodiscard]] int columnIndex(QStringView column) const;
    [[nodiscard]] QVariant value(QStringView column) const;
    [[nodiscard]] QVariant value(int column) const;
};

// What the report variables are answered from.
struct ResultReportContext {
    ReportRow results; // the current row of qryResults
    ReportRow proResults; // of qryProResults
    ReportRow indQuimicos; // of qryIndQuimicosResults
    std::function<QString(const QString& option)> config; // the settings store
    // The recorded changes of a row of a list, as one text (empty: none).
    std::function<QString(ResultList list, qsizetype row)> changes;
    QLocale locale = QLocale::system();
};

// The value of a report variable, compared by its exact name; nothing for a name the
// main window does not answer (the dataset's fields are left to fieldText).
[[nodiscard]] std::optional<QString> reportGetValue(const QString& ParName, const ResultReportContext& context);
// The display text of a field of a result list's row, as the grids show it; nothing for
// a dataset other than the three result lists or a column they do not hold.
[[nodiscard]] std::optional<QString> ReportFieldText(
    const QString& dataset, const QString& field, const ResultReportContext& context);
// How a placeholder is answered from `context` for every record of a report, decided once:
// a text of the message table or a site setting once and for all, a field by its column.
// The same answers as reportGetValue, then ReportFieldText; empty for a name neither answers.
[[nodiscard]] std::function<QString()> BindReportValue(const QString& name, const ResultReportContext& context);
// Whether a variable of the result lists holds the operator's notes (a result's
// observations), which a list prints as free text.
[[nodiscard]] bool IsNoteVariable(const QString& name);

// The grid's cursor over the printed query: row rowCount stands for "past the last row".
struct DatasetCursor {
    std::function<int()> currentRow;
    std::function<void(int row)> setCurrentRow;
};

// The main window's report component and its dataset link; they live for the run.
class TResultReports {
public:
    // `pdf`: the report is written to a PDF file that the user chooses, without the preview.
    void actPrintResultsExecute(QWidget* parent, ShownPage page, const DatasetCursor& cursor, bool pdf = false);
    void actPrintCurrentRecordExecute(QWidget* parent, ShownPage page, const DatasetCursor& cursor, bool pdf = false);

    TReport report;
    // The query that the last print printed.
    const SharedQuery* frDBDataSet = nullptr;
    ResultList frDBDataSetList = ResultList::Results;
    struct RecordRange {
        bool fromCurrent = false;
        int first = 0;
        int count = 0;
    };
    RecordRange range;

private:
    [[nodiscard]] bool load(QWidget* parent, ShownPage page);
    // Prepares the report over the range of a query of its own (the list may change while
    // it prints), then previews it or writes it to PDF, on the report's thread.
    void RunReport(QWidget* parent, bool pdf);
};

TResultReports& ResultReports();

// The commands of the main window ("Print results", "Print selected record" and their
// PDF variants).
void actPrintResultsExecute(QWidget* parent, ShownPage page, const DatasetCursor& cursor, bool pdf = false);
void actPrintCurrentRecordExecute(QWidget* parent, ShownPage page, const DatasetCursor& cursor, bool pdf = false);

} // namespace quorvel::reports
