#pragma once
// Shared ownership with an atomic count; the last holder runs the deleter.
#include <atomic>
#include <new>
#include <utility>

namespace Plinto {
namespace Memory {

template <class T>
class TSharedPtr {
public:
    using Deleter = void (*)(T*);

    TSharedPtr() = default;
    /// Takes ownership of `object`. When the count cannot be allocated the object is
    /// destroyed at once and the pointer stays empty.
    explicit TSharedPtr(T* object, Deleter deleter = &defaultDelete) {
        if (!object) return;
        m_count = new (std::nothrow) Count{{1}, deleter};
        if (!m_count) {
            deleter(object);
            return;
        }
        m_object = object;
    }
    TSharedPtr(const TSharedPtr& other) : m_object(other.m_object), m_count(other.m_count) {
        if (m_count) m_count->refs.fetch_add(1, std::memory_order_relaxed);
    }
    TSharedPtr(TSharedPtr&& other) noexcept : m_object(other.m_object), m_count(other.m_count) {
        other.m_object = nullptr;
        other.m_count = nullptr;
    }
    TSharedPtr& operator=(TSharedPtr other) noexcept {
        std::swap(m_object, other.m_object);
        std::swap(m_count, other.m_count);
        return *this;
    }
    ~TSharedPtr() { reset(); }

    void reset() {
        if (m_count && m_count->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            m_count->deleter(m_object);
            delete m_count;
        }
        m_object = nullptr;
        m_count = nullptr;
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    long useCount() const { return m_count ? m_count->refs.load() : 0; }

private:
    struct Count {
        std::atomic<long> refs;
        Deleter deleter;
    };
    static void defaultDelete(T* object) { delete object; }

    T* m_object = nullptr;
    Count* m_count = nullptr;
};

}  // namespace Memory
}  // namespace Plinto
