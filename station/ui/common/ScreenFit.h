#pragma once

// A window opens on its screen whole, whatever the desktop's scaling: at 125 % a screen of
// 1024 x 768 pixels leaves the windows 819 x 614 logical ones, less the panels' work area.
// Sizes a window asks for are its wish; the screen it opens on bounds them.

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace quorvel::ui {

// The work area of the screen `window` opens on (its parent's, else the primary screen's),
// in the logical pixels it is laid out in.
[[nodiscard]] QRect ScreenWorkArea(const QWidget& window);

// What a window manager puts around the window: its frame once it has one, at least a
// title bar of the style's height above it and the style's window frame on the other
// sides.
[[nodiscard]] QMargins WindowFrameAllowance(const QWidget& window);

// `wanted`, no larger than the work area of the window's screen less its frame.
[[nodiscard]] QSize SizeWithinScreen(const QWidget& window, QSize wanted);

// Resizes `window` to `wanted` within the work area of its screen.
void ResizeWithinScreen(QWidget& window, QSize wanted);

// Moves `window`, with its frame, into the work area of its screen where it lies partly
// outside it; a window larger than the area keeps its title bar on the screen.
void KeepOnScreen(QWidget& window);

} // namespace quorvel::ui
