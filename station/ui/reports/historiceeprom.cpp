#include "ui/reports/historiceeprom.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/Log.h"
#include "data/base/Messages.h"
#include "data/base/WorkstationFormat.h"
#include "devices/Incubator.h"
#include "devices/ModBus.h"
#include "devices/ReaderLock.h"
#include "platform/gui/Desktop.h"
#include "ui/common/Dialogs.h"
#include "ui/common/EditHelpers.h"
#include "ui/common/ModalRun.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/WindowHelpers.h"
#include "ui/reports/ReportPreview.h"
#include "ui/reports/ReportRun.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvel::reports {

namespace {

constexpr int kColumnWidths[kHistoryLinesPerRecord] = { 100, 150, 150, 100, 110, 100, 90, 0, 0, 0, 0, 0 };
constexpr int kResultColumn = 5;
constexpr int kStartColumn = 1;
constexpr int kNarrowBy = 150;

// Line k (from 1) of a record's twelve.
QString line(const QStringList& record, int k)
{
    return k >= 1 && k <= record.size() ? record.at(k - 1) : QString();
}

// The list's grid lines, drawn over each cell after its own background: an item style
// sheet would draw the cells itself and drop the result colours.
class GridLineDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(QColor(208, 208, 208));
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

} // namespace

// ---- texts ---------------------------------------------------------------------------------------

QString HistoricModelTitle(const QString& model)
{
    static const std::pair<const char*, const char*> titles[] = {
        { "MEVIBIO", "MeviBio" },
        { "DRAVEK", "Dravek" },
        { "FENRO", "Fenro" },
        { "TEKUPRO", "TekuPRO" },
        { "QX3676WLLCD", "QX36/76WLLCD" },
        { "TEKUBIO", "TekuBIO" },
        { "QX3676WL", "QX36/76WL" },
        { "VLAx3", "VLAx3" },
        { "KEx12-LCD", "KEx12-LCD" },
        { "KEx3", "KEx3" },
        { "KEx12", "KEx12" },
    };
    for (const auto& [name, title] : titles)
        if (model == QLatin1String(name))
            return QString::fromLatin1(title);
    return {};
}

bool HistoricNarrowLayout(const QString& model)
{
    return model == u"MEVIBIO" || model == u"DRAVEK" || model == u"FENRO";
}

QString HistoricDescription(const QString& model)
{
    return model == u"TEKUPRO" || model == u"VLAx3" ? Msg("rsdescriptionincupro") : Msg("rsdescriptionincubio");
}

std::vector<QStringList> HistoryRecords(const HistoryLines& lines)
{
    std::vector<QStringList> records;
    const qsizetype recordLines = lines.size() - 2;
    for (qsizetype i = 0; i < recordLines; i += kHistoryLinesPerRecord) {
        QStringList record = lines.mid(i, std::min<qsizetype>(kHistoryLinesPerRecord, recordLines - i));
        while (record.size() < kHistoryLinesPerRecord)
            record << QString();
        records.push_back(std::move(record));
    }
    return records;
}

int HistoryPageCount(const HistoryLines& lines)
{
    if (lines.size() < 2)
        return 0;
    const int count = lines.at(lines.size() - 2).trimmed().toInt();
    return std::clamp(count, 0, kMaxHistoryPages);
}

ResultCellStyle HistoricResultStyle(const QString& result)
{
    if (result.contains(Msg("rsnegative")))
        return { QColor(43, 168, 90), Qt::white };
    if (result.contains(Msg("rspositive")))
        return { QColor(214, 43, 116), Qt::white };
    return { QColor(), Qt::black };
}

QString HistoricReportValue(const QString& name, const HistoricReportContext& context)
{
    if (name == u"HISTORIC_REPORT")
        return Msg("rshistoriceeprom");
    if (name == u"PAGE")
        return Msg("rspage") + u' ' + QString::number(context.currentPage) + u' ' + Msg("rsof") + u' '
            + QString::number(context.pageCount);
    if (name == u"PRINT_DATE")
        return Msg("rsprintdate") + QStringLiteral(": ")
            + WorkstationDateTimeText(QDateTimeToDateTime(context.now), context.locale) + QStringLiteral(" Hs.");

    static const QRegularExpression numbered(QStringLiteral("^([A-Z_]+)([1-9][0-9]?)$"));
    const auto match = numbered.match(name);
    if (!match.hasMatch())
        return {};
    const int n = match.captured(2).toInt();
    if (n < 1 || n > static_cast<int>(context.checked.size()))
        return {};
    const QStringList& r = context.checked.at(static_cast<std::size_t>(n - 1));
    const QString word = match.captured(1);
    const bool bi = line(r, 9) == u"IB";
    const QString sep = QStringLiteral(": ");
    if (word == u"HEADER")
        return Msg("shorttitle") + QStringLiteral("     ") + context.modelTitle;
    if (word == u"DESCRIPTION")
        return context.description;
    if (word == u"SERIAL_NUM")
        return Msg("rssterilserial") + sep + context.lote + u' ' + context.serie;
    if (word == u"ID")
        return Msg("rsticketnumber") + sep + line(r, 1);
    if (word == u"PROGRAM")
        return Msg("rsprogram") + sep + line(r, 4);
    if (word == u"DATE")
        return Msg("rsdate") + sep + line(r, 10);
    if (word == u"STARTTIME")
        return bi ? Msg("rsstarttime") + sep + line(r, 11) : Msg("rsreadouttime") + sep + line(r, 12);
    if (word == u"READOUT")
        return bi ? Msg("rsreadouttime") + sep + line(r, 12) : Msg("rssampletube") + sep + line(r, 5);
    if (word == u"SAMPLETUBE")
        return bi ? Msg("rssampletube") + sep + line(r, 5) : line(r, 6);
    if (word == u"RESULT") {
        if (bi)
            return line(r, 6);
        return line(r, 8).isEmpty() ? QString() : Msg("rsproteinlevel") + sep + line(r, 8);
    }
    return {};
}

std::set<QString> HistoricVisibleObjects(int checkedCount)
{
    std::set<QString> names { QStringLiteral("Picture1") };
    for (int n = 1; n <= std::min(checkedCount, 10); ++n) {
        const QString k = QString::number(n);
        names.insert(QStringLiteral("LINEV") + k);
        names.insert(QStringLiteral("LINEH") + k);
        names.insert(QStringLiteral("icono") + k);
        if (n <= 3)
            names.insert(QStringLiteral("LINEH1") + k);
        if (n == 1 || n == 4 || n == 7 || n == 10)
            names.insert(QStringLiteral("LINEV1") + k);
    }
    return names;
}

// ---- the window --------------------------------------------------------------------------------

TfrmHistoricEeprom::TfrmHistoricEeprom(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmHistoricEeprom"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QToolBar(this);
    ToolButton1 = new QToolButton(this);
    ToolButton1->setObjectName(QStringLiteral("ToolButton1"));
    ToolButton1->setText(Msg("rsprintresults"));
    ToolButton4 = new QToolButton(this);
    ToolButton4->setObjectName(QStringLiteral("ToolButton4"));
    ui::ShowAsIcon(ToolButton4, QStringLiteral("view-refresh"), QStyle::SP_BrowserReload, Msg("rsreloadhistory"));
    ToolButton2 = new QToolButton(this);
    ToolButton2->setObjectName(QStringLiteral("ToolButton2"));
    ToolButton2->setText(Msg("rsprintresultspdf"));
    bar->addWidget(ToolButton1);
    bar->addWidget(ToolButton4);
    bar->addWidget(ToolButton2)->setVisible(false);
    CheckBox1 = new QCheckBox(this);
    bar->addWidget(CheckBox1);
    layout->addWidget(bar);

    ListView1 = new QTreeWidget(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setColumnCount(kHistoryLinesPerRecord);
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setItemDelegate(new GridLineDelegate(ListView1));
    layout->addWidget(ListView1);

    auto* pager = new QHBoxLayout();
    btnPrev = new QPushButton(this);
    Label1 = new QLabel(this);
    btnNext = new QPushButton(this);
    // The page buttons known by their arrows, their hints as tooltips.
    btnPrev->setIcon(QIcon::fromTheme(QStringLiteral("go-previous"), style()->standardIcon(QStyle::SP_ArrowBack)));
    btnPrev->setToolTip(Msg("rspreviouspage"));
    btnNext->setIcon(QIcon::fromTheme(QStringLiteral("go-next"), style()->standardIcon(QStyle::SP_ArrowForward)));
    btnNext->setToolTip(Msg("rsnextpage"));
    ProgressBar1 = new QProgressBar(this);
    pager->addWidget(btnPrev);
    pager->addWidget(Label1);
    pager->addWidget(btnNext);
    pager->addStretch();
    pager->addWidget(ProgressBar1);
    layout->addLayout(pager);

    timer = new QTimer(this);
    timer->setInterval(1000);

    // FormCreate: captions.
    setWindowTitle(Msg("rshistoriceeprom"));
    ListView1->setHeaderLabels(
        { Msg("rsticketnumber"), Msg("rsstarttime"), Msg("rsfinaltime"), Msg("rsprogram"), Msg("rssampletube"),
            Msg("rsresult"), Msg("rstemperature"), QString(), QString(), QString(), QString(), QString() });
    QHeaderView* header = ListView1->header();
    for (int c = 0; c < kHistoryLinesPerRecord; ++c) {
        // The design width, or what the heading needs at the window's font.
        QStyleOptionHeader heading;
        heading.initFrom(header);
        heading.section = c;
        heading.text = ListView1->headerItem()->text(c);
        const int needed = kColumnWidths[c] == 0
            ? 0
            : header->style()->sizeFromContents(QStyle::CT_HeaderSection, &heading, QSize(), header).width();
        ListView1->setColumnWidth(c, std::max(kColumnWidths[c], needed));
        ListView1->setColumnHidden(c, kColumnWidths[c] == 0);
    }
    ui::ResizeWithinScreen(*this, QSize(820, 420));
    timer->start();

    connect(ToolButton1, &QToolButton::clicked, this, &TfrmHistoricEeprom::ToolButton1Click);
    connect(ToolButton2, &QToolButton::clicked, this, &TfrmHistoricEeprom::ToolButton2Click);
    connect(ToolButton4, &QToolButton::clicked, this, &TfrmHistoricEeprom::ToolButton4Click);
    connect(btnPrev, &QPushButton::clicked, this, &TfrmHistoricEeprom::btnPrevClick);
    connect(btnNext, &QPushButton::clicked, this, &TfrmHistoricEeprom::btnNextClick);
    connect(timer, &QTimer::timeout, this, &TfrmHistoricEeprom::timerTimer);
    connect(CheckBox1, &QCheckBox::toggled, this, &TfrmHistoricEeprom::CheckBox1Change);
    connect(ListView1, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
        if (column == 0)
            ListView1ItemChecked();
    });
}

TfrmHistoricEeprom::~TfrmHistoricEeprom() = default;

void TfrmHistoricEeprom::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        // After the window is on screen, as the first page takes a few exchanges.
        QTimer::singleShot(0, this, [this] { FormShow(); });
    }
}

void TfrmHistoricEeprom::FormShow()
{
    QString model;
    if (Incubator) {
        auto lock = ReaderLock();
        model = Incubator->Model;
    }
    ModelTitle = HistoricModelTitle(model);
    Description = HistoricDescription(model);
    if (HistoricNarrowLayout(model)) {
        ListView1->setColumnHidden(kStartColumn, true);
        ListView1->setColumnWidth(kStartColumn, 0);
        resize(width() - kNarrowBy, height());
    }
    ProgressBar1->hide();
    CurrentList.clear();
    CheckBox1->setText(Msg("rsselectall"));
    CurrentPage = 0;
    PageCount = 0;
    ListView1->clear();
    UpdateLabelPage();
    {
        ui::WaitCursor wait;
        GetCantPage();
    }
    timer->start();
}

void TfrmHistoricEeprom::GetCantPage()
{
    ToolButton1->setEnabled(false);
    ToolButton2->setEnabled(false);
    PageCount = Incubator ? std::min(Incubator->GetPageCount(), kMaxHistoryPages) : 0;
    if (PageCount < 1) {
        PageCount = std::max(PageCount, 0);
        UpdateLabelPage();
        return;
    }
    if (PageCount > 1) {
        ProgressBar1->setMaximum(PageCount);
        ProgressBar1->setValue(1);
        ProgressBar1->show();
    }
    CurrentPage = 1;
    UpdateLabelPage();
    MostrarDatosEeprom();
}

void TfrmHistoricEeprom::GrabarPage(int Page)
{
    std::shared_ptr<TModBus> modbus;
    if (Incubator) {
        auto lock = ReaderLock();
        modbus = Incubator->ModBus;
    }
    if (modbus) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            TModbusReply reply;
            modbus->WriteMultipleRegisters(regmap::kHistoryUnit, regmap::HistoryPageRequest, 3,
                { 32, static_cast<std::uint16_t>(Page), 0 }, reply);
            if (reply.Status == ModbusStatus::kOk)
                return;
        }
    }
    MegaLog(QStringLiteral("*error al grabarPage_16"));
}

std::optional<HistoryLines> TfrmHistoricEeprom::readPage(const char* emptyAnswerLog)
{
    for (int attempt = 0; Incubator && attempt < MaxPageReads; ++attempt) {
        if (auto lines = Incubator->ReadHistoricPage())
            return lines;
        MegaLog(QString::fromUtf8(emptyAnswerLog));
        if (PageReadPauseMs > 0)
            QThread::msleep(static_cast<unsigned long>(PageReadPauseMs));
    }
    return std::nullopt;
}

void TfrmHistoricEeprom::MostrarDatosEeprom()
{
    ListView1->clear();
    GrabarPage(CurrentPage);
    const auto lines = readPage("*Error conecci\xc3\xb3n con Incubadora");
    if (!lines)
        return; // the reader went away: the list stays empty
    CurrentList = *lines;
    if (PageCount > 1) {
        Pages.assign(static_cast<std::size_t>(PageCount), HistoryLines());
        Pages[0] = CurrentList;
    } else {
        Pages.assign(1, CurrentList);
    }
    fillList(CurrentList);
    UpdateLabelPage();
}

void TfrmHistoricEeprom::CargarPages()
{
    if (PageCount <= 1)
        return;
    if (Pages.size() < static_cast<std::size_t>(PageCount))
        Pages.resize(static_cast<std::size_t>(PageCount));
    for (int page = 2; page <= PageCount; ++page) {
        ProgressBar1->setValue(page);
        GrabarPage(page);
        if (const auto lines = readPage("*Error conecci\xc3\xb3n con Mevi"))
            Pages[static_cast<std::size_t>(page - 1)] = *lines;
    }
    ProgressBar1->hide();
    ProgressBar1->setValue(0);
}

void TfrmHistoricEeprom::fillList(const HistoryLines& lines)
{
    const QSignalBlocker block(ListView1);
    const auto records = HistoryRecords(lines);
    QFont bold = ListView1->font();
    bold.setBold(true);
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto* item = new QTreeWidgetItem(ListView1, records[i]);
        item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
        item->setCheckState(0, Qt::Unchecked);
        for (int c = 3; c <= 6; ++c)
            item->setTextAlignment(c, Qt::AlignCenter);
        if (i % 2 == 1)
            for (int c = 0; c < kHistoryLinesPerRecord; ++c)
                item->setBackground(c, QColor(239, 239, 239));
        const ResultCellStyle style = HistoricResultStyle(records[i].at(kResultColumn));
        item->setFont(kResultColumn, bold);
        // Any other result is drawn on the window colour, also on the grey odd rows.
        item->setBackground(
            kResultColumn, style.background.isValid() ? style.background : ListView1->palette().color(QPalette::Base));
        item->setForeground(kResultColumn, style.text);
    }
    PageCount = HistoryPageCount(lines);
    ListView1ItemChecked();
}

void TfrmHistoricEeprom::MostrarDatosEeprom2()
{
    if (CurrentPage >= 1 && static_cast<std::size_t>(CurrentPage) <= Pages.size())
        CurrentList = Pages[static_cast<std::size_t>(CurrentPage - 1)];
    else
        CurrentList.clear();
    ListView1->clear();
    const int pages = PageCount;
    fillList(CurrentList);
    // A page that could not be read keeps the count the reader gave.
    if (CurrentList.isEmpty())
        PageCount = pages;
    UpdateLabelPage();
}

void TfrmHistoricEeprom::UpdateLabelPage()
{
    Label1->setText(
        Msg("rspage") + u' ' + QString::number(CurrentPage) + u' ' + Msg("rsof") + u' ' + QString::number(PageCount));
    btnPrev->setEnabled(CurrentPage >= 2);
    btnNext->setEnabled(CurrentPage < PageCount);
}

void TfrmHistoricEeprom::ToolButton4Click()
{
    {
        ui::WaitCursor wait;
        GetCantPage();
    }
    timer->start();
}

void TfrmHistoricEeprom::btnPrevClick()
{
    ui::WaitCursor wait;
    ListView1->clear();
    --CurrentPage;
    UpdateLabelPage();
    MostrarDatosEeprom2();
    CheckBox1->setChecked(false);
}

void TfrmHistoricEeprom::btnNextClick()
{
    ui::WaitCursor wait;
    ListView1->clear();
    ++CurrentPage;
    UpdateLabelPage();
    MostrarDatosEeprom2();
    CheckBox1->setChecked(false);
}

void TfrmHistoricEeprom::timerTimer()
{
    if (timer->isActive()) {
        timer->stop();
        CargarPages();
    }
}

void TfrmHistoricEeprom::CheckBox1Change()
{
    {
        const QSignalBlocker block(ListView1);
        const Qt::CheckState state = CheckBox1->isChecked() ? Qt::Checked : Qt::Unchecked;
        for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
            ListView1->topLevelItem(i)->setCheckState(0, state);
    }
    ListView1ItemChecked();
}

void TfrmHistoricEeprom::ListView1ItemChecked()
{
    const bool any = !CheckedRecords().empty();
    ToolButton1->setEnabled(any);
    ToolButton2->setEnabled(any);
}

std::vector<QStringList> TfrmHistoricEeprom::CheckedRecords() const
{
    std::vector<QStringList> records;
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = ListView1->topLevelItem(i);
        if (item->checkState(0) != Qt::Checked)
            continue;
        QStringList lines;
        for (int c = 0; c < kHistoryLinesPerRecord; ++c)
            lines << item->text(c);
        records.push_back(std::move(lines));
    }
    return records;
}

bool TfrmHistoricEeprom::PrepareHistoricReport()
{
    report.LoadFromFile(TemplatePath(QStringLiteral("historiceeprom.lrf")));
    HistoricReportContext context;
    context.modelTitle = ModelTitle;
    context.description = Description;
    if (Incubator) {
        auto lock = ReaderLock();
        context.lote = Incubator->GetLote();
        context.serie = Incubator->GetSerie();
    }
    context.currentPage = CurrentPage;
    context.pageCount = PageCount;
    context.checked = CheckedRecords();
    if (context.checked.size() > 10)
        context.checked.resize(10);
    context.now = QDateTime::currentDateTime();
    ReportData data;
    // One record: the whole page of checked records. The report runs on a thread of its
    // own: it keeps a copy of what the window holds.
    ReportRecord = 0;
    data.recordCount = 1;
    data.getValue
        = [context](const QString& name) { return std::optional<QString>(HistoricReportValue(name, context)); };
    data.visibleObjects = HistoricVisibleObjects(static_cast<int>(context.checked.size()));
    return report.PrepareReport(data);
}

void TfrmHistoricEeprom::ToolButton1Click()
{
    try {
        if (PrepareHistoricReport())
            report.ShowPreparedReport(this);
    } catch (...) {
        // The operator sees nothing of a failing preview.
    }
}

void TfrmHistoricEeprom::ToolButton2Click()
{
    try {
        const QString file = AskPdfFileName(this);
        if (file.isEmpty() || !QFileInfo(QFileInfo(file).absolutePath()).isDir())
            return;
        if (!PrepareHistoricReport())
            return;
        // Opened once it is written.
        if (ReportRun* run = report.StartPdfExport(this, file))
            connect(run, &ReportRun::finished, this, [file](bool written) {
                if (written)
                    platform::documentOpener().open(file);
            });
    } catch (...) {
        // The operator sees nothing of a failing export.
    }
}

void ShowHistoricEeprom(QWidget* parent, std::shared_ptr<TIncubator> incubator)
{
    if (!incubator)
        return;
    TfrmHistoricEeprom window(parent);
    window.Incubator = std::move(incubator);
    (void)ui::RunModal(window);
}

} // namespace quorvel::reports
