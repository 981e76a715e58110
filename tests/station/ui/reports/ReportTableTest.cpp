// The rows of a detail table are laid out without a rich-text document, and must land
// where one would put them: the rich-text engine itself is the measure.
#include "ui/reports/ReportTable.h"
#include "ui/reports/ReportPage.h"
#include "ui/reports/ReportRows.h"

#include "UiTestSupport.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <gtest/gtest.h>

using namespace quorvel::reports;

namespace {

constexpr qreal kWidth = 9583; // a portrait page's printable width in layout units
constexpr qreal kMargin = 50; // a document's own margin around its content

struct Cell {
    qreal x = 0;
    qreal y = 0;
    qreal width = 0;
};

// Every cell's content (x, y, width) as a rich-text document lays out the table.
std::vector<std::vector<Cell>> documentCells(const QString& table)
{
    QTextDocument document;
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    document.documentLayout()->setPaintDevice(&layoutDevice());
    document.setHtml(QStringLiteral("<html><body>") + table + QStringLiteral("</body></html>"));
    document.setPageSize(QSizeF(kWidth, 1e7));
    std::vector<std::vector<Cell>> rows;
    for (auto it = document.rootFrame()->begin(); !it.atEnd(); ++it) {
        auto* t = qobject_cast<QTextTable*>(it.currentFrame());
        if (!t)
            continue;
        for (int r = 0; r < t->rows(); ++r) {
            std::vector<Cell> cells;
            for (int c = 0; c < t->columns(); ++c) {
                const QTextTableCell cell = t->cellAt(r, c);
                if (cell.column() != c)
                    continue;
                const QRectF rect = document.documentLayout()->blockBoundingRect(cell.firstCursorPosition().block());
                cells.push_back({ rect.x(), rect.y(), rect.width() });
            }
            rows.push_back(cells);
        }
    }
    return rows;
}

// The same cells as the table layout puts them: the template's rows before the detail
// head it, those in it print once.
std::vector<std::vector<Cell>> tableCells(const QString& table)
{
    QString tpl = table;
    tpl.replace(QStringLiteral("<!--detail-->"), QStringLiteral("<detail>"));
    tpl.replace(QStringLiteral("<!--/detail-->"), QStringLiteral("</detail>"));
    const TReportTemplate parsed
        = TReportTemplate::LoadFromText(QStringLiteral("<report>") + tpl + QStringLiteral("</report>"));
    const TReportTemplate::Node* node = nullptr;
    for (const auto& child : parsed.root()->children)
        if (child.isElement(u"table"))
            node = &child;
    EXPECT_NE(node, nullptr);
    ReportData data;
    Placeholders answers(data);
    const auto compiled = TableTemplate::Compile(*node, {}, answers, QGuiApplication::font());
    EXPECT_TRUE(compiled);
    if (!compiled)
        return {};
    TableLayout layout(compiled->format(), compiled->styles(), QTextOption::WordWrap);
    std::vector<TableRow> rows = compiled->headerRows(answers);
    for (TableRow& row : compiled->detailRows(answers))
        rows.push_back(std::move(row));
    for (const TableRow& row : rows)
        layout.measure(row);
    layout.setAvailableWidth(kWidth - 2 * kMargin);
    std::vector<std::vector<Cell>> out;
    qreal top = kMargin + layout.topEdge();
    for (const TableRow& row : rows) {
        const LaidRow laid = layout.layOut(row);
        std::vector<Cell> cells;
        for (const LaidRow::Cell& cell : laid.cells) {
            const qreal padding = realOf(cell.left - cell.boxLeft);
            cells.push_back({ kMargin + realOf(cell.left), top + realOf(cell.offset),
                realOf(cell.boxRight - cell.boxLeft) - 2 * padding });
        }
        out.push_back(cells);
        top += realOf(laid.height) + layout.rowGap();
    }
    return out;
}

} // namespace

TEST(ReportTable, RowsLandWhereTheRichTextEngineLaysThemOut)
{
    (void)uitest::app();
    const struct {
        const char* name;
        const char* table;
    } cases[] = {
        { "a page-wide table with room to spare: the columns grow to their texts, then evenly",
            R"(<table width="100%" border="1" cellspacing="0" cellpadding="2"><tr><th>Ticket</th><th>Result</th><th>Observations</th></tr>)"
            R"(<!--detail--><tr><td>4711</td><td>Negative</td><td>Wrapped set, double pouch</td></tr><!--/detail--></table>)" },
        { "a table of its texts' width, with spacing, padding and a thicker border",
            R"(<table border="2" cellspacing="2" cellpadding="4"><tr><th>A</th><th>Longer heading</th></tr>)"
            R"(<!--detail--><tr><td>1</td><td>x</td></tr><tr><td>two words</td><td></td></tr><!--/detail--></table>)" },
        { "a crowded table: words wider than their share wrap the others",
            R"(<table width="100%" border="1" cellspacing="0" cellpadding="2" style="font-size:7pt"><tr>)"
            R"(<th>Cycle Parameters</th><th>Observations</th><th>Sterilizer Brand</th><th>Start time</th><th>Final time</th><th>Operator</th><th>Serial num.</th><th>Load number</th></tr>)"
            R"(<!--detail--><tr><td>134 °C, 5 min, 2.1 bar, three vacuum pulses</td><td>Lot-verification-pending-approval</td>)"
            R"(<td>Tuttnauer 3870 ELV</td><td>01/03/2024 06:00</td><td>01/03/2024 09:00</td><td>María José Ñúñez</td><td>SN-10231</td><td>12</td></tr>)"
            R"(<tr><td colspan="8"><i>Changes after storing: Brand: Acme → Steris &amp; Co (admin, 01/03/2024 11:37)</i></td></tr><!--/detail--></table>)" },
        { "a row that leaves out its last cells, and a cell over two columns in the middle",
            R"(<table width="80%" border="1" cellspacing="1" cellpadding="3"><tr><th>One</th><th>Two</th><th>Three</th></tr>)"
            R"(<!--detail--><tr><td>a</td><td colspan="2">spans the last two columns</td></tr><tr><td>only one</td></tr><!--/detail--></table>)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString html = QString::fromUtf8(c.table);
        const auto want = documentCells(
            QString(html).remove(QStringLiteral("<!--detail-->")).remove(QStringLiteral("<!--/detail-->")));
        const auto got = tableCells(html);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t r = 0; r < want.size(); ++r) {
            ASSERT_EQ(got[r].size(), want[r].size()) << "row " << r;
            for (std::size_t k = 0; k < want[r].size(); ++k) {
                EXPECT_NEAR(got[r][k].x, want[r][k].x, 1) << "row " << r << " cell " << k;
                EXPECT_NEAR(got[r][k].y, want[r][k].y, 1) << "row " << r << " cell " << k;
                EXPECT_NEAR(got[r][k].width, want[r][k].width, 1) << "row " << r << " cell " << k;
            }
        }
    }
}
