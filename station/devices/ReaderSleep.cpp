#include "devices/ReaderSleep.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quorvel {

namespace {

std::mutex g_mutex;
std::condition_variable g_wake;
int g_cancelled = 0;

} // namespace

void ReaderSleep(int ms)
{
    if (ms <= 0)
        return;
    std::unique_lock lock(g_mutex);
    g_wake.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_cancelled > 0; });
}

ReaderSleepsCancelled::ReaderSleepsCancelled()
{
    {
        std::lock_guard lock(g_mutex);
        ++g_cancelled;
    }
    g_wake.notify_all();
}

ReaderSleepsCancelled::~ReaderSleepsCancelled()
{
    std::lock_guard lock(g_mutex);
    --g_cancelled;
}

} // namespace quorvel
