/*
 * Shows notices through the system tray, or in a small window of its own when the tray cannot take
 * them. The tray object is made once, at construction, if a tray is available then; the bubble is
 * made at the first notice that needs it and is reused, since its timer hides it without deleting
 * it. A notice is recorded before its route is chosen, so the record covers both routes.
 */
#include "platform/gui/TrayIcon.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvel::platform {

BalloonBubble::BalloonBubble()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_title(new QLabel(this))
    , m_text(new QLabel(this))
    , m_timer(new QTimer(this))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("BalloonBubble"));
    setStyleSheet(
        QStringLiteral("#BalloonBubble { background: rgb(255,255,225); border: 1px solid rgb(120,120,120); }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_text->setWordWrap(true);
    m_text->setMaximumWidth(320);
    layout->addWidget(m_title);
    layout->addWidget(m_text);
    m_timer->setSingleShot(true);
    QObject::connect(m_timer, &QTimer::timeout, this, &QWidget::hide);
}

void BalloonBubble::showNotice(const QString& title, const QString& text, int timeoutMs)
{
    m_title->setText(title);
    m_title->setVisible(!title.isEmpty());
    m_text->setText(text);
    // The size must be settled before the move, which works back from the screen's edge: with a
    // right edge of 1919 and a width of 300, x is 1919 - 300 - 12 = 1607.
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.right() - width() - 12, area.bottom() - height() - 12);
    }
    show();
    raise();
    // This restarts a timer still running, so a newer notice gets its full time; a time of 0 or
    // less becomes 1 ms.
    m_timer->start(std::max(timeoutMs, 1));
}

QString BalloonBubble::title() const
{
    return m_title->text();
}

QString BalloonBubble::text() const
{
    return m_text->text();
}

int BalloonBubble::timeoutMs() const
{
    return m_timer->interval();
}

void BalloonBubble::mousePressEvent(QMouseEvent* /*event*/)
{
    m_timer->stop();
    hide();
}

TrayIcon::TrayIcon(const QIcon& icon, bool visible)
    : m_icon(icon)
    , m_visible(visible)
{
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = std::make_unique<QSystemTrayIcon>(icon);
        m_tray->setVisible(visible);
    }
}

TrayIcon::~TrayIcon()
{
    // The bubble has no parent to delete it. The QPointer is null if the bubble is already gone,
    // and deleting null does nothing.
    delete m_bubble;
}

void TrayIcon::setIcon(const QIcon& icon)
{
    m_icon = icon;
    if (m_tray)
        m_tray->setIcon(icon);
}

void TrayIcon::setVisible(bool visible)
{
    m_visible = visible;
    if (m_tray)
        m_tray->setVisible(visible);
}

void TrayIcon::showBalloon(const QString& title, const QString& text, int timeoutMs)
{
    m_last = Notice { title, text, timeoutMs, false };
    if (m_tray && m_visible && QSystemTrayIcon::supportsMessages()) {
        m_last.inTray = true;
        m_tray->showMessage(title, text, m_icon, timeoutMs);
        return;
    }
    if (!m_bubble)
        m_bubble = new BalloonBubble();
    m_bubble->showNotice(title, text, timeoutMs);
}

} // namespace quorvel::platform
