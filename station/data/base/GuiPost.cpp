#include "data/base/GuiPost.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>

namespace quorvel {

namespace {
std::atomic<GuiPoster*> g_poster { nullptr };
} // namespace

void PostToGui(GuiTask task)
{
    if (!task)
        return;
    if (GuiPoster* poster = g_poster.load()) {
        poster->post(std::move(task));
        return;
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
        return;
    }
    task();
}

void setGuiPoster(GuiPoster* poster)
{
    g_poster.store(poster);
}

} // namespace quorvel
