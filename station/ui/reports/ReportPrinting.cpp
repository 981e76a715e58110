/*
 * Prints the result list of the page shown in the main window, whole or one record, to a preview
 * or a PDF file. A command picks a template and a query for the page, sets the range, and then
 * RunReport takes a snapshot of the query and gives the report engine callbacks that count
 * records, move between them and answer placeholders. A placeholder is tried as a message text, a
 * site setting, a row variable and last a plain field. The callbacks share one PrintedList, whose
 * ReportRow moves from record to record, so a bound answer reads whichever row is current.
 */
#include "ui/reports/ReportPrinting.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/Log.h"
#include "data/base/Messages.h"
#include "data/base/WorkstationFormat.h"
#include "data/datamodule.h"
#include "data/lists/ChangeTexts.h"
#include "data/lists/FieldRules.h"
#include "data/store/ChangeTrail.h"
#include "data/store/SharedQuery.h"
#include "data/store/SiteSettings.h"
#include "ui/common/Dialogs.h"
#include "ui/mainwindow/Main.h"
#include "ui/reports/ReportPreview.h"

#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <QTabWidget>

#include <array>
#include <bit>
#include <bitset>
#include <cmath>
#include <exception>
#include <map>
#include <memory>

namespace quorvel::reports {

namespace {

// A placeholder answered by a message text: the id given to Msg, and whether reportGetValue adds a
// colon. PRINT_DATE gives the text of rsprintdate followed by ':', START_TIME the text of
// rsstarttime as it is.
struct MessageVariable {
    const char* id;
    bool colon;
};

// Variables answered with a text of the message table.
const std::map<QString, MessageVariable>& messageVariables()
{
    // Built at the first call and then shared. Names are matched with their case, which is why
    // STERIL_ID and Steril_ID both have an entry; emplace keeps the first entry of a name and
    // ignores a second one without notice.
    static const std::map<QString, MessageVariable> table = [] {
        const std::pair<const char*, MessageVariable> entries[] = {
            { "APP_TITLE", { "apptitle", false } },
            { "START_TIME", { "rsstarttime", false } },
            { "FINAL_TIME", { "rsfinaltime", false } },
            { "TICKET_ID", { "rsticketnumber", false } },
            { "CYCLE", { "rscyclenum", false } },
            { "POS", { "rssampletubeshort", false } },
            { "SERIAL", { "rsserial", false } },
            { "OPERATOR", { "rsoperator", false } },
            { "BRAND", { "rsproductbrand", false } },
            { "PRODUCT_CODE", { "rsproductcode", false } },
            { "BATCH", { "rsproductbatch", false } },
            { "SCBI", { "rsscbistatus", false } },
            { "RESULT", { "rsresult", false } },
            { "SPR", { "rsspriskshort", false } },
            { "AVG_TEMP", { "rsavgtemp", false } },
            { "BOOK_NUM", { "rsbooknum", false } },
            { "SHEET_NUM", { "rssheetnum", false } },
            { "STERILIZER", { "rssterilizer", false } },
            { "STERIL_SERIAL", { "rssterilserial", false } },
            { "STERIL_ID", { "rssterilizerid", false } },
            { "PROG_NUM", { "rsprognumber", false } },
            { "LOAD_NUM", { "rsloadnumber", false } },
            { "CONDITIONS", { "rsconditions", false } },
            { "OBSERVATIONS", { "rsobservations", false } },
            { "BI_LABEL", { "rsbilabel", false } },
            { "PRINT_DATE", { "rsprintdate", true } },
            { "Process", { "rsprocess", true } },
            { "D-Value", { "rsdvalue", true } },
            { "MODE", { "rsreadouttype", true } },
            { "VISUAL RESULT", { "rsvisualresult", true } },
            { "PRO LEVEL", { "rsproteinlevel", true } },
            { "WASHER", { "rswasherbrand", true } },
            { "WASHER SERIAL", { "rswasherserial", true } },
            { "SURFACE", { "rssurface", true } },
            { "IDENTIFICATION", { "rsidentification", true } },
            { "GROUP_ID", { "rswasherid", true } },
            { "PROGRAM", { "rsmode", true } },
            { "LOTE", { "rslote", true } },
            { "SIGNATURE", { "rssignature", false } },
            { "CLARIFICATION", { "rsclarification", false } },
            { "USER_EVALUATION", { "rsuserevaluation", false } },
            { "PRODUCTION_DATE", { "rsproductiondate", false } },
            { "EXPIRATION_DATE", { "rsexpirationdate", false } },
            { "PRODUCT_BRAND", { "rsproductbrand", false } },
            { "PRODUCT_BATCH", { "rsproductbatch", false } },
            { "CYCLE_NUM", { "rscyclenum", false } },
            { "CYCLE_TEMP", { "rscycletemp", false } },
            { "MANUFACTURER", { "rsmanufacturer", false } },
            { "STERIL_CONC", { "rsconcentration", false } },
            { "DETERGENT_CONC", { "rsconcdetergent", false } },
            { "PRESION", { "rswaterpressure", false } },
            { "HUMIDITY", { "rshumidity", false } },
            { "HARDNESS", { "rshardnesswater", false } },
            { "SCAN_TIME", { "rsanalysisdate", false } },
            { "STERIL_TIME", { "rstimesteril", false } },
            { "PACKET_NUM", { "rspackage", false } },
            { "IQ_LABEL", { "rssterilindicators", false } },
            { "IL_LABEL", { "rswashingindicators", false } },
            { "DETERGENT_TYPE", { "rsdetergenttype", false } },
            { "LOCALIZATION", { "rslocalization", false } },
            { "WASHING_TIME", { "rstimewashing", false } },
            { "TEMPERATURE", { "rstemperature", false } },
            { "Steril_ID", { "rssterilizerid", false } },
            { "Washer_ID", { "rswasherid", false } },
            { "CHANGES", { "rschanges", true } },
        };
        std::map<QString, MessageVariable> map;
        for (const auto& [name, variable] : entries)
            map.emplace(QString::fromLatin1(name), variable);
        return map;
    }();
    return table;
}

// DATETIME cells (julian days) in the workstation's short date and short time: the
// patterns looked up once, a day's date written once for the rows of that day.
class DateTexts {
public:
    explicit DateTexts(const QLocale& locale)
        : m_locale(locale)
        , m_datePattern(WorkstationDateTimePatterns(locale).date)
        , m_timeFormat(locale.timeFormat(QLocale::ShortFormat))
    {
    }

    // An unset cell, or one that is no number, gives an empty text. The date is written again when
    // the day differs from that of the last call; the time comes from m_times if it was written
    // before.
    QString text(const QVariant& julianDay, bool withTime)
    {
        if (julianDay.isNull() || !julianDay.isValid())
            return {};
        bool ok = false;
        const double jd = julianDay.toDouble(&ok);
        if (!ok)
            return {};
        const DateTimeFields f = DecodeDateTime(JulianDayToDateTime(jd));
        // The day as one number to compare: 5 March 2024 gives (2024 * 100 + 3) * 100 + 5 =
        // 20240305.
        const qint64 day = (static_cast<qint64>(f.year) * 100 + f.month) * 100 + f.day;
        if (day != m_day || m_dateText.isNull()) {
            m_dateText = m_locale.toString(QDate(f.year, f.month, f.day), m_datePattern);
            m_day = day;
        }
        if (!withTime)
            return m_dateText;
        // The times of a list, told by what the format shows of them: most repeat.
        const int shown
            = m_timeUnit * ((((f.hour * 60 + f.minute) * 60 + f.second) * 1000 + f.millisecond) / m_timeUnit);
        // With a format that stops at minutes the unit is 60000: 14:05:37.250 is 50737250 ms, cut
        // to 845 * 60000 = 50700000, and so shares its text with the other times of that minute.
        auto time = m_times.constFind(shown);
        if (time == m_times.constEnd()) {
            // Bounds the memory, as a format with seconds can ask for 86400 different texts.
            // clear() makes the old iterator unusable, so `time` has to be set again by the insert
            // below.
            if (m_times.size() >= kKeptTimes)
                m_times.clear();
            time = m_times.insert(
                shown, m_locale.toString(QTime(f.hour, f.minute, f.second, f.millisecond), m_timeFormat));
        }
        QString text;
        text.reserve(m_dateText.size() + 1 + time->size());
        text.append(m_dateText).append(u' ').append(*time);
        return text;
    }

private:
    static constexpr qsizetype kKeptTimes = 4096;

    // The finest part of a time the format shows, in milliseconds.
    static int unitOf(const QString& format)
    {
        // The finest mark is looked for first, as a format with milliseconds shows seconds too. An
        // 's' in quoted text of the format would just give a finer unit: more texts kept, none of
        // them wrong.
        if (format.contains(u'z'))
            return 1;
        if (format.contains(u's'))
            return 1000;
        return 60000;
    }

    QLocale m_locale;
    QString m_datePattern;
    QString m_timeFormat;
    // Worked out from m_timeFormat, which must stay declared above it, since members are
    // initialised in the order of their declaration.
    int m_timeUnit = unitOf(m_timeFormat);
    qint64 m_day = 0;
    QString m_dateText;
    QHash<int, QString> m_times;
};

QString ticketText(const QVariant& value)
{
    const qint64 ticket = value.toLongLong();
    return ticket > 0 ? QString::number(ticket) : QString();
}

QString firstChars(const QVariant& value, int count)
{
    return value.toString().left(count);
}

// Finds the row of `context` that a dataset name stands for and sets `list` to match. Another name
// gives null and leaves `list` as it was, so the pointer must be tested first. It leads into
// `context`, which has to outlive it.
const ReportRow* rowOfDataset(const QString& dataset, const ResultReportContext& context, ResultList& list)
{
    if (dataset == u"DataModule1.qryResults") {
        list = ResultList::Results;
        return &context.results;
    }
    if (dataset == u"DataModule1.qryProResults") {
        list = ResultList::ProResults;
        return &context.proResults;
    }
    if (dataset == u"DataModule1.qryIndQuimicosResults") {
        list = ResultList::IndQuimicosResults;
        return &context.indQuimicos;
    }
    return nullptr;
}

// A field as the grids show it.
QString fieldDisplayText(
    ResultList list, const QString& field, const QVariant& value, bool dateTime, const QLocale& locale)
{
    if (auto text = ResultFieldText(list, field, value))
        return *text;
    if (dateTime)
        return value.isNull() ? QString() : WorkstationDateTimeText(JulianDayToDateTime(value.toDouble()), locale);
    return value.toString();
}

// A field's texts as the grids show them, for the records of one report: its rule found
// once, and the texts of the numbers it was given kept, since a coded column repeats a few.
class FieldTexts {
public:
    FieldTexts(ResultList list, const QString& field, bool dateTime, const QLocale& locale)
        : m_rule(ResultFieldRuleOf(list, field))
        , m_dateTime(dateTime)
        , m_locale(locale)
    {
    }

    // Without a rule, nothing is kept. With one, small LongLong codes are looked up in an array,
    // other numbers and nulls in a hash, and the rest go to the rule each time. Keeping texts
    // holds good only while the rule gives the same text for the same value.
    QString text(const QVariant& value)
    {
        if (!m_rule) {
            if (m_dateTime)
                return value.isNull() ? QString()
                                      : WorkstationDateTimeText(JulianDayToDateTime(value.toDouble()), m_locale);
            return value.toString();
        }
        if (value.metaType().id() == QMetaType::LongLong) {
            // A code, as most of them are.
            const qint64 code = value.toLongLong();
            if (code >= 0 && code < kSmallCodes) {
                const auto at = static_cast<std::size_t>(code);
                // A flag of its own marks a kept text, so that an empty text from the rule counts
                // as kept too.
                if (!m_smallKept[at]) {
                    m_small[at] = m_rule(value);
                    m_smallKept[at] = true;
                }
                return m_small[at];
            }
        }
        const auto key = keyOf(value);
        if (!key)
            return m_rule(value);
        auto kept = m_kept.constFind(*key);
        if (kept == m_kept.constEnd()) {
            // Once the hash is full, new values go to the rule and the kept ones stay, unlike
            // DateTexts, which empties its cache. A column of many different numbers costs time
            // then, but no more memory.
            if (m_kept.size() >= kKeptTexts)
                return m_rule(value);
            kept = m_kept.insert(*key, m_rule(value));
        }
        return *kept;
    }

private:
    static constexpr qsizetype kKeptTexts = 1024;
    static constexpr qint64 kSmallCodes = 256;

    // A number told by its type and its bits, a null by its type; nothing for any other
    // value.
    static std::optional<std::pair<int, quint64>> keyOf(const QVariant& value)
    {
        const int type = value.metaType().id();
        // A null gets a negative first part, which no type id has: a null Int (type 2) is keyed
        // (-3, 0), an Int of 0 is (2, 0).
        if (value.isNull())
            return std::pair { -1 - type, quint64 { 0 } };
        switch (type) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return std::pair { type, value.toULongLong() };
        case QMetaType::Double: {
            const double number = value.toDouble();
            if (std::isnan(number))
                return std::nullopt;
            return std::pair { type, std::bit_cast<quint64>(number) };
        }
        default:
            return std::nullopt;
        }
    }

    ResultFieldRule m_rule;
    bool m_dateTime;
    QLocale m_locale;
    QHash<std::pair<int, quint64>, QString> m_kept;
    std::array<QString, kSmallCodes> m_small;
    std::bitset<kSmallCodes> m_smallKept;
};

// The variables that the window answers from the current row of a list: what they show of
// which column.
struct RowVariable {
    enum class Kind { DateAndTime, Date, Ticket, FirstChars, ProteinTest, Changes };
    ResultList list;
    Kind kind;
    // A view, not a copy: the table gives it string literals, which last for the whole run. A name
    // built at run time would leave it dangling.
    QStringView column;
    int count = 0; // FirstChars: how many
};

// These names are answered before the plain fields, so the report gets a shortened or formatted
// text. Conditions and Conditions2 both read the column Conditions, the first giving up to 47
// characters of it, the second up to 20.
const QHash<QString, RowVariable>& rowVariables()
{
    using K = RowVariable::Kind;
    static const QHash<QString, RowVariable> table = [] {
        const std::pair<const char*, RowVariable> entries[] = {
            { "DataModule1.qryResults.\"Start_time\"", { ResultList::Results, K::DateAndTime, u"Start_time" } },
            { "DataModule1.qryResults.\"Finish_time\"", { ResultList::Results, K::DateAndTime, u"Finish_time" } },
            { "DataModule1.qryResults.\"TicketId\"", { ResultList::Results, K::Ticket, u"TicketId" } },
            { "DataModule1.qryProResults.\"TicketId\"", { ResultList::ProResults, K::Ticket, u"TicketId" } },
            { "DataModule1.qryResults.\"Conditions\"", { ResultList::Results, K::FirstChars, u"Conditions", 47 } },
            { "DataModule1.qryResults.\"Conditions2\"", { ResultList::Results, K::FirstChars, u"Conditions", 20 } },
            { "DataModule1.qryResults.\"Observations\"", { ResultList::Results, K::FirstChars, u"Observations", 49 } },
            { "DataModule1.qryProResults.\"Observations\"",
                { ResultList::ProResults, K::FirstChars, u"Observations", 20 } },
            { "DataModule1.qryProResultsTEST", { ResultList::ProResults, K::ProteinTest, u"Result" } },
            { "DataModule1.qryIndQuimicosResults.\"ExpirationDate\"",
                { ResultList::IndQuimicosResults, K::Date, u"ExpirationDate" } },
            { "DataModule1.qryIndQuimicosResults.\"ProductionDate\"",
                { ResultList::IndQuimicosResults, K::Date, u"ProductionDate" } },
            { "DataModule1.qryIndQuimicosResults.\"Observations\"",
                { ResultList::IndQuimicosResults, K::FirstChars, u"Observations", 200 } },
            // What was changed in the printed row after it was stored.
            { "DataModule1.qryResults.\"Changes\"", { ResultList::Results, K::Changes, {} } },
            { "DataModule1.qryProResults.\"Changes\"", { ResultList::ProResults, K::Changes, {} } },
            { "DataModule1.qryIndQuimicosResults.\"Changes\"", { ResultList::IndQuimicosResults, K::Changes, {} } },
        };
        QHash<QString, RowVariable> map;
        for (const auto& [name, variable] : entries)
            map.insert(QString::fromLatin1(name), variable);
        return map;
    }();
    return table;
}

const ReportRow& rowOf(ResultList list, const ResultReportContext& context)
{
    switch (list) {
    case ResultList::ProResults:
        return context.proResults;
    case ResultList::IndQuimicosResults:
        return context.indQuimicos;
    case ResultList::Results:
        break;
    }
    return context.results;
}

// A row variable's text from `row`, whose column `column` it shows.
QString rowVariableText(
    const RowVariable& variable, const ReportRow& row, int column, DateTexts& dates, const ResultReportContext& context)
{
    using K = RowVariable::Kind;
    // A column of -1 needs no test here: ReportRow::value answers it with an invalid value, from
    // which the date, ticket and text kinds make an empty text. ProteinTest ignores `column` and
    // reads its three columns by name.
    switch (variable.kind) {
    case K::DateAndTime:
    case K::Date:
        return dates.text(row.value(column), variable.kind == K::DateAndTime);
    case K::Ticket:
        return ticketText(row.value(column));
    case K::FirstChars:
        return firstChars(row.value(column), variable.count);
    case K::ProteinTest:
        return row.valid()
            ? qryProResultsUmbralReport(row.value(u"Result"), row.value(u"Protein_level"), row.value(u"Umbral"))
            : QString();
    // In a printed report the rows of the other two lists stay at -1, so their Changes variables
    // give an empty text.
    case K::Changes:
        return row.valid() && context.changes ? context.changes(variable.list, row.row) : QString();
    }
    return {};
}

} // namespace

// Decided by the column and not by the name, so the Observations variables of all three lists
// count. OBSERVATIONS, a text of the message table, is not in rowVariables and gives false.
bool IsNoteVariable(const QString& name)
{
    const auto it = rowVariables().constFind(name);
    return it != rowVariables().constEnd() && it->column == u"Observations";
}

namespace {

// Tells a date column by its name alone, whatever the dataset, because its cells hold julian days,
// which look like any other number. A date column missing here prints as a bare number unless its
// field has a rule.
bool isDateTimeColumn(QStringView field)
{
    static const QStringView names[] = { u"Start_time", u"Finish_time", u"Archive_time", u"Last_edit", u"Date",
        u"ExpirationDate", u"ProductionDate" };
    for (QStringView name : names)
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

// ---- pages and templates -----------------------------------------------------------------------

ShownPage ShownPageOf(const ui::TfrmMain& main)
{
    // The comparisons below test the widget pointer first: a null current page would otherwise
    // equal a tab that is null too.
    const QWidget* shown = main.page ? main.page->currentWidget() : nullptr;
    if (shown && shown == main.tabResults)
        return ShownPage::Results;
    if (shown && shown == main.tabProResults)
        return ShownPage::ProResults;
    // The indicators share one outer tab, so the page inside it decides; another inner page, or
    // none, ends as Other.
    if (shown && shown == main.tabPexandro && main.PageControl1) {
        const QWidget* inner = main.PageControl1->currentWidget();
        if (inner && inner == main.TabSheetIQ)
            return ShownPage::SterilIndicators;
        if (inner && inner == main.TabSheetIL)
            return ShownPage::CleaningIndicators;
    }
    return ShownPage::Other;
}

// Both indicator pages print the same query and differ by the template alone. The results page has
// two templates: level 3 takes results.lrf, any other level results_rel.lrf.
std::optional<PrintTarget> PrintTargetFor(ShownPage page, int requiredFieldsLevel)
{
    switch (page) {
    case ShownPage::Results:
        return PrintTarget { requiredFieldsLevel == 3 ? QStringLiteral("results.lrf")
                                                      : QStringLiteral("results_rel.lrf"),
            ResultList::Results };
    case ShownPage::ProResults:
        return PrintTarget { QStringLiteral("PROresults.lrf"), ResultList::ProResults };
    case ShownPage::SterilIndicators:
        return PrintTarget { QStringLiteral("esterilResults.lrf"), ResultList::IndQuimicosResults };
    case ShownPage::CleaningIndicators:
        return PrintTarget { QStringLiteral("cleaningResults.lrf"), ResultList::IndQuimicosResults };
    case ShownPage::Other:
        break;
    }
    return std::nullopt;
}

// ---- variables -------------------------------------------------------------------------------------

bool ReportRow::valid() const
{
    // The snapshot wins when both sources are set. columnIndex and value choose the same way and
    // must go on doing so, or a column number found in one source would be used on the other.
    if (snapshot)
        return row >= 0 && row < snapshot->rowCount();
    return rows && row >= 0 && row < rows->rowCount();
}

// Needs no valid row, which lets BindReportValue find a column before the report has moved to its
// first record.
int ReportRow::columnIndex(QStringView column) const
{
    return snapshot ? snapshot->columnIndex(column) : rows ? rows->columnIndex(column) : -1;
}

QVariant ReportRow::value(QStringView column) const
{
    return value(columnIndex(column));
}

QVariant ReportRow::value(int column) const
{
    if (column < 0 || !valid())
        return {};
    return snapshot ? snapshot->value(row, column) : rows->value(row, column);
}

// Nothing is returned just for a name that none of the three steps knows, and leaves it to
// ReportFieldText. A known name without data gives an empty text instead, so the search ends
// there.
std::optional<QString> reportGetValue(const QString& ParName, const ResultReportContext& context)
{
    const auto& messages = messageVariables();
    if (const auto it = messages.find(ParName); it != messages.end()) {
        QString text = Msg(it->second.id);
        if (it->second.colon)
            text += u':';
        return text;
    }
    if (ParName == u"COMPANY" || ParName == u"DEPARTMENT" || ParName == u"SECTOR")
        return context.config ? context.config(ParName.toLower()) : QString();

    if (const auto variable = rowVariables().constFind(ParName); variable != rowVariables().constEnd()) {
        // Made anew at each call, this looks the patterns up again and keeps no text.
        // BindReportValue shares one object over all records instead.
        DateTexts dates(context.locale);
        const ReportRow& row = rowOf(variable->list, context);
        return rowVariableText(*variable, row, row.columnIndex(variable->column), dates, context);
    }
    return std::nullopt;
}

std::optional<QString> ReportFieldText(const QString& dataset, const QString& field, const ResultReportContext& context)
{
    ResultList list = ResultList::Results;
    const ReportRow* row = rowOfDataset(dataset, context, list);
    if (!row || !row->valid())
        return std::nullopt;
    const int column = row->columnIndex(field);
    if (column < 0)
        return std::nullopt;
    return fieldDisplayText(list, field, row->value(column), isDateTimeColumn(field), context.locale);
}

// Does the lookups by name once, so that a record costs little more than reading a cell. The
// returned function may refer to `context` and to a row inside it, so the context must stay in
// place and outlive it. Its snapshot or rows must be set before, since the column is found now.
// Moving to another record changes the number in that same ReportRow, which the function sees at
// its next call.
std::function<QString()> BindReportValue(const QString& name, const ResultReportContext& context)
{
    // Texts of the message table and the site's settings: the same for every record.
    if (messageVariables().count(name) || name == u"COMPANY" || name == u"DEPARTMENT" || name == u"SECTOR") {
        const QString text = reportGetValue(name, context).value_or(QString());
        return [text] { return text; };
    }
    // The variables the window answers from the current row: their column found once.
    if (const auto variable = rowVariables().constFind(name); variable != rowVariables().constEnd()) {
        const ReportRow& row = rowOf(variable->list, context);
        const int column = variable->column.isEmpty() ? -1 : row.columnIndex(variable->column);
        auto dates = std::make_shared<DateTexts>(context.locale);
        return
            [v = *variable, &row, column, dates, &context] { return rowVariableText(v, row, column, *dates, context); };
    }
    const auto field = SplitFieldName(name);
    if (!field)
        return {};
    ResultList list = ResultList::Results;
    const ReportRow* row = rowOfDataset(field->first, context, list);
    if (!row)
        return {};
    const QString fieldName = field->second;
    const int column = row->columnIndex(fieldName);
    auto texts = std::make_shared<FieldTexts>(list, fieldName, isDateTimeColumn(fieldName), context.locale);
    return [row, column, texts]() -> QString {
        // The row is tested at each call because it moves, while the column stays. A column the
        // list does not hold gives an empty text for every record.
        if (column < 0 || !row->valid())
            return {};
        return texts->text(row->value(column));
    };
}

// ---- the print commands ------------------------------------------------------------------------------

bool TResultReports::load(QWidget* parent, ShownPage page)
{
    // The query is recorded after the template has loaded, so a failing template leaves the link
    // of the last print as it was. RunReport relies on a true answer from here: it uses
    // DataModule1 and frDBDataSet without testing them.
    const auto target = PrintTargetFor(page, RequiredFieldsLevel.load());
    if (!target || !DataModule1)
        return false;
    try {
        report.LoadFromFile(TemplatePath(target->templateFile));
    } catch (const ReportError& error) {
        Log(0, error.message());
        ui::dialogs().showException(parent, error.message());
        return false;
    }
    frDBDataSet = &DataModule1->ResultQuery(target->list);
    frDBDataSetList = target->list;
    return true;
}

namespace {

// What the report of a result list reads on its thread: a snapshot of the list's selection
// (never the list the window shows, which may be reopened meanwhile), the site's settings
// read before it starts, and the changes of the rows that were ever changed, read when
// their row prints.
struct PrintedList {
    // The printed row and the callbacks point into this object, so it must not be copied or moved
    // once RunReport has linked them.
    RowSnapshot rows;
    ResultList list = ResultList::Results;
    int first = 0;
    ResultReportContext context;
    ReportRow* printed = nullptr;
    std::map<QString, QString> settings;
    QSet<QString> changedRows; // the keys of the rows with changes
    bool changedListed = false;
    bool askEveryRow = false; // when they could not be listed
    std::map<qsizetype, QString> changes; // those of changed rows read, by row

    // Joins the four parts into one text, each closed by '|'. A null is '-', a set part '=' and
    // its text, so a null and an empty text differ: slot 3, no start time, serial 12 and ticket 0
    // give "=3|-|=12|=0|". Rows are matched by this text, so the trail's key and the printed row's
    // must write a part alike.
    static QString keyText(const trail::RowKey& key)
    {
        QString text;
        for (const QVariant* part : { &key.slot, &key.startTime, &key.serial, &key.ticketId })
            text += (part->isNull() ? QStringLiteral("-") : QLatin1Char('=') + part->toString()) + QLatin1Char('|');
        return text;
    }

    // The rows with changes, listed at the first row asked for (on the report's thread).
    void listChangedRows()
    {
        // Set before the query, so that a failure is not tried again for each row; askEveryRow
        // takes over then.
        changedListed = true;
        try {
            auto lock = DataModule1->Lock();
            for (const trail::RowKey& key : trail::ChangedRowsOf(DataModule1->db1(), ResultTableName(list)))
                changedRows.insert(keyText(key));
        } catch (const std::exception& e) {
            // Each row is asked for its changes then.
            Log(0, QStringLiteral("* Warning: the changed results cannot be listed: ") + QString::fromUtf8(e.what()));
            askEveryRow = true;
        }
    }

    // Goes from cheap to dear: a text already read, the list of changed rows, and last a query for
    // this row. With the list at hand, an unchanged row needs no query of its own. The members
    // have no lock, so calls must come from one thread at a time.
    QString changesOf(qsizetype row)
    {
        if (const auto known = changes.find(row); known != changes.end())
            return known->second;
        if (!changedListed)
            listChangedRows();
        if (!askEveryRow && changedRows.isEmpty())
            return {};
        const char* table = ResultTableName(list);
        const trail::RowKey key = trail::KeyOfRow(
            table, [this, row](const char* column) { return rows.value(row, QString::fromLatin1(column)); });
        if (!askEveryRow && !changedRows.contains(keyText(key)))
            return {};
        QString text;
        try {
            auto lock = DataModule1->Lock();
            text = ChangesReportText(list, trail::ChangesOf(DataModule1->db1(), table, key));
        } catch (const std::exception& e) {
            // The report is printed all the same; the log says what it could not read.
            Log(0,
                QStringLiteral("* Warning: the changes of a printed result cannot be read: ")
                    + QString::fromUtf8(e.what()));
        }
        // An empty text after a failure is kept too, so the row is neither asked for nor logged a
        // second time.
        changes.emplace(row, text);
        return text;
    }
};

} // namespace

// Needs a successful load and `range` set by the command. It gathers the data in a PrintedList,
// describes it to the engine through ReportData, then prepares the report and shows or exports it.
// The callbacks hold the PrintedList by shared_ptr, which keeps it alive as long as they are kept.
void TResultReports::RunReport(QWidget* parent, bool pdf)
{
    try {
        // The file is asked for before anything is read, with no lock held.
        QString file;
        if (pdf) {
            file = AskPdfFileName(parent);
            if (file.isEmpty())
                return;
        }
        auto source = std::make_shared<PrintedList>();
        source->list = frDBDataSetList;
        source->first = range.first;
        qint64 currentId = -1;
        {
            // The lock ends with this block, before the report is prepared, because changesOf
            // takes it again for the rows it reads.
            auto lock = DataModule1->Lock();
            // The snapshot holds the rows stored when the report begins (its ids are read on
            // the report's thread, so that a year's list does not hold the window), which a
            // list held back while a cell is edited may not show yet: the selected record is
            // found there by its row id, and the whole list is every row the snapshot holds.
            source->rows = frDBDataSet->snapshot(false);
            if (range.fromCurrent && !source->rows.isCopy())
                currentId = frDBDataSet->rowId(range.first);
            for (const char* option : { "company", "department", "sector" })
                source->settings[QString::fromLatin1(option)]
                    = DataModule1->GetConfigValue(QString::fromLatin1(option));
        }
        ResultReportContext& context = source->context;
        // A plain pointer: the two functions below are stored inside the PrintedList, and a
        // shared_ptr in them would make it own itself and never be freed.
        PrintedList* list = source.get();
        context.config = [list](const QString& option) {
            const auto it = list->settings.find(option);
            return it == list->settings.end() ? QString() : it->second;
        };
        context.changes = [list](ResultList, qsizetype row) { return list->changesOf(row); };
        // Just the printed list's row gets a source, and it stays at -1 until moveTo is called.
        // The other two remain without rows and so hold no values.
        source->printed = source->list == ResultList::Results ? &context.results
            : source->list == ResultList::ProResults          ? &context.proResults
                                                              : &context.indQuimicos;
        *source->printed = ReportRow { nullptr, -1, &source->rows };
        ReportData data;
        data.recordCount = range.count;
        // Three cases: the whole list counts what the snapshot holds; a selected record with an id
        // is looked up in the snapshot when the count is asked for; without an id, as for a
        // snapshot that is a copy, recordCount and the row number set by the command are used as
        // they are.
        if (!range.fromCurrent) {
            data.countRecords = [source] { return static_cast<int>(source->rows.rowCount()); };
        } else if (currentId >= 0) {
            // A record deleted since prints an empty list.
            data.countRecords = [source, currentId, count = range.count] {
                // If the grid's row 7 has an id that the snapshot holds at 9, first becomes 9 and
                // moveTo(0) goes to row 9. An id not found gives -1, so first is held at 0 and the
                // count is 0. The count must therefore be asked for before the first move.
                const qsizetype at = source->rows.rowOfId(currentId);
                source->first = static_cast<int>(std::max<qsizetype>(at, 0));
                return at < 0 ? 0 : count;
            };
        }
        data.moveTo = [source](int k) { source->printed->row = source->first + k; };
        data.getValue = [source](const QString& name) { return reportGetValue(name, source->context); };
        data.fieldText = [source](const QString& dataset, const QString& field) {
            return ReportFieldText(dataset, field, source->context);
        };
        data.bind = [source](const QString& name) { return BindReportValue(name, source->context); };
        data.isNote = IsNoteVariable;
        if (!report.PrepareReport(data))
            return;
        // The preview and the PDF's run read a copy of the data: the rows' snapshot goes
        // with them (a year's ids and a part of its rows), once they are done.
        const auto release = qScopeGuard([this] { report.release(); });
        // If either call throws, the guard releases the report and the catch block does so again,
        // so release() has to bear a second call.
        if (pdf)
            (void)report.StartPdfExport(parent, file);
        else
            report.ShowPreparedReport(parent);
    } catch (...) {
        // A failing preparation or preview ends the command without a message.
        report.release();
    }
}

// load comes first, as it sets the query counted here. The count serves the cursor, which goes
// back to the first row of a list that is not empty, even after a cancelled or failed report; the
// report itself counts its snapshot, which may differ.
void TResultReports::actPrintResultsExecute(QWidget* parent, ShownPage page, const DatasetCursor& cursor, bool pdf)
{
    if (!load(parent, page))
        return;
    const int count = static_cast<int>(frDBDataSet->rowCount()); // counted, not read: the report reads its own
    range = { false, 0, count };
    RunReport(parent, pdf);
    if (cursor.setCurrentRow && count > 0)
        cursor.setCurrentRow(0);
}

// Prints the cursor's row, or row 0 when there is no function to ask. An empty list or a negative
// row leaves an empty range and starts no report.
void TResultReports::actPrintCurrentRecordExecute(
    QWidget* parent, ShownPage page, const DatasetCursor& cursor, bool pdf)
{
    if (!load(parent, page))
        return;
    const int count = static_cast<int>(frDBDataSet->rowCount());
    int current = cursor.currentRow ? cursor.currentRow() : 0;
    if (count == 0 || current < 0) {
        range = { true, 0, 0 };
        return; // nothing to print
    }
    // In a list of 12 rows, a current row of 12 is the mark past the end: the range and the cursor
    // both go to row 11.
    if (current >= count) {
        // Past the last row: the last row becomes current and the end mark is cleared.
        current = count - 1;
        if (cursor.setCurrentRow)
            cursor.setCurrentRow(current);
    }
    range = { true, current, 1 };
    RunReport(parent, pdf);
}

// Made at the first call and kept for the run, so the loaded template and the query link outlast a
// single command.
TResultReports& ResultReports()
{
    static TResultReports reports;
    return reports;
}

void actPrintResultsExecute(QWidget* parent, ShownPage page, const DatasetCursor& cursor, bool pdf)
{
    ResultReports().actPrintResultsExecute(parent, page, cursor, pdf);
}

void actPrintCurrentRecordExecute(QWidget* parent, ShownPage page, const DatasetCursor& cursor, bool pdf)
{
    ResultReports().actPrintCurrentRecordExecute(parent, page, cursor, pdf);
}

} // namespace quorvel::reports
