#include "ui/results/ResultsLogic.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/Log.h"
#include "data/base/Messages.h"
#include "data/base/Palette.h"
#include "data/base/Session.h"
#include "data/lists/FieldRules.h"
#include "data/lists/ProcessTypes.h"

#include <algorithm>

namespace quorvel::ui {

namespace {

struct ColumnRow {
    const char* field;
    const char* heading; // message id; null for a hidden column
    const char* suffix = "";
    int width = 0;
    bool centred = false;
    bool editable = false;
    bool pickList = false;
};

QList<ResultColumnSpec> specsOf(std::initializer_list<ColumnRow> rows)
{
    QList<ResultColumnSpec> specs;
    for (const ColumnRow& r : rows) {
        ResultColumnSpec columnSpec;
        columnSpec.field = QString::fromLatin1(r.field);
        columnSpec.hidden = r.heading == nullptr;
        if (!columnSpec.hidden) {
            // "#" is the heading itself, not a message.
            columnSpec.heading = (r.heading[0] == '#' ? QString::fromLatin1(r.heading) : Msg(r.heading))
                + QString::fromLatin1(r.suffix);
            columnSpec.width = r.width;
        }
        columnSpec.centred = r.centred;
        columnSpec.editable = r.editable;
        if (r.pickList)
            columnSpec.pickList = QStringList { Msg("rspositive"), Msg("rsnegative") };
        specs << columnSpec;
    }
    return specs;
}

// %text%: the text anywhere in the column, letters compared without regard to case.
void addLike(QList<Condition>& conditions, const char* column, const QString& text)
{
    if (text.isEmpty())
        return;
    conditions << Condition { QString::fromLatin1(column), Condition::Op::Like,
        QLatin1Char('%') + text + QLatin1Char('%') };
}

// A text that is not a whole number leaves its condition out.
void addInteger(QList<Condition>& conditions, const char* column, const QString& text)
{
    if (text.isEmpty())
        return;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (ok)
        conditions << Condition { QString::fromLatin1(column), Condition::Op::Equal, value };
}

void addDates(QList<Condition>& conditions, const ResultsFilterInput& input)
{
    if (input.from)
        conditions << Condition { QStringLiteral("Start_time"), Condition::Op::GreaterOrEqual,
            DayStartJulian(*input.from) };
    if (input.until)
        conditions << Condition { QStringLiteral("Start_time"), Condition::Op::LessOrEqual,
            DayEndJulian(*input.until) };
}

void addRestriction(QList<Condition>& conditions, const std::optional<QString>& restrictTo)
{
    if (restrictTo)
        conditions << Condition { QStringLiteral("Operator"), Condition::Op::Equal, *restrictTo };
}

QColor colorOf(const Rgb& rgb)
{
    return QColor(rgb.r, rgb.g, rgb.b);
}

CellStyle filled(const Rgb& background, const QColor& text)
{
    return CellStyle { true, colorOf(background), text };
}

} // namespace

QList<ResultColumnSpec> ResultsGridColumns()
{
    return specsOf({
        { "Slot", "#", "", 40, true },
        { "Lote", "rsloteshort", "", 90 },
        { "Serial", "rsserialshort", "", 90 },
        { "Operator", "rsoperator", "", 110 },
        { "Start_time", "rsstarttime", "", 130 },
        { "Finish_time", "rsfinaltime", "", 130 },
        { "TicketId", "rsticketnumber", "", 90, true },
        { "Mode", "rsmode", "", 120, true },
        { "Brand", "rsbrand", "", 120 },
        { "Product_code", "rsproductcode", "", 120 },
        { "Batch", "rsbatch", "", 75 },
        { "Process", "rsprocess", "", 100, true },
        { "DValue", "rsdvalue", " [min.]", 60 },
        { "SCBI_status", "rsscbistatus", "", 80, true },
        { "Result", "rsresult", "", 80, true },
        { "Visual_result", "rsvisualresult", "", 80, true, true, true },
        { "SP_risk", "rsspriskshort", "", 80, true },
        { "Avg_temp", "rsavgtempshort", "", 60, true },
        { "Book", "rsbooknum", "", 60, true },
        { "Sheet", "rssheetnum", "", 60, true },
        { "Cycle", "rscycle", "", 60, true },
        { "Group_ID", "rssterilizerid", "", 90 },
        { "Sterilizer", "rssterilizer", "", 120 },
        { "Steril_serial", "rssterilserial", "", 90 },
        { "Load_number", "rsloadnumbershort", "", 60, true },
        { "Prog_number", "rsprognumbershort", "", 60, true },
        { "Conditions", "rsconditions", "", 150 },
        { "Observations", "rsobservations", "", 150, false, true },
        { "Archive_time", nullptr },
        { "Last_edit", nullptr },
        { "Checkpoint", nullptr },
        { "Sync_status", nullptr },
        { "Nivel", nullptr },
    });
}

QList<ResultColumnSpec> ProResultsGridColumns()
{
    return specsOf({
        { "Slot", "#", "", 40 },
        { "Lote", "rsloteshort", "", 90 },
        { "Serial", "rsserialshort", "", 90 },
        { "Operator", "rsoperator", "", 110 },
        { "Start_time", nullptr },
        { "Finish_time", "rsfinishdate", "", 130 },
        { "TicketId", "rsticketnumber", "", 100, true },
        { "Brand", "rsbrand", "", 120 },
        { "Product_code", "rsproductcode", "", 120 },
        { "Batch", "rsbatch", "", 75 },
        { "Mode", "rsreadouttype", "", 100, true },
        { "Result", "rsresult", "", 80, true },
        { "Visual_result", "rsvisualresult", "", 80, true, true, true },
        { "Protein_level", "rsproteinlevel", "", 80, true },
        { "Avg_temp", "rsavgtempshort", "", 60, true },
        { "Book", "rsbooknum", "", 60, true },
        { "Sheet", "rssheetnum", "", 60, true },
        { "Cycle", "rscycle", "", 60, true },
        { "Prog_number", "rsprognumbershort", "", 60, true },
        { "Group_ID", "rswasherid", "", 80 },
        { "Washer", "rswasherbrand", "", 120 },
        { "Washer_serial", "rssterilserial", "", 90 },
        { "Surface", "rssurface", "", 150 },
        { "Identification", nullptr },
        { "Observations", "rsobservations", "", 180, false, true },
        { "Sync_status", nullptr },
        { "Aux1", nullptr },
        { "Aux2", nullptr },
        { "Aux3", nullptr },
        { "Aux4", nullptr },
        { "Archive_time", nullptr },
        { "Last_edit", nullptr },
        { "Checkpoint", nullptr },
        { "Target_time", nullptr },
        { "CheckIqas", "rsiqas", "", 65, true, true },
        { "Umbral", "rsumbral", "", 65, true },
    });
}

// ---- filters ----------------------------------------------------------------------------------

double DayStartJulian(const QDate& day)
{
    return DateTimeToJulianDay(EncodeDateTime(day.year(), day.month(), day.day()));
}

double DayEndJulian(const QDate& day)
{
    return DateTimeToJulianDay(EncodeDateTime(day.year(), day.month(), day.day(), 23, 59, 59));
}

std::optional<QString> OperatorRestriction()
{
    if (CurrentUserLevel == 0)
        return std::nullopt;
    return CurrentUser;
}

QList<Condition> ResultsFilterConditions(const ResultsFilterInput& input, const std::optional<QString>& restrictTo)
{
    QList<Condition> c;
    addDates(c, input);
    addLike(c, "Operator", input.op);
    addLike(c, "Brand", input.brand);
    if (input.resultIndex)
        c << Condition { QStringLiteral("Result"), Condition::Op::Equal, *input.resultIndex };
    addInteger(c, "Book", input.book);
    addInteger(c, "Cycle", input.cycle);
    addInteger(c, "Sheet", input.sheet);
    addLike(c, "Sterilizer", input.sterilizer);
    addLike(c, "Steril_serial", input.sterilSerial);
    addInteger(c, "Load_number", input.load);
    addInteger(c, "Prog_number", input.program);
    addRestriction(c, restrictTo);
    return c;
}

QList<Condition> ProResultsFilterConditions(const ResultsFilterInput& input, const std::optional<QString>& restrictTo)
{
    Log(2, QStringLiteral("FC Filter Pro"));
    QList<Condition> c;
    addDates(c, input);
    addLike(c, "Operator", input.op);
    addLike(c, "Brand", input.brand);
    // The list holds the result codes from 1 on.
    if (input.resultIndex)
        c << Condition { QStringLiteral("Result"), Condition::Op::Equal, *input.resultIndex + 1 };
    addInteger(c, "Book", input.book);
    addInteger(c, "Sheet", input.sheet);
    Log(2, QStringLiteral("Cyclo: ") + input.cycle);
    addInteger(c, "Cycle", input.cycle);
    addLike(c, "Washer", input.washer);
    addLike(c, "Group_ID", input.group);
    addLike(c, "Washer_serial", input.washerSerial);
    addInteger(c, "Prog_number", input.program);
    addLike(c, "Observations", input.observations);
    addRestriction(c, restrictTo);
    Log(2, QStringLiteral("Filter Count: ") + QString::number(c.size()));
    return c;
}

QList<Condition> ClearedFilter(const std::optional<QString>& restrictTo)
{
    QList<Condition> c;
    addRestriction(c, restrictTo);
    return c;
}

// ---- sort ---------------------------------------------------------------------------------------

const QStringList& ResultsSortColumns()
{
    static const QStringList columns { QStringLiteral("Start_time"), QStringLiteral("Operator"),
        QStringLiteral("Serial"), QStringLiteral("Batch"), QStringLiteral("Load_number"), QStringLiteral("Cycle") };
    return columns;
}

const QStringList& ProResultsSortColumns()
{
    static const QStringList columns { QStringLiteral("Start_time"), QStringLiteral("Operator"),
        QStringLiteral("Serial"), QStringLiteral("Batch"), QStringLiteral("Prog_number"), QStringLiteral("Cycle") };
    return columns;
}

int NextSortTag(int tag)
{
    return tag == 1 ? 2 : 1;
}

// ---- cell colours ----------------------------------------------------------------------------------

CellStyle ResultCellStyle(QStringView field, const QVariant& value)
{
    const qint64 v = CodeValue(value);
    const QColor white(Qt::white);
    if (field == u"SCBI_status" || field == u"Result" || field == u"Visual_result") {
        if (v == 0)
            return filled(ColorCrimson, white);
        if (v == 1)
            return filled(ColorGreen, white);
        return CellStyle { true, std::nullopt, std::nullopt };
    }
    if (field == u"Process") {
        switch (ProcessList().GetGroup(static_cast<std::uint8_t>(std::clamp<qint64>(v, 0, 255)))) {
        case 1:
            return filled(ColorBrick, white);
        case 2:
            return filled(ColorGreen, white);
        case 3:
            return filled(ColorCrimson, white);
        default:
            return {};
        }
    }
    if (field == u"SP_risk") {
        if (v == -1)
            return CellStyle { true, std::nullopt, std::nullopt };
        if (v < 0 || v > 100)
            return filled(ColorGreen, white);
        if (v <= 33)
            return filled(ColorCrimson, white);
        if (v <= 66)
            return filled(ColorOrange, white);
        return filled(ColorAmber, QColor(Qt::black));
    }
    return {};
}

// ---- title hints -------------------------------------------------------------------------------------

QString ResultsTitleHint(QStringView field)
{
    // Each hint goes with the column whose content it describes.
    static const struct {
        QStringView field;
        const char* message;
    } hints[] = { { u"Serial", "rsserialtip" }, { u"Brand", "rsbrandtip" }, { u"Product_code", "rsproductcodetip" },
        { u"Batch", "rsbatchtip" }, { u"Result", "rsresulttip" }, { u"Visual_result", "rsvisualresulttip" },
        { u"SP_risk", "rssprtip" }, { u"Avg_temp", "rsavgtemptip" }, { u"Book", "rsbooknumtip" },
        { u"Sheet", "rssheetnumtip" }, { u"Cycle", "rscycletip" }, { u"Steril_serial", "rssterilserialtip" },
        { u"Load_number", "rsloadnumbertip" }, { u"Prog_number", "rsprognumbertip" },
        { u"Conditions", "rsconditionstip" } };
    for (const auto& h : hints) {
        if (h.field == field)
            return Msg(h.message);
    }
    return {};
}

FilterLayout FilterLayoutFor(bool showMore)
{
    return showMore ? FilterLayout { 130, 148, 170 } : FilterLayout { 70, 88, 110 };
}

} // namespace quorvel::ui
