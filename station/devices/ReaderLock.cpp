#include "devices/ReaderLock.h"

namespace quorvel {

void ReaderMutex::lock()
{
    const auto self = std::this_thread::get_id();
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_depth;
        return;
    }
    m_mutex.lock();
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
}

bool ReaderMutex::try_lock()
{
    const auto self = std::this_thread::get_id();
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_depth;
        return true;
    }
    if (!m_mutex.try_lock())
        return false;
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
    return true;
}

void ReaderMutex::unlock()
{
    if (--m_depth == 0) {
        m_owner.store(std::thread::id {}, std::memory_order_relaxed);
        m_mutex.unlock();
    }
}

int ReaderMutex::depthHeldByThisThread() const
{
    return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id() ? m_depth : 0;
}

ReaderMutex& ReaderLockMutex()
{
    static ReaderMutex mutex;
    return mutex;
}

ReaderLockReleased::ReaderLockReleased()
{
    ReaderMutex& mutex = ReaderLockMutex();
    m_depth = mutex.depthHeldByThisThread();
    if (m_depth > 0) {
        mutex.m_depth = 0;
        mutex.m_owner.store(std::thread::id {}, std::memory_order_relaxed);
        mutex.m_mutex.unlock();
    }
}

ReaderLockReleased::~ReaderLockReleased()
{
    if (m_depth > 0) {
        ReaderMutex& mutex = ReaderLockMutex();
        mutex.m_mutex.lock();
        mutex.m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        mutex.m_depth = m_depth;
    }
}

} // namespace quorvel
