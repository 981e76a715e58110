/*
 * Parses an XML template into a tree of nodes and fills that tree from a ReportData to produce
 * HTML. Loading checks the whole text before a template exists, and the tree stays unchanged
 * afterwards. Rendering walks it in document order, acts on detail, when and object itself and
 * writes other elements out as tags. Texts go through FillPlaceholders, which asks the callbacks
 * of ReportData and then the built-in variables. The current record is state behind those
 * callbacks, so moveTo has to run before a record's texts are filled.
 */
#include "ui/reports/ReportTemplate.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/Messages.h"
#include "data/base/WorkstationFormat.h"

#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace quorvel::reports {

using Node = TReportTemplate::Node;

// The first entry with the key wins; a missing attribute and an empty one both read as empty.
QString Node::attribute(const QString& key) const
{
    for (const auto& [k, v] : attributes)
        if (k == key)
            return v;
    return {};
}

namespace {

constexpr qsizetype kMaxTemplateBytes = 4 * 1024 * 1024;

// The reader must stand on the element's start tag and is left on its end tag. Nested calls
// consume their own end tags, so the first one seen in this loop belongs to this element. A syntax
// error also ends the loop, and the caller has to reject the partial tree through hasError().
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
            // Character data can arrive in pieces, for example around a comment. Joining them
            // keeps a placeholder whole: "[NA", a comment and "ME]" become the one text "[NAME]".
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

// The variables the report library itself answers when the window does not: the date
// and the time of printing, in the workstation's formats, and the page among the report's.
std::optional<QString> builtInValue(const QString& name, const ReportData& data)
{
    // An empty string here means the name is known but the page is not; nullopt below means the
    // name is not built in.
    if (name == u"PAGE_N_OF_M") {
        if (data.page <= 0 || data.pages <= 0)
            return QString();
        return Msg("rspage") + u' ' + QString::number(data.page) + u' ' + Msg("rsof") + u' '
            + QString::number(data.pages);
    }
    if (name != u"DATE" && name != u"TIME")
        return std::nullopt;
    const double now = QDateTimeToDateTime(data.now ? data.now() : QDateTime::currentDateTime());
    return name == u"DATE" ? WorkstationDateText(now) : WorkstationTimeText(now);
}

// A name is one or more characters without brackets or line breaks, so "[]" stays plain text and
// "[a[b]" yields only "b". The pattern is compiled on first use and then shared.
const QRegularExpression& placeholderPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(\[([^\[\]\r\n]+)\])"));
    return pattern;
}

// The template as one HTML document: every part in place, the detail once per record.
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
            const int records = m_data.countRecords ? m_data.countRecords() : m_data.recordCount;
            for (int k = 0; k < records; ++k) {
                // Has to come before the children, whose placeholders read the current record.
                // Nothing moves back after the loop, so text behind the detail is filled with the
                // record left current.
                if (m_data.moveTo)
                    m_data.moveTo(k);
                renderChildren(node, out);
            }
            return;
        }
        // The tag itself is not written. The whole attribute is filled, so literal text in it
        // counts as a value too, while a missing attribute drops the part.
        if (node.name == u"when") {
            // A part printed only where its placeholder has a value (a record's changes).
            if (!FillPlaceholders(node.attribute(QStringLiteral("filled")), m_data).trimmed().isEmpty())
                renderChildren(node, out);
            return;
        }
        if (node.name == u"object") {
            const QString name = node.attribute(QStringLiteral("name"));
            // Only the exact value "false" hides an object, and visibleObjects overrides it; that
            // set can show objects but not hide them.
            const bool shown
                = node.attribute(QStringLiteral("visible")) != u"false" || m_data.visibleObjects.count(name);
            if (shown)
                renderChildren(node, out);
            return;
        }
        // The XML reader has decoded the entities in attribute values, so they are escaped again.
        // Placeholders in these attributes are copied as they stand.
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

} // namespace

// ---- template ------------------------------------------------------------------------------

TReportTemplate::TReportTemplate() = default;
TReportTemplate::~TReportTemplate() = default;
// Copies share one constant tree, so no node is duplicated; a template that was moved from has no
// root.
TReportTemplate::TReportTemplate(const TReportTemplate&) = default;
TReportTemplate& TReportTemplate::operator=(const TReportTemplate&) = default;
TReportTemplate::TReportTemplate(TReportTemplate&&) noexcept = default;
TReportTemplate& TReportTemplate::operator=(TReportTemplate&&) noexcept = default;

TReportTemplate TReportTemplate::LoadFromFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw ReportError(QStringLiteral("Unable to open file \"%1\": %2").arg(fileName, file.errorString()));
    if (file.size() > kMaxTemplateBytes)
        throw ReportError(QStringLiteral("\"%1\" is too large for a report template").arg(fileName));
    // Decoded as UTF-8 whatever encoding the XML declaration names, because the reader is given
    // text and not bytes.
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
    // parseElement stops at the root's end tag. Reading on lets the reader report what may not
    // follow it, such as a second root element.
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
    // The greedy first group splits at the last dot before a quote: A.B."C" gives "A.B" and "C". A
    // name whose last part is not quoted gives nullopt.
    static const QRegularExpression pattern(QStringLiteral(R"re(^(.+)\."([^"]+)"$)re"));
    const auto match = pattern.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    return std::make_pair(match.captured(1), match.captured(2));
}

QString KeepBlanks(const QString& text)
{
    if (!text.contains(QLatin1String("  ")))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (text.at(i) != u' ') {
            out += text.at(i++);
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && text.at(end) == u' ')
            ++end;
        // The first blank of a run stays ordinary so that a line can still break there. Three
        // blanks become one blank and two no-break spaces, so the length does not change.
        out += u' ';
        for (qsizetype k = i + 1; k < end; ++k)
            out += QChar(QChar::Nbsp);
        i = end;
    }
    return out;
}

std::vector<PlaceholderSpan> PlaceholdersOf(const QString& text)
{
    std::vector<PlaceholderSpan> spans;
    auto it = placeholderPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        spans.push_back({ match.capturedStart(), match.capturedEnd(), match.captured(1) });
    }
    return spans;
}

QString PlaceholderValue(const QString& name, const ReportData& data)
{
    std::optional<QString> value;
    // Only nullopt passes the question on; an empty string is an answer and stops the search.
    if (data.getValue)
        value = data.getValue(name);
    if (!value && data.fieldText) {
        if (const auto field = SplitFieldName(name))
            value = data.fieldText(field->first, field->second);
    }
    if (!value)
        value = builtInValue(name, data);
    return value.value_or(QString());
}

std::function<QString()> BindPlaceholder(const QString& name, const ReportData& data)
{
    if (data.bind) {
        if (auto bound = data.bind(name))
            return bound;
    }
    std::optional<std::pair<QString, QString>> field;
    if (data.fieldText)
        field = SplitFieldName(name);
    // Keeps a reference to data, which has to outlive the returned function; the name and the
    // split field are copied.
    return [name, field, &data]() -> QString {
        std::optional<QString> value;
        if (data.getValue)
            value = data.getValue(name);
        if (!value && field)
            value = data.fieldText(field->first, field->second);
        if (!value)
            value = builtInValue(name, data);
        return value.value_or(QString());
    };
}

QString FillPlaceholders(const QString& text, const ReportData& data)
{
    QString out;
    qsizetype last = 0;
    for (const PlaceholderSpan& span : PlaceholdersOf(text)) {
        out += text.mid(last, span.start - last).toHtmlEscaped();
        // Escaping comes before no-break spaces are written as entities, or their ampersands would
        // be escaped too. The value is not searched again, so a value "[DATE]" prints as those six
        // characters.
        QString value = KeepBlanks(PlaceholderValue(span.name, data).toHtmlEscaped());
        value.replace(QChar(QChar::Nbsp), QStringLiteral("&#160;"));
        out += value;
        last = span.end;
    }
    out += text.mid(last).toHtmlEscaped();
    return out;
}

QString PartsHtml(const std::vector<const Node*>& parts, const ReportData& data)
{
    QString body;
    Renderer renderer(data);
    for (const Node* part : parts)
        renderer.render(*part, body);
    return body;
}

QString DocumentHtml(const QString& title, const QString& body)
{
    return QStringLiteral("<html><head><meta charset=\"utf-8\"/><title>") + title.toHtmlEscaped()
        + QStringLiteral("</title></head><body>") + body + QStringLiteral("</body></html>");
}

QString ReportHtml(const TReportTemplate& tpl, const ReportData& data)
{
    if (!tpl.root())
        return {};
    std::vector<const Node*> parts;
    // The children are passed, not the root, or a report tag would end up in the body.
    for (const Node& child : tpl.root()->children)
        parts.push_back(&child);
    return DocumentHtml(tpl.title(), PartsHtml(parts, data));
}

} // namespace quorvel::reports
