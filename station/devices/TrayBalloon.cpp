/*
 * Keeps the current balloon icon in an atomic pointer and passes balloons from other threads to it
 * through a closure run on the GUI thread.
 */
#include "devices/TrayBalloon.h"

#include "data/base/GuiPost.h"
#include "data/base/Log.h"

#include <atomic>
#include <exception>

namespace quorvel {

namespace {
std::atomic<TrayBalloon*> g_icon { nullptr };
} // namespace

void setBackgroundBalloon(TrayBalloon* icon)
{
    g_icon.store(icon);
}

void PostBackgroundBalloon(const QString& text, int timeoutMs)
{
    PostToGui([text, timeoutMs] {
        // Read when the closure runs, not when it is posted, so an icon cleared meanwhile is not
        // used.
        TrayBalloon* icon = g_icon.load();
        if (!icon)
            return;
        try {
            icon->ShowTrayBalloon(text, timeoutMs);
        } catch (const std::exception& e) {
            Log(2, QStringLiteral("* Warning: the tray balloon failed: ") + QString::fromUtf8(e.what()));
        } catch (...) {
            Log(2, QStringLiteral("* Warning: the tray balloon failed"));
        }
    });
}

} // namespace quorvel
