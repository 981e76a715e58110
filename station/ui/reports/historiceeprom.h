#pragma once

#include "ui/reports/ReportEngine.h"

#include <QColor>
#include <QDateTime>
#include <QDialog>
#include <QLocale>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quorvel {
class TIncubator;
}

namespace quorvel::reports {

using HistoryLines = QStringList;

inline constexpr int kHistoryLinesPerRecord = 12;
inline constexpr int kMaxHistoryPages = 5;

// Model texts of the window.
[[nodiscard]] QString HistoricModelTitle(const QString& model);
// The models whose reader has no start time: the start-time column is hidden and the
// window is narrower.
[[nodiscard]] bool HistoricNarrowLayout(const QString& model);
[[nodiscard]] QString HistoricDescription(const QString& model);
// The records of a page (twelve lines each), without the two closing lines.
[[nodiscard]] std::vector<QStringList> HistoryRecords(const HistoryLines& lines);
// The page count a page carries (its second-to-last line), at most 5; 0 when none.
[[nodiscard]] int HistoryPageCount(const HistoryLines& lines);

// How the result column of a record is drawn.
struct ResultCellStyle {
    QColor background; // invalid: the window colour
    QColor text;
};
[[nodiscard]] ResultCellStyle HistoricResultStyle(const QString& result);

// What the report of the checked records is filled from.
struct HistoricReportContext {
    QString modelTitle;
    QString description;
    QString lote;
    QString serie;
    int currentPage = 0;
    int pageCount = 0;
    std::vector<QStringList> checked; // the twelve lines of each checked record, in list order
    QDateTime now;
    QLocale locale = QLocale::system();
};
// Variables compared by their exact name; a name that matches nothing gives an empty text.
[[nodiscard]] QString HistoricReportValue(const QString& name, const HistoricReportContext& context);
// The template objects shown for `checkedCount` checked records.
[[nodiscard]] std::set<QString> HistoricVisibleObjects(int checkedCount);

// The stored-history window of one reader.
class TfrmHistoricEeprom final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmHistoricEeprom(QWidget* parent = nullptr);
    ~TfrmHistoricEeprom() override;

    std::shared_ptr<TIncubator> Incubator;
    std::vector<HistoryLines> Pages;
    HistoryLines CurrentList;
    QString ModelTitle;
    QString Description;
    int CurrentPage = 0;
    int PageCount = 0;
    int ReportRecord = 0;
    // Reads of one page before the window gives up on a reader that keeps answering busy
    // or empty, and the pause between them.
    int MaxPageReads = 20;
    int PageReadPauseMs = 100;

    QTreeWidget* ListView1;
    QLabel* Label1;
    QCheckBox* CheckBox1;
    QToolButton* ToolButton1; // report preview
    QToolButton* ToolButton4; // reload
    QToolButton* ToolButton2; // PDF export (hidden)
    QProgressBar* ProgressBar1;
    QPushButton* btnPrev;
    QPushButton* btnNext;
    QTimer* timer;
    TReport report;

    void FormShow();
    void GetCantPage();
    void GrabarPage(int Page);
    void CargarPages();
    void MostrarDatosEeprom();
    void MostrarDatosEeprom2();
    void UpdateLabelPage();
    void ToolButton1Click();
    void ToolButton2Click();
    void ToolButton4Click();
    void btnPrevClick();
    void btnNextClick();
    void timerTimer();
    void CheckBox1Change();
    void ListView1ItemChecked();

    // The checked records of the list, in list order.
    [[nodiscard]] std::vector<QStringList> CheckedRecords() const;
    // Loads the template and fills it; false when it cannot.
    bool PrepareHistoricReport();

protected:
    void showEvent(QShowEvent* event) override;

private:
    [[nodiscard]] std::optional<HistoryLines> readPage(const char* emptyAnswerLog);
    void fillList(const HistoryLines& lines);
    bool m_shown = false;
};

// The main window's "See historical results": the window, modal, for the reader.
void ShowHistoricEeprom(QWidget* parent, std::shared_ptr<TIncubator> incubator);

} // namespace quorvel::reports
