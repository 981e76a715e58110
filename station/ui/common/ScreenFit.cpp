/*
 * Fits windows to the work area of their screen. Sizing and moving share the same two figures: the
 * area, and the allowance for a frame that may not exist yet. Without a known screen the area is
 * empty, and neither step restricts the window.
 */
#include "ui/common/ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace quorvel::ui {

QRect ScreenWorkArea(const QWidget& window)
{
    const QWidget* parent = window.parentWidget() ? window.parentWidget()->window() : nullptr;
    // A window not yet shown is judged by its parent's screen, where it is expected to open.
    const QScreen* screen = window.isVisible() || !parent ? window.screen() : parent->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QMargins WindowFrameAllowance(const QWidget& window)
{
    const QStyle* style = window.style();
    const int side = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, &window);
    QMargins allowance(side, style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window), side, side);
    if (window.isVisible()) {
        const QRect frame = window.frameGeometry();
        const QRect client = window.geometry();
        // The style's figures stay the lower bound, even if the real frame is thinner or reported
        // as zero.
        allowance.setLeft(std::max(allowance.left(), client.left() - frame.left()));
        allowance.setTop(std::max(allowance.top(), client.top() - frame.top()));
        allowance.setRight(std::max(allowance.right(), frame.right() - client.right()));
        allowance.setBottom(std::max(allowance.bottom(), frame.bottom() - client.bottom()));
    }
    return allowance;
}

QSize SizeWithinScreen(const QWidget& window, QSize wanted)
{
    const QRect area = ScreenWorkArea(window);
    if (area.isEmpty())
        return wanted;
    const QMargins frame = WindowFrameAllowance(window);
    return wanted.boundedTo(area.size().shrunkBy(frame));
}

void ResizeWithinScreen(QWidget& window, QSize wanted)
{
    window.resize(SizeWithinScreen(window, wanted));
}

void KeepOnScreen(QWidget& window)
{
    const QRect area = ScreenWorkArea(window);
    if (area.isEmpty())
        return;
    const QMargins frame = WindowFrameAllowance(window);
    const QRect outer = window.geometry().marginsAdded(frame);
    if (area.contains(outer))
        return;
    QPoint at = outer.topLeft();
    // The left edge wins over the right: an area 819 wide from 0 and a frame 900 wide give min(x,
    // -81), then max(0, -81) = 0.
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - outer.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - outer.height())));
    // pos() includes the frame and geometry() does not, so the window is moved by the offset.
    window.move(window.pos() + (at - outer.topLeft()));
}

} // namespace quorvel::ui
