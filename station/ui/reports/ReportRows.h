#pragma once

#include "ui/reports/ReportTable.h"
#include "ui/reports/ReportTemplate.h"

#include <QFont>
#include <QString>
#include <QTextCharFormat>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace quorvel::reports {

// The placeholders of a band, each answered once per record.
class Placeholders {
public:
    explicit Placeholders(const ReportData& data)
        : m_data(data)
    {
    }
    // The slot of a name (the same name, the same slot).
    [[nodiscard]] int slotOf(const QString& name);
    // Asks every slot for the current record.
    void fill();
    [[nodiscard]] const QString& value(int slot) const { return m_values[static_cast<std::size_t>(slot)]; }
    // Whether the slot's name holds notes (ReportData::isNote).
    [[nodiscard]] bool isNote(int slot) const;

private:
    const ReportData& m_data;
    std::vector<QString> m_names;
    std::vector<std::function<QString()>> m_answers;
    std::vector<QString> m_values;
};

// A table of a template whose rows a detail repeats, compiled once: its rows and cells
// with their texts' parts, the cells' styles as the rich-text engine gives them (the
// table's and cell's style, <th> bold and centred), and which rows print only where a
// placeholder has a value.
class TableTemplate {
public:
    // Nothing when the table holds what only a rich-text document lays out (nested tables,
    // paragraphs or pictures in a cell, a cell's own width or a cell over two rows).
    [[nodiscard]] static std::optional<TableTemplate> Compile(const TReportTemplate::Node& table,
        const std::set<QString>& visibleObjects, Placeholders& answers, const QFont& font);
    // The same for a table without a detail (a band of a page): all its rows head it.
    [[nodiscard]] static std::optional<TableTemplate> CompileBand(const TReportTemplate::Node& table,
        const std::set<QString>& visibleObjects, Placeholders& answers, const QFont& font);

    [[nodiscard]] const TableFormat& format() const { return m_format; }
    [[nodiscard]] const std::vector<CellStyle>& styles() const { return m_styles; }
    // The rows before the detail (heading every page), the detail's and those after it, as
    // the current record fills them (Placeholders::fill first).
    [[nodiscard]] std::vector<TableRow> headerRows(const Placeholders& values) const;
    [[nodiscard]] std::vector<TableRow> detailRows(const Placeholders& values) const;
    [[nodiscard]] std::vector<TableRow> footerRows(const Placeholders& values) const;

    struct Piece {
        enum class Kind { Literal, Value, LineBreak, FormatBegin, FormatEnd, WhenBegin, WhenEnd };
        Kind kind = Kind::Literal;
        QString text; // a literal
        int slot = -1; // a value
        int condition = -1; // a <when>: its parts up to WhenEnd print only where it is filled
        QTextCharFormat format;
    };
    struct Cell {
        int span = 1;
        int style = 0;
        bool note = false; // its values are notes, and nothing else is
        std::vector<Piece> pieces;
        std::vector<int> conditions; // every one must be filled
    };
    struct Row {
        std::vector<Cell> cells;
        std::vector<int> conditions;
    };

private:
    class Compiler;
    [[nodiscard]] std::vector<TableRow> fill(const std::vector<Row>& rows, const Placeholders& values) const;
    [[nodiscard]] bool filled(int condition, const Placeholders& values) const;
    [[nodiscard]] bool allFilled(const std::vector<int>& conditions, const Placeholders& values) const;

    TableFormat m_format;
    // The texts of the <when> parts: literals and values.
    std::vector<std::vector<Piece>> m_conditions;
    std::vector<CellStyle> m_styles;
    std::vector<Row> m_header;
    std::vector<Row> m_detail;
    std::vector<Row> m_footer;
};

} // namespace quorvel::reports
