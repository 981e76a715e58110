/*
 * Builds and runs the station's main window together with the small widgets it needs: a title
 * band, self-fitting status panels, a splitter bar and a notice line. The constructor fills in
 * default services, makes the timers, then runs buildLayout, buildMenus and FormCreate in that
 * order, because each uses what the one before it made. FormShow then puts the window into its
 * start state. The pages plug in through callbacks in m_services, steps and pageChangeListeners,
 * and the timers and actions mostly just call them when they are set. Commands are reached by name
 * through one action table, and pageChange enables them from the current page and the selected
 * reader. Both ways of closing share the flag m_closed, so the shutdown steps run once.
 */
#include "ui/mainwindow/Main.h"

#include "data/base/DataFiles.h"
#include "data/base/Log.h"
#include "data/base/MessageArgs.h"
#include "data/base/Messages.h"
#include "data/base/Palette.h"
#include "data/base/Session.h"
#include "data/base/TopbarHook.h"
#include "data/datamodule.h"
#include "data/lists/ProcessTypes.h"
#include "devices/ServiceControl.h"
#include "devices/ServiceWatch.h"
#include "devices/tcpserver.h"
#include "installation/Installation.h"
#include "platform/KeepAwake.h"
#include "platform/ProgramFile.h"
#include "platform/gui/Desktop.h"
#include "platform/gui/TrayIcon.h"
#include "ui/common/Application.h"
#include "ui/common/Dialogs.h"
#include "ui/common/Pictures.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/SelectedReader.h"
#include "ui/common/WindowHelpers.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QFrame>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quorvel::ui {

namespace {

// Used where the caller's services name no folder. FormCreate looks for main/main below this
// folder, and Screenshot falls back to it when there is no documents folder.
QString appFolder()
{
    return QString::fromStdString(applicationDir().string());
}

// The circle is 12 pixels wide inside a 16 pixel picture, so the smoothed outline has a 2 pixel
// border and is not cut off at the edge.
QPixmap statusPicture()
{
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(ColorGreen.r, ColorGreen.g, ColorGreen.b));
    p.setPen(QColor(30, 110, 60));
    p.drawEllipse(QRectF(2, 2, 12, 12));
    return picture;
}

} // namespace

// ---- reader selector ---------------------------------------------------------------------------

void TDropDownCombo::showPopup()
{
    // The signal goes out before the list opens, so a directly connected slot can still change the
    // entries that the user is about to see.
    emit droppedDown();
    QComboBox::showPopup();
}

// ---- title band ---------------------------------------------------------------------------------

TTitleBand::TTitleBand(QWidget* parent)
    : QToolBar(parent)
{
    setObjectName(QStringLiteral("toolbar"));
    setMovable(false);
    setFloatable(false);
    setIconSize(QSize(22, 22));
    // Room for the user text's two lines where it does not fit one (PlaceTitleBandTexts).
    setMinimumHeight(std::max(38, 2 * fontMetrics().height() + 4));
}

// Gives the first free pixel to the right of the visible controls, or 0 when none is visible.
// QRect::right() is the last pixel inside, hence the 1 added: a button at x 100 that is 30 wide
// has right() 129 and gives 130.
int TTitleBand::controlsRight() const
{
    int right = 0;
    for (QAction* a : actions()) {
        const QWidget* w = widgetForAction(a);
        if (w && w->isVisible())
            right = std::max(right, w->geometry().right() + 1);
    }
    return right;
}

// Repaints only when the text differs from the one last painted, so it can be called after each
// answer of the service watch at little cost.
void TTitleBand::refresh()
{
    if ((userText ? userText() : QString()) != m_painted)
        update();
}

void TTitleBand::paintEvent(QPaintEvent* /*event*/)
{
    // FormPaint: the band under the tool bar's buttons; its texts never under a control.
    QPainter painter(this);
    // The text is fetched once and kept, so that what is painted and what refresh() compares
    // against are the same string, even if the state behind userText changes in between.
    m_painted = userText ? userText() : QString();
    PaintTitleBand(painter, rect(), width(), m_painted, controlsRight());
}

// ---- status panels --------------------------------------------------------------------------------

namespace {

// Water-filling: the panels of `which` share `room`; those whose text is shorter than an
// equal share keep it whole, the others get equal parts of the rest.
void sharePanels(QList<int>& widths, const QList<int>& least, QList<qsizetype> which, int room)
{
    // The ascending order lets one pass do: once a text is longer than an equal share, all later
    // ones are too. With room 300 and texts of 50, 120 and 200, 50 * 3 fits and leaves 250, 120 *
    // 2 fits and leaves 130, and the last panel gets 130.
    std::sort(which.begin(), which.end(), [&](qsizetype a, qsizetype b) { return least.at(a) < least.at(b); });
    int rest = std::max(0, room);
    for (qsizetype k = 0; k < which.size(); ++k) {
        const auto left = static_cast<int>(which.size() - k);
        const qsizetype i = which.at(k);
        if (least.at(i) * left <= rest) {
            widths[i] = least.at(i);
            rest -= least.at(i);
            continue;
        }
        // Dividing what is left by the panels left spreads the rounding, so the parts add up to
        // the rest exactly: 100 over three panels gives 33, 33 and 34.
        for (qsizetype j = k; j < which.size(); ++j) {
            const auto share = static_cast<int>(which.size() - j);
            widths[which.at(j)] = rest / share;
            rest -= rest / share;
        }
        return;
    }
}

} // namespace

// Returns one width per panel, trying ever tighter layouts until one fits the available width.
// First each panel has its designed width or its text, whichever is wider; then just its text;
// then panels without text drop to 0; last, texts are cut. With nominal 300 and 160, needed 100
// and 200 and 400 available, the first try needs 500, the second 300, and the 100 left over go to
// the last panel: 100 and 300.
QList<int> FitStatusPanels(
    const QList<int>& nominal, const QList<int>& needed, int available, const QList<int>& yielding)
{
    const qsizetype n = nominal.size();
    QList<int> want(n, 0), least(n, 0);
    for (qsizetype i = 0; i < n; ++i) {
        if (nominal.at(i) <= 0)
            continue; // hidden
        // value() gives 0 past the end of the list, so a needed list that is too short counts as
        // panels without text.
        const int text = std::max(0, needed.value(i));
        want[i] = std::max(nominal.at(i), text);
        // At this stage a panel without text still holds its designed width; it gives that up only
        // in the next, tighter try.
        least[i] = text > 0 ? text : nominal.at(i);
    }
    const auto sum = [](const QList<int>& w) { return std::accumulate(w.begin(), w.end(), 0); };
    const auto fillWithLast = [&](QList<int> w) {
        if (n > 0)
            w[n - 1] += std::max(0, available - sum(w));
        return w;
    };
    if (sum(want) <= available)
        return fillWithLast(want);
    if (sum(least) <= available)
        return fillWithLast(least);
    // Too narrow for every text: panels without one give up their room first.
    for (qsizetype i = 0; i < n; ++i) {
        // An empty panel has nothing to lose, so its width goes before any text is cut.
        if (needed.value(i) <= 0)
            least[i] = 0;
    }
    if (sum(least) <= available)
        return fillWithLast(least);
    // Then the yielding panels share what the others leave, as long as each keeps a
    // readable part; otherwise all texts share the row.
    QList<qsizetype> firm, soft;
    int firmSum = 0, softFloor = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (least.at(i) <= 0)
            continue;
        if (yielding.contains(static_cast<int>(i))) {
            soft.append(i);
            // A yielding panel counts here with kYieldingPanelFloor, or with its whole text if
            // that is shorter. This is the least it must get for the firm panels to be left whole.
            softFloor += std::min(least.at(i), kYieldingPanelFloor);
        } else {
            firm.append(i);
            firmSum += least.at(i);
        }
    }
    QList<int> widths(n, 0);
    // When this holds, the shares that sharePanels hands out cannot fall below that floor, because
    // the room left by the firm panels covers the floor of each yielding one.
    if (!soft.isEmpty() && firmSum + softFloor <= available) {
        for (const qsizetype i : firm)
            widths[i] = least.at(i);
        sharePanels(widths, least, soft, available - firmSum);
    } else {
        // No panel is favoured here: firm and yielding texts share the row alike, and short ones
        // still stay whole where an equal share covers them.
        sharePanels(widths, least, firm + soft, available);
    }
    return widths;
}

// m_widths holds the designed widths and changes only through setPanelWidth, while m_shown holds
// the widths of the last layout. The lists of texts, centring and rows have one entry per panel,
// so the number of panels is fixed here.
TStatusPanels::TStatusPanels(const QList<int>& widths, QWidget* parent)
    : QWidget(parent)
    , m_widths(widths)
    , m_shown(widths)
{
    for (qsizetype i = 0; i < widths.size(); ++i) {
        m_texts.append(QString());
        m_centered.append(false);
    }
    m_rowOf = QList<int>(widths.size(), 0);
    setFixedHeight(rowHeight());
    // Qt no longer clears the background with this attribute, so paintEvent has to fill the whole
    // rectangle itself before it draws.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int TStatusPanels::rowHeight() const
{
    return std::max(22, fontMetrics().height() + 6);
}

QString TStatusPanels::ElidedPanelText(const QFontMetrics& metrics, const QString& text, int width)
{
    return metrics.elidedText(text, Qt::ElideRight, std::max(0, width));
}

void TStatusPanels::setPanelText(int panel, const QString& text)
{
    if (panel < 0 || panel >= m_texts.size())
        return;
    m_texts[panel] = text;
    // A new text can change the widths of all panels and even the number of rows, so a repaint of
    // this panel alone would not do.
    relayout();
}

QString TStatusPanels::panelText(int panel) const
{
    return m_texts.value(panel);
}

QString TStatusPanels::fullText(int panel) const
{
    // For an owner-drawn panel the callback is the one source of the text; whatever setPanelText
    // stored for it is not used.
    if (ownerDrawn.contains(panel))
        return ownerDrawnText ? ownerDrawnText(panel) : QString();
    return m_texts.value(panel);
}

// The result can be negative, for example for a hidden panel of width 0, so callers clamp it to 0
// before they cut a text to it.
int TStatusPanels::textRoom(int panel) const
{
    const int lead = ownerDrawn.contains(panel) ? ownerDrawnLead : 0;
    return panelRect(panel).width() - kPanelPadding - lead;
}

void TStatusPanels::setPanelWidth(int panel, int width)
{
    if (panel < 0 || panel >= m_widths.size())
        return;
    // A width of 0 hides the panel: the layout skips it, and painting passes over it.
    m_widths[panel] = std::max(0, width);
    relayout();
}

// Measures each text, tries one row, and goes to two rows when a text would be cut there and
// roomForSecondRow agrees. The outcome is kept in m_shown, m_rowOf and m_rows, from which
// panelRect, the painting and the tooltips work.
void TStatusPanels::relayout()
{
    // The exact advance, rounded up: the elision works with fractions of pixels.
    const QFontMetricsF metrics(font());
    QList<int> needed;
    for (int i = 0; i < panelCount(); ++i) {
        const QString text = fullText(i);
        const int lead = ownerDrawn.contains(i) ? ownerDrawnLead : 0;
        // An advance of 99.3 becomes 100, plus 1 spare pixel, plus the padding and the room for
        // the picture in front. An empty text must give plain 0, since FitStatusPanels takes that
        // as a panel without text.
        needed.append(text.isEmpty()
                ? 0
                : static_cast<int>(std::ceil(metrics.horizontalAdvance(text))) + 1 + kPanelPadding + lead);
    }
    const int available = width();
    // Back to one row only with room to spare, so that a text a digit longer or shorter
    // at each readout does not move the window's contents up and down.
    const int slack = m_rows > 1 ? 8 * fontMetrics().averageCharWidth() : 0;
    // This is a trial layout that only answers whether one row is enough. With characters 7 pixels
    // wide on average, a bar that now has two rows is tried at 56 pixels less than its width; the
    // widths really used are worked out below with the full width.
    const QList<int> oneRow = FitStatusPanels(m_widths, needed, std::max(0, available - slack), yielding);
    int panels = 0;
    bool whole = true;
    for (int i = 0; i < panelCount(); ++i) {
        if (m_widths.at(i) <= 0)
            continue;
        ++panels;
        // The texts of panels with a designed width of 0 do not count, so a hidden panel never
        // causes a second row.
        whole = whole && oneRow.at(i) >= needed.at(i);
    }
    QList<int> shown = FitStatusPanels(m_widths, needed, available, yielding);
    int rows = panels >= 2 && available > 0 && !whole ? 2 : 1;
    // The callback is told how much height the bar would add. That is 0 when the second row is
    // there already, because the page's present height has already paid for it. Without a callback
    // the second row is allowed.
    if (rows == 2 && roomForSecondRow && !roomForSecondRow(m_rows > 1 ? 0 : rowHeight()))
        rows = 1;
    QList<int> rowOf(panelCount(), 0);
    int laidRows = rows;
    if (rows == 2) {
        // The first row takes panels from the start while their designed widths fit, at
        // least one; the second row the rest.
        int split = 0;
        int used = 0;
        for (int i = 0; i < panelCount(); ++i) {
            const int want = m_widths.at(i) > 0 ? std::max(m_widths.at(i), needed.at(i)) : 0;
            // The test on split puts the first panel into the first row even when it alone is too
            // wide, and a hidden panel never ends the row. With designed widths 300, 160, 160, 0
            // and 160, shorter texts and 600 available, 460 fits and 620 does not, so split is 2.
            if (split > 0 && want > 0 && used + want > available)
                break;
            used += want;
            split = i + 1;
        }
        // Everything fits the full width and just the spare room made the trial fail. One row is
        // kept, with the widths already held in shown.
        if (split >= panelCount()) {
            laidRows = 1;
        } else {
            QList<int> firstYielding;
            QList<int> secondYielding;
            // Each row is fitted on its own, with panels counted from 0, so the yielding numbers
            // have to be shifted: with split 2, panel 4 becomes number 2 of the second row.
            for (const int panel : yielding)
                (panel < split ? firstYielding : secondYielding).append(panel < split ? panel : panel - split);
            shown = FitStatusPanels(m_widths.mid(0, split), needed.mid(0, split), available, firstYielding)
                + FitStatusPanels(m_widths.mid(split), needed.mid(split), available, secondYielding);
            for (int i = split; i < panelCount(); ++i)
                rowOf[i] = 1;
        }
    }
    m_shown = shown;
    m_rowOf = rowOf;
    m_rows = laidRows;
    // A new height can bring resizeEvent, and with it relayout, straight back in. The new layout
    // therefore has to be stored before this line, and the height is set only when it really
    // differs, which ends the round.
    if (height() != laidRows * rowHeight())
        setFixedHeight(laidRows * rowHeight());
    update();
}

void TStatusPanels::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void TStatusPanels::setCentered(int panel, bool centered)
{
    // Takes effect at the next paint and asks for none itself; buildLayout sets it before the bar
    // is shown.
    if (panel >= 0 && panel < m_centered.size())
        m_centered[panel] = centered;
}

// Adds up the widths of the earlier panels in the same row. With rows of 300 and 160, then 160, 0
// and 160, each 22 high, panel 4 starts at x 160 and y 22.
QRect TStatusPanels::panelRect(int panel) const
{
    const int row = m_rowOf.value(panel);
    int x = 0;
    for (int i = 0; i < panel && i < m_shown.size(); ++i) {
        if (m_rowOf.value(i) == row)
            x += m_shown.at(i);
    }
    const int h = height() / std::max(1, m_rows);
    return QRect(x, row * h, m_shown.value(panel), h);
}

QString TStatusPanels::displayedText(int panel) const
{
    // The owner may shorten its text in its own way, for example by leaving out a part, instead of
    // cutting the end. Painting and tooltip both come through here and so agree on what is
    // visible.
    if (ownerDrawn.contains(panel) && ownerDrawnElide)
        return ownerDrawnElide(fontMetrics(), panel, std::max(0, textRoom(panel)));
    return ElidedPanelText(fontMetrics(), fullText(panel), textRoom(panel));
}

// Gives the whole text only when the panel is visible and shows something shorter; an empty result
// means that no tooltip is needed.
QString TStatusPanels::panelToolTip(int panel) const
{
    const QString text = fullText(panel);
    return panelRect(panel).width() > 0 && displayedText(panel) != text ? text : QString();
}

bool TStatusPanels::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        for (int i = 0; i < panelCount(); ++i) {
            if (panelRect(i).contains(help->pos())) {
                const QString tip = panelToolTip(i);
                if (!tip.isEmpty()) {
                    QToolTip::showText(help->globalPos(), tip, this, panelRect(i));
                    return true;
                }
            }
        }
        // Nothing is cut under the mouse, so a tip still open from a neighbouring panel is closed.
        // Returning true keeps QWidget from handling the event as well.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

void TStatusPanels::invalidatePanel(int panel)
{
    // An owner-drawn text may have changed its length: lay the row out again.
    if (ownerDrawn.contains(panel)) {
        relayout();
        return;
    }
    // An ordinary panel's text changes through setPanelText, which lays out by itself, so here
    // repainting the rectangle is enough.
    update(panelRect(panel));
}

void TStatusPanels::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    for (int i = 0; i < panelCount(); ++i) {
        const QRect r = panelRect(i);
        if (r.width() <= 0)
            continue;
        // An owner-drawn panel without a drawPanel callback falls back to plain text. The
        // rectangle passed on is a pixel narrower on each side, which keeps the drawing off the
        // dividing line at the right edge.
        if (ownerDrawn.contains(i) && drawPanel) {
            drawPanel(painter, i, r.adjusted(1, 2, -1, -2));
        } else {
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawText(r.adjusted(4, 0, -4, 0),
                Qt::AlignVCenter | (m_centered.value(i) ? Qt::AlignHCenter : Qt::AlignLeft), displayedText(i));
        }
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(r.topRight(), r.bottomRight());
    }
    if (m_rows > 1) {
        painter.setPen(palette().color(QPalette::Mid));
        const int y = height() / m_rows;
        painter.drawLine(0, y, width() - 1, y);
    }
}

// ---- splitter ---------------------------------------------------------------------------------------

TSplitterBar::TSplitterBar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("splitter"));
    setFixedHeight(5);
    setCursor(Qt::SplitVCursor);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Mid);
}

void TSplitterBar::mousePressEvent(QMouseEvent* event)
{
    // Screen coordinates are needed because the bar itself moves while it is dragged; positions
    // relative to the bar would shift along with it.
    m_lastY = event->globalPosition().toPoint().y();
}

void TSplitterBar::mouseMoveEvent(QMouseEvent* event)
{
    const int y = event->globalPosition().toPoint().y();
    // The handler gets the step since the last event, not the distance from the start: moving from
    // 500 to 490 gives -10. Qt sends these events only while a button is held, as mouse tracking
    // is not switched on.
    if (dragged && y != m_lastY)
        dragged(y - m_lastY);
    m_lastY = y;
}

// ---- the window --------------------------------------------------------------------------------------

TfrmMain::TfrmMain(Services services, QWidget* parent)
    : QMainWindow(parent)
    , m_services(std::move(services))
    , m_programTimer(new QTimer(this))
    , m_dataPanelTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("frmMain"));
    // Empty services get working defaults first, so later code can use appDir and call exit()
    // without testing them.
    if (m_services.appDir.isEmpty())
        m_services.appDir = appFolder();
    if (!m_services.exit)
        m_services.exit = [](int code) { QCoreApplication::exit(code); };
    if (!m_services.keepAwake) {
        // m_ownKeepAwake owns the object, and m_services holds a plain pointer to it. An object
        // passed in by the caller stays the caller's.
        m_ownKeepAwake = std::make_unique<platform::LogindKeepAwake>([](const QString& text) { Log(2, text); });
        m_services.keepAwake = m_ownKeepAwake.get();
    }
    fitLeastSizeToScreen();
    setWindowIcon(ResourceIcon(QStringLiteral("icono")));
    statusImage0 = statusPicture();

    timerRead = new QTimer(this);
    timerInvalidate = new QTimer(this);
    PreventHib = new QTimer(this);
    timerTopbar = new QTimer(this);
    timerPROBlink = new QTimer(this);
    timerBarcodeScan = new QTimer(this);
    // An interval of 0 leaves the timer's interval as it is. Only timerInvalidate and PreventHib
    // start here; timerRead waits for FormCreate.
    const struct {
        QTimer* timer;
        const char* name;
        int interval;
        bool enabled;
    } timers[] = { { timerRead, "timerRead", 10000, false }, { timerInvalidate, "timerInvalidate", 15000, true },
        { PreventHib, "PreventHib", 300000, true }, { timerTopbar, "timerTopbar", 0, false },
        { timerPROBlink, "timerPROBlink", 1000, false }, { timerBarcodeScan, "timerBarcodeScan", 50, false } };
    for (const auto& t : timers) {
        t.timer->setObjectName(QString::fromLatin1(t.name));
        if (t.interval > 0)
            t.timer->setInterval(t.interval);
        if (t.enabled)
            t.timer->start();
    }
    connect(timerRead, &QTimer::timeout, this, &TfrmMain::timerReadTimer);
    connect(timerInvalidate, &QTimer::timeout, this, &TfrmMain::timerInvalidateTimer);
    connect(PreventHib, &QTimer::timeout, this, &TfrmMain::PreventHibTimer);
    connect(timerTopbar, &QTimer::timeout, this, &TfrmMain::timerTopbarTimer);
    m_programTimer->setObjectName(QStringLiteral("programTimer"));
    // FormShow starts this timer, and only when the services name a program file to watch.
    m_programTimer->setInterval(kProgramCheckMs);
    connect(m_programTimer, &QTimer::timeout, this, &TfrmMain::checkProgramFile);

    m_dataPanelTimer->setInterval(10);
    connect(m_dataPanelTimer, &QTimer::timeout, this, [this] {
        // One frame: five steps, then the event loop gets its turn.
        for (int i = 0; i < kDataPanelStepsPerFrame && !m_dataPanelHeights.isEmpty(); ++i)
            setDataPanelHeight(m_dataPanelHeights.takeFirst());
        // Tested in the same frame, so the animation ends with its last step and not one tick
        // later. With 12 heights at five a frame, the frames take 5, 5 and 2, and the third one
        // finishes.
        if (m_dataPanelHeights.isEmpty())
            finishDataPanelAnimation();
    });

    // The order matters: the print menus in buildMenus attach themselves to tool buttons made by
    // buildLayout, and FormCreate gives titles to the menus.
    buildLayout();
    buildMenus();
    m_serviceWatch = std::make_unique<TServiceWatch>(this, [this](bool running) { serviceAnswered(running); });
    auto* fullscreenKey = new QShortcut(QKeySequence(Qt::Key_F11), this);
    connect(fullscreenKey, &QShortcut::activated, this, [this] { FormKeyDown(Qt::Key_F11); });

    // Finished tests that wait to be stored, also those of the discovery thread's archives:
    // the call arrives through the GUI thread's queue, possibly after the window is gone.
    if (TDataModule1* dm = DataModule1) {
        const QPointer<TfrmMain> window(this);
        // The callback is set here and cleared in the destructor under the data module's lock,
        // because another thread may be about to use it.
        auto lock = dm->Lock();
        dm->PendingArchivesChanged = [window] {
            if (window)
                window->ShowPendingArchives();
        };
    }

    FormCreate();
}

void TfrmMain::ShowPendingArchives()
{
    const std::vector<TDataModule1::PendingArchive> pending
        = DataModule1 ? DataModule1->PendingArchives() : std::vector<TDataModule1::PendingArchive> {};
    if (pending.empty()) {
        lblArchiveNotice->setNotice(QString());
        lblArchiveNotice->setToolTip(QString());
        lblArchiveNotice->hide();
        return;
    }
    // The count first, then as much of the first test as the bar holds; all of them, each
    // on its line, in the tooltip.
    const QString count = FormatMsg(Msg(pending.size() == 1 ? "rsarchivependingone" : "rsarchivependingcount"),
        { QString::number(pending.size()) });
    QStringList lines { count };
    for (const auto& p : pending)
        lines << FormatMsg(Msg("rsarchivependingtest"), { p.test, p.cause });
    lines << Msg("rsarchivependingretry");
    lblArchiveNotice->setNotice(count + QLatin1Char(' ') + lines.at(1));
    lblArchiveNotice->setToolTip(lines.join(QLatin1Char('\n')));
    lblArchiveNotice->show();
}

// ---- notice line -----------------------------------------------------------------------------------

TNoticeLabel::TNoticeLabel(QWidget* parent)
    : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void TNoticeLabel::setNotice(const QString& text)
{
    // The full text is kept apart from the label's own text, which holds just the shortened form.
    // Without it a widened window could not bring back the part that was cut.
    m_notice = text;
    elide();
}

QSize TNoticeLabel::minimumSizeHint() const
{
    // One line high and no width of its own: a long notice never widens the window.
    return { 0, QLabel::minimumSizeHint().height() };
}

QSize TNoticeLabel::sizeHint() const
{
    return { 0, QLabel::sizeHint().height() };
}

void TNoticeLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void TNoticeLabel::elide()
{
    const QMargins m = contentsMargins();
    // The text may use the width inside the margins. With a label 400 wide, side margins of 6 and
    // margin() 0, that is 388 pixels.
    const int room = std::max(0, width() - m.left() - m.right() - 2 * margin());
    setText(fontMetrics().elidedText(m_notice, Qt::ElideRight, room));
}

// Takes back whatever global hooks could still reach this window: the data module's callback, the
// exception handler, which holds a pointer to the window, and the notice bar with its timer.
TfrmMain::~TfrmMain()
{
    if (TDataModule1* dm = DataModule1) {
        auto lock = dm->Lock();
        dm->PendingArchivesChanged = nullptr;
    }
    ApplicationExceptionHandler() = DefaultApplicationException;
    // The globals are cleared only while they still point to this window's objects; if another
    // window has taken them over, they are left to it.
    if (TopBar == pnlTopbar) {
        TopBar = nullptr;
        SetTopbarHandler({});
    }
    if (TopBarTimer == timerTopbar)
        TopBarTimer = nullptr;
}

// Registers the command under its name, which is how the rest of the window finds it. For a
// command on the tool bar, the button that Qt made for it is kept as well, so that buildMenus can
// hang a menu on it.
QAction* TfrmMain::makeAction(const QString& name, bool onToolBar)
{
    auto* a = new QAction(this);
    a->setObjectName(name);
    m_actions.insert(name, a);
    if (onToolBar) {
        toolbar->addAction(a);
        if (auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(a)))
            m_toolButtons.insert(name, button);
    }
    return a;
}

// Gives null for an unknown name, and most callers use the result without a test. A name used
// anywhere in the window therefore has to be made in buildLayout or buildMenus first.
QAction* TfrmMain::action(const QString& name) const
{
    return m_actions.value(name);
}

QToolButton* TfrmMain::toolButtonOf(const QString& actionName) const
{
    return m_toolButtons.value(actionName);
}

QStringList TfrmMain::actionNames() const
{
    QStringList names = m_actions.keys();
    names.sort();
    return names;
}

void TfrmMain::buildLayout()
{
    toolbar = new TTitleBand(this);
    addToolBar(Qt::TopToolBarArea, toolbar);
    // The service's state as the watch last told it: painting asks nothing outside.
    toolbar->userText = [this] { return TitleBandUserText(m_serviceRunning, DiscoveryAnswered.load(), CurrentUser); };

    // Tool bar buttons, in their order; the analyzer's and the risk-score update's are
    // shown or hidden by FormCreate.
    const struct {
        const char* name;
        QStyle::StandardPixmap icon;
    } buttons[] = { { "actToggleDataPanel", QStyle::SP_FileDialogDetailedView },
        { "actArchiveData", QStyle::SP_DialogSaveButton }, { "actScanBarcode", QStyle::SP_FileDialogContentsView },
        { "actPrintResults", QStyle::SP_FileIcon }, { "actPrintResultsPDF", QStyle::SP_FileLinkIcon },
        { "actComputeSPR", QStyle::SP_BrowserReload }, { "actUpdateSPR", QStyle::SP_BrowserReload },
        { "actSPRGraph", QStyle::SP_FileDialogInfoView }, { "actIQASGraph", QStyle::SP_FileDialogListView },
        { "actHistoricEeprom", QStyle::SP_DirOpenIcon }, { "actTempCal", QStyle::SP_ComputerIcon },
        { "actClockSync", QStyle::SP_MediaSeekForward }, { "actIndQuimicos", QStyle::SP_DriveCDIcon },
        { "actScreenshot", QStyle::SP_DesktopIcon } };
    for (const auto& b : buttons) {
        // The clock-sync button is made but never put on the bar: it stays hidden while
        // its command is enabled and disabled with the reader selection.
        const bool hidden = qstrcmp(b.name, "actClockSync") == 0;
        QAction* a = makeAction(QString::fromLatin1(b.name), !hidden);
        a->setIcon(style()->standardIcon(b.icon));
        if (hidden) {
            auto* button = new QToolButton(toolbar);
            button->setDefaultAction(a);
            button->hide();
            m_toolButtons.insert(a->objectName(), button);
        }
    }
    // Only the object name changes; the button is still found under its action's name.
    if (QToolButton* iqas = toolButtonOf(QStringLiteral("actIQASGraph")))
        iqas->setObjectName(QStringLiteral("ToolButton14"));
    action(QStringLiteral("actToggleDataPanel"))->setCheckable(true);
    toolbar->addSeparator();
    auto* selector = new TDropDownCombo(toolbar);
    IncubatorsCBox = selector;
    IncubatorsCBox->setObjectName(QStringLiteral("IncubatorsCBox"));
    IncubatorsCBox->setMinimumWidth(260);
    toolbar->addWidget(IncubatorsCBox);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The notice bar is the first item of the column, so showing it pushes the pages down instead
    // of covering them.
    pnlTopbar = new TNotificationBar(central);
    pnlTopbar->hide();
    column->addWidget(pnlTopbar);

    pnlContainer = new QWidget(central);
    pnlContainer->setObjectName(QStringLiteral("pnlContainer"));
    auto* container = new QVBoxLayout(pnlContainer);
    container->setContentsMargins(2, 2, 2, 2);
    page = new QTabWidget(pnlContainer);
    page->setObjectName(QStringLiteral("page"));
    container->addWidget(page);
    column->addWidget(pnlContainer, 1);

    tabIncubation = new QWidget;
    tabIncubation->setObjectName(QStringLiteral("tabIncubation"));
    auto* incubation = new QVBoxLayout(tabIncubation);
    incubation->setContentsMargins(0, 0, 0, 0);
    incubation->setSpacing(0);
    incubationArea = new QWidget(tabIncubation);
    incubationArea->setObjectName(QStringLiteral("incubationArea"));
    splitter = new TSplitterBar(tabIncubation);
    auto* dataFrame = new QFrame(tabIncubation);
    dataFrame->setFrameShape(QFrame::StyledPanel);
    pnlData = dataFrame;
    pnlData->setObjectName(QStringLiteral("pnlData"));
    pnlData->setFixedHeight(kDataPanelHeight);
    // The panel's fields scroll where the window is too short for both them and the grid.
    auto* dataLayout = new QVBoxLayout(dataFrame);
    dataLayout->setContentsMargins(0, 0, 0, 0);
    pnlDataScroll = new QScrollArea(dataFrame);
    pnlDataScroll->setObjectName(QStringLiteral("pnlDataScroll"));
    pnlDataScroll->setFrameShape(QFrame::NoFrame);
    pnlDataScroll->setWidgetResizable(true);
    pnlDataContents = new QWidget;
    pnlDataContents->setObjectName(QStringLiteral("pnlDataContents"));
    pnlDataScroll->setWidget(pnlDataContents);
    dataLayout->addWidget(pnlDataScroll);
    incubation->addWidget(incubationArea, 1);
    incubation->addWidget(splitter);
    incubation->addWidget(pnlData);
    // eventFilter watches this page's size, from which the data panel's height follows.
    tabIncubation->installEventFilter(this);
    // The panel lies below the splitter, so dragging down makes it smaller: a height of 200 and a
    // step of 10 give 190. It starts from the height now shown, which can be less than the one
    // last asked for.
    splitter->dragged = [this](int dy) { setDataPanelHeight(std::max(0, pnlData->height() - dy)); };

    tabResults = new QWidget;
    tabResults->setObjectName(QStringLiteral("tabResults"));
    tabPro = new QWidget;
    tabPro->setObjectName(QStringLiteral("tabPro"));
    // The callback gets a window that is only half built: tabPro exists, but the tabs are not
    // added yet, and the status panels and the menus are still to come.
    if (m_services.proPage)
        m_services.proPage(*this);
    tabProResults = new QWidget;
    tabProResults->setObjectName(QStringLiteral("tabProResults"));
    tabPexandro = new QWidget;
    tabPexandro->setObjectName(QStringLiteral("tabPexandro"));
    PageControl1 = new QTabWidget(tabPexandro);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    TabSheetScan = new QWidget;
    TabSheetScan->setObjectName(QStringLiteral("TabSheetScan"));
    TabSheetIQ = new QWidget;
    TabSheetIQ->setObjectName(QStringLiteral("TabSheetIQ"));
    TabSheetIL = new QWidget;
    TabSheetIL->setObjectName(QStringLiteral("TabSheetIL"));
    // The order of these calls has to match TabSheetScanIndex, TabSheetIQIndex and
    // TabSheetILIndex, by which FormShow sets the captions.
    PageControl1->addTab(TabSheetScan, QString());
    PageControl1->addTab(TabSheetIQ, QString());
    PageControl1->addTab(TabSheetIL, QString());
    auto* analyzer = new QVBoxLayout(tabPexandro);
    analyzer->addWidget(PageControl1);
    // The order in this list has to match the tab index constants, which the captions and the View
    // commands use to address the pages.
    for (QWidget* w : { tabIncubation, tabResults, tabPro, tabProResults, tabPexandro })
        page->addTab(w, QString());
    // Hidden until FormCreate has looked for the analyzer's program.
    page->setTabVisible(tabPexandroIndex, false);

    botStatusBar2 = new TStatusPanels({ 220, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150 }, central);
    botStatusBar2->setObjectName(QStringLiteral("botStatusBar2"));
    botStatusBar2->hide();
    // The fourth panel is designed 0 wide and so stays hidden until setPanelWidth gives it a
    // width.
    botstatusBar = new TStatusPanels({ 300, 160, 160, 0, 160 }, central);
    botstatusBar->setObjectName(QStringLiteral("botstatusBar"));
    botstatusBar->setCentered(1, true);
    botstatusBar->setCentered(2, true);
    botstatusBar->ownerDrawn = { 0 };
    botstatusBar->drawPanel = [this](QPainter& p, int panel, const QRect& r) { botstatusBarDrawPanel(p, panel, r); };
    // Measuring, shortening and painting of panel 0 all read the same globals for the active
    // reader. Nothing is stored in the bar, so after a change of reader invalidatePanel(0) is
    // needed for a new layout.
    botstatusBar->ownerDrawnText = [](int panel) {
        return panel == 0
            ? SelectedReaderPanelText(ActiveIncubatorModel, ActiveIncubatorLote, ActiveIncubatorSerie).text
            : QString();
    };
    botstatusBar->ownerDrawnLead = SelectedReaderPanelLead(statusImage0);
    botstatusBar->ownerDrawnElide = [](const QFontMetrics& metrics, int /*panel*/, int width) {
        return ElidedSelectedReaderText(
            metrics, ActiveIncubatorModel, ActiveIncubatorLote, ActiveIncubatorSerie, width);
    };
    // The programs stay whole longest: the reader is named in the selector as well, and
    // the readout's whole text is its tooltip.
    botstatusBar->yielding = { 0, 4 };
    // A second row of status panels where the incubation grid keeps all its rows and the
    // data panel its least height.
    for (TStatusPanels* bar : { botstatusBar, botStatusBar2 }) {
        bar->roomForSecondRow = [this](int extraHeight) {
            // While the room is unknown the second row is allowed. With a room of 150 and a row 22
            // high, it is allowed as long as kDataPanelLeastHeight is at most 128.
            const std::optional<int> room = dataPanelRoom();
            return !room || *room - extraHeight >= kDataPanelLeastHeight;
        };
    }
    // A finished test that could not be stored is named here until it is.
    lblArchiveNotice = new TNoticeLabel(central);
    lblArchiveNotice->setObjectName(QStringLiteral("lblArchiveNotice"));
    lblArchiveNotice->setStyleSheet(QStringLiteral("QLabel { color: rgb(180, 0, 0); font-weight: bold; }"));
    lblArchiveNotice->setContentsMargins(6, 1, 6, 1);
    lblArchiveNotice->hide();
    column->addWidget(botStatusBar2);
    column->addWidget(lblArchiveNotice);
    column->addWidget(botstatusBar);
    setCentralWidget(central);

    // Connected only after the tabs are in place: adding the first tab already changes the current
    // page, and pageChange uses actions that buildMenus has yet to make.
    connect(page, &QTabWidget::currentChanged, this, [this] { pageChange(); });
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] { pageChange(); });
    page->tabBar()->installEventFilter(this);
    connect(pnlTopbar, &TNotificationBar::closeRequested, this, &TfrmMain::btnCloseTopbarClick);
    connect(pnlTopbar, &TNotificationBar::hoverChanged, this, [this](bool inside) {
        pnlTopbar->setBarColor(inside ? QColor(ColorPaleBlue.r, ColorPaleBlue.g, ColorPaleBlue.b)
                                      : QColor(ColorCream.r, ColorCream.g, ColorCream.b));
    });
}

void TfrmMain::buildMenus()
{
    // These are the commands without a tool button of their own. They have to exist before the
    // menus below are filled, since the menus look them up by name.
    const QStringList others { QStringLiteral("actExit"), QStringLiteral("actAbout"), QStringLiteral("actWizTolvex"),
        QStringLiteral("actSignOut"), QStringLiteral("actAddUser"), QStringLiteral("actManageUsers"),
        QStringLiteral("actChangePassword"), QStringLiteral("actOptions"), QStringLiteral("actPrintCurrentRecord"),
        QStringLiteral("actPrintCurrentRecordPDF"), QStringLiteral("actToggleFullscreen"),
        QStringLiteral("actClearRecord"), QStringLiteral("actClearAllRecords"), QStringLiteral("actArchiveRecord"),
        QStringLiteral("actBackup"), QStringLiteral("actExportLog"), QStringLiteral("actShowDataPanel"),
        QStringLiteral("actHideDataPanel"), QStringLiteral("actViewIncubation"), QStringLiteral("actViewResults"),
        QStringLiteral("MenuItem2"), QStringLiteral("MenuItem48"), QStringLiteral("MenuItem53"),
        QStringLiteral("MenuItem23"), QStringLiteral("MenuItem42"), QStringLiteral("MenuItem3") };
    for (const QString& name : others)
        makeAction(name);
    // The count of 12 appears again where the clone menu is filled and where FormCreate sets the
    // captions; the three loops have to agree.
    for (int n = 1; n <= 12; ++n)
        makeAction(QStringLiteral("actCloneRecord") + QString::number(n));

    const auto a = [this](const char* name) { return action(QString::fromLatin1(name)); };
    mnuMain = menuBar()->addMenu(QString());
    mnuMain->setObjectName(QStringLiteral("mnuMain"));
    mnuMain->addAction(a("actChangePassword"));
    mnuMain->addAction(a("actAddUser"));
    mnuMain->addAction(a("actManageUsers"));
    mnuMain->addSeparator();
    mnuMain->addAction(a("actBackup"));
    mnuMain->addSeparator();
    mnuMain->addAction(a("actOptions"));
    mnuMain->addAction(a("actSignOut"));
    mnuMain->addSeparator();
    mnuMain->addAction(a("actExit"));

    mnuView = menuBar()->addMenu(QString());
    mnuView->setObjectName(QStringLiteral("mnuView"));
    for (const char* name : { "actViewIncubation", "actViewResults", "MenuItem2", "MenuItem48", "MenuItem53" })
        mnuView->addAction(a(name));
    mnuView->addSeparator();
    mnuView->addAction(a("actToggleDataPanel"));
    mnuView->addAction(a("actToggleFullscreen"));
    mnuView->addAction(a("actScreenshot"));

    mnuWizTolvex = menuBar()->addMenu(QString());
    mnuWizTolvex->setObjectName(QStringLiteral("mnuWizTolvex"));
    mnuWizTolvex->addAction(a("MenuItem23"));

    mnuHelp = menuBar()->addMenu(QString());
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuHelp->addAction(a("MenuItem42"));
    mnuHelp->addAction(a("MenuItem3"));

    popGrid = new QMenu(this);
    popGrid->setObjectName(QStringLiteral("popGrid"));
    mnuCloneData = popGrid->addMenu(QString());
    mnuCloneData->setObjectName(QStringLiteral("mnuCloneData"));
    for (int n = 1; n <= 12; ++n)
        mnuCloneData->addAction(action(QStringLiteral("actCloneRecord") + QString::number(n)));
    mnuArchiveRecord = popGrid->addMenu(QString());
    mnuArchiveRecord->setObjectName(QStringLiteral("mnuArchiveRecord"));
    mnuArchiveRecord->addAction(a("actArchiveRecord"));
    mnuClearRecord = popGrid->addMenu(QString());
    mnuClearRecord->setObjectName(QStringLiteral("mnuClearRecord"));
    mnuClearRecord->addAction(a("actClearRecord"));
    mnuClearRecord->addAction(a("actClearAllRecords"));

    // Makes a menu with the list and the record command and hangs it on the list command's tool
    // button. In this popup mode a click on the button still prints the list, and just the arrow
    // opens the menu.
    const auto printMenu = [this, &a](const char* name, const char* list, const char* record) {
        auto* menu = new QMenu(this);
        menu->setObjectName(QString::fromLatin1(name));
        menu->addAction(a(list));
        menu->addAction(a(record));
        if (QToolButton* button = toolButtonOf(QString::fromLatin1(list))) {
            button->setMenu(menu);
            button->setPopupMode(QToolButton::MenuButtonPopup);
        }
        return menu;
    };
    mnuPrint = printMenu("mnuPrint", "actPrintResults", "actPrintCurrentRecord");
    mnuPrintPDF = printMenu("mnuPrintPDF", "actPrintResultsPDF", "actPrintCurrentRecordPDF");

    connect(a("actShowDataPanel"), &QAction::triggered, this, &TfrmMain::actShowDataPanelExecute);
    connect(a("actHideDataPanel"), &QAction::triggered, this, &TfrmMain::actHideDataPanelExecute);
    // Bound to triggered, not toggled: FormShow sets the check mark from code, and that must not
    // start the panel's animation.
    connect(a("actToggleDataPanel"), &QAction::triggered, this, &TfrmMain::actToggleDataPanelExecute);
    connect(a("actToggleFullscreen"), &QAction::triggered, this, &TfrmMain::actToggleFullscreenExecute);
    connect(a("actViewIncubation"), &QAction::triggered, this, &TfrmMain::actViewIncubationExecute);
    connect(a("actViewResults"), &QAction::triggered, this, &TfrmMain::actViewResultsExecute);
    connect(a("actScreenshot"), &QAction::triggered, this, &TfrmMain::actScreenshotExecute);
    connect(a("actScanBarcode"), &QAction::triggered, this, &TfrmMain::actScanBarcodeExecute);
    connect(a("MenuItem2"), &QAction::triggered, this, &TfrmMain::MenuItem2Click);
    connect(a("MenuItem48"), &QAction::triggered, this, &TfrmMain::MenuItem48Click);
    connect(a("MenuItem53"), &QAction::triggered, this, &TfrmMain::MenuItem53Click);
    // The menu entries bound to actions of their own.
    connect(a("MenuItem42"), &QAction::triggered, a("actExportLog"), &QAction::trigger);
    connect(a("MenuItem3"), &QAction::triggered, a("actAbout"), &QAction::trigger);
    connect(a("actExit"), &QAction::triggered, this, &TfrmMain::actExitExecute);
    // The member is passed by pointer and read when the command is triggered, not now. A page can
    // therefore set its print callback after the menus are built, and an unset one does nothing.
    const auto print = [this](std::function<void(bool)> TfrmMain::*hook, bool pdf) {
        return [this, hook, pdf] {
            if (this->*hook)
                (this->*hook)(pdf);
        };
    };
    connect(a("actPrintResults"), &QAction::triggered, this, print(&TfrmMain::onPrintResults, false));
    connect(a("actPrintResultsPDF"), &QAction::triggered, this, print(&TfrmMain::onPrintResults, true));
    connect(a("actPrintCurrentRecord"), &QAction::triggered, this, print(&TfrmMain::onPrintCurrentRecord, false));
    connect(a("actPrintCurrentRecordPDF"), &QAction::triggered, this, print(&TfrmMain::onPrintCurrentRecord, true));
}

void TfrmMain::reportBuildFailure(const QString& where, const QString& message)
{
    // Logged before the box opens, so the entry is there even while the box waits for an answer.
    // The caller goes on afterwards with whatever can still be built.
    Log(2, QStringLiteral("* Warning: ") + where + message);
    (void)ShowMessage(this, MsgIcon::Warning, FormatMsg(Msg("rscreateformerror"), { message }));
}

void TfrmMain::FormCreate()
{
    try {
        ApplicationExceptionHandler() = [this](const QString& text) {
            Log(2, QStringLiteral("* Exception: ") + text);
            dialogs().showException(this, text);
        };
        setWindowTitle(Msg("apptitle") + QStringLiteral(" [ ") + CurrentUser + QStringLiteral(" ] "));
        TrayIcon = std::make_unique<platform::TrayIcon>(ResourceIcon(QStringLiteral("icono")), true);

        mnuMain->setTitle(Msg("rsmenumain"));
        mnuView->setTitle(Msg("rsmenuview"));
        mnuHelp->setTitle(Msg("rsmenuhelp"));
        mnuCloneData->setTitle(Msg("rsclonedata"));
        mnuArchiveRecord->setTitle(Msg("rsarchiverecord"));
        mnuClearRecord->setTitle(Msg("rsclearrecord"));
        mnuWizTolvex->setTitle(Msg("rswiztolvex"));

        const QString more = QStringLiteral(" ...");
        const struct {
            const char* action;
            const char* message;
            bool ellipsis;
        } captions[] = { { "actExit", "rsexit", false }, { "actAbout", "rsabout", true },
            { "actWizTolvex", "rswiztolvex", false }, { "actSignOut", "rssignout", false },
            { "actAddUser", "rsadduser", true }, { "actManageUsers", "rsmanageusers", true },
            { "actChangePassword", "rschangepassword", true }, { "actOptions", "rsoptions", true },
            { "actToggleDataPanel", "rstoggledatapanel", false },
            { "actPrintCurrentRecord", "rsprintcurrentrecord", false },
            { "actPrintCurrentRecordPDF", "rsprintcurrentrecordpdf", false },
            { "actToggleFullscreen", "rstogglefullscreen", false }, { "actClearRecord", "rsclearrecord", false },
            { "actClearAllRecords", "rsclearallrecord", false }, { "actArchiveRecord", "rsarchiverecord", false },
            { "actBackup", "rsbackupdata", true } };
        for (const auto& c : captions)
            action(QString::fromLatin1(c.action))->setText(Msg(c.message) + (c.ellipsis ? more : QString()));
        action(QStringLiteral("actPrintResults"))->setToolTip(Msg("rsprintresults"));
        action(QStringLiteral("actPrintResultsPDF"))->setToolTip(Msg("rsprintresultspdf"));
        action(QStringLiteral("actArchiveData"))->setToolTip(Msg("rsarchiveresults"));

        action(QStringLiteral("actUpdateSPR"))->setVisible(false);
        page->setCurrentWidget(tabIncubation);

        // With an empty DataDir the bare file name would refer to the working directory, so
        // nothing is removed then.
        if (!DataDir.isEmpty())
            QFile::remove(DataDir + QStringLiteral("nomInc.log"));

        // Decided once, when the window is created, and read again by FormShow. isFile() turns
        // down a folder of that name. The answer governs the analyzer's tab, its tool button and
        // its menu entry together.
        m_analyzerPresent = QFileInfo(QDir(m_services.appDir).filePath(QStringLiteral("main/main"))).isFile();
        page->setTabVisible(tabPexandroIndex, m_analyzerPresent);
        if (m_analyzerPresent)
            page->setTabText(tabPexandroIndex, Msg("rspexandro"));
        action(QStringLiteral("actIndQuimicos"))->setVisible(m_analyzerPresent);
        action(QStringLiteral("MenuItem53"))->setVisible(m_analyzerPresent);

        for (int n = 1; n <= 12; ++n)
            action(QStringLiteral("actCloneRecord") + QString::number(n))
                ->setText(Msg("rsposition") + QLatin1Char(' ') + QString::number(n));

        PreventHib->start();
        // The first tick comes a full interval later, after 10 seconds, and ticks do nothing until
        // steps.readTimer is set.
        timerRead->start();

        timerPro = new QTimer(this);
        timerPro->setObjectName(QStringLiteral("timerPro"));
        timerPro->setInterval(1000);
        connect(timerPro, &QTimer::timeout, this, &TfrmMain::timerProTimer);
        timerPro->start();

        // Called last in this block, so the page finds the captions set and the timers running.
        if (m_services.incubationPage)
            m_services.incubationPage(*this);
    } catch (const std::exception& e) {
        reportBuildFailure(QStringLiteral("creating form: "), QString::fromUtf8(e.what()));
    }
    // Each panel has its own try block, so one that fails is reported and the next ones are still
    // built. They are also built when the block above ended early.
    for (const auto& build : m_services.panels) {
        try {
            build(*this);
        } catch (const std::exception& e) {
            reportBuildFailure(QStringLiteral("creating form: "), QString::fromUtf8(e.what()));
        }
    }
}

void TfrmMain::showEvent(QShowEvent* event)
{
    // A spontaneous event comes from the window system, for example when a minimized window is
    // restored, and must not reset the window. A show made by the program runs FormShow, also when
    // it is not the first.
    if (!event->spontaneous())
        FormShow();
    QMainWindow::showEvent(event);
    // The native window does not exist yet in the constructor, so the connection is made at the
    // first show that has a handle. The flag keeps later shows from connecting again.
    if (!m_followsScreen && windowHandle()) {
        m_followsScreen = true;
        connect(windowHandle(), &QWindow::screenChanged, this, [this] { fitLeastSizeToScreen(); });
    }
    fitLeastSizeToScreen();
}

void TfrmMain::fitLeastSizeToScreen()
{
    // A window manager keeps a window at least as large as it asks: at 125 % a screen of
    // 1024 x 768 has 819 x 614 for it, less than the design's 900 x 600.
    setMinimumSize(SizeWithinScreen(*this, kMainWindowLeastSize));
}

void TfrmMain::ApplyUserRights()
{
    // Level 0 is the administrator. The commands are disabled as well as hidden, and it is worked
    // out anew at each FormShow, since another user may have signed in.
    const bool administrator = CurrentUserLevel == 0;
    for (const char* name : { "actAddUser", "actManageUsers", "actOptions", "actBackup" }) {
        QAction* a = action(QString::fromLatin1(name));
        a->setEnabled(administrator);
        a->setVisible(administrator);
    }
}

// Puts the window into its start state for the signed-in user. It can run more than once in the
// window's life, so each step has to stand repeating: captions are set again, the selector is
// emptied and the selected reader is cleared.
void TfrmMain::FormShow()
{
    try {
        setWindowTitle(Msg("apptitle") + QStringLiteral(" [ ") + CurrentUser + QStringLiteral(" ] "));
        TopBar = pnlTopbar;
        TopBarTimer = timerTopbar;
        // The field rules' notices (a D-value out of its range) come to this bar.
        SetTopbarHandler([](const QString& text, int intervalMs) { ShowTopbar(text, intervalMs); });
        pnlTopbar->setBarColor(QColor(ColorCream.r, ColorCream.g, ColorCream.b));

        ApplyUserRights();

        page->setTabIcon(tabPexandroIndex, ResourceIcon(QStringLiteral("icono")));
        page->setTabText(tabIncubationIndex, Msg("rsbitab"));
        page->setTabText(tabResultsIndex, Msg("rsresults"));
        page->setTabText(tabProIndex, Msg("rspro"));
        page->setTabText(tabProResultsIndex, Msg("rsproresults"));
        if (m_analyzerPresent)
            page->setTabText(tabPexandroIndex, Msg("rspexandro"));
        PageControl1->setTabText(TabSheetIQIndex, Msg("rsindicatorsresults"));
        PageControl1->setTabText(TabSheetILIndex, Msg("rswashingindresults"));
        PageControl1->setTabText(TabSheetScanIndex, Msg("rsscan"));

        const auto a = [this](const char* name) { return action(QString::fromLatin1(name)); };
        a("actViewIncubation")->setText(Msg("rsincubation"));
        a("actViewResults")->setText(Msg("rsresults"));
        a("MenuItem2")->setText(Msg("rspro"));
        a("MenuItem48")->setText(Msg("rsproresults"));
        a("MenuItem53")->setText(Msg("rspexandro"));
        a("MenuItem23")->setText(Msg("rswiztolvex"));
        a("MenuItem42")->setText(Msg("rsexportlog"));
        a("MenuItem3")->setText(a("actAbout")->text());
        a("actExportLog")->setText(Msg("rsexportlog"));
        mnuWizTolvex->menuAction()->setVisible(true);
        a("actToggleDataPanel")->setToolTip(a("actToggleDataPanel")->text());
        // The tooltips were set in FormCreate; the menus need the same words as text. Likewise
        // MenuItem3 takes over the caption that FormCreate gave actAbout, dots included.
        a("actPrintResults")->setText(a("actPrintResults")->toolTip());
        a("actPrintResultsPDF")->setText(a("actPrintResultsPDF")->toolTip());
        const struct {
            const char* action;
            const char* message;
        } hints[] = { { "actIndQuimicos", "rspexandro" }, { "actComputeSPR", "rscomputespr" },
            { "actHistoricEeprom", "rshistoricaleeprom" }, { "actScreenshot", "rsscreenshot" },
            { "actScanBarcode", "rsscanbarcode" }, { "actSPRGraph", "rssprchart" }, { "actTempCal", "rstempcal" },
            { "actClockSync", "rsclocksync" }, { "actIQASGraph", "rsiqas" } };
        for (const auto& h : hints) {
            QAction* act = a(h.action);
            act->setToolTip(Msg(h.message));
            // Fills in only a missing text, so a caption that the command already has is kept.
            if (act->text().isEmpty())
                act->setText(Msg(h.message));
        }
        a("actHistoricEeprom")->setEnabled(false);
        a("actScanBarcode")->setVisible(true);
        a("actToggleDataPanel")->setChecked(true);

        FillProcessList();
        if (steps.showIncubation)
            steps.showIncubation();

        // The selector starts over with one entry that names no reader, and the selection is
        // cleared right after it, so that the two agree.
        IncubatorsCBox->clear();
        IncubatorsCBox->addItem(QStringLiteral("----"));
        IncubatorsCBox->setCurrentIndex(0);

        PollOthersFlag = true;
        if (steps.selectNoReader)
            steps.selectNoReader();
        else
            ClearSelectedReader();
        if (steps.showPro)
            steps.showPro();
        // Comes after the reader is cleared, because the commands it enables depend on the active
        // model.
        pageChange();
        if (m_serviceWatch)
            m_serviceWatch->start();
        if (m_services.programFile)
            m_programTimer->start();
    } catch (const std::exception& e) {
        reportBuildFailure(QStringLiteral("showing form: "), QString::fromUtf8(e.what()));
    }
}

// Runs on m_programTimer. The first time the file is found replaced, this is logged and the timer
// changes to kProgramReplacedRepeatMs; after that the notice comes back at each tick, but the log
// entry does not.
void TfrmMain::checkProgramFile()
{
    if (!m_services.programFile || !m_services.programFile->replaced())
        return;
    if (!m_programReplacedTold) {
        m_programReplacedTold = true;
        Log(2,
            QStringLiteral("The program file ") + m_services.programFile->path()
                + QStringLiteral(" was replaced (an upgrade); the user is asked to start the station again"));
        m_programTimer->setInterval(kProgramReplacedRepeatMs);
    }
    ShowTopbar(Msg("rsprogramreplaced"), kProgramReplacedNoticeMs);
}

void TfrmMain::serviceAnswered(bool running)
{
    // The title band's text is made from this value and from DiscoveryAnswered, so both have to be
    // up to date before refresh() compares it with the painted one.
    m_serviceRunning = NoteDiscoveryServiceAnswer(running);
    // An empty reply of the discovery thread since the last answer shows too.
    toolbar->refresh();
}

// Rebuilds the shared list from the fixed table. Clearing it first makes the call repeatable,
// which FormShow needs, and the names are taken from the messages anew each time.
void FillProcessList()
{
    struct Row {
        std::uint8_t code;
        const char* message;
        const char* suffix;
        int group;
        bool visible;
    };
    static const Row rows[] = { { 1, "rsprocesssteam", " (121)", 1, true }, { 2, "rsprocesssteam", " (128)", 1, false },
        { 3, "rsprocesssteam", " (132)", 1, true }, { 4, "rsprocesssteam", " (134)", 1, true },
        { 5, "rsprocesssteam", " (135)", 1, true }, { 6, "rsprocesseto", " (30)", 2, false },
        { 7, "rsprocesseto", " (54)", 2, true }, { 8, "rsprocessform", " (60)", 3, true },
        { 9, "rsprocessvh2o2", " (27)", 4, false }, { 10, "rsprocessvh2o2", " (45)", 4, true },
        { 11, "rsprocessvh2o2", " (50)", 4, false } };
    TProcesses& list = ProcessList();
    list.Clear();
    std::uint8_t index = 0;
    for (const Row& r : rows) {
        TProcessType item;
        item.Code = r.code;
        item.Group = r.group;
        item.Name = Msg(r.message) + QString::fromLatin1(r.suffix);
        item.Visible = r.visible;
        // Only visible processes are numbered, without gaps; hidden ones get 0. Codes 1, 3, 4, 5,
        // 7, 8 and 10 get the indexes 1 to 7, so an index must not be taken for a code.
        item.Index = r.visible ? ++index : 0;
        list.Add(item);
    }
}

void TfrmMain::pageChange()
{
    // The rules are all in PageActionsFor; here the state is collected and the answer applied. It
    // has to be called again whenever the page or the selected reader changes. The listeners run
    // last and so find the commands already set.
    PageState state;
    state.page = page->currentIndex();
    state.analyzerPage = PageControl1->currentIndex();
    state.incubationEnabled = tabIncubation->isEnabled();
    state.proEnabled = tabPro->isEnabled();
    state.readerSelected = !ActiveIncubatorModel.isEmpty();
    state.readerModel = ActiveIncubatorModel;
    const PageActions actions = PageActionsFor(state);
    action(QStringLiteral("actArchiveData"))->setEnabled(actions.archiveData);
    action(QStringLiteral("actToggleDataPanel"))->setEnabled(actions.dataPanel);
    action(QStringLiteral("actPrintResults"))->setEnabled(actions.printResults);
    action(QStringLiteral("actPrintResultsPDF"))->setEnabled(actions.printResults);
    action(QStringLiteral("actPrintCurrentRecord"))->setEnabled(actions.printResults);
    action(QStringLiteral("actPrintCurrentRecordPDF"))->setEnabled(actions.printResults);
    action(QStringLiteral("actComputeSPR"))->setEnabled(actions.computeSPR);
    action(QStringLiteral("actScanBarcode"))->setEnabled(actions.scanBarcode);
    action(QStringLiteral("actHistoricEeprom"))->setEnabled(actions.historicEeprom);
    // The pages' layouts and rows belong to their own modules.
    for (const auto& listener : pageChangeListeners)
        listener();
}

// Moving the focus to the tab control ends the editing in a field, so its value is taken over
// while its page is still the current one. It therefore has to run before the page index changes.
void TfrmMain::pageChanging()
{
    page->setFocus();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    // The height of this page decides both how tall the data panel may be and, through
    // dataPanelRoom(), whether the status panels may use a second row.
    if (watched == tabIncubation && event->type() == QEvent::Resize) {
        applyDataPanelHeight();
        for (TStatusPanels* bar : { botstatusBar, botStatusBar2 })
            bar->refit();
    }
    // The filter sees the press before the tab bar does, so the focus has moved before the page
    // changes. The event is then passed on as usual.
    if (watched == page->tabBar() && event->type() == QEvent::MouseButtonPress)
        pageChanging();
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::actViewIncubationExecute()
{
    pageChanging();
    page->setCurrentIndex(tabIncubationIndex);
}

void TfrmMain::actViewResultsExecute()
{
    pageChanging();
    page->setCurrentIndex(tabResultsIndex);
}

void TfrmMain::MenuItem2Click()
{
    pageChanging();
    page->setCurrentIndex(tabProIndex);
}

void TfrmMain::MenuItem48Click()
{
    pageChanging();
    page->setCurrentIndex(tabProResultsIndex);
}

void TfrmMain::MenuItem53Click()
{
    pageChanging();
    page->setCurrentIndex(tabPexandroIndex);
}

// ---- data panel ------------------------------------------------------------------------------------

void TfrmMain::setDataPanelHeight(int height)
{
    // The height asked for is kept apart from the height shown. When a window that was too short
    // grows again, the panel gets back what it had.
    m_dataPanelWanted = std::max(0, height);
    applyDataPanelHeight();
}

// Gives the height left for the data panel when the grid shows all its rows, or nothing while the
// page has no size or no row callback. It can be negative: a page of 400 with a splitter of 5 and
// rows of 420 gives -25.
std::optional<int> TfrmMain::dataPanelRoom() const
{
    if (!steps.incubationRowsHeight || tabIncubation->height() <= 0)
        return std::nullopt;
    return tabIncubation->height() - splitter->height() - steps.incubationRowsHeight();
}

void TfrmMain::applyDataPanelHeight()
{
    // The grid keeps the height of all its rows; the panel takes what is left, and scrolls.
    int height = m_dataPanelWanted;
    // The panel shrinks to the room, but not below its least height unless less was asked for. If
    // the least height were 100 and 200 were wanted, a room of 150 would give 150 and a room of 40
    // would give 100. A wanted 30 stays 30, so the animation can pass through small heights.
    if (const std::optional<int> room = dataPanelRoom())
        height = std::min(height, std::max(*room, std::min(height, kDataPanelLeastHeight)));
    // Resizing the page leads here often, so the layout is disturbed only when something changes.
    // The minimum is compared too, because a panel can happen to have the right height without
    // being fixed to it.
    if (pnlData->height() != height || pnlData->minimumHeight() != height)
        pnlData->setFixedHeight(height);
}

void TfrmMain::ensureDataPanelShows(QWidget* control)
{
    if (!control || !pnlDataContents->isAncestorOf(control))
        return;
    // The whole control, not only its text cursor.
    const QRect r(control->mapTo(pnlDataContents, QPoint(0, 0)), control->size());
    // ensureVisible takes a point and margins around it. The centre with half the size plus 4
    // covers the whole control: for one of 100 by 20 the margins are 54 and 14.
    pnlDataScroll->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + 4, r.height() / 2 + 4);
}

bool TfrmMain::dataPanelAnimating() const
{
    return m_dataPanelTimer->isActive();
}

// Replaces the list of heights, so steps left from an earlier animation are dropped and the new
// ones have to start from the present height.
void TfrmMain::runDataPanelSteps(QList<int> heights, bool hideAtEnd)
{
    m_dataPanelHeights = std::move(heights);
    m_dataPanelHideAtEnd = hideAtEnd;
    m_dataPanelTimer->start();
}

void TfrmMain::finishDataPanelAnimation()
{
    m_dataPanelTimer->stop();
    // At the normal end the list is empty. Steps still waiting are applied at once, so the panel
    // ends at its final height in either case.
    for (const int h : std::as_const(m_dataPanelHeights))
        setDataPanelHeight(h);
    m_dataPanelHeights.clear();
    if (m_dataPanelHideAtEnd) {
        // Hidden only after the last height is set, together with the splitter, which would have
        // nothing to drag.
        pnlData->setVisible(false);
        splitter->setVisible(false);
        m_dataPanelHideAtEnd = false;
    }
}

void TfrmMain::ShowDataPanel(bool animated)
{
    // Stops an animation that is still running, also one that is hiding the panel; clearing the
    // flag keeps that one from hiding it at the end.
    m_dataPanelTimer->stop();
    m_dataPanelHeights.clear();
    m_dataPanelHideAtEnd = false;
    // Has to be read before the panel is made visible below. isHidden() tells whether the panel
    // itself was hidden, and not whether the window is on the screen. A hidden panel grows from 0,
    // a visible one from its present height.
    const bool wasHidden = pnlData->isHidden();
    splitter->setVisible(true);
    pnlData->setVisible(true);
    if (!animated) {
        setDataPanelHeight(kDataPanelHeight);
        return;
    }
    runDataPanelSteps(DataPanelShowHeights(wasHidden ? 0 : pnlData->height()), false);
}

void TfrmMain::actShowDataPanelExecute()
{
    ShowDataPanel(true);
}

void TfrmMain::actHideDataPanelExecute()
{
    m_dataPanelTimer->stop();
    pnlData->setVisible(true);
    // The panel stays visible while it shrinks and is hidden by finishDataPanelAnimation. Starting
    // from the present height lets it turn round in the middle of being shown.
    runDataPanelSteps(DataPanelHideHeights(pnlData->height()), true);
}

void TfrmMain::actToggleDataPanelExecute()
{
    // While the panel is closing it is still visible, and the flag is what tells that it is on its
    // way out. A second click then opens it again.
    if (pnlData->isVisible() && !m_dataPanelHideAtEnd)
        actHideDataPanelExecute();
    else
        ShowDataPanel(true);
}

// ---- full screen -----------------------------------------------------------------------------------

void TfrmMain::ToggleFullscreen()
{
    // Changing the frame, state and size would otherwise be drawn one by one. The guard turns
    // painting on again on any way out of the method.
    setUpdatesEnabled(false);
    const auto redraw = qScopeGuard([this] { setUpdatesEnabled(true); });
    if (!m_fullscreen.active()) {
        const bool maximized = (windowState() & Qt::WindowMaximized) != 0;
        // For a maximized window geometry() is the maximized size, so the bounds to come back to
        // are taken from normalGeometry().
        const QRect normal = maximized ? normalGeometry() : geometry();
        // Gives null when the window's centre lies outside all screens; then the window's own
        // screen is used.
        QScreen* monitor = QGuiApplication::screenAt(frameGeometry().center());
        if (!monitor)
            monitor = screen();
        const QRect bounds = m_fullscreen.enter(maximized, normal, monitor ? monitor->geometry() : geometry());
        // Changing a window flag hides the window in Qt, which is why both branches end by showing
        // it again.
        setWindowFlag(Qt::FramelessWindowHint, true);
        setWindowState(Qt::WindowNoState);
        setGeometry(bounds);
        show();
    } else {
        const TFullscreenState::Restore restore = m_fullscreen.leave();
        setWindowFlag(Qt::FramelessWindowHint, false);
        if (restore.maximized) {
            showMaximized();
        } else {
            setWindowState(Qt::WindowNoState);
            setGeometry(restore.bounds);
            show();
        }
    }
    // Sets the panel straight to its designed height, without animation, since the page has just
    // changed its size.
    if (action(QStringLiteral("actToggleDataPanel"))->isChecked())
        ShowDataPanel(false);
}

void TfrmMain::actToggleFullscreenExecute()
{
    ToggleFullscreen();
}

void TfrmMain::FormKeyDown(int key)
{
    if (key == Qt::Key_F11)
        ToggleFullscreen();
}

// ---- screenshot --------------------------------------------------------------------------------------

void TfrmMain::Screenshot()
{
    QPixmap shot;
    if (QScreen* s = screen(); s && QGuiApplication::platformName() != QLatin1String("offscreen")) {
        const QRect frame = frameGeometry();
        // grabWindow(0) counts from the screen's own corner, while the frame is in desktop
        // coordinates: on a screen that starts at x 1920, a frame at 2000 is at 80.
        const QPoint origin = frame.topLeft() - s->geometry().topLeft();
        shot = s->grabWindow(0, origin.x(), origin.y(), frame.width(), frame.height());
    }
    // Where the screen cannot be read, the window draws itself into the picture; the frame around
    // it is then missing.
    if (shot.isNull())
        shot = grab();
    // The picture is complete before the file dialog opens, so the dialog does not appear in it.
    const QImage png = shot.toImage().convertToFormat(QImage::Format_ARGB32);

    SaveFileRequest request;
    request.title = Msg("rssavescreenshot");
    request.filter = Msg("rspngfiltername") + QStringLiteral(" (*.png)");
    request.defaultSuffix = QStringLiteral("png");
    request.fileName = Msg("rsdefaultpngname");
    request.folder = platform::DocumentsFolder();
    if (request.folder.isEmpty())
        request.folder = m_services.appDir;
    const QString file = dialogs().saveFileName(this, request);
    // An empty name means that the user cancelled; nothing is written or reported.
    if (file.isEmpty())
        return;
    if (!png.save(file, "PNG")) {
        Log(0, QStringLiteral("* Error: cannot save the screenshot ") + file);
        dialogs().showException(this, QStringLiteral("Unable to create file \"") + file + QLatin1Char('"'));
    }
}

void TfrmMain::actScreenshotExecute()
{
    Screenshot();
}

void TfrmMain::actScanBarcodeExecute()
{
    if (steps.scanBarcode)
        steps.scanBarcode();
}

// ---- timers and notices ---------------------------------------------------------------------------------

void TfrmMain::timerReadTimer()
{
    if (steps.readTimer)
        steps.readTimer();
}

void TfrmMain::timerProTimer()
{
    if (steps.proTimer)
        steps.proTimer();
}

void TfrmMain::timerInvalidateTimer()
{
    // The pages are refreshed only once the program has started. Panel 0 is renewed in any case,
    // and being owner-drawn it is laid out again, which picks up a changed reader.
    if (MainStarted) {
        incubationArea->update();
        if (steps.invalidateTimer)
            steps.invalidateTimer();
    }
    botstatusBar->invalidatePanel(0);
}

void TfrmMain::PreventHibTimer()
{
    if (m_services.keepAwake)
        m_services.keepAwake->stayAwake();
}

void TfrmMain::timerTopbarTimer()
{
    // The timer would keep repeating, so it is stopped with the notice. The close button comes
    // here too; a timer left running could hide the next notice too soon.
    timerTopbar->stop();
    HideTopbar();
}

void TfrmMain::btnCloseTopbarClick()
{
    timerTopbarTimer();
}

void TfrmMain::imgCloseTopbarClick()
{
    timerTopbarTimer();
}

void TfrmMain::botstatusBarDrawPanel(QPainter& painter, int panel, const QRect& rect)
{
    if (panel != 0)
        return;
    ReaderPanelText text = SelectedReaderPanelText(ActiveIncubatorModel, ActiveIncubatorLote, ActiveIncubatorSerie);
    text.text = botstatusBar->displayedText(0); // as it fits the panel's width now
    PaintSelectedReaderPanel(painter, rect, statusImage0, text);
}

void TfrmMain::ShowTrayBalloon(const QString& text, int timeoutMs)
{
    // A time of 0 stands for the default of 30 seconds; other values are passed on as they are.
    if (TrayIcon)
        TrayIcon->showBalloon(Msg("defaultcaption"), text, timeoutMs == 0 ? 30000 : timeoutMs);
}

void TfrmMain::uniqueOtherInstance()
{
    Log(2, QStringLiteral("* Warning: another instance has been launched"));
}

// ---- closing ----------------------------------------------------------------------------------------------

void TfrmMain::setDaemon(std::unique_ptr<TDiscoveryThread> daemon)
{
    // The window owns the thread object from here on. FormClose and EndProgram destroy it before
    // they ask the program to exit.
    Daemon = std::move(daemon);
}

// Asks about reports still printing and then about results still waiting, each only when there are
// some. A No to either keeps the program open, and both answers are logged.
bool TfrmMain::exitConfirmed()
{
    // No lock is held here: the discovery thread and the reports go on while a box is up.
    const int printing = steps.runningWork ? steps.runningWork() : 0;
    if (printing > 0) {
        const bool leave = dialogs().message(this, MsgIcon::Warning, Msg("defaultcaption"),
                               ExpandLineBreaks(Msg("rsexitprinting")), MsgYes | MsgNo)
            == MsgYes;
        Log(2, QStringLiteral("Exit asked while %1 reports print: %2").arg(printing).arg(leave ? "left" : "stayed"));
        if (!leave)
            return false;
    }
    // Counted after the first box is closed, because results can be stored or added while it is
    // up.
    const std::size_t waiting = DataModule1 ? DataModule1->PendingArchives().size() : 0;
    if (waiting > 0) {
        const QString text = ExpandLineBreaks(FormatMsg(Msg("rsexitwaiting"), { QString::number(waiting) }));
        const bool leave
            = dialogs().message(this, MsgIcon::Warning, Msg("defaultcaption"), text, MsgYes | MsgNo) == MsgYes;
        Log(2, QStringLiteral("Exit asked while %1 results wait: %2").arg(waiting).arg(leave ? "left" : "stayed"));
        if (!leave)
            return false;
    }
    // The reports are stopped only when both questions are settled. Stopping them after the first
    // would lose them even if the user then chose to stay.
    if (printing > 0 && steps.stopWork)
        steps.stopWork();
    return true;
}

void TfrmMain::FormClose()
{
    if (m_closed)
        return;
    // Set before anything else, so that a second close arriving during the steps below returns at
    // once. EndProgram uses the same flag.
    m_closed = true;
    // Work is stopped and the pages are told first, while the discovery thread and its readers
    // still exist.
    if (steps.stopWork)
        steps.stopWork();
    if (steps.closing)
        steps.closing();
    // Destroying the discovery thread waits for it; its reader objects go with it. The
    // service watch waits for its question in the same way.
    Daemon.reset();
    m_serviceWatch.reset();
    Log(2, QStringLiteral("Application.Terminate"));
    m_services.exit(0);
}

void TfrmMain::actExitExecute()
{
    // The flag is tested first, so no question appears once the program is already ending.
    if (m_closed || !exitConfirmed())
        return;
    EndProgram();
}

// Ends the program without asking; callers that want the questions go through exitConfirmed()
// first. The steps are those of FormClose, and m_closed is already set when close() is called, so
// closeEvent neither asks nor runs them again.
void TfrmMain::EndProgram()
{
    if (m_closed)
        return;
    m_closed = true;
    Log(2, QStringLiteral("Application.Terminate trucho"));
    if (steps.stopWork)
        steps.stopWork();
    if (steps.closing)
        steps.closing();
    Daemon.reset();
    m_serviceWatch.reset();
    m_services.exit(0);
    close(); // the window goes with the program
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // A hidden window (a sign-in cancelled after signing out) ends without asking.
    if (!m_closed && isVisible() && !exitConfirmed()) {
        // The user chose to stay: ignoring the event keeps the window open, and nothing has been
        // shut down yet.
        event->ignore();
        return;
    }
    // Does nothing when EndProgram has already run the steps; the event is then simply accepted.
    FormClose();
    event->accept();
}

} // namespace quorvel::ui
