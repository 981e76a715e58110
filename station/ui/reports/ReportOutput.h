#pragma once

#include "ui/reports/ReportLayout.h"
#include "ui/reports/ReportPage.h"

#include <QString>

#include <memory>

class QPagedPaintDevice;
class QPainter;
class QPdfWriter;
class QPrinter;
class QSaveFile;

namespace quorvel::reports {

// A report's pages written to a PDF file as they come: the file takes its name only when
// the last page is there (a temporary file until then), so a cancelled or failed report
// leaves no file, and the one there before stays.
class PdfOutput {
public:
    PdfOutput(const QString& fileName, const QString& title, const PageSetup& setup);
    ~PdfOutput();
    PdfOutput(const PdfOutput&) = delete;
    PdfOutput& operator=(const PdfOutput&) = delete;

    // False when the file cannot be written.
    [[nodiscard]] bool open();
    void add(const ReportPage& page);
    // The file in place; false when it could not be written.
    [[nodiscard]] bool commit();
    // Nothing left behind.
    void cancel();

private:
    QString m_title;
    PageSetup m_setup;
    std::unique_ptr<QSaveFile> m_file;
    std::unique_ptr<QPdfWriter> m_writer;
    std::unique_ptr<QPainter> m_painter;
    bool m_first = true;
};

// The report laid out into the PDF `file` page by page, under `control`, titled `title`. The
// file takes its name only once the last page is there; false (and no file) when the run is
// cancelled, the file cannot be written or the report fails (the last two logged).
[[nodiscard]] bool WriteReportPdf(
    BandedReport& report, const QString& file, const QString& title, const RunControl& control = {});

// Sets a printer (or any paged device) to the report's paper: A4, its orientation and margins.
void SetUpPage(QPagedPaintDevice& device, const PageSetup& setup);
// Draws a laid-out page on a device whose painter is active, scaled to the device's
// resolution (and smaller where the device's printable area is smaller than the page's).
void PaintPage(QPainter& painter, const ReportPage& page, const PageSetup& setup);

} // namespace quorvel::reports
