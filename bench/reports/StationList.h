#pragma once

// A results list as the station prints it, for bench_reports and for the test that holds the
// bench's print to the station's own (tests/station/app/StationListPrintTest.cpp): what the
// station's start-up decides of a list's texts, then the results tab's list of a selection
// and its print command. The site's settings (its name, its level of required fields) are
// the data module's, read as it opens.

#include "data/datamodule.h"
#include "data/lists/ResultQueries.h"
#include "ui/mainwindow/Main.h"
#include "ui/reports/ReportEngine.h"
#include "ui/reports/ReportPrinting.h"

#include <QString>

#include <memory>

namespace stationlist {

// The start-up's steps that a list's texts depend on, over an open data module: the process
// types, which the main window fills as it is first shown, and the templates of the
// program's folder (`programFolder`: where the build delivers them).
inline void StartAsTheStation(const QString& programFolder)
{
    quorvel::ui::FillProcessList();
    quorvel::reports::setTemplateFolder(programFolder);
}

// The results tab showing `selection` (its grid's cursor on the first row), and "Print
// results" of it: to a PDF file that the file dialog answers, or to the preview.
class ResultsTab {
public:
    explicit ResultsTab(const quorvel::ResultSelection& selection)
    {
        quorvel::DataModule1->ReloadResultList(quorvel::ResultList::Results, selection);
    }
    [[nodiscard]] int rows() const
    {
        return static_cast<int>(quorvel::DataModule1->ResultQuery(quorvel::ResultList::Results).rowCount());
    }
    void print(bool pdf)
    {
        quorvel::reports::actPrintResultsExecute(nullptr, quorvel::reports::ShownPage::Results, cursor(), pdf);
    }

private:
    [[nodiscard]] quorvel::reports::DatasetCursor cursor() const
    {
        return { [row = m_row] { return *row; }, [row = m_row](int r) { *row = r; } };
    }
    std::shared_ptr<int> m_row = std::make_shared<int>(0);
};

} // namespace stationlist
