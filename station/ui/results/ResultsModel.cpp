#include "ui/results/ResultsModel.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/Log.h"
#include "data/datamodule.h"
#include "data/lists/ChangeTexts.h"
#include "data/lists/FieldRules.h"
#include "data/store/SharedQuery.h"
#include "ui/common/Dialogs.h"
#include "ui/common/ResultChangesView.h"

#include <QApplication>
#include <QFont>
#include <QStyle>

namespace quorvel::ui {

namespace {

bool isDateTimeField(QStringView field)
{
    for (QStringView name : { u"Start_time", u"Finish_time", u"Archive_time", u"Last_edit", u"Target_time", u"Date",
             u"ExpirationDate", u"ProductionDate" }) {
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A stored julian day as the lists show date-times: the system's short date and the time.
QString julianDayText(const QVariant& value)
{
    bool ok = false;
    const double julian = value.toDouble(&ok);
    if (value.isNull())
        return {};
    if (!ok)
        return value.toString();
    return ListDateTimeText(DateTimeToQDateTime(JulianDayToDateTime(julian)));
}

bool isCheckField(QStringView field)
{
    return field.compare(u"CheckIqas", Qt::CaseInsensitive) == 0;
}

} // namespace

TResultsModel::TResultsModel(
    TDataModule1& dataModule, ResultList list, QList<ResultColumnSpec> columns, QObject* parent)
    : PagedQueryModel(dataModule.ResultQuery(list), parent)
    , m_dataModule(dataModule)
    , m_list(list)
    , m_columns(std::move(columns))
{
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        m_tags << 0;
        m_images << 0;
    }
    setChangeLookup([this](int first, int count) { return m_dataModule.ChangedFieldsOfRows(m_list, first, count); });
}

TResultsModel::~TResultsModel() = default;

SharedQuery& TResultsModel::query() const
{
    return pagedQuery();
}

QString TResultsModel::fieldName(int column) const
{
    return column >= 0 && column < m_columns.size() ? m_columns.at(column).field : QString();
}

int TResultsModel::columnOfField(const QString& field) const
{
    for (int i = 0; i < m_columns.size(); ++i) {
        if (m_columns.at(i).field == field)
            return i;
    }
    return -1;
}

int TResultsModel::rowSetColumn(int column) const
{
    return query().columnIndex(fieldName(column));
}

QVariant TResultsModel::rawValue(int row, const QString& field) const
{
    if (row < 0 || row >= rowCount())
        return {};
    return query().value(row, field);
}

void TResultsModel::setSortTag(int column, int tag)
{
    if (column < 0 || column >= m_tags.size())
        return;
    m_tags[column] = tag;
}

void TResultsModel::resetTitles(int italicColumn)
{
    for (int& image : m_images)
        image = 0;
    m_italicColumn = italicColumn;
    if (!m_columns.isEmpty())
        emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

void TResultsModel::setTitleImage(int column, int image)
{
    if (column < 0 || column >= m_images.size())
        return;
    m_images[column] = image;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

int TResultsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QString TResultsModel::displayText(int row, int column) const
{
    const QString field = fieldName(column);
    const QVariant value = rawValue(row, field);
    if (std::optional<QString> text = ResultFieldText(m_list, field, value))
        return *text;
    if (isDateTimeField(field))
        return julianDayText(value);
    if (isCheckField(field))
        return {};
    return value.toString();
}

bool TResultsModel::showsDateTime(int column) const
{
    return isDateTimeField(fieldName(column));
}

QVariant TResultsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const int row = index.row();
    const ResultColumnSpec& columnSpec = m_columns.at(index.column());
    switch (role) {
    case ChangedFieldsRole:
        return changedFields(row);
    case Qt::DecorationRole:
        // The row's mark, in its first column.
        if (index.column() == 0 && !changedFields(row).isEmpty())
            return ChangeMarkIcon();
        return {};
    case Qt::ToolTipRole: {
        const QStringList fields = changedFields(row);
        if (fields.isEmpty())
            return {};
        QStringList captions;
        for (const QString& field : fields)
            captions << ResultFieldCaption(m_list, field);
        return ChangedRowHint(captions);
    }
    case Qt::DisplayRole:
    case Qt::EditRole:
        return displayText(row, index.column());
    case RawValueRole:
        return rawValue(row, columnSpec.field);
    case Qt::CheckStateRole:
        if (isCheckField(columnSpec.field))
            return CodeValue(rawValue(row, columnSpec.field)) != 0 ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignVCenter | (columnSpec.centred ? Qt::AlignHCenter : Qt::AlignLeft));
    case Qt::FontRole: {
        if (!ResultCellStyle(columnSpec.field, rawValue(row, columnSpec.field)).bold)
            return {};
        QFont font;
        font.setBold(true);
        return font;
    }
    case Qt::BackgroundRole: {
        const CellStyle style = ResultCellStyle(columnSpec.field, rawValue(row, columnSpec.field));
        if (style.background)
            return *style.background;
        if (row % 2 == 1)
            return kAlternateRowColor;
        return {};
    }
    case Qt::ForegroundRole: {
        const CellStyle style = ResultCellStyle(columnSpec.field, rawValue(row, columnSpec.field));
        if (style.text)
            return *style.text;
        return {};
    }
    default:
        return {};
    }
}

bool TResultsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || !(flags(index) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)))
        return false;
    const QString field = fieldName(index.column());
    QVariant stored;
    if (isCheckField(field)) {
        if (role != Qt::CheckStateRole)
            return false;
        stored = value.toInt() == Qt::Checked ? 1 : 0;
    } else {
        if (role != Qt::EditRole)
            return false;
        const QString text = value.toString();
        const std::optional<QVariant> coded = ResultFieldFromText(m_list, field, text);
        stored = coded ? *coded : QVariant(text);
    }
    try {
        m_dataModule.PostResultEdit(m_list, index.row(), { { field, stored } });
    } catch (const db::DatabaseError& e) {
        // The row keeps what the database holds; the user learns why.
        Log(0, QStringLiteral("* Error: storing ") + field + QStringLiteral(": ") + e.message());
        dialogs().showException(nullptr, e.message());
        return false;
    }
    return true;
}

Qt::ItemFlags TResultsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const ResultColumnSpec& columnSpec = m_columns.at(index.column());
    if (columnSpec.editable)
        f |= isCheckField(columnSpec.field) ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable;
    return f;
}

QVariant TResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return role == Qt::DisplayRole ? QVariant(section + 1) : QVariant();
    if (section < 0 || section >= m_columns.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return m_columns.at(section).heading;
    case FieldNameRole:
        return m_columns.at(section).field;
    case TitleImageRole:
        return m_images.at(section);
    case SortTagRole:
        return m_tags.at(section);
    case Qt::FontRole: {
        QFont font;
        font.setBold(true);
        font.setItalic(section == m_italicColumn);
        return font;
    }
    case Qt::DecorationRole: {
        const int image = m_images.at(section);
        if (image == 0 || !qApp)
            return {};
        return QApplication::style()->standardIcon(
            image == kTitleImageAscending ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown);
    }
    default:
        return {};
    }
}

} // namespace quorvel::ui
