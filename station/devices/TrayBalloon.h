#pragma once

#include <QString>

namespace quorvel {

// The tray icon that shows the discovery thread's balloons (the about window's; it
// lives for the whole run). Called on the GUI thread only.
class TrayBalloon {
public:
    virtual ~TrayBalloon() = default;
    // A time-out of 0 means the icon's default.
    virtual void ShowTrayBalloon(const QString& text, int timeoutMs) = 0;
};

// The icon the balloons go to; nullptr (the default) drops them. Set on the GUI thread.
void setBackgroundBalloon(TrayBalloon* icon);

// Hands a balloon to the GUI thread and returns at once: the caller may hold the
// reader lock or the data-module lock. Whatever the icon throws stays there.
void PostBackgroundBalloon(const QString& text, int timeoutMs = 0);

} // namespace quorvel
