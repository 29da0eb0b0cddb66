#pragma once
// The component object model: reference-counted objects created by name through registered
// factories.
#include <atomic>
#include <cstdint>

#include "api.h"  // beside this header, here and where it is installed

namespace Plinto {
namespace Component {

/// Base of every component object. A new object holds one reference; release() of the last
/// one destroys it.
class IUnknown {
public:
    virtual long addRef() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    virtual long release() {
        const long left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~IUnknown() = default;

private:
    std::atomic<long> m_refs{1};
};

}  // namespace Component

/// A factory a component library registers under a name.
class IFactoryUnknown {
public:
    virtual ~IFactoryUnknown() = default;
    /// Creates an object of the named kind (a type name the factory understands), or null.
    virtual Component::IUnknown* createObject(const char* typeName) = 0;
    /// Where the factory's objects live; "Local" for in-process factories.
    virtual const char* location() const { return "Local"; }

    /// Makes create requests for `name` reach this factory; false when the name is taken.
    PLINTO_API bool registerFactory(const char* name);
    /// Withdraws the registration, if this factory holds it.
    PLINTO_API void unregisterFactory(const char* name);
    /// The factory registered under `name`, or null.
    PLINTO_API static IFactoryUnknown* find(const char* name);
};

}  // namespace Plinto
