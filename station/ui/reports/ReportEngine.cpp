#include "ui/reports/ReportEngine.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/Log.h"
#include "data/base/Messages.h"
#include "data/base/WorkstationFormat.h"
#include "installation/Installation.h"
#include "platform/gui/Desktop.h"
#include "ui/common/Dialogs.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextDocument>
#include <QTextOption>
#include <QToolBar>
#include <QVBoxLayout>
#include <QXmlStreamReader>

#include <mutex>

namespace quorvel::reports {

struct TReportTemplate::Node {
    enum class Kind { Element, Text };
    Kind kind = Kind::Text;
    QString name; // element name
    std::vector<std::pair<QString, QString>> attributes;
    QString text; // text node
    std::vector<Node> children;

    [[nodiscard]] QString attribute(const QString& key) const
    {
        for (const auto& [k, v] : attributes)
            if (k == key)
                return v;
        return {};
    }
};

namespace {

using Node = TReportTemplate::Node;

constexpr qsizetype kMaxTemplateBytes = 4 * 1024 * 1024;

Node parseElement(QXmlStreamReader& xml)
{
    Node node;
    node.kind = Node::Kind::Element;
    node.name = xml.name().toString();
    for (const auto& a : xml.attributes())
        node.attributes.emplace_back(a.qualifiedName().toString(), a.value().toString());
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            node.children.push_back(parseElement(xml));
        } else if (token == QXmlStreamReader::Characters) {
            if (!node.children.empty() && node.children.back().kind == Node::Kind::Text)
                node.children.back().text += xml.text();
            else {
                Node text;
                text.text = xml.text().toString();
                node.children.push_back(std::move(text));
            }
        } else if (token == QXmlStreamReader::EndElement) {
            break;
        }
    }
    return node;
}

void collectObjects(const Node& node, QStringList& names)
{
    if (node.kind != Node::Kind::Element)
        return;
    if (node.name == u"object")
        names << node.attribute(QStringLiteral("name"));
    for (const Node& child : node.children)
        collectObjects(child, names);
}

bool containsDetail(const Node& node)
{
    if (node.kind != Node::Kind::Element)
        return false;
    if (node.name == u"detail")
        return true;
    for (const Node& child : node.children)
        if (containsDetail(child))
            return true;
    return false;
}

// HTML folds runs of blanks into one; a value keeps all of its own.
QString keepBlanks(QString text)
{
    static const QRegularExpression run(QStringLiteral("  +"));
    QString out;
    qsizetype last = 0;
    auto it = run.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        out += text.mid(last, match.capturedStart() - last) + u' ';
        for (qsizetype k = 1; k < match.capturedLength(); ++k)
            out += QStringLiteral("&#160;");
        last = match.capturedEnd();
    }
    return out + text.mid(last);
}

// The variables the report library itself answers when the window does not: the date
// and the time of printing, in the workstation's formats.
std::optional<QString> builtInValue(const QString& name, const ReportData& data)
{
    if (name != u"DATE" && name != u"TIME")
        return std::nullopt;
    const double now = QDateTimeToDateTime(data.now ? data.now() : QDateTime::currentDateTime());
    return name == u"DATE" ? WorkstationDateText(now) : WorkstationTimeText(now);
}

const QRegularExpression& placeholderPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(\[([^\[\]\r\n]+)\])"));
    return pattern;
}

class Renderer {
public:
    explicit Renderer(const ReportData& data)
        : m_data(data)
    {
    }

    void render(const Node& node, QString& out)
    {
        if (node.kind == Node::Kind::Text) {
            out += FillPlaceholders(node.text, m_data);
            return;
        }
        if (node.name == u"detail") {
            for (int k = 0; k < m_data.recordCount; ++k) {
                if (m_data.moveTo)
                    m_data.moveTo(k);
                renderChildren(node, out);
            }
            return;
        }
        if (node.name == u"when") {
            // A part printed only where its placeholder has a value (a record's changes).
            if (!FillPlaceholders(node.attribute(QStringLiteral("filled")), m_data).trimmed().isEmpty())
                renderChildren(node, out);
            return;
        }
        if (node.name == u"object") {
            const QString name = node.attribute(QStringLiteral("name"));
            const bool shown
                = node.attribute(QStringLiteral("visible")) != u"false" || m_data.visibleObjects.count(name);
            if (shown)
                renderChildren(node, out);
            return;
        }
        out += u'<' + node.name;
        for (const auto& [key, value] : node.attributes)
            out += u' ' + key + QStringLiteral("=\"") + value.toHtmlEscaped() + u'"';
        out += u'>';
        renderChildren(node, out);
        out += QStringLiteral("</") + node.name + u'>';
    }

    void renderChildren(const Node& node, QString& out)
    {
        for (const Node& child : node.children)
            render(child, out);
    }

private:
    const ReportData& m_data;
};

std::mutex g_settingsMutex;
PreviewFunction g_preview;
QString g_folder;

// The preview: the prepared pages with zoom, print and close.
void showPreviewDialog(QWidget* parent, const TReport& report, bool offerPdf)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(report.reportTemplate().landscape() ? QPageLayout::Landscape : QPageLayout::Portrait);
    QDialog dialog(parent);
    dialog.setWindowTitle(report.reportTemplate().title());
    dialog.resize(900, 700);
    auto* layout = new QVBoxLayout(&dialog);
    auto* bar = new QToolBar(&dialog);
    auto* view = new QPrintPreviewWidget(&printer, &dialog);
    layout->addWidget(bar);
    layout->addWidget(view);
    QObject::connect(
        view, &QPrintPreviewWidget::paintRequested, &dialog, [&report](QPrinter* target) { report.Print(*target); });
    QObject::connect(bar->addAction(QStringLiteral("+")), &QAction::triggered, view, [view] { view->zoomIn(); });
    QObject::connect(bar->addAction(QStringLiteral("-")), &QAction::triggered, view, [view] { view->zoomOut(); });
    QObject::connect(bar->addAction(QStringLiteral("100%")), &QAction::triggered, view, [view] {
        view->setZoomMode(QPrintPreviewWidget::CustomZoom);
        view->setZoomFactor(1.0);
    });
    QObject::connect(bar->addAction(QStringLiteral("[ ]")), &QAction::triggered, view, [view] { view->fitInView(); });
    QObject::connect(bar->addAction(QObject::tr("Print")), &QAction::triggered, &dialog, [&dialog, &report] {
        QPrinter out(QPrinter::HighResolution);
        out.setPageOrientation(report.reportTemplate().landscape() ? QPageLayout::Landscape : QPageLayout::Portrait);
        QPrintDialog ask(&out, &dialog);
        if (ask.exec() == QDialog::Accepted)
            report.Print(out);
    });
    if (offerPdf)
        QObject::connect(bar->addAction(QStringLiteral("PDF")), &QAction::triggered, &dialog,
            [&dialog, &report] { SavePreparedReportAsPdf(&dialog, report); });
    QObject::connect(bar->addAction(QObject::tr("Close")), &QAction::triggered, &dialog, &QDialog::accept);
    dialog.exec();
}

} // namespace

// ---- template ------------------------------------------------------------------------------

TReportTemplate::TReportTemplate() = default;
TReportTemplate::~TReportTemplate() = default;
TReportTemplate::TReportTemplate(TReportTemplate&&) noexcept = default;
TReportTemplate& TReportTemplate::operator=(TReportTemplate&&) noexcept = default;

TReportTemplate TReportTemplate::LoadFromFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw ReportError(QStringLiteral("Unable to open file \"%1\": %2").arg(fileName, file.errorString()));
    if (file.size() > kMaxTemplateBytes)
        throw ReportError(QStringLiteral("\"%1\" is too large for a report template").arg(fileName));
    const QByteArray bytes = file.readAll();
    return LoadFromText(QString::fromUtf8(bytes), fileName);
}

TReportTemplate TReportTemplate::LoadFromText(const QString& xmlText, const QString& origin)
{
    QXmlStreamReader xml(xmlText);
    std::optional<Node> root;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            root = parseElement(xml);
            break;
        }
    }
    if (!xml.hasError()) {
        while (!xml.atEnd())
            xml.readNext();
    }
    if (xml.hasError() || !root)
        throw ReportError(QStringLiteral("\"%1\" is not a report template: %2 (line %3)")
                              .arg(origin, xml.hasError() ? xml.errorString() : QStringLiteral("empty"))
                              .arg(xml.lineNumber()));
    if (root->name != u"report")
        throw ReportError(QStringLiteral("\"%1\" is not a report template").arg(origin));
    TReportTemplate tpl;
    tpl.m_root = std::make_shared<const Node>(std::move(*root));
    return tpl;
}

QString TReportTemplate::title() const
{
    return m_root ? m_root->attribute(QStringLiteral("title")) : QString();
}

bool TReportTemplate::landscape() const
{
    return m_root && m_root->attribute(QStringLiteral("orientation")) == u"landscape";
}

bool TReportTemplate::hasDetail() const
{
    return m_root && containsDetail(*m_root);
}

QStringList TReportTemplate::objectNames() const
{
    QStringList names;
    if (m_root)
        collectObjects(*m_root, names);
    return names;
}

// ---- placeholders ----------------------------------------------------------------------------

std::optional<std::pair<QString, QString>> SplitFieldName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral(R"re(^(.+)\."([^"]+)"$)re"));
    const auto match = pattern.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    return std::make_pair(match.captured(1), match.captured(2));
}

QString FillPlaceholders(const QString& text, const ReportData& data)
{
    QString out;
    qsizetype last = 0;
    auto it = placeholderPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        out += text.mid(last, match.capturedStart() - last).toHtmlEscaped();
        const QString name = match.captured(1);
        std::optional<QString> value;
        if (data.getValue)
            value = data.getValue(name);
        if (!value && data.fieldText) {
            if (const auto field = SplitFieldName(name))
                value = data.fieldText(field->first, field->second);
        }
        if (!value)
            value = builtInValue(name, data);
        out += keepBlanks(value.value_or(QString()).toHtmlEscaped());
        last = match.capturedEnd();
    }
    out += text.mid(last).toHtmlEscaped();
    return out;
}

// ---- report ------------------------------------------------------------------------------------

TReport::TReport() = default;
TReport::~TReport() = default;
TReport::TReport(TReport&&) noexcept = default;
TReport& TReport::operator=(TReport&&) noexcept = default;

void TReport::LoadFromFile(const QString& fileName)
{
    m_template = TReportTemplate::LoadFromFile(fileName);
    m_document.reset();
    m_html.clear();
}

void TReport::setTemplate(TReportTemplate tpl)
{
    m_template = std::move(tpl);
    m_document.reset();
    m_html.clear();
}

bool TReport::PrepareReport(const ReportData& data)
{
    m_document.reset();
    m_html.clear();
    if (!m_template.m_root)
        return false;
    QString body;
    Renderer renderer(data);
    renderer.renderChildren(*m_template.m_root, body);
    m_html = QStringLiteral("<html><head><meta charset=\"utf-8\"/><title>") + m_template.title().toHtmlEscaped()
        + QStringLiteral("</title></head><body>") + body + QStringLiteral("</body></html>");
    m_document = std::make_unique<QTextDocument>();
    // Lines break between words only: a narrow column grows instead of splitting a word.
    QTextOption option = m_document->defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    m_document->setDefaultTextOption(option);
    m_document->setHtml(m_html);
    return true;
}

QString TReport::plainText() const
{
    return m_document ? m_document->toPlainText() : QString();
}

void TReport::layoutFor(QPagedPaintDevice& device) const
{
    device.setPageSize(QPageSize(QPageSize::A4));
    device.setPageOrientation(m_template.landscape() ? QPageLayout::Landscape : QPageLayout::Portrait);
    device.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
}

namespace {

// Prints a copy of the document on the device's pages, laid out in the device's own units.
// A layout wider than the page (a table whose whole words do not fit) is shrunk to the
// page's width rather than run off its edge.
void printFitted(const QTextDocument& document, QPagedPaintDevice& device)
{
    std::unique_ptr<QTextDocument> copy(document.clone());
    copy->documentLayout()->setPaintDevice(&device);
    const QSizeF page(device.width(), device.height());
    copy->setPageSize(page);
    const qreal needed = copy->size().width();
    if (needed > page.width())
        copy->setPageSize(QSizeF(needed, page.height() * needed / page.width()));
    copy->print(&device);
}

} // namespace

bool TReport::ExportPdf(const QString& fileName) const
{
    if (!m_document)
        return false;
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    {
        QPdfWriter writer(&file);
        writer.setTitle(m_template.title());
        writer.setCreator(QStringLiteral("Quorvel"));
        layoutFor(writer);
        printFitted(*m_document, writer);
    }
    return file.commit();
}

void TReport::Print(QPrinter& printer) const
{
    if (!m_document)
        return;
    printFitted(*m_document, printer);
}

void TReport::ShowPreparedReport(QWidget* parent, bool offerPdf) const
{
    PreviewFunction preview;
    {
        std::lock_guard lock(g_settingsMutex);
        preview = g_preview;
    }
    if (preview)
        preview(parent, *this);
    else
        showPreviewDialog(parent, *this, offerPdf);
}

void SavePreparedReportAsPdf(QWidget* parent, const TReport& report)
{
    ui::SaveFileRequest request;
    request.filter = Msg("rspdffiltername") + QStringLiteral(" (*.pdf)");
    request.defaultSuffix = QStringLiteral("pdf");
    request.fileName = Msg("rsdefaultpdfname");
    request.folder = platform::DocumentsFolder();
    if (request.folder.isEmpty())
        request.folder = QDir::homePath();
    QString file = ui::dialogs().saveFileName(parent, request);
    if (file.isEmpty())
        return;
    if (QFileInfo(file).suffix().isEmpty())
        file += QStringLiteral(".pdf");
    if (!report.ExportPdf(file))
        Log(0, QStringLiteral("The report could not be written to ") + file);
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
    return QDir(TemplateFolder()).filePath(fileName);
}

} // namespace quorvel::reports
