#pragma once
// The per-packager lock of the packagers whose backup may be read from another thread.
#include <mutex>

namespace Orvane {
namespace Bundlex {

class CSGMutex {
public:
    CSGMutex();
    virtual ~CSGMutex();
    CSGMutex(const CSGMutex&) = delete;
    CSGMutex& operator=(const CSGMutex&) = delete;

    /// False when the lock could not be created; the owner must then not be used.
    bool IsValid() const { return m_section != nullptr; }
    void Lock();
    void Unlock();

private:
    // Re-entrant, like an operating-system critical section.
    std::recursive_mutex* m_section;
};

class CSGAutoMutexLock {
public:
    explicit CSGAutoMutexLock(CSGMutex* mutex);
    virtual ~CSGAutoMutexLock();
    CSGAutoMutexLock(const CSGAutoMutexLock&) = delete;
    CSGAutoMutexLock& operator=(const CSGAutoMutexLock&) = delete;
    void Unlock();

private:
    CSGMutex* m_mutex;
    bool m_locked;
};

}  // namespace Bundlex
}  // namespace Orvane
