#include "ui/reports/ReportOutput.h"

#include "data/base/Log.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>
#include <exception>

namespace quorvel::reports {

void SetUpPage(QPagedPaintDevice& device, const PageSetup& setup)
{
    device.setPageSize(QPageSize(QPageSize::A4));
    device.setPageOrientation(setup.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    device.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
}

void PaintPage(QPainter& painter, const ReportPage& page, const PageSetup& setup)
{
    QPaintDevice* device = painter.device();
    const qreal dpiX = device->logicalDpiX();
    const qreal dpiY = device->logicalDpiY();
    const QSizeF laidOut = setup.printable();
    // The page as it was laid out, in the device's units; smaller where it has less room.
    qreal scaleX = dpiX / kLayoutDpi;
    qreal scaleY = dpiY / kLayoutDpi;
    const qreal shrink = std::min(
        { 1.0, device->width() / (laidOut.width() * scaleX), device->height() / (laidOut.height() * scaleY) });
    scaleX *= shrink;
    scaleY *= shrink;
    painter.save();
    painter.scale(scaleX, scaleY);
    page.paint(painter);
    painter.restore();
}

PdfOutput::PdfOutput(const QString& fileName, const QString& title, const PageSetup& setup)
    : m_title(title)
    , m_setup(setup)
    , m_file(std::make_unique<QSaveFile>(fileName))
{
}

PdfOutput::~PdfOutput()
{
    if (m_file)
        cancel();
}

bool PdfOutput::open()
{
    if (!m_file->open(QIODevice::WriteOnly))
        return false;
    m_writer = std::make_unique<QPdfWriter>(m_file.get());
    m_writer->setResolution(kLayoutDpi);
    m_writer->setTitle(m_title);
    m_writer->setCreator(QStringLiteral("Quorvel"));
    SetUpPage(*m_writer, m_setup);
    m_painter = std::make_unique<QPainter>();
    if (!m_painter->begin(m_writer.get())) {
        cancel();
        return false;
    }
    return true;
}

void PdfOutput::add(const ReportPage& page)
{
    if (!m_painter)
        return;
    if (!m_first)
        m_writer->newPage();
    m_first = false;
    PaintPage(*m_painter, page, m_setup);
}

bool PdfOutput::commit()
{
    if (!m_painter)
        return false;
    const bool painted = m_painter->end();
    m_painter.reset();
    m_writer.reset();
    const bool committed = painted && m_file->commit();
    if (!committed)
        m_file->cancelWriting();
    m_file.reset();
    return committed;
}

void PdfOutput::cancel()
{
    if (m_painter && m_painter->isActive())
        m_painter->end();
    m_painter.reset();
    m_writer.reset();
    if (m_file) {
        m_file->cancelWriting();
        m_file.reset();
    }
}

bool WriteReportPdf(BandedReport& report, const QString& file, const QString& title, const RunControl& control)
{
    bool written = false;
    try {
        PdfOutput pdf(file, title, report.pageSetup());
        if (pdf.open()) {
            const bool laidOut = report.run(control, [&pdf](ReportPage&& page) { pdf.add(page); });
            const bool cancelled = control.cancelled && control.cancelled();
            if (laidOut && !cancelled)
                written = pdf.commit();
            else
                pdf.cancel();
            if (cancelled)
                return false;
        }
        if (!written)
            Log(0, QStringLiteral("The report could not be written to ") + file);
    } catch (const std::exception& e) {
        Log(0,
            QStringLiteral("* Error: the report \"") + title + QStringLiteral("\" failed: ")
                + QString::fromUtf8(e.what()));
    }
    return written;
}

} // namespace quorvel::reports
