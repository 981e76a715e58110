#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace quorvel {

// The reader lock: one lock over the discovery thread's reader list and every reader
// object with its protocol object and protein-test registers. Recursive, so that a
// reader operation called by a holder may take it again.
//
// Rules: take it before the data-module lock, never the other way round; never wait
// for the GUI thread while holding it. It is never held across a reader exchange or a
// sleep: the operations that talk to a reader release it for that time (see
// ReaderLockReleased), whoever called them, so the GUI never waits seconds for the
// discovery thread. Reader objects are shared pointers, so a reader found under the
// lock stays alive while an exchange runs; find it again in the list afterwards.
class ReaderMutex {
public:
    void lock();
    void unlock();
    bool try_lock();

    // How deep the calling thread holds the lock (0 when it does not).
    [[nodiscard]] int depthHeldByThisThread() const;

private:
    friend class ReaderLockReleased;

    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner {};
    int m_depth = 0; // only touched by the owner
};

ReaderMutex& ReaderLockMutex();

// Takes the reader lock for a scope.
[[nodiscard]] inline std::unique_lock<ReaderMutex> ReaderLock()
{
    return std::unique_lock<ReaderMutex>(ReaderLockMutex());
}

// Releases the reader lock completely for a scope when the calling thread holds it,
// and takes it again, as deep as before, at the end.
class ReaderLockReleased {
public:
    ReaderLockReleased();
    ~ReaderLockReleased();
    ReaderLockReleased(const ReaderLockReleased&) = delete;
    ReaderLockReleased& operator=(const ReaderLockReleased&) = delete;

private:
    int m_depth = 0;
};

} // namespace quorvel
