/*
 * Keeps one process-wide notice handler behind a mutex and passes a notice to it, or to the log
 * while the handler is empty.
 */
#include "data/base/TopbarHook.h"

#include "data/base/Log.h"

#include <mutex>

namespace quorvel {

namespace {

std::mutex g_mutex;
TopbarHandler g_handler;

} // namespace

void SetTopbarHandler(TopbarHandler handler)
{
    std::lock_guard lock(g_mutex);
    g_handler = std::move(handler);
}

void ShowTopbarNotice(const QString& text, int intervalMs)
{
    // The handler is copied under the lock and called after it is released, so a handler that
    // itself calls SetTopbarHandler cannot deadlock.
    TopbarHandler handler;
    {
        std::lock_guard lock(g_mutex);
        handler = g_handler;
    }
    if (handler)
        handler(text, intervalMs);
    else
        Log(2, QStringLiteral("Notice (") + QString::number(intervalMs) + QStringLiteral(" ms): ") + text);
}

} // namespace quorvel
