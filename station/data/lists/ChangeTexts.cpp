/*
 * Turns stored results and their recorded changes into text that people read. ResultFieldCaption
 * finds the words for a field in the table of its list, and ResultValueText formats a value,
 * asking the rules of FieldRules first and falling back on the column's type in the schema.
 * ResultDescription and ShownChanges are built from these two, and ChangesReportText joins what
 * ShownChanges returns. Nothing is kept between calls: the caption tables are constant.
 */
#include "data/lists/ChangeTexts.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/base/WorkstationFormat.h"
#include "data/lists/FieldRules.h"
#include "data/store/Schema.h"

#include <span>

namespace quorvel {

namespace {

// Pairs a column name with a message id. The tables hold the id and not the words, so Msg is asked
// anew at each lookup.
struct Caption {
    QStringView field;
    const char* message;
};

// The words of each list's grid and reports, by field.
constexpr Caption kResultsCaptions[] = {
    { u"Slot", "rsposition" },
    { u"Lote", "rsloteshort" },
    { u"Serial", "rsserialshort" },
    { u"Operator", "rsoperator" },
    { u"Start_time", "rsstarttime" },
    { u"Finish_time", "rsfinaltime" },
    { u"TicketId", "rsticketnumber" },
    { u"Mode", "rsmode" },
    { u"Brand", "rsbrand" },
    { u"Product_code", "rsproductcode" },
    { u"Batch", "rsbatch" },
    { u"Process", "rsprocess" },
    { u"DValue", "rsdvalue" },
    { u"SCBI_status", "rsscbistatus" },
    { u"Result", "rsresult" },
    { u"Visual_result", "rsvisualresult" },
    { u"SP_risk", "rsspriskshort" },
    { u"Avg_temp", "rsavgtemp" },
    { u"Book", "rsbooknum" },
    { u"Sheet", "rssheetnum" },
    { u"Cycle", "rscycle" },
    { u"Group_ID", "rssterilizerid" },
    { u"Sterilizer", "rssterilizer" },
    { u"Steril_serial", "rssterilserial" },
    { u"Load_number", "rsloadnumber" },
    { u"Prog_number", "rsprognumber" },
    { u"Conditions", "rsconditions" },
    { u"Observations", "rsobservations" },
};
// The same column can carry other words here than in RESULTS: Mode has rsreadouttype instead of
// rsmode, and Finish_time has rsfinishdate instead of rsfinaltime. The tables can therefore not be
// merged into one.
constexpr Caption kProResultsCaptions[] = {
    { u"Slot", "rsposition" },
    { u"Lote", "rsloteshort" },
    { u"Serial", "rsserialshort" },
    { u"Operator", "rsoperator" },
    { u"Start_time", "rsstarttime" },
    { u"Finish_time", "rsfinishdate" },
    { u"TicketId", "rsticketnumber" },
    { u"Brand", "rsbrand" },
    { u"Product_code", "rsproductcode" },
    { u"Batch", "rsbatch" },
    { u"Mode", "rsreadouttype" },
    { u"Result", "rsresult" },
    { u"Visual_result", "rsvisualresult" },
    { u"Protein_level", "rsproteinlevel" },
    { u"Avg_temp", "rsavgtemp" },
    { u"Book", "rsbooknum" },
    { u"Sheet", "rssheetnum" },
    { u"Cycle", "rscycle" },
    { u"Prog_number", "rsprognumber" },
    { u"Group_ID", "rswasherid" },
    { u"Washer", "rswasherbrand" },
    { u"Washer_serial", "rswasherserial" },
    { u"Surface", "rssurface" },
    { u"Identification", "rsidentification" },
    { u"Observations", "rsobservations" },
    { u"CheckIqas", "rsiqas" },
    { u"Umbral", "rsumbral" },
};
// The names follow this list's own columns, such as VisualResult without the underscore that
// Visual_result has in the other two lists.
constexpr Caption kIndQuimicosCaptions[] = {
    { u"Date", "rsdate" },
    { u"Operator", "rsoperator" },
    { u"ExpirationDate", "rsexpirationdate" },
    { u"ProductionDate", "rsproductiondate" },
    { u"Entity", "rsmanufacturer" },
    { u"Brand", "rsbrand" },
    { u"AddID", "rsproductcode" },
    { u"Batch", "rsbatch" },
    { u"VisualResult", "rsresult" },
    { u"UserEvaluation", "rsuserevaluation" },
    { u"ImageInd", "rsimage" },
    { u"Machine_ID", "rssterilizerid" },
    { u"Sterilizer", "rssterilizer" },
    { u"Steril_serial", "rssterilserial" },
    { u"Cycle", "rscycle" },
    { u"Time", "rstime" },
    { u"Temperature", "rstemperature" },
    { u"Package", "rspackage" },
    { u"Location", "rslocalization" },
    { u"Concentration", "rsconcentration" },
    { u"RHumidity", "rshumidity" },
    { u"DetergentType", "rsdetergenttype" },
    { u"Book", "rsbooknum" },
    { u"Sheet", "rssheetnum" },
    { u"Prog_number", "rsprognumber" },
    { u"WaterPress", "rswaterpressure" },
    { u"WaterHard", "rshardnesswater" },
    { u"Observations", "rsobservations" },
    { u"Pexandro_Serial", "rspexandroserial" },
};

// The span points into the constant tables above, so it stays valid after the return. The switch
// has no default, which lets the compiler warn when a new ResultList value is not handled.
std::span<const Caption> captionsOf(ResultList list)
{
    switch (list) {
    case ResultList::ProResults:
        return kProResultsCaptions;
    case ResultList::IndQuimicosResults:
        return kIndQuimicosCaptions;
    case ResultList::Results:
        break;
    }
    return kResultsCaptions;
}

// Whether the schema declares the column with a type that starts with DATETIME. An unknown table
// or column answers false, and ResultValueText then does not read the value as a Julian day.
bool isDateTime(ResultList list, QStringView field)
{
    const schema::TableDef* table = schema::FindTable(QString::fromLatin1(ResultTableName(list)));
    const schema::ColumnDef* column = table ? table->column(field) : nullptr;
    return column && QLatin1String(column->type).startsWith(QLatin1String("DATETIME"));
}

// Looks at the name alone, whichever list it comes from.
bool isCheckBox(QStringView field)
{
    return field.compare(u"CheckIqas", Qt::CaseInsensitive) == 0;
}

} // namespace

QString ResultFieldCaption(ResultList list, QStringView field)
{
    for (const Caption& c : captionsOf(list)) {
        if (c.field.compare(field, Qt::CaseInsensitive) == 0)
            return Msg(c.message);
    }
    return field.toString();
}

QString ResultValueText(ResultList list, QStringView field, const QVariant& value, const QLocale& locale)
{
    // Nulls leave first because CodeValue reads a null as 0, and 0 is a real code: without this
    // test a RESULTS row with no Result would show the word for positive.
    if (!value.isValid() || value.isNull())
        return {};
    // A rule wins over the column type. A rule that answers with an empty text still ends the
    // search, since an empty optional is what says that the field has no rule.
    if (std::optional<QString> text = ResultFieldText(list, field, value))
        return *text;
    if (isCheckBox(field))
        return Msg(CodeValue(value) != 0 ? "rsticked" : "rsnotticked");
    if (isDateTime(list, field)) {
        // The value is a Julian day number. Text that is no number is shown unchanged instead of
        // being turned into a wrong date.
        bool ok = false;
        const double julian = value.toDouble(&ok);
        return ok ? WorkstationDateTimeText(JulianDayToDateTime(julian), locale) : value.toString();
    }
    // Binary content is told by its size: 2048 bytes give the message rsbytes with 2048 in it.
    if (value.typeId() == QMetaType::QByteArray)
        return FormatMsg(Msg("rsbytes"), { QString::number(value.toByteArray().size()) });
    return value.toString();
}

QString ResultDescription(
    ResultList list, const std::function<QVariant(const char* column)>& column, const QLocale& locale)
{
    static const char* const results[] = { "Slot", "Serial", "Start_time", "TicketId", "Operator" };
    static const char* const pro[] = { "Slot", "Serial", "Start_time", "TicketId", "Operator" };
    static const char* const readings[] = { "Date", "AddID", "Batch", "Operator" };
    // Starts with the fields of RESULTS; the other two lists replace them. The captions of
    // IndQuimicosResults have no Slot, Serial or TicketId, so the date, AddID, batch and operator
    // name its rows.
    std::span<const char* const> fields = results;
    if (list == ResultList::ProResults)
        fields = pro;
    else if (list == ResultList::IndQuimicosResults)
        fields = readings;
    QStringList parts;
    // The callback is asked once for each field, with the name as spelled in the arrays. A null
    // value leaves its caption with nothing after the colon.
    for (const char* field : fields) {
        const QString name = QLatin1String(field);
        parts << ResultFieldCaption(list, name) + QStringLiteral(": ")
                + ResultValueText(list, name, column(field), locale);
    }
    return parts.join(QStringLiteral(", "));
}

// Gives one entry for each change, in the order received. The old and new values go through the
// same rules as the list's cells, so a RESULTS D-value recorded as 2150 reads 2.150 where the
// decimal sign is a point, and a null side becomes an empty text.
std::vector<ShownChange> ShownChanges(ResultList list, const std::vector<trail::Change>& changes, const QLocale& locale)
{
    std::vector<ShownChange> shown;
    shown.reserve(changes.size());
    for (const trail::Change& c : changes) {
        shown.push_back(
            { WorkstationDateTimeText(JulianDayToDateTime(c.time), locale), c.user, ResultFieldCaption(list, c.field),
                ResultValueText(list, c.field, c.before, locale), ResultValueText(list, c.field, c.after, locale) });
    }
    return shown;
}

QString ChangesReportText(ResultList list, const std::vector<trail::Change>& changes, const QLocale& locale)
{
    QStringList lines;
    // The order of the arguments is a contract with the text of rschangeline: field, old value,
    // new value, user, time.
    for (const ShownChange& c : ShownChanges(list, changes, locale))
        lines << FormatMsg(Msg("rschangeline"), { c.field, c.before, c.after, c.user, c.time });
    return lines.join(QStringLiteral("; "));
}

} // namespace quorvel
