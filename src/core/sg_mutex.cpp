/*
 * Wraps a heap-allocated recursive mutex and a scoped lock for it; if the allocation failed, Lock
 * and Unlock do nothing, so no exclusion exists.
 */
#include "core/sg_mutex.h"

#include <new>

namespace Orvane {
namespace Bundlex {

CSGMutex::CSGMutex() : m_section(new (std::nothrow) std::recursive_mutex) {}
CSGMutex::~CSGMutex() { delete m_section; }

void CSGMutex::Lock() {
    if (m_section) m_section->lock();
}

void CSGMutex::Unlock() {
    if (m_section) m_section->unlock();
}

CSGAutoMutexLock::CSGAutoMutexLock(CSGMutex* mutex) : m_mutex(mutex), m_locked(false) {
    if (m_mutex) {
        m_mutex->Lock();
        m_locked = true;
    }
}

CSGAutoMutexLock::~CSGAutoMutexLock() { Unlock(); }

void CSGAutoMutexLock::Unlock() {
    if (m_locked) m_mutex->Unlock();
    // Keeps the destructor from unlocking again after an early Unlock.
    m_locked = false;
}

}  // namespace Bundlex
}  // namespace Orvane
