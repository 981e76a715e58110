#pragma once

#include <QString>

#include <functional>

namespace quorvel {

// The main window's slide-in notification bar, as the data layer reaches it: the field
// rules report values out of range here without knowing about windows. The GUI installs
// its bar; until then (and in tests that install nothing) a notice goes to the log.
using TopbarHandler = std::function<void(const QString& text, int intervalMs)>;

// An empty handler restores the log.
void SetTopbarHandler(TopbarHandler handler);
// Shows `text` in the bar for `intervalMs` milliseconds.
void ShowTopbarNotice(const QString& text, int intervalMs);

} // namespace quorvel
