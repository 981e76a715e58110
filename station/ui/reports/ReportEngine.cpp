/*
 * Holds a template together with the data it is filled from and turns the pair into HTML, plain
 * text, a PDF or a preview. A template is set first, then PrepareReport stores the data; until
 * that succeeds the outputs return empty, false or null, or do nothing. Setting another template
 * drops the data, so it must be prepared again. The PDF and preview paths each build a
 * BandedReport from copies of both.
 */
#include "ui/reports/ReportEngine.h"

#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "installation/Installation.h"
#include "ui/common/Dialogs.h"
#include "ui/reports/ReportLayout.h"
#include "ui/reports/ReportOutput.h"
#include "ui/reports/ReportPreview.h"
#include "ui/reports/ReportRun.h"

#include <QDateTime>
#include <QDir>
#include <QPointer>
#include <QTextDocument>
#include <QTextOption>
#include <QWidget>

#include <mutex>

namespace quorvel::reports {

namespace {

// Guards the two process-wide settings below; it is not recursive, so no callback may run while it
// is held.
std::mutex g_settingsMutex;
PreviewFunction g_preview;
QString g_folder;

} // namespace

TReport::TReport() = default;
TReport::~TReport() = default;
TReport::TReport(TReport&&) noexcept = default;
TReport& TReport::operator=(TReport&&) noexcept = default;

void TReport::LoadFromFile(const QString& fileName)
{
    // A load that throws leaves here before the lines below, so the earlier template and its
    // prepared data stay as they were.
    m_template = TReportTemplate::LoadFromFile(fileName);
    m_data = {};
    m_prepared = false;
}

void TReport::setTemplate(TReportTemplate tpl)
{
    m_template = std::move(tpl);
    m_data = {};
    m_prepared = false;
}

bool TReport::PrepareReport(const ReportData& data)
{
    m_prepared = m_template.isLoaded();
    m_data = m_prepared ? data : ReportData {};
    if (m_prepared && !m_data.now) {
        // The time of printing is the time it was prepared, in every output of it.
        const QDateTime at = QDateTime::currentDateTime();
        // Captured by value: a report prepared at 10:00 and exported at 10:05 still prints 10:00.
        // A clock supplied by the caller is kept.
        m_data.now = [at] { return at; };
    }
    return m_prepared;
}

void TReport::release()
{
    m_data = {};
    m_prepared = false;
}

QString TReport::html() const
{
    return m_prepared ? ReportHtml(m_template, m_data) : QString();
}

QString TReport::plainText() const
{
    if (!m_prepared)
        return {};
    QTextDocument document;
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    document.setHtml(html());
    return document.toPlainText();
}

bool TReport::ExportPdf(const QString& fileName) const
{
    if (!m_prepared)
        return false;
    BandedReport report(m_template, m_data);
    return WriteReportPdf(report, fileName, m_template.title());
}

ReportRun* TReport::StartPdfExport(QWidget* parent, const QString& fileName) const
{
    if (!m_prepared)
        return nullptr;
    // The run owns its copies, so release() or a new template on this object does not disturb it.
    auto* run = new ReportRun(std::make_unique<BandedReport>(m_template, m_data), fileName, parent);
    // The parent may be destroyed before the run ends, hence the QPointer. A cancelled run ends
    // without a message, and deletion is deferred because the run is still emitting its signal
    // here.
    QObject::connect(run, &ReportRun::finished, run, [run, window = QPointer<QWidget>(parent)](bool completed) {
        if (!completed && !run->wasCancelled())
            (void)ui::ShowMessage(
                window, ui::MsgIcon::Warning, FormatMsg(Msg("rsreportnotwritten"), { run->fileName() }));
        run->deleteLater();
    });
    ShowRunProgress(parent, *run);
    run->start();
    return run;
}

void TReport::ShowPreparedReport(QWidget* parent, bool offerPdf) const
{
    if (!m_prepared)
        return;
    PreviewFunction preview;
    {
        std::lock_guard lock(g_settingsMutex);
        // Copied so that the call happens after unlocking; a preview function that calls
        // setPreviewFunction or TemplatePath would otherwise deadlock.
        preview = g_preview;
    }
    if (preview) {
        preview(parent, *this);
        return;
    }
    auto* window = new TReportPreview(std::make_unique<BandedReport>(m_template, m_data), offerPdf, parent);
    window->show();
}

ReportRun* SavePreparedReportAsPdf(QWidget* parent, const TReport& report)
{
    const QString file = AskPdfFileName(parent);
    if (file.isEmpty())
        return nullptr;
    // Also null when the report is not prepared, so a null result does not prove that the user
    // cancelled.
    return report.StartPdfExport(parent, file);
}

void setPreviewFunction(PreviewFunction preview)
{
    std::lock_guard lock(g_settingsMutex);
    g_preview = std::move(preview);
}

QString TemplateFolder()
{
    {
        std::lock_guard lock(g_settingsMutex);
        if (!g_folder.isEmpty())
            return g_folder;
    }
    return QString::fromStdString(applicationDir().string());
}

void setTemplateFolder(const QString& folder)
{
    std::lock_guard lock(g_settingsMutex);
    g_folder = folder;
}

QString TemplatePath(const QString& fileName)
{
    // An absolute fileName is returned unchanged by QDir, bypassing the template folder.
    return QDir(TemplateFolder()).filePath(fileName);
}

} // namespace quorvel::reports
