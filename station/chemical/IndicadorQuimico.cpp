#include "chemical/IndicadorQuimico.h"

#include "data/base/DataFiles.h"
#include "data/base/DateTimeUtil.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/datamodule.h"
#include "data/store/SharedQuery.h"
#include "data/store/SiteSettings.h"
#include "installation/Installation.h"
#include "ui/common/Dialogs.h"
#include "ui/common/EditHelpers.h"
#include "ui/common/ModalRun.h"
#include "ui/common/ScreenFit.h"
#include "ui/registers/GroupSearch.h"
#include "ui/registers/GroupSearchSte.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDateEdit>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace quorvel::chemical {

namespace {

const QDate kEmptyDate(1899, 12, 30);

class WindowPrompts final : public ReadingPrompts {
public:
    explicit WindowPrompts(QWidget* parent)
        : m_parent(parent)
    {
    }
    void showMessage(const QString& text) override { (void)ui::ShowMessage(m_parent, ui::MsgIcon::None, text); }
    void showErrorDialog(const QString& caption, const QString& text) override
    {
        (void)ui::dialogs().message(m_parent, ui::MsgIcon::Question, caption, ExpandLineBreaks(text), ui::MsgOk);
    }

private:
    QWidget* m_parent;
};

QLabel* label(QWidget* parent, const char* name)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

QLineEdit* edit(QWidget* parent, const char* name, bool readOnly = false)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setReadOnly(readOnly);
    return e;
}

QComboBox* combo(QWidget* parent, const char* name, bool editable, bool readOnly = false)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setEditable(editable);
    if (editable && readOnly)
        c->lineEdit()->setReadOnly(true);
    return c;
}

QDateEdit* datePicker(QWidget* parent, const char* name)
{
    auto* d = new QDateEdit(parent);
    d->setObjectName(QString::fromLatin1(name));
    d->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    d->setReadOnly(true);
    d->setButtonSymbols(QAbstractSpinBox::NoButtons);
    // The empty date shows blank.
    d->setMinimumDate(kEmptyDate);
    d->setSpecialValueText(QStringLiteral(" "));
    d->setDate(kEmptyDate);
    return d;
}

// A caption in the row `row` of `grid`, above its field in the next row: the caption
// names its field, and both go wherever the layout puts their column.
void place(QGridLayout* grid, QLabel* caption, QWidget* field, int row, int column, int columnSpan = 1)
{
    grid->addWidget(caption, row, column, 1, columnSpan, Qt::AlignBottom);
    grid->addWidget(field, row + 1, column, 1, columnSpan);
    caption->setBuddy(field);
}

QString comboText(const QComboBox* box)
{
    return box->isEditable() ? box->currentText() : box->currentText();
}

// The reading's data at their whole height where the screen has room for it, else as
// high as the room and scrolled.
class FieldsArea final : public QScrollArea {
public:
    explicit FieldsArea(QWidget* parent)
        : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setBackgroundRole(QPalette::Window);
        viewport()->setBackgroundRole(QPalette::Window);
    }
    // The height the window has for the data; 0 or more than they need: their whole height.
    void setRoom(int room)
    {
        const int least = 3 * fontMetrics().height();
        room = room <= 0 ? 0 : std::max(room, least);
        if (room == m_room)
            return;
        m_room = room;
        updateGeometry();
    }
    QSize sizeHint() const override
    {
        QSize size = widget() ? widget()->sizeHint() : QSize();
        if (m_room > 0 && size.height() > m_room) {
            size.setHeight(m_room);
            size.rwidth() += verticalScrollBar()->sizeHint().width();
        }
        return size;
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    int m_room = 0;
};

} // namespace

// ---- pick list -------------------------------------------------------------------------------

MachineChoice PickMachine(QWidget* parent, bool cleaning)
{
    std::unique_ptr<ui::TFormSearchGroupBase> search;
    if (cleaning)
        search = std::make_unique<ui::TFormSearchGroup>(parent);
    else
        search = std::make_unique<ui::TFormSearchGroupSte>(parent);
    search->setWindowTitle(cleaning ? Msg("rssearchwasher") : Msg("rssearchsterilizer"));
    (void)ui::RunModal(*search);
    return MachineChoice { search->SelectedSerial, search->SelectedBrand, search->SelectedGroup };
}

// ---- window ----------------------------------------------------------------------------------

TfrmQuimico::TfrmQuimico(QWidget* parent)
    : TfrmQuimico(Options {}, parent)
{
}

TfrmQuimico::TfrmQuimico(Options options, QWidget* parent)
    : QDialog(parent,
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint)
    , m_options(std::move(options))
    , m_store(*DataModule1, m_options.clock)
{
    if (m_options.dataDir.isEmpty())
        m_options.dataDir = DataDir;
    if (m_options.analyzerKey.isEmpty())
        m_options.analyzerKey = QByteArray::fromStdString(installation().analyzerResultKey());
    build();
    // FormCreate
    if (parent) {
        const QWidget* main = parent->window();
        move(main->x() + 250, main->y() + 80);
    }
    ClearIndicatorFields();
    setCaptions();
    ReadingLoaded = false;
    WindowPrompts prompts(this);
    applyOutcome(ReadAnalyzerOutput(m_options.dataDir, m_options.analyzerKey, prompts, m_options.analyzerDir));
}

TfrmQuimico::~TfrmQuimico() = default;

void TfrmQuimico::build()
{
    setObjectName(QStringLiteral("frmQuimico"));
    setModal(true);

    // The indicator's data, its readout under it, and its picture beside both.
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* data = new QGridLayout(GroupBox1);
    data->setVerticalSpacing(3);
    lblEntity = label(GroupBox1, "lblEntity");
    txtEntity = edit(GroupBox1, "txtEntity", true);
    place(data, lblEntity, txtEntity, 0, 0);
    lblBrand = label(GroupBox1, "lblBrand");
    txtBrand = edit(GroupBox1, "txtBrand", true);
    place(data, lblBrand, txtBrand, 0, 1);
    lblAddID = label(GroupBox1, "lblAddID");
    txtAddID = edit(GroupBox1, "txtAddID", true);
    place(data, lblAddID, txtAddID, 2, 0);
    lblBatch = label(GroupBox1, "lblBatch");
    txtBatch = edit(GroupBox1, "txtBatch", true);
    place(data, lblBatch, txtBatch, 2, 1);
    lblExpiration = label(GroupBox1, "lblExpiration");
    dateExpiration = datePicker(GroupBox1, "dateExpiration");
    place(data, lblExpiration, dateExpiration, 4, 0);
    lblProduction = label(GroupBox1, "lblProduction");
    dateProduction = datePicker(GroupBox1, "dateProduction");
    place(data, lblProduction, dateProduction, 4, 1);
    lblSerial = label(GroupBox1, "lblSerial");
    txtSerial = edit(GroupBox1, "txtSerial", true);
    place(data, lblSerial, txtSerial, 6, 0);
    txtGtinQ = edit(GroupBox1, "txtGtinQ", true);
    txtGtinQ->hide();
    cboResult = combo(GroupBox1, "cboResult", false);
    cboResult->hide();
    // The automatic readout at the foot of the data, its banner right under its caption.
    data->setRowStretch(8, 1);
    lblResult = label(GroupBox1, "lblResult");
    data->addWidget(lblResult, 9, 0, 1, 2);
    lblShowResult = label(GroupBox1, "lblShowResult");
    data->addWidget(lblShowResult, 10, 0, 1, 2);
    lblShowResult->setAlignment(Qt::AlignCenter);
    lblShowResult->setAutoFillBackground(true);
    QFont bannerFont = lblShowResult->font();
    bannerFont.setBold(true);
    bannerFont.setItalic(true);
    bannerFont.setPixelSize(19);
    lblShowResult->setFont(bannerFont);
    lblShowResult->setMinimumHeight(34);
    // The place of the banner stays while it is hidden, so that the window keeps its size.
    QSizePolicy bannerPolicy = lblShowResult->sizePolicy();
    bannerPolicy.setRetainSizeWhenHidden(true);
    lblShowResult->setSizePolicy(bannerPolicy);
    lblShowResult->hide();

    GroupBox3 = new QGroupBox(this);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    auto* picture = new QVBoxLayout(GroupBox3);
    imgIndQuimico = label(GroupBox3, "imgIndQuimico");
    // The reading scales the picture to this size when it loads it.
    imgIndQuimico->setFixedSize(204, 214);
    imgIndQuimico->setAlignment(Qt::AlignCenter);
    imgIndQuimico->setAutoFillBackground(true);
    QPalette grey = imgIndQuimico->palette();
    grey.setColor(QPalette::Window, QColor(211, 211, 211));
    imgIndQuimico->setPalette(grey);
    picture->addWidget(imgIndQuimico, 0, Qt::AlignHCenter);
    Shape1 = new QFrame(GroupBox3);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setFixedSize(20, 20);
    Shape1->setStyleSheet(QStringLiteral("QFrame { border: 2px solid rgb(45, 212, 255); background: transparent; }"));
    lblResultUnsafe = label(GroupBox3, "lblResultUnsafe");
    lblResultUnsafe->setWordWrap(true);
    auto* legend = new QHBoxLayout;
    legend->addWidget(Shape1, 0, Qt::AlignTop);
    legend->addWidget(lblResultUnsafe, 1);
    picture->addLayout(legend);
    picture->addStretch(1);
    for (QWidget* w : { static_cast<QWidget*>(Shape1), static_cast<QWidget*>(lblResultUnsafe) }) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
        w->hide();
    }

    // The process data: rows of captions over their fields, in the rows of the design.
    GroupBox2 = new QGroupBox(this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    m_process = new QGridLayout(GroupBox2);
    m_process->setVerticalSpacing(3);
    lblCycle = label(GroupBox2, "lblCycle");
    txtCycleI = edit(GroupBox2, "txtCycleI");
    txtCycleI->setMaxLength(8);
    txtCycleI->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), txtCycleI));
    place(m_process, lblCycle, txtCycleI, 0, 0);
    lblTemperature = label(GroupBox2, "lblTemperature");
    txtTemperature = edit(GroupBox2, "txtTemperature");
    txtTemperature->setMaxLength(8);
    txtTemperature->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9,]*")), txtTemperature));
    place(m_process, lblTemperature, txtTemperature, 0, 1);
    btnSearch = new QToolButton(GroupBox2);
    btnSearch->setObjectName(QStringLiteral("btnSearch"));
    btnSearch->setAutoRaise(true);
    // Its hint names the register of the line, once the reading lays the window out.
    ui::ShowAsIcon(btnSearch, QStringLiteral("edit-find"), QStyle::SP_FileDialogContentsView, QString());
    m_process->addWidget(btnSearch, 1, 2);
    lblMachineID = label(GroupBox2, "lblMachineID");
    txtMachineID = edit(GroupBox2, "txtMachineID", true);
    place(m_process, lblMachineID, txtMachineID, 0, 3);
    lblSterilizer = label(GroupBox2, "lblSterilizer");
    txtSterilizer = combo(GroupBox2, "txtSterilizer", true, true);
    place(m_process, lblSterilizer, txtSterilizer, 0, 4);
    lblSterilSerial = label(GroupBox2, "lblSterilSerial");
    txtSterilSerial = combo(GroupBox2, "txtSterilSerial", true, true);
    place(m_process, lblSterilSerial, txtSterilSerial, 0, 5);

    // The package and the location share a place, as the relative humidity and the
    // detergent type do; a line shows one of each pair.
    lblPackage = label(GroupBox2, "lblPackage");
    txtPackage = combo(GroupBox2, "txtPackage", true);
    place(m_process, lblPackage, txtPackage, 2, 0);
    lblLocation = label(GroupBox2, "lblLocation");
    txtLocation = combo(GroupBox2, "txtLocation", true);
    place(m_process, lblLocation, txtLocation, 2, 0);
    for (QComboBox* box : { txtPackage, txtLocation }) {
        box->setInsertPolicy(QComboBox::NoInsert);
        box->completer()->setCompletionMode(QCompleter::InlineCompletion);
        box->lineEdit()->installEventFilter(this);
    }
    lblTime = label(GroupBox2, "lblTime");
    txtTime = edit(GroupBox2, "txtTime");
    txtTime->setMaxLength(8);
    txtTime->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9,]*")), txtTime));
    place(m_process, lblTime, txtTime, 2, 1);
    lblConcentration = label(GroupBox2, "lblConcentration");
    txtConcentration = edit(GroupBox2, "txtConcentration");
    txtConcentration->setEnabled(false);
    place(m_process, lblConcentration, txtConcentration, 2, 3);
    lblRelativeH = label(GroupBox2, "lblRelativeH");
    txtRHumidity = edit(GroupBox2, "txtRHumidity");
    txtRHumidity->setEnabled(false);
    place(m_process, lblRelativeH, txtRHumidity, 2, 4);
    lblDetergentType = label(GroupBox2, "lblDetergentType");
    tCboDetergent = combo(GroupBox2, "tCboDetergent", false);
    tCboDetergent->setEnabled(false);
    place(m_process, lblDetergentType, tCboDetergent, 2, 4);

    lblProgNumber = label(GroupBox2, "lblProgNumber");
    txtProgNumber = edit(GroupBox2, "txtProgNumber");
    place(m_process, lblProgNumber, txtProgNumber, 4, 0);
    lblWaterPressure = label(GroupBox2, "lblWaterPressure");
    txtWaterPressure = edit(GroupBox2, "txtWaterPressure");
    place(m_process, lblWaterPressure, txtWaterPressure, 4, 1);
    lblWaterHardness = label(GroupBox2, "lblWaterHardness");
    txtWaterHardness = edit(GroupBox2, "txtWaterHardness");
    place(m_process, lblWaterHardness, txtWaterHardness, 4, 3);
    for (QWidget* w : { static_cast<QWidget*>(lblWaterPressure), static_cast<QWidget*>(txtWaterPressure),
             static_cast<QWidget*>(lblWaterHardness), static_cast<QWidget*>(txtWaterHardness),
             static_cast<QWidget*>(lblPackage), static_cast<QWidget*>(txtPackage), static_cast<QWidget*>(lblLocation),
             static_cast<QWidget*>(txtLocation) })
        w->hide();
    txtWaterPressure->setEnabled(false);
    txtWaterHardness->setEnabled(false);

    lblArchive = label(GroupBox2, "lblArchive");
    m_process->addWidget(lblArchive, 6, 0, 1, 2, Qt::AlignBottom);
    lblBook = label(GroupBox2, "lblBook");
    txtBook = edit(GroupBox2, "txtBook");
    place(m_process, lblBook, txtBook, 7, 0);
    lblSheet = label(GroupBox2, "lblSheet");
    txtSheet = edit(GroupBox2, "txtSheet");
    place(m_process, lblSheet, txtSheet, 7, 1);
    lblObservations = label(GroupBox2, "lblObservations");
    txtObservations = edit(GroupBox2, "txtObservations");
    txtObservations->setMaxLength(200);
    place(m_process, lblObservations, txtObservations, 7, 3, 3);
    // The same width for every column of fields.
    for (const int c : { 0, 1, 3, 4, 5 })
        m_process->setColumnStretch(c, 1);

    cboVisualResult = combo(this, "cboVisualResult", false);
    cboVisualResult->hide();

    // Codes the analyzer found on the scan but could not read: shown above the question,
    // so that the operator sees it before agreeing.
    lblUnreadCodes = label(this, "lblUnreadCodes");
    lblUnreadCodes->setWordWrap(true);
    lblUnreadCodes->setAutoFillBackground(true);
    lblUnreadCodes->setContentsMargins(6, 4, 6, 4);
    QPalette warning = lblUnreadCodes->palette();
    warning.setColor(QPalette::Window, QColor(255, 236, 179));
    warning.setColor(QPalette::WindowText, QColor(120, 20, 20));
    lblUnreadCodes->setPalette(warning);
    QFont warningFont = lblUnreadCodes->font();
    warningFont.setBold(true);
    lblUnreadCodes->setFont(warningFont);
    lblUnreadCodes->hide();
    lblRequired = label(this, "lblRequired");
    lblSaveResultAs = label(this, "lblSaveResultAs");
    lblSaveResultAs->setWordWrap(true);
    btnApply = new QPushButton(this);
    btnApply->setObjectName(QStringLiteral("btnApply"));
    btnApply1 = new QPushButton(this);
    btnApply1->setObjectName(QStringLiteral("btnApply1"));
    btnClose = new QPushButton(this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    btnClose->setToolTip(Msg("rsclose"));
    btnApply->setEnabled(false);
    btnApply1->setEnabled(false);
    for (QPushButton* b : { btnApply, btnApply1, btnClose })
        b->setAutoDefault(false);

    // The data scroll where the screen is too low for the window (a small screen at the
    // desktop's 125 %); the codes not read, the legend, the question and its buttons stay
    // in sight.
    auto* fields = new QWidget;
    fields->setObjectName(QStringLiteral("fields"));
    auto* scrolled = new QVBoxLayout(fields);
    scrolled->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    top->addWidget(GroupBox1, 1);
    top->addWidget(GroupBox3);
    scrolled->addLayout(top);
    scrolled->addWidget(GroupBox2);
    m_fields = new FieldsArea(this);
    m_fields->setObjectName(QStringLiteral("scrollFields"));
    m_fields->setWidget(fields);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnApply);
    buttons->addWidget(btnApply1);
    buttons->addStretch(1);
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_fields);
    layout->addWidget(lblUnreadCodes);
    layout->addWidget(lblRequired);
    layout->addWidget(lblSaveResultAs);
    layout->addLayout(buttons);
    // As large as its contents at the station's font, and no larger.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    for (QPushButton* b : { btnApply, btnApply1 })
        b->setMinimumWidth(170);

    timerDMcodeScan = new QTimer(this);
    timerDMcodeScan->setObjectName(QStringLiteral("timerDMcodeScan"));
    timerDMcodeScan->setInterval(100);

    // Tab order in the process group; the read-only machine fields come last.
    QWidget* order[] = { txtCycleI, txtTemperature, txtPackage, txtLocation, txtTime, txtConcentration, tCboDetergent,
        txtRHumidity, txtProgNumber, txtWaterPressure, txtWaterHardness, txtBook, txtSheet, txtObservations,
        txtMachineID, txtSterilizer, txtSterilSerial };
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    txtTemperature->installEventFilter(this);
    txtTime->installEventFilter(this);

    connect(timerDMcodeScan, &QTimer::timeout, this, &TfrmQuimico::timerDMcodeScanTimer);
    connect(btnSearch, &QToolButton::clicked, this, &TfrmQuimico::btnSearchClick);
    connect(btnApply, &QPushButton::clicked, this, &TfrmQuimico::btnApplyClick);
    connect(btnApply1, &QPushButton::clicked, this, &TfrmQuimico::btnApply1Click);
    connect(btnClose, &QPushButton::clicked, this, [this] { tryClose(QDialog::Rejected); });
}

void TfrmQuimico::showUnreadCodes(const QString& text)
{
    lblUnreadCodes->setText(ui::DisplayedText(ExpandLineBreaks(text)));
    lblUnreadCodes->setHidden(text.isEmpty());
}

void TfrmQuimico::setCaptions()
{
    const QString colon = QStringLiteral(":");
    GroupBox1->setTitle(Msg("rsinddata") + colon);
    lblEntity->setText(Msg("rsmanufacturer"));
    lblExpiration->setText(Msg("rsexpirationdate"));
    lblProduction->setText(Msg("rsmanufacturedate"));
    lblBrand->setText(Msg("rsproductbrand"));
    lblAddID->setText(Msg("rsproductcode"));
    lblBatch->setText(Msg("rsproductbatch"));
    lblSerial->setText(Msg("rsserialshort"));
    lblResult->setText(Msg("rsautomaticresult") + colon);
    cboResult->clear();
    cboResult->addItems({ Msg("rssafe"), Msg("rsunsafe") });
    cboResult->setCurrentIndex(-1);
    GroupBox3->setTitle(Msg("rsimage") + colon);
    lblResultUnsafe->setText(Msg("rstagunsafe") + QStringLiteral("*"));
    lblCycle->setText(Msg("rscyclenum"));
    lblTemperature->setText(Msg("rstemperature"));
    lblSterilSerial->setText(Msg("rssterilserial"));
    lblRelativeH->setText(Msg("rshumidity"));
    lblDetergentType->setText(Msg("rsdetergenttype"));
    tCboDetergent->clear();
    tCboDetergent->addItems({ Msg("rsenzymatic"), Msg("rsalkaline"), Msg("rsnoionic") });
    tCboDetergent->setCurrentIndex(-1);
    lblWaterPressure->setText(Msg("rswaterpressure"));
    lblWaterHardness->setText(Msg("rshardnesswater"));
    lblPackage->setText(Msg("rspackage"));
    lblLocation->setText(Msg("rslocation"));
    lblProgNumber->setText(Msg("rsprognumbershort"));
    lblArchive->setText(Msg("rsarchive") + colon);
    lblBook->setText(Msg("rsbooknum"));
    lblSheet->setText(Msg("rssheetnum"));
    lblObservations->setText(Msg("rsobservations"));
    cboVisualResult->clear();
    cboVisualResult->addItems({ Msg("rssafe"), Msg("rsunsafe"), Msg("rssameasautomaticreadout") });
    cboVisualResult->setCurrentIndex(0);
    lblRequired->setText(Msg("rsrequired") + QStringLiteral("(*)"));
    lblSaveResultAs->setText(Msg("rssaveresultas"));
    btnApply->setText(Msg("rsagree"));
    btnApply1->setText(Msg("rsdisagree"));
    // The line's own captions, until a reading lays the window out.
    applyLayout();
}

void TfrmQuimico::ClearIndicatorFields()
{
    for (QLineEdit* e : { txtGtinQ, txtEntity, txtBrand, txtAddID, txtBatch, txtSerial, txtCycleI })
        e->clear();
    cboResult->setCurrentIndex(-1);
    cboVisualResult->setCurrentIndex(-1);
    dateExpiration->setDate(kEmptyDate);
    dateProduction->setDate(kEmptyDate);
    m_unstored = false;
}

void TfrmQuimico::applyOutcome(const ReadingOutcome& o)
{
    ReadingLoaded = o.readingLoaded;
    m_unstored = o.readingLoaded;
    AnalyzerSerial = o.analyzerSerial;
    const IndicatorFields& f = o.fields;
    txtGtinQ->setText(f.gtin);
    txtBatch->setText(f.batch);
    txtSerial->setText(f.serial);
    txtBrand->setText(f.brand);
    txtAddID->setText(f.addId);
    txtEntity->setText(f.entity);
    if (f.production.isValid()) {
        dateProduction->setDate(f.production);
        dateExpiration->setDate(f.expiration);
        for (QWidget* w : { static_cast<QWidget*>(dateProduction), static_cast<QWidget*>(dateExpiration),
                 static_cast<QWidget*>(lblProduction), static_cast<QWidget*>(lblExpiration) })
            w->setVisible(f.datesVisible);
    }
    cboResult->setCurrentIndex(o.automaticResult);
    if (!o.bannerCaption.isEmpty())
        lblShowResult->setText(o.bannerCaption);
    if (o.automaticResult == 0 || o.automaticResult == 1) {
        const QColor back = o.automaticResult == 0 ? QColor(43, 168, 90) : QColor(214, 43, 116);
        QPalette p = lblShowResult->palette();
        p.setColor(QPalette::Window, back);
        p.setColor(QPalette::WindowText, Qt::white);
        lblShowResult->setPalette(p);
    }
    lblShowResult->setVisible(o.bannerVisible);
    showUnreadCodes(o.unreadCodesText);
    if (!o.image.isNull())
        imgIndQuimico->setPixmap(
            QPixmap::fromImage(o.image.scaled(imgIndQuimico->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    if (o.serialHidden) {
        txtSerial->hide();
        lblSerial->hide();
    }
    if (o.layoutForLine)
        applyLayout();
    if (o.startTimer)
        timerDMcodeScan->start();
    if (o.markRequired)
        RestrictionLevelLabels();
}

void TfrmQuimico::GetDataByGTIN()
{
    if (const std::optional<Product> p = ProductByGtin(txtGtinQ->text())) {
        txtBrand->setText(p->brand);
        txtAddID->setText(p->productCode);
        txtEntity->setText(p->manufacturer);
    }
}

void TfrmQuimico::applyLayout()
{
    const LineLayout l = LayoutFor(txtAddID->text(), cboResult->currentIndex());
    m_line = l.cleaning ? ProductLine::Cleaning : ProductLine::Sterilization;
    setWindowTitle(Msg(l.windowCaption));
    GroupBox2->setTitle(Msg(l.processCaption) + QStringLiteral(":"));
    lblMachineID->setText(Msg(l.machineIdCaption));
    lblSterilizer->setText(Msg(l.machineBrandCaption));
    lblSterilSerial->setText(Msg("rssterilserial"));
    lblTime->setText(Msg(l.timeCaption));
    const auto show = [](QWidget* caption, QWidget* field, bool visible, bool enable) {
        caption->setVisible(visible);
        field->setVisible(visible);
        if (enable)
            field->setEnabled(visible);
    };
    show(lblDetergentType, tCboDetergent, l.detergentVisible, true);
    show(lblConcentration, txtConcentration, l.concentrationVisible, false);
    txtConcentration->setEnabled(l.concentrationEnabled);
    if (l.concentrationCaption)
        lblConcentration->setText(Msg(l.concentrationCaption));
    show(lblRelativeH, txtRHumidity, l.humidityVisible, true);
    show(lblWaterPressure, txtWaterPressure, l.waterVisible, true);
    show(lblWaterHardness, txtWaterHardness, l.waterVisible, true);
    show(lblLocation, txtLocation, l.locationVisible, true);
    show(lblPackage, txtPackage, l.packageVisible, true);
    // Without a package the time takes its place at the group's left edge.
    m_process->removeWidget(lblTime);
    m_process->removeWidget(txtTime);
    place(m_process, lblTime, txtTime, 2, l.timeAtLeftEdge ? 0 : 1);
    btnSearch->setToolTip(Msg(l.cleaning ? "rssearchwasher" : "rssearchsterilizer"));
    Shape1->setVisible(l.inkLegendVisible);
    lblResultUnsafe->setVisible(l.inkLegendVisible);
}

void TfrmQuimico::RestrictionLevelLabels()
{
    const QStringList names = RequiredCaptions(RequiredFieldsLevel.load());
    for (const QString& name : names) {
        auto* caption = findChild<QLabel*>(name);
        if (!caption)
            continue;
        if (!m_captions.contains(caption))
            m_captions.insert(caption, caption->text());
        if (!caption->text().endsWith(QLatin1Char('*')))
            caption->setText(caption->text() + QStringLiteral("*"));
    }
}

void TfrmQuimico::setDataXML()
{
    WindowPrompts prompts(this);
    ReadingOutcome o = ReadResultDocument(m_options.dataDir, m_options.analyzerKey, prompts);
    o.startTimer = false;
    applyOutcome(o);
}

void TfrmQuimico::LoadReading()
{
    setDataXML();
    timerDMcodeScan->start();
}

void TfrmQuimico::LeerXmlClick()
{
    LoadReading();
}

void TfrmQuimico::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    fitToScreen();
    if (!m_followsScreen && windowHandle()) {
        m_followsScreen = true;
        connect(windowHandle(), &QWindow::screenChanged, this, [this] { fitToScreen(); });
    }
    FormShow();
}

void TfrmQuimico::fitToScreen()
{
    auto* fields = static_cast<FieldsArea*>(m_fields);
    const int rest = layout()->sizeHint().height() - fields->sizeHint().height();
    fields->setRoom(ui::SizeWithinScreen(*this, QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)).height() - rest);
    layout()->activate();
    ui::KeepOnScreen(*this);
}

void TfrmQuimico::FormShow()
{
    txtCycleI->setFocus();
    if (!ReadingLoaded)
        QTimer::singleShot(0, this, [this] { done(QDialog::Rejected); });
}

void TfrmQuimico::timerDMcodeScanTimer()
{
    btnApply->setEnabled(true);
    btnApply1->setEnabled(true);
}

void TfrmQuimico::btnSearchClick()
{
    txtSterilizer->setEditText(QString());
    txtSterilSerial->setEditText(QString());
    txtMachineID->clear();
    const MachineChoice choice = PickMachine(this, m_line == ProductLine::Cleaning);
    txtSterilizer->setEditText(choice.brand);
    txtSterilSerial->setEditText(choice.serial);
    txtMachineID->setText(choice.group);
}

void TfrmQuimico::fillEarlierValues(QComboBox* box, const char* column)
{
    if (!DataModule1)
        return;
    QStringList values;
    try {
        auto lock = DataModule1->Lock();
        const QString c = QString::fromLatin1(column);
        const RowSet rows = FetchRows(DataModule1->db1(),
            QStringLiteral("SELECT DISTINCT ") + c + QStringLiteral(" FROM IND_QUIMICOS_RESULTS WHERE ") + c
                + QStringLiteral(" <> ''"),
            {});
        for (qsizetype r = 0; r < rows.rowCount(); ++r)
            values << rows.value(r, 0).toString();
    } catch (const std::exception& e) {
        Log(2, QStringLiteral("PEXANDRO: cannot read the earlier values: ") + QString::fromUtf8(e.what()));
        return;
    }
    const QString typed = box->currentText();
    box->blockSignals(true);
    box->clear();
    box->addItems(values);
    box->setEditText(typed);
    box->blockSignals(false);
}

void TfrmQuimico::txtLocationEnter()
{
    fillEarlierValues(txtLocation, "Location");
}

void TfrmQuimico::txtPackageEnter()
{
    fillEarlierValues(txtPackage, "Package");
}

void TfrmQuimico::decimalExit(QLineEdit* field)
{
    const std::optional<QString> kept = DecimalFieldExit(field->text());
    if (kept) {
        if (*kept != field->text())
            field->setText(*kept);
        return;
    }
    (void)ui::ShowMessage(
        this, ui::MsgIcon::None, QStringLiteral("The value entered is not a valid integer or decimal"));
    field->clear();
    field->setFocus();
}

void TfrmQuimico::txtTemperatureExit()
{
    decimalExit(txtTemperature);
}

void TfrmQuimico::txtTimeExit()
{
    decimalExit(txtTime);
}

void TfrmQuimico::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !focusWidget())
        txtCycleI->setFocus();
}

bool TfrmQuimico::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut) {
        if (watched == txtTemperature)
            txtTemperatureExit();
        else if (watched == txtTime)
            txtTimeExit();
    } else if (event->type() == QEvent::FocusIn) {
        if (watched == txtLocation->lineEdit())
            txtLocationEnter();
        else if (watched == txtPackage->lineEdit())
            txtPackageEnter();
    }
    return QDialog::eventFilter(watched, event);
}

ReadingRow TfrmQuimico::rowOfFields() const
{
    ReadingRow r;
    r.gtin = txtGtinQ->text();
    r.entity = txtEntity->text();
    r.brand = txtBrand->text();
    r.addId = txtAddID->text();
    r.batch = txtBatch->text();
    r.serial = txtSerial->text();
    const auto dateOf = [](const QDateEdit* d) {
        return d->date() == kEmptyDate ? 0.0 : EncodeDateTime(d->date().year(), d->date().month(), d->date().day());
    };
    r.expirationDate = dateOf(dateExpiration);
    r.productionDate = dateOf(dateProduction);
    r.resultInd = cboResult->currentIndex();
    r.visualResult = cboVisualResult->currentIndex();
    r.machineId = txtMachineID->text();
    r.sterilizer = txtSterilizer->currentText();
    r.sterilSerial = txtSterilSerial->currentText();
    r.cycle = txtCycleI->text();
    r.time = txtTime->text();
    r.temperature = txtTemperature->text();
    r.package = txtPackage->currentText();
    r.location = txtLocation->currentText();
    r.concentration = txtConcentration->text();
    r.rHumidity = txtRHumidity->text();
    r.detergentType = comboText(tCboDetergent);
    r.book = txtBook->text();
    r.sheet = txtSheet->text();
    r.progNumber = txtProgNumber->text();
    r.waterPress = txtWaterPressure->text();
    r.waterHard = txtWaterHardness->text();
    r.observations = txtObservations->text();
    r.pexandroSerial = AnalyzerSerial;
    return r;
}

void TfrmQuimico::showArchiveError()
{
    // The cause where there is more to say than that it failed (a damaged database).
    QString text = Msg("rsarchiveerror");
    if (!m_store.lastFailure().isEmpty())
        text += QStringLiteral("##") + FormatMsg(Msg("rsarchivecause"), { m_store.lastFailure() });
    (void)ui::ShowMessage(this, ui::MsgIcon::None, text);
}

bool TfrmQuimico::ArchiveChemicalResult()
{
    return m_store.ArchiveChemicalResult(rowOfFields(), m_line == ProductLine::Cleaning);
}

namespace {

void refreshResults()
{
    if (!DataModule1)
        return;
    try {
        auto lock = DataModule1->Lock();
        SharedQuery& q = DataModule1->qryIndQuimicosResults;
        // A page at a time, as the grids read it.
        if (q.isOpen())
            q.refresh(DataModule1->db1());
    } catch (const std::exception& e) {
        Log(2, QStringLiteral("PEXANDRO: cannot refresh the readings: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace

void TfrmQuimico::btnApplyClick()
{
    btnApply->setEnabled(false);
    btnApply1->setEnabled(false);
    cboVisualResult->setCurrentIndex(VisualResultFor(true, cboResult->currentIndex()));
    if (ArchiveChemicalResult()) {
        refreshResults();
        ClearIndicatorFields();
        tryClose(QDialog::Accepted);
        return;
    }
    showArchiveError();
}

void TfrmQuimico::btnApply1Click()
{
    btnApply->setEnabled(false);
    btnApply1->setEnabled(false);
    cboVisualResult->setCurrentIndex(VisualResultFor(false, cboResult->currentIndex()));
    if (ArchiveChemicalResult()) {
        refreshResults();
        ClearIndicatorFields();
    } else {
        showArchiveError();
    }
    // Disagree always ends the window; an unsaved reading asks first.
    tryClose(QDialog::Rejected);
}

bool TfrmQuimico::FormClose()
{
    // The product code is no sign of a reading: a card whose GTIN is not among the maker's
    // products has none, and its reading is lost all the same.
    if (!m_unstored && txtAddID->text().isEmpty())
        return true;
    const int answer
        = ui::dialogs().message(this, ui::MsgIcon::Question, QString(), Msg("rsconfirmation"), ui::MsgYes | ui::MsgNo);
    if (answer != ui::MsgYes)
        return false;
    Log(2, QStringLiteral("PEXANDRO: Close formQuimico without saving the data."));
    return true;
}

void TfrmQuimico::tryClose(int result)
{
    if (!FormClose())
        return;
    m_closing = true;
    timerDMcodeScan->stop();
    done(result);
}

void TfrmQuimico::closeEvent(QCloseEvent* event)
{
    if (m_closing || FormClose()) {
        m_closing = true;
        timerDMcodeScan->stop();
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
}

void TfrmQuimico::reject()
{
    if (m_closing || !ReadingLoaded) {
        QDialog::reject();
        return;
    }
    tryClose(QDialog::Rejected);
}

} // namespace quorvel::chemical
