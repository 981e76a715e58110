#pragma once

#include "ui/reports/ReportTemplate.h"

#include <QString>

#include <functional>

class QWidget;

namespace quorvel::reports {

class ReportRun;
class TReportPreview;

// A loaded template and the data it is printed from. Printing lays it out page by page
// (ReportLayout.h): a PDF on a thread of its own, written as its pages come; the preview on
// the window's thread between two turns of its event loop, showing each page as it comes.
class TReport {
public:
    TReport();
    ~TReport();
    TReport(TReport&&) noexcept;
    TReport& operator=(TReport&&) noexcept;

    void LoadFromFile(const QString& fileName); // throws ReportError
    void setTemplate(TReportTemplate tpl);
    [[nodiscard]] const TReportTemplate& reportTemplate() const { return m_template; }

    // Keeps what the report is filled from; false (and nothing prepared) when no template
    // is loaded. The data's functions run where the report is laid out (a PDF's own thread).
    bool PrepareReport(const ReportData& data);
    [[nodiscard]] bool isPrepared() const { return m_prepared; }
    // Lets go of what it was prepared with (a list's snapshot of its rows), the template
    // kept: once a preview or a PDF has taken its own copy, the command keeps none.
    void release();
    [[nodiscard]] const ReportData& data() const { return m_data; }

    // The prepared report as one HTML document and as its plain text (every record read
    // now, on this thread).
    [[nodiscard]] QString html() const;
    [[nodiscard]] QString plainText() const;

    // Writes the prepared report as PDF (temporary name, then renamed), here and now;
    // false on failure.
    [[nodiscard]] bool ExportPdf(const QString& fileName) const;
    // The same on a thread of its own, with a progress box under `parent`: the run, which
    // tells when it is done (it goes with `parent`); nothing when nothing is prepared.
    ReportRun* StartPdfExport(QWidget* parent, const QString& fileName) const;
    // The preview with zoom, print and close; `offerPdf` adds saving as PDF. Not modal: it
    // shows the pages as they are laid out, and the window goes on meanwhile.
    void ShowPreparedReport(QWidget* parent, bool offerPdf = false) const;

private:
    TReportTemplate m_template;
    ReportData m_data;
    bool m_prepared = false;
};

// Replaces the preview (tests look at the prepared report instead); an empty function
// restores the preview window.
using PreviewFunction = std::function<void(QWidget* parent, const TReport& report)>;
void setPreviewFunction(PreviewFunction preview);
// "Save as PDF": asks for a file and writes the prepared report there, on a thread of its
// own with a progress box; the run, or nothing when the user cancelled.
ReportRun* SavePreparedReportAsPdf(QWidget* parent, const TReport& report);

// The folder templates are opened from: the application's folder unless set.
[[nodiscard]] QString TemplateFolder();
void setTemplateFolder(const QString& folder);
[[nodiscard]] QString TemplatePath(const QString& fileName);

} // namespace quorvel::reports
