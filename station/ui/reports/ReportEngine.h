#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QPagedPaintDevice;
class QPrinter;
class QTextDocument;
class QWidget;

namespace quorvel::reports {

// A report template (".lrf"): an XML file of our own.
//
//   <report title="..." orientation="portrait|landscape">
//     ...XHTML header...
//     <detail> ...XHTML printed once per record of the range... </detail>
//     ...XHTML footer...
//   </report>
//
// Texts may hold placeholders: "[NAME]" for a report variable and
// "[Dataset."Field"]" for a field of the printed dataset. `<object name="X">` wraps a
// part that the window may show or hide by name; visible="false" hides it until shown.
// `<when filled="[...]">` wraps a part printed only where its placeholder is not empty.
class TReportTemplate {
public:
    TReportTemplate();
    ~TReportTemplate();
    TReportTemplate(TReportTemplate&&) noexcept;
    TReportTemplate& operator=(TReportTemplate&&) noexcept;

    // Throws ReportError for a file that cannot be read or is not a template.
    [[nodiscard]] static TReportTemplate LoadFromFile(const QString& fileName);
    [[nodiscard]] static TReportTemplate LoadFromText(const QString& xml, const QString& origin = {});

    [[nodiscard]] QString title() const;
    [[nodiscard]] bool landscape() const;
    [[nodiscard]] bool hasDetail() const;
    // Names of the template's objects.
    [[nodiscard]] QStringList objectNames() const;

    struct Node;

private:
    friend class TReport;
    std::shared_ptr<const Node> m_root;
};

class ReportError : public std::runtime_error {
public:
    explicit ReportError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
    [[nodiscard]] QString message() const { return QString::fromUtf8(what()); }
};

// What a report is filled from.
struct ReportData {
    // Records of the range; the detail band is printed once for each, after moveTo(k)
    // made record k (counted from 0 within the range) current.
    int recordCount = 0;
    std::function<void(int record)> moveTo;
    // Answers a variable by its exact name; nothing leaves it to the dataset.
    std::function<std::optional<QString>(const QString& name)> getValue;
    // The display text of a field of the current record; nothing when unknown.
    std::function<std::optional<QString>(const QString& dataset, const QString& field)> fieldText;
    // Objects shown beside those the template shows itself.
    std::set<QString> visibleObjects;
    // The time of printing for the built-in variables "DATE" and "TIME"; empty: the clock.
    std::function<QDateTime()> now;
};

// A loaded template and its prepared pages.
class TReport {
public:
    TReport();
    ~TReport();
    TReport(TReport&&) noexcept;
    TReport& operator=(TReport&&) noexcept;

    void LoadFromFile(const QString& fileName); // throws ReportError
    void setTemplate(TReportTemplate tpl);
    [[nodiscard]] const TReportTemplate& reportTemplate() const { return m_template; }

    // Fills the template; false (and nothing prepared) when no template is loaded.
    bool PrepareReport(const ReportData& data);
    // The prepared report; null before PrepareReport.
    [[nodiscard]] QTextDocument* document() const { return m_document.get(); }
    [[nodiscard]] QString html() const { return m_html; }
    [[nodiscard]] QString plainText() const;

    // Writes the prepared report as PDF (temporary name, then renamed); false on failure.
    [[nodiscard]] bool ExportPdf(const QString& fileName) const;
    void Print(QPrinter& printer) const;
    // Modal preview with zoom, print and close; `offerPdf` adds saving as PDF.
    void ShowPreparedReport(QWidget* parent, bool offerPdf = false) const;

private:
    void layoutFor(QPagedPaintDevice& device) const;

    TReportTemplate m_template;
    QString m_html;
    std::unique_ptr<QTextDocument> m_document;
};

// Replaces the modal preview (tests look at the prepared report instead); an empty
// function restores the dialog.
using PreviewFunction = std::function<void(QWidget* parent, const TReport& report)>;
// The preview's "save as PDF": asks for a file and writes the prepared report there.
void SavePreparedReportAsPdf(QWidget* parent, const TReport& report);
void setPreviewFunction(PreviewFunction preview);

// "[Name]" and "[Dataset."Field"]" placeholders of a text, filled. Every value is
// HTML-escaped, so a value never changes the layout.
[[nodiscard]] QString FillPlaceholders(const QString& text, const ReportData& data);
// Splits "DataModule1.qryResults."Start_time"" into the dataset and the field.
[[nodiscard]] std::optional<std::pair<QString, QString>> SplitFieldName(const QString& name);

// The folder templates are opened from: the application's folder unless set.
[[nodiscard]] QString TemplateFolder();
void setTemplateFolder(const QString& folder);
[[nodiscard]] QString TemplatePath(const QString& fileName);

} // namespace quorvel::reports
