#include "data/records/TekuProHelper.h"

#include "data/base/Log.h"
#include "data/base/Messages.h"
#include "data/base/WorkstationFormat.h"
#include "data/records/ProRegister.h"

#include <QtGlobal>

namespace quorvel {

namespace {

FieldDef integer(const char* name)
{
    return { QString::fromLatin1(name), FieldKind::Integer };
}
FieldDef text(const char* name, int size)
{
    return { QString::fromLatin1(name), FieldKind::Text, size };
}
FieldDef dateTime(const char* name)
{
    return { QString::fromLatin1(name), FieldKind::DateTime };
}

bool sameField(const TMemDataset& ds, int field, const char* name)
{
    return ds.fieldIndex(QString::fromLatin1(name)) == field;
}

// Strict decimal integer, as a typed number must be.
std::optional<qint64> plainInteger(const QString& text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

class ProGridModel final : public QAbstractTableModel {
public:
    explicit ProGridModel(TekuProGrid& grid)
        : m_grid(grid)
    {
        TMemDataset& ds = m_grid.ProDataset;
        ds.onRowChanged = [this](int row) {
            if (row >= 0 && row < rowCount())
                Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
        };
        ds.onReset = [this] {
            beginResetModel();
            endResetModel();
        };
    }
    ~ProGridModel() override
    {
        m_grid.ProDataset.onRowChanged = nullptr;
        m_grid.ProDataset.onReset = nullptr;
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : m_grid.ProDataset.rowCount();
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_grid.ProDataset.fieldDefs().size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return {};
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return m_grid.DisplayText(index.row(), index.column());
        return {};
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (role != Qt::EditRole
            || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return false;
        return m_grid.SetEntryText(index.row(), index.column(), value.toString());
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags f = QAbstractTableModel::flags(index);
        if (!index.isValid())
            return f;
        const TMemDataset& ds = m_grid.ProDataset;
        const int field = index.column();
        // The reader's own values are shown, not typed.
        for (const char* name : { progrid::kSlot, progrid::kDate, progrid::kStartDate, progrid::kStatus })
            if (sameField(ds, field, name))
                return f;
        return f | Qt::ItemIsEditable;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        if (orientation == Qt::Horizontal) {
            const auto& fields = m_grid.ProDataset.fieldDefs();
            if (section >= 0 && section < static_cast<int>(fields.size()))
                return fields[static_cast<std::size_t>(section)].name;
            return {};
        }
        return section + 1;
    }

private:
    TekuProGrid& m_grid;
};

} // namespace

// ---- column texts --------------------------------------------------------------------------

QString DotHashText(qint64 tenths, const QLocale& locale)
{
    if (tenths == 0)
        return QStringLiteral("0");
    const qint64 magnitude = tenths < 0 ? -tenths : tenths;
    QString text = magnitude >= 10 ? QString::number(magnitude / 10) : QString();
    if (magnitude % 10 != 0)
        text += locale.decimalPoint() + QString::number(magnitude % 10);
    return tenths < 0 ? QLatin1Char('-') + text : text;
}

QString ProTypeText(qint64 value)
{
    switch (value) {
    case 0:
    case 1:
        return Msg("rsvlamicro");
    case 2:
        return Msg("rsvlapfv");
    case 3:
        return Msg("rsvlapft");
    default:
        return Msg("rsspriskna");
    }
}

QString ProResultText(qint64 value)
{
    switch (value) {
    case 1:
        return Msg("rsnegative");
    case 2:
        return Msg("rscancelled");
    case 3:
        return Msg("rspositive");
    case 4:
    case 6:
        return Msg("rsnopen");
    case 7:
        return Msg("rsnotvalid");
    default:
        return QStringLiteral("---");
    }
}

QString ProVisualResultText(qint64 value)
{
    if (value == 0)
        return Msg("rspositive");
    if (value == 1)
        return Msg("rsnegative");
    return QStringLiteral("---");
}

QString ProModeText(qint64 value)
{
    if (value == 0)
        return Msg("rsproreading");
    if (value == 1)
        return Msg("rsiqas");
    return Msg("rsspriskna");
}

QString ProteinLevelText(qint64 tenths, const QLocale& locale)
{
    if (tenths > 100)
        return QStringLiteral(">10");
    if (tenths >= 6 && tenths <= 9)
        return QStringLiteral("<1");
    if (tenths <= 5)
        return QStringLiteral("0");
    return TenthsText(tenths, locale);
}

QString ProAvgTempText(qint64 tenths, const QLocale& locale)
{
    return tenths <= 0 ? QStringLiteral("0") : DotHashText(tenths, locale);
}

QString ProUmbralText(qint64 tenths, const QLocale& locale)
{
    return TenthsText(tenths, locale);
}

QString ProCycleText(qint64 value)
{
    return value == -1 ? QString() : QString::number(value);
}

QString ProTicketText(qint64 value)
{
    return value == 0 ? QStringLiteral("---") : QString::number(value);
}

qint64 ProTypeFromText(const QString& text)
{
    if (text == Msg("rsvlamicro"))
        return 0;
    if (text == Msg("rsvlapfv"))
        return 2;
    if (text == Msg("rsvlapft"))
        return 3;
    return progrid::kUnknownEntry;
}

qint64 ProVisualResultFromText(const QString& text)
{
    if (text == Msg("rspositive"))
        return 0;
    if (text == Msg("rsnegative"))
        return 1;
    return progrid::kUnknownEntry;
}

qint64 ProModeFromText(const QString& text)
{
    if (text == Msg("rsiqas"))
        return 1;
    if (text == Msg("rsproreading"))
        return 0;
    return progrid::kUnknownEntry;
}

qint64 ProCycleFromText(const QString& text)
{
    if (text.isEmpty())
        return -1;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    const auto value = plainInteger(text);
    return value && *value <= 0x7FFFFFFF ? *value : -1;
}

std::optional<qint64> ProUmbralFromText(const QString& text, const QLocale& locale)
{
    if (text.trimmed().isEmpty())
        return 0;
    const auto tenths = ParseTenths(text.trimmed(), locale);
    if (!tenths || *tenths < 0 || *tenths > 0x7FFFFFFF)
        return std::nullopt;
    return tenths;
}

// ---- the grid --------------------------------------------------------------------------------

class TekuProGrid::Suspended {
public:
    explicit Suspended(TMemDataset& ds)
        : m_ds(ds)
    {
        m_ds.DisableControls();
    }
    ~Suspended() { m_ds.EnableControls(); }
    Suspended(const Suspended&) = delete;
    Suspended& operator=(const Suspended&) = delete;

private:
    TMemDataset& m_ds;
};

TekuProGrid::TekuProGrid()
{
    InitVolatileProStorage();
}

TekuProGrid::~TekuProGrid() = default;

void TekuProGrid::InitVolatileProStorage()
{
    CreateVolatileProStorage();
    LoadEmptyProData();
    InitBuffPRO();
}

void TekuProGrid::CreateVolatileProStorage()
{
    ProDataset.CreateDataset({
        integer(progrid::kSlot),
        integer(progrid::kSerial),
        text(progrid::kLote, 16),
        integer(progrid::kStatus),
        dateTime(progrid::kDate),
        integer(progrid::kTicketId),
        text(progrid::kBrand, 32),
        integer(progrid::kProType),
        text(progrid::kBatch, 24),
        integer(progrid::kProMode),
        integer(progrid::kResult),
        integer(progrid::kVisualResult),
        integer(progrid::kProteinLevel),
        integer(progrid::kAvgTemp),
        text(progrid::kBook, 16),
        text(progrid::kSheet, 16),
        integer(progrid::kCycle),
        text(progrid::kProgNumber, 16),
        text(progrid::kGroupId, 32),
        text(progrid::kWasher, 32),
        text(progrid::kWasherSerial, 24),
        text(progrid::kSurface, 32),
        text(progrid::kIdentification, 32),
        text(progrid::kObservations, 200),
        integer(progrid::kUmbral),
        dateTime(progrid::kStartDate),
    });
}

void TekuProGrid::LoadEmptyProData()
{
    for (int s = 1; s <= progrid::kRowCount; ++s) {
        const int row = ProDataset.Append();
        if (row >= 0)
            resetRow(row, s);
    }
    if (ProDataset.rowCount() > 0)
        ProDataset.setCurrentRow(0);
}

void TekuProGrid::InitBuffPRO()
{
    Log(2, QStringLiteral("InitBufProDataset"));
    const int current = ProDataset.currentRow();
    const qint64 currentSlot = current >= 0 ? ProDataset.asInteger(current, ProDataset.field(progrid::kSlot)) : 1;
    ProDataset.sortBy(ProDataset.field(progrid::kSlot));
    if (const int row = RowOfSlot(static_cast<int>(currentSlot)); row >= 0)
        ProDataset.setCurrentRow(row);
    ProDataset.fieldDef(ProDataset.field(progrid::kCycle)).validChars = QStringLiteral("0123456789");
}

int TekuProGrid::RowOfSlot(int slot) const
{
    return ProDataset.locate(ProDataset.field(progrid::kSlot), slot);
}

void TekuProGrid::resetRow(int row, int slot)
{
    TMemDataset& ds = ProDataset;
    const auto set = [&](const char* name, const QVariant& value) { ds.setValue(row, ds.field(name), value); };
    set(progrid::kSlot, slot);
    set(progrid::kSerial, 0);
    ds.setNull(row, ds.field(progrid::kLote));
    set(progrid::kStatus, -1);
    set(progrid::kDate, 0.0);
    set(progrid::kBrand, QStringLiteral("Zindaro"));
    set(progrid::kProType, 1);
    set(progrid::kResult, -1);
    set(progrid::kVisualResult, -1);
    set(progrid::kProteinLevel, 0);
    set(progrid::kAvgTemp, -1);
    set(progrid::kCycle, -1);
    for (const char* name : { progrid::kBatch, progrid::kBook, progrid::kSheet, progrid::kWasher,
             progrid::kWasherSerial, progrid::kProgNumber, progrid::kSurface, progrid::kIdentification,
             progrid::kGroupId, progrid::kObservations })
        set(name, QString());
    set(progrid::kProMode, 1);
    set(progrid::kUmbral, 0);
    set(progrid::kStartDate, 0.0);
    set(progrid::kTicketId, 0);
}

void TekuProGrid::ClearBufdsProRecord(std::uint8_t Slot)
{
    const int row = RowOfSlot(Slot);
    if (row < 0) {
        // Never reset another position's row in its place.
        Log(0, QStringLiteral("* Warning: no protein-test row for slot %1").arg(Slot));
        return;
    }
    Suspended suspended(ProDataset);
    resetRow(row, Slot);
}

QString TekuProGrid::FieldNameOfControl(const QString& ControlName)
{
    static const std::pair<const char*, const char*> kControls[] = {
        { "txtBrand1", progrid::kBrand },
        { "txtBatch", progrid::kBatch },
        { "txtBook1", progrid::kBook },
        { "txtSheet1", progrid::kSheet },
        { "txtCycle", progrid::kCycle },
        { "txtSterilizer1", progrid::kWasher },
        { "txtSterilizer1cboIQAS", progrid::kWasher },
        { "txtSterilSerial1", progrid::kWasherSerial },
        { "txtSterilSerial1cboIQAS", progrid::kWasherSerial },
        { "txtProgram1", progrid::kProgNumber },
        { "txtConditions", progrid::kSurface },
        { "txtConditionscboIQAS", progrid::kSurface },
        { "txtIdentification", progrid::kIdentification },
        { "txtIdentificationcboIQAS", progrid::kGroupId },
        { "txtObservations", progrid::kObservations },
        { "cboProType", progrid::kProType },
        { "cboReadoutType", progrid::kProMode },
        { "txtResult", progrid::kResult },
        { "cboVisualResult1", progrid::kVisualResult },
        { "txtProteinLevel", progrid::kProteinLevel },
        { "txtUmbral", progrid::kUmbral },
        { "txtAvgTemp", progrid::kAvgTemp },
        { "txtTicketIdPRO", "ticketid" },
    };
    for (const auto& [control, field] : kControls) {
        if (ControlName == QLatin1String(control))
            return QString::fromLatin1(field);
    }
    return {};
}

void TekuProGrid::StoreRegister(const TPROregister& Register)
{
    const int row = RowOfSlot(Register.fSlot + 1);
    if (row < 0)
        return;
    // A finished result that waits to be saved is written too: the reader reports the
    // position cleared (or a new test) from the poll after the finish on.
    const bool waiting = Register.fFinishHandled && !Register.fResultSaved;
    if (Register.GetStatus() != 3 && !waiting)
        return; // posted unchanged
    Suspended suspended(ProDataset);
    TMemDataset& ds = ProDataset;
    const auto set = [&](const char* name, const QVariant& value) { ds.setValue(row, ds.field(name), value); };
    set(progrid::kStatus, 3);
    set(progrid::kResult, Register.GetResult());
    set(progrid::kProteinLevel, Register.GetProteinLevel());
    set(progrid::kUmbral, Register.GetUmbral());
    set(progrid::kAvgTemp, Register.fAvgTemp);
    set(progrid::kDate, Register.fDate);
    set(progrid::kStartDate, Register.fStartDate);
    set(progrid::kLote, Register.fLote);
    set(progrid::kSerial, Register.fSerial);
    set(progrid::kTicketId, Register.fticketnumber);
}

void TekuProGrid::PostRegister(const TPROregister& Register)
{
    const int row = RowOfSlot(Register.fSlot + 1);
    if (row < 0)
        return;
    if (Register.GetStatus() != 2)
        return;
    const int start = ProDataset.field(progrid::kStartDate);
    const int ticket = ProDataset.field(progrid::kTicketId);
    const bool markStart = ProDataset.asDateTime(row, start) == 0.0;
    // The reader's ticket shows as soon as it reports one, so that the tube can be matched
    // to its ticket while it runs; a finished result still waiting keeps its own.
    const bool showTicket = Register.fResultSaved && Register.fticketnumber != 0
        && ProDataset.asInteger(row, ticket) != Register.fticketnumber;
    if (!markStart && !showTicket)
        return;
    Suspended suspended(ProDataset);
    if (markStart)
        ProDataset.setValue(row, start, progrid::kRunningStart);
    if (showTicket)
        ProDataset.setValue(row, ticket, Register.fticketnumber);
}

void TekuProGrid::CopyEntriesToRegister(int Slot, TPROregister& Register) const
{
    const int row = RowOfSlot(Slot);
    if (row < 0)
        return;
    const TMemDataset& ds = ProDataset;
    const auto integer = [&](const char* name) { return static_cast<std::int32_t>(ds.asInteger(row, ds.field(name))); };
    const auto text = [&](const char* name) { return ds.asString(row, ds.field(name)); };
    Register.fBrand = text(progrid::kBrand);
    Register.fVisualResult = integer(progrid::kVisualResult);
    Register.fBatch = text(progrid::kBatch);
    Register.fBook = text(progrid::kBook);
    Register.fSheet = text(progrid::kSheet);
    Register.fCycle = integer(progrid::kCycle);
    Register.fWasher = text(progrid::kWasher);
    Register.fWasherSerial = text(progrid::kWasherSerial);
    Register.fProgNumber = text(progrid::kProgNumber);
    Register.fSurface = text(progrid::kSurface);
    Register.fIdentification = text(progrid::kIdentification);
    Register.fGroupID = text(progrid::kGroupId);
    Register.fObservations = text(progrid::kObservations);
}

QString TekuProGrid::DisplayText(int row, int field, const QLocale& locale) const
{
    const TMemDataset& ds = ProDataset;
    if (ds.rowCount() == 0) {
        // Only the coded texts say something without a row.
        return {};
    }
    const auto is = [&](const char* name) { return sameField(ds, field, name); };
    const auto number = [&] { return ds.asInteger(row, field); };
    if (is(progrid::kAvgTemp))
        return ProAvgTempText(number(), locale);
    if (is(progrid::kProType))
        return ProTypeText(number());
    if (is(progrid::kResult))
        return ProResultText(number());
    if (is(progrid::kVisualResult))
        return ds.isNull(row, field) ? QStringLiteral("---") : ProVisualResultText(number());
    if (is(progrid::kProMode))
        return ProModeText(number());
    if (is(progrid::kProteinLevel))
        return ProteinLevelText(number(), locale);
    if (is(progrid::kUmbral))
        return ProUmbralText(number(), locale);
    if (is(progrid::kCycle))
        return ProCycleText(ds.isNull(row, field) ? -1 : number());
    if (is(progrid::kTicketId))
        return ProTicketText(number());
    if (is(progrid::kDate)) {
        if (ds.asDateTime(row, ds.field(progrid::kStartDate)) == progrid::kRunningStart)
            return Msg("rsrunning");
        const double date = ds.asDateTime(row, field);
        if (date == 0.0 || date == 1.0)
            return {};
        return WorkstationDateTimeText(date, locale);
    }
    if (ds.fieldDefs()[static_cast<std::size_t>(field)].kind == FieldKind::DateTime) {
        const double date = ds.asDateTime(row, field);
        return date == 0.0 ? QString() : WorkstationDateTimeText(date, locale);
    }
    return ds.asString(row, field);
}

bool TekuProGrid::SetEntryText(int row, int field, const QString& text, const QLocale& locale)
{
    TMemDataset& ds = ProDataset;
    if (row < 0 || row >= ds.rowCount() || field < 0 || field >= static_cast<int>(ds.fieldDefs().size()))
        return false;
    const auto is = [&](const char* name) { return sameField(ds, field, name); };
    std::optional<QVariant> value;
    if (is(progrid::kProType)) {
        value = ProTypeFromText(text);
    } else if (is(progrid::kVisualResult)) {
        value = ProVisualResultFromText(text);
    } else if (is(progrid::kProMode)) {
        value = ProModeFromText(text);
    } else if (is(progrid::kCycle)) {
        value = ProCycleFromText(text);
    } else if (is(progrid::kUmbral)) {
        if (const auto tenths = ProUmbralFromText(text, locale))
            value = *tenths;
    } else {
        const FieldDef& def = ds.fieldDefs()[static_cast<std::size_t>(field)];
        switch (def.kind) {
        case FieldKind::Text:
            if (def.size > 0 && text.size() > def.size)
                return false;
            value = text;
            break;
        case FieldKind::Integer:
            if (const auto n = plainInteger(text.trimmed()))
                value = *n;
            break;
        default:
            return false; // dates come from the reader
        }
    }
    if (!value)
        return false;
    ds.setValue(row, field, *value);
    return true;
}

QAbstractTableModel* TekuProGrid::model()
{
    if (!m_model)
        m_model = std::make_unique<ProGridModel>(*this);
    return m_model.get();
}

} // namespace quorvel
