#include "ui/registers/MachineWindows.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/Messages.h"
#include "data/datamodule.h"
#include "ui/common/Dialogs.h"
#include "ui/common/ModalRun.h"
#include "ui/common/ScreenFit.h"
#include "ui/registers/GroupSearch.h"
#include "ui/registers/GroupSearchSte.h"
#include "ui/registers/abmsterilizer.h"
#include "ui/registers/abmwasher.h"

#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace quorvel::ui {

namespace {

constexpr int kMachineTextLength = 24;

TDataModule1& dataModule()
{
    if (!DataModule1)
        throw std::logic_error("the data module is not open");
    return *DataModule1;
}

// A box titled with the program's short title, as the registers show their refusals.
void simpleMessage(QWidget* parent, const QString& text)
{
    (void)dialogs().message(parent, MsgIcon::None, Msg("shorttitle"), text, MsgOk);
}

template <typename F> void reportDatabaseErrors(QWidget* parent, F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        // Database errors are not the registers' to handle: the application shows them.
        dialogs().showException(parent, QString::fromUtf8(e.what()));
    }
}

} // namespace

// ---- pick list -------------------------------------------------------------------------------

TFormSearchGroupBase::TFormSearchGroupBase(MachineKind kind, QWidget* parent)
    : QDialog(parent)
    , m_register(kind, dataModule())
    , m_texts(MachineTextsOf(kind))
    , m_model(new QStandardItemModel(this))
{
    setObjectName(
        kind == MachineKind::Sterilizer ? QStringLiteral("FormSearchGroupSte") : QStringLiteral("FormSearchGroup"));
    setModal(true);
    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setModel(m_model);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->verticalHeader()->hide();
    btnSelect = new QPushButton(this);
    btnSelect->setObjectName(QStringLiteral("btnSelect"));
    btnEdit = new QPushButton(this);
    btnEdit->setObjectName(QStringLiteral("btnEdit"));
    btnNew = new QPushButton(this);
    btnNew->setObjectName(QStringLiteral("btnNew"));
    btnDelete1 = new QPushButton(this);
    btnDelete1->setObjectName(QStringLiteral("btnDelete1"));
    btnDelete1->hide();

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnSelect);
    buttons->addWidget(btnEdit);
    buttons->addWidget(btnNew);
    buttons->addWidget(btnDelete1);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DBGrid1, 1);
    layout->addLayout(buttons);
    ResizeWithinScreen(*this, QSize(420, 320));

    connect(btnSelect, &QPushButton::clicked, this, &TFormSearchGroupBase::btnSelectClick);
    connect(btnEdit, &QPushButton::clicked, this, &TFormSearchGroupBase::btnEditClick);
    connect(btnDelete1, &QPushButton::clicked, this, &TFormSearchGroupBase::btnEditClick);
    connect(btnNew, &QPushButton::clicked, this, &TFormSearchGroupBase::btnNewClick);
    connect(DBGrid1, &QTableView::doubleClicked, this, &TFormSearchGroupBase::btnSelectClick);
    FormCreate();
}

template <typename F> void TFormSearchGroupBase::guarded(F&& f)
{
    reportDatabaseErrors(this, std::forward<F>(f));
}

void TFormSearchGroupBase::FormCreate()
{
    cargaTabla();
}

void TFormSearchGroupBase::cargaTabla()
{
    btnSelect->setText(Msg("rsselect"));
    btnEdit->setText(Msg("rsedit"));
    btnNew->setText(Msg("rsnew"));
    guarded([this] {
        m_rows = m_register.LoadList();
        m_model->clear();
        m_model->setHorizontalHeaderLabels(
            { QStringLiteral("#"), m_texts.groupTitle, Msg("rsbrand"), m_texts.serialTitle });
        for (const MachineRow& m : m_rows) {
            auto* id = new QStandardItem(QString::number(m.id));
            id->setTextAlignment(Qt::AlignCenter);
            m_model->appendRow(
                { id, new QStandardItem(m.group), new QStandardItem(m.brand), new QStandardItem(m.serial) });
        }
        if (!m_rows.empty())
            DBGrid1->setCurrentIndex(m_model->index(0, 0));
    });
    btnSelect->setEnabled(!m_rows.empty());
    // Nothing to edit in an empty list: the button says so instead of doing nothing.
    btnEdit->setEnabled(!m_rows.empty());
    btnEdit->setToolTip(m_rows.empty() ? m_texts.emptyList : QString());
    QFont bold = DBGrid1->horizontalHeader()->font();
    bold.setBold(true);
    DBGrid1->horizontalHeader()->setFont(bold);
    DBGrid1->setColumnWidth(0, 40);
    // 100 pixels, or what a longer name needs; each cell's whole text is its tooltip.
    for (int c = 1; c <= 3; ++c) {
        DBGrid1->resizeColumnToContents(c);
        DBGrid1->setColumnWidth(c, std::max(100, DBGrid1->columnWidth(c)));
    }
    for (int r = 0; r < m_model->rowCount(); ++r)
        for (int c = 1; c <= 3; ++c)
            if (QStandardItem* item = m_model->item(r, c))
                item->setToolTip(item->text());
    // The window grows to show its widened columns whole.
    const QMargins margins = layout()->contentsMargins();
    const int needed = DBGrid1->horizontalHeader()->length() + 2 * DBGrid1->frameWidth()
        + DBGrid1->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, DBGrid1) + margins.left()
        + margins.right();
    if (needed > width())
        ResizeWithinScreen(*this, QSize(needed, height()));
}

qint64 TFormSearchGroupBase::currentId() const
{
    const int row = DBGrid1->currentIndex().isValid() ? DBGrid1->currentIndex().row() : 0;
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return 0;
    return m_rows[static_cast<std::size_t>(row)].id;
}

void TFormSearchGroupBase::btnSelectClick()
{
    if (m_rows.empty())
        return;
    guarded([this] {
        if (const auto m = m_register.LoadById(currentId())) {
            SelectedSerial = m->serial;
            SelectedBrand = m->brand;
            SelectedGroup = m->group;
        }
    });
    accept();
}

void TFormSearchGroupBase::btnNewClick()
{
    std::unique_ptr<TfrmABMBase> editor;
    if (kind() == MachineKind::Sterilizer)
        editor = std::make_unique<TfrmABMsterilizer>(this);
    else
        editor = std::make_unique<TfrmABMwasher>(this);
    editor->setWindowTitle(m_texts.newCaption);
    (void)RunModal(*editor);
    editor.reset();
    cargaTabla();
}

void TFormSearchGroupBase::btnEditClick()
{
    if (m_rows.empty()) {
        simpleMessage(this, m_texts.emptyList);
        return;
    }
    bool found = false;
    guarded([&] { found = m_register.LoadById(currentId()).has_value(); });
    if (!found)
        return;
    std::unique_ptr<TfrmABMBase> editor;
    if (kind() == MachineKind::Sterilizer)
        editor = std::make_unique<TfrmABMsterilizer>(this);
    else
        editor = std::make_unique<TfrmABMwasher>(this);
    editor->EditMode = true;
    editor->setWindowTitle(m_texts.detailCaption);
    (void)RunModal(*editor);
    editor.reset();
    cargaTabla();
}

TFormSearchGroup::TFormSearchGroup(QWidget* parent)
    : TFormSearchGroupBase(MachineKind::Washer, parent)
{
}

void TFormSearchGroup::showEvent(QShowEvent* event)
{
    if (QWidget* owner = parentWidget()) {
        const QRect area = owner->frameGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    TFormSearchGroupBase::showEvent(event);
}

// ---- edit window -------------------------------------------------------------------------------

TfrmABMBase::TfrmABMBase(MachineKind kind, QWidget* parent)
    : QDialog(parent)
    , m_register(kind, dataModule())
    , m_texts(MachineTextsOf(kind))
{
    setModal(true);
    GroupBox2 = new QGroupBox(this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    const QString prefix = kind == MachineKind::Sterilizer ? QStringLiteral("ABMste") : QStringLiteral("ABMwash");
    const auto makeEdit = [&](const char* suffix) {
        auto* e = new QLineEdit(GroupBox2);
        e->setObjectName(prefix + QString::fromLatin1(suffix));
        e->setMaxLength(kMachineTextLength);
        return e;
    };
    edtGroup = makeEdit("Grp");
    edtBrand = makeEdit("Brand");
    edtSerial = makeEdit("Serial");
    lblGroup = new QLabel(GroupBox2);
    lblBrand = new QLabel(GroupBox2);
    lblSerial = new QLabel(GroupBox2);
    auto* form = new QFormLayout(GroupBox2);
    form->addRow(lblGroup, edtGroup);
    form->addRow(lblBrand, edtBrand);
    form->addRow(lblSerial, edtSerial);
    btnCreate = new QPushButton(this);
    btnCreate->setObjectName(QStringLiteral("btnCreate"));
    btnCreate->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox2);
    layout->addWidget(btnCreate, 0, Qt::AlignRight);
    connect(btnCreate, &QPushButton::clicked, this, &TfrmABMBase::btnCreateClick);
    FormCreate();
}

void TfrmABMBase::FormCreate()
{
    GroupBox2->setTitle(m_texts.boxCaption);
    lblSerial->setText(Msg("rsserialshort"));
    lblBrand->setText(Msg("rsbrand"));
    lblGroup->setText(m_texts.groupTitle);
    btnCreate->setText(Msg("rscreate"));
    RecordId = 0;
    EditMode = false;
}

void TfrmABMBase::showEvent(QShowEvent* event)
{
    if (!event->spontaneous())
        FormActivate();
    QDialog::showEvent(event);
}

void TfrmABMBase::FormActivate()
{
    if (!EditMode)
        return;
    btnCreate->setText(Msg("rsedit"));
    const std::optional<MachineRow> m = m_register.ChosenRow();
    if (!m)
        return;
    RecordId = m->id;
    edtSerial->setText(m->serial);
    edtBrand->setText(m->brand);
    edtGroup->setText(m->group);
    OrigGroup = m->group;
    OrigBrand = m->brand;
    OrigSerial = m->serial;
}

int TfrmABMBase::Validate()
{
    if (edtGroup->text().isEmpty() || edtBrand->text().isEmpty() || edtSerial->text().isEmpty()) {
        simpleMessage(this, Msg("rsemptyfield"));
        return 1;
    }
    return 0;
}

void TfrmABMBase::btnCreateClick()
{
    if (Validate() != 0)
        return;
    const QString text = Msg("rsdetails") + QStringLiteral(":\r\n") + m_texts.groupTitle + QStringLiteral(": ")
        + edtGroup->text() + QStringLiteral("\r\n") + Msg("rsbrand") + QStringLiteral(": ") + edtBrand->text()
        + QStringLiteral("\r\n") + Msg("rsserial") + QStringLiteral(": ") + edtSerial->text();
    if (dialogs().message(this, MsgIcon::Information, Msg("shorttitle"), text, MsgOk | MsgCancel) != MsgOk)
        return;
    reportDatabaseErrors(this, [this] { store(); });
}

void TfrmABMBase::store()
{
    const MachineRow edited { RecordId, edtGroup->text(), edtBrand->text(), edtSerial->text() };
    MachineStore outcome = MachineStore::Stored;
    if (RecordId == 0)
        outcome = m_register.Create(edited, QDateTimeToDateTime(QDateTime::currentDateTime()));
    else
        outcome = m_register.Change({ RecordId, OrigGroup, OrigBrand, OrigSerial }, edited);
    if (outcome == MachineStore::GroupExists) {
        simpleMessage(this, Msg("rsrepeatedgroup"));
        return;
    }
    accept();
}

TfrmABMsterilizer::TfrmABMsterilizer(QWidget* parent)
    : TfrmABMBase(MachineKind::Sterilizer, parent)
{
    setObjectName(QStringLiteral("frmABMsterilizer"));
}

TfrmABMwasher::TfrmABMwasher(QWidget* parent)
    : TfrmABMBase(MachineKind::Washer, parent)
{
    setObjectName(QStringLiteral("frmABMwasher"));
}

} // namespace quorvel::ui
