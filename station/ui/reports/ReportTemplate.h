#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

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
// A `<detail>` among the rows of a table prints rows of that table: the rows before it
// head the table on every page. What comes before the detail heads every page.
class TReportTemplate {
public:
    TReportTemplate();
    ~TReportTemplate();
    TReportTemplate(const TReportTemplate&);
    TReportTemplate& operator=(const TReportTemplate&);
    TReportTemplate(TReportTemplate&&) noexcept;
    TReportTemplate& operator=(TReportTemplate&&) noexcept;

    // Throws ReportError for a file that cannot be read or is not a template.
    [[nodiscard]] static TReportTemplate LoadFromFile(const QString& fileName);
    [[nodiscard]] static TReportTemplate LoadFromText(const QString& xml, const QString& origin = {});

    [[nodiscard]] bool isLoaded() const { return m_root != nullptr; }
    [[nodiscard]] QString title() const;
    [[nodiscard]] bool landscape() const;
    [[nodiscard]] bool hasDetail() const;
    // Names of the template's objects.
    [[nodiscard]] QStringList objectNames() const;

    // The parsed template: elements with their attributes, and texts.
    struct Node {
        enum class Kind { Element, Text };
        Kind kind = Kind::Text;
        QString name; // element name
        std::vector<std::pair<QString, QString>> attributes;
        QString text; // text node
        std::vector<Node> children;

        [[nodiscard]] QString attribute(const QString& key) const;
        [[nodiscard]] bool isElement(QStringView element) const { return kind == Kind::Element && name == element; }
    };
    // The root element; null when nothing is loaded.
    [[nodiscard]] const Node* root() const { return m_root.get(); }

private:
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

// What a report is filled from. A report to PDF runs on a thread of its own: every function
// here is called on the thread that lays the report out, one at a time, and must not reach
// into windows or shared state without their locks.
struct ReportData {
    // Records of the range; the detail band is printed once for each, after moveTo(k)
    // made record k (counted from 0 within the range) current. The range is read twice:
    // once to measure the columns, once to print; the texts of the first reading are kept
    // for the second up to `keptBytes` (of a month's list, all), so that those records are
    // read once.
    int recordCount = 0;
    qsizetype keptBytes = qsizetype(8) << 20;
    // Where set, the records are counted by it as the report begins, where it is laid out
    // (a long list's rows are then read there, not where the report was asked for).
    std::function<int()> countRecords;
    std::function<void(int record)> moveTo;
    // Answers a variable by its exact name; nothing leaves it to the dataset.
    std::function<std::optional<QString>(const QString& name)> getValue;
    // The display text of a field of the current record; nothing when unknown.
    std::function<std::optional<QString>(const QString& dataset, const QString& field)> fieldText;
    // How a placeholder is answered for every record, decided once per report: what it
    // returns is asked after each moveTo. Empty (or an empty function) leaves the name to
    // getValue and fieldText.
    std::function<std::function<QString()>(const QString& name)> bind;
    // Whether a variable holds notes typed by hand: a list prints them as free text, which
    // breaks inside its column however short it is. Unset: none does.
    std::function<bool(const QString& name)> isNote;
    // Objects shown beside those the template shows itself.
    std::set<QString> visibleObjects;
    // The time of printing for the built-in variables "DATE" and "TIME"; empty: the clock.
    std::function<QDateTime()> now;
    // The page being laid out and the report's pages, for the built-in variable
    // "PAGE_N_OF_M" ("Page 3 of 12"); set by the layout, 0 where it is not known.
    int page = 0;
    int pages = 0;
};

// "[Name]" and "[Dataset."Field"]" placeholders of a text, filled. Every value is
// HTML-escaped, so a value never changes the layout.
[[nodiscard]] QString FillPlaceholders(const QString& text, const ReportData& data);
// The value of one placeholder: getValue, then the dataset's field, then the engine's own
// variables; empty when nobody answers.
[[nodiscard]] QString PlaceholderValue(const QString& name, const ReportData& data);
// How a placeholder is answered for every record (ReportData::bind, else PlaceholderValue).
[[nodiscard]] std::function<QString()> BindPlaceholder(const QString& name, const ReportData& data);
// Splits "DataModule1.qryResults."Start_time"" into the dataset and the field.
[[nodiscard]] std::optional<std::pair<QString, QString>> SplitFieldName(const QString& name);
// A value as HTML keeps it: runs of blanks stay (HTML folds them into one).
[[nodiscard]] QString KeepBlanks(const QString& text);
// The placeholders of a text: where each begins and ends, and its name.
struct PlaceholderSpan {
    qsizetype start = 0;
    qsizetype end = 0;
    QString name;
};
[[nodiscard]] std::vector<PlaceholderSpan> PlaceholdersOf(const QString& text);

// The template's content as HTML with every placeholder filled and the detail printed for
// every record of the range: the report as one document (what the plain text and the
// tests read; printing lays it out page by page instead).
[[nodiscard]] QString ReportHtml(const TReportTemplate& tpl, const ReportData& data);
// Parts of a template as the body of such a document (a `<detail>` among them printed for
// every record), and the document around a body.
[[nodiscard]] QString PartsHtml(const std::vector<const TReportTemplate::Node*>& parts, const ReportData& data);
[[nodiscard]] QString DocumentHtml(const QString& title, const QString& body);

} // namespace quorvel::reports
