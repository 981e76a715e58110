/*
 * Provides the main window's slide-in notification bar, a balloon tip and a scoped wait cursor.
 * The free functions work on shared QPointers and do nothing while the widget they need is missing
 * or destroyed. The bar itself reports clicks and hovering through signals; ShowTopbar and
 * HideTopbar move it and share a count of showings. The balloon follows one control at a time
 * through an event filter and hides when the pointer leaves it.
 */
#include "ui/common/WindowHelpers.h"

#include "data/base/Palette.h"
#include "platform/gui/WindowAnimation.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvel::ui {

QPointer<TNotificationBar> TopBar;
QPointer<QTimer> TopBarTimer;
QPointer<TBalloonTip> ToolTipWindow;

namespace {

// Counts the bar's showings, so that a slide-out still running cannot hide a newer notice.
int g_topbarShowings = 0;

QColor qcolor(const Rgb& c)
{
    return QColor(c.r, c.g, c.b);
}

} // namespace

TNotificationBar::TNotificationBar(QWidget* parent)
    : QFrame(parent)
    , lblText(new QLabel(this))
    , btnCloseTopbar(new QToolButton(this))
    , imgCloseTopbar(new QLabel(this))
{
    setObjectName(QStringLiteral("pnlTopbar"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    lblText->setObjectName(QStringLiteral("lblTopbarText"));
    lblText->setWordWrap(true);
    btnCloseTopbar->setObjectName(QStringLiteral("btnCloseTopbar"));
    btnCloseTopbar->setAutoRaise(true);
    btnCloseTopbar->setText(QStringLiteral("OK"));
    imgCloseTopbar->setObjectName(QStringLiteral("imgCloseTopbar"));
    imgCloseTopbar->setPixmap(style()->standardIcon(QStyle::SP_TitleBarCloseButton).pixmap(16, 16));
    imgCloseTopbar->setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(lblText, 1);
    layout->addWidget(btnCloseTopbar);
    layout->addWidget(imgCloseTopbar);
    // Enter and leave events of the children do not reach the bar's own handlers, so it filters
    // theirs to report hovering over them.
    btnCloseTopbar->installEventFilter(this);
    imgCloseTopbar->installEventFilter(this);
    connect(btnCloseTopbar, &QToolButton::clicked, this, &TNotificationBar::closeRequested);
    setBarColor(qcolor(ColorCream));
}

void TNotificationBar::setCaption(const QString& text)
{
    lblText->setText(text);
}

QString TNotificationBar::caption() const
{
    return lblText->text();
}

// The colour is kept in the palette's Window role, which autoFillBackground paints and barColor()
// reads back.
void TNotificationBar::setBarColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
}

QColor TNotificationBar::barColor() const
{
    return palette().color(QPalette::Window);
}

bool TNotificationBar::eventFilter(QObject* watched, QEvent* event)
{
    // A QLabel has no clicked signal, so releasing the mouse on the image stands for one.
    if (watched == imgCloseTopbar && event->type() == QEvent::MouseButtonRelease)
        emit closeRequested();
    if (event->type() == QEvent::Enter)
        emit hoverChanged(true);
    else if (event->type() == QEvent::Leave)
        emit hoverChanged(false);
    // The base returns false here, so the button and the image still get their events.
    return QFrame::eventFilter(watched, event);
}

void TNotificationBar::enterEvent(QEnterEvent* event)
{
    emit hoverChanged(true);
    QFrame::enterEvent(event);
}

void TNotificationBar::leaveEvent(QEvent* event)
{
    emit hoverChanged(false);
    QFrame::leaveEvent(event);
}

void ShowTopbar(const QString& text, int intervalMs)
{
    if (!TopBar)
        return;
    ++g_topbarShowings;
    TopBar->setCaption(text);
    platform::AnimateWindowSafe(TopBar, 300, platform::AW_SLIDE | platform::AW_VER_POSITIVE);
    TopBar->setVisible(true);
    TopBar->update();
    // A notice that replaces another gets its full interval, as the running countdown is dropped.
    if (TopBarTimer) {
        TopBarTimer->stop();
        TopBarTimer->setInterval(intervalMs);
        TopBarTimer->start();
    }
}

void HideTopbar()
{
    if (!TopBar)
        return;
    QPointer<TNotificationBar> bar = TopBar;
    // If the count is 4 here and ShowTopbar runs during the slide, it becomes 5 and the callback
    // leaves the bar visible.
    const int showing = g_topbarShowings;
    platform::AnimateWindowSafe(
        bar, 300, platform::AW_HIDE | platform::AW_SLIDE | platform::AW_VER_NEGATIVE, [bar, showing] {
            // The bar may have been destroyed by the time the callback runs; the QPointer is then
            // null.
            if (bar && showing == g_topbarShowings)
                bar->setVisible(false);
        });
}

TBalloonTip::TBalloonTip(QWidget* owner)
    : QFrame(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_iconLabel(new QLabel(this))
    , m_title(new QLabel(this))
    , m_text(new QLabel(this))
{
    setObjectName(QStringLiteral("ToolTipWindow"));
    // The balloon must not take the focus from the control the user works in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_text->setWordWrap(true);
    m_text->setMaximumWidth(200);
    auto* head = new QHBoxLayout;
    head->addWidget(m_iconLabel);
    head->addWidget(m_title, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->addLayout(head);
    layout->addWidget(m_text);
}

void TBalloonTip::showAt(QWidget* control, int icon, const QString& title, const QString& text,
    const QColor& background, const QColor& textColor)
{
    hide();
    // One control is watched at a time; without this, the filter would stay on former controls.
    if (m_control)
        m_control->removeEventFilter(this);
    m_control = control;
    // In C++ % keeps the sign, so 4 is added before the second one: -1 gives 3 (error), 6 gives 2
    // (warning).
    m_icon = ((icon % 4) + 4) % 4;
    // The first entry only fills index 0, which shows no picture.
    static const QStyle::StandardPixmap pictures[] = { QStyle::SP_CustomBase, QStyle::SP_MessageBoxInformation,
        QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical };
    m_iconLabel->setVisible(m_icon != 0);
    if (m_icon != 0)
        m_iconLabel->setPixmap(style()->standardIcon(pictures[m_icon]).pixmap(16, 16));
    m_title->setText(title);
    m_title->setVisible(!title.isEmpty());
    m_text->setText(text);
    QPalette p = palette();
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, textColor);
    setPalette(p);
    m_title->setPalette(p);
    m_text->setPalette(p);
    adjustSize();
    // Without a control the texts are set but the balloon stays hidden.
    if (!control)
        return;
    control->installEventFilter(this);
    const QPoint cursor = control->mapFromGlobal(QCursor::pos());
    const QPoint at = control->rect().contains(cursor) ? cursor : control->rect().center();
    // The 20 pixels keep the balloon from opening under the pointer, where the control would get a
    // Leave event and the balloon would close again.
    move(control->mapToGlobal(at + QPoint(0, 20)));
    show();
    raise();
}

QString TBalloonTip::title() const
{
    return m_title->text();
}

QString TBalloonTip::text() const
{
    return m_text->text();
}

// A control can also vanish under the pointer, so its Hide event closes the balloon as well.
bool TBalloonTip::eventFilter(QObject* watched, QEvent* event)
{
    // Like a tooltip of the control: it goes when the pointer leaves the control.
    if (watched == m_control && (event->type() == QEvent::Leave || event->type() == QEvent::Hide))
        hide();
    return QFrame::eventFilter(watched, event);
}

void ShowBalloonTip(QWidget* control, int icon, const QString& title, const QString& text, const QColor& background,
    const QColor& textColor)
{
    if (!ToolTipWindow)
        return;
    ToolTipWindow->showAt(control, icon, title, text, background, textColor);
}

// Qt stacks override cursors, so each object pairs one push with one pop; with nested objects the
// wait cursor stays until the last is gone.
WaitCursor::WaitCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor()
{
    QApplication::restoreOverrideCursor();
}

} // namespace quorvel::ui
