#pragma once
// A callable of two arguments: a plain function with a context, or any functor object.
#include <functional>
#include <utility>

namespace Plinto {

template <class R, class A1, class A2>
class TFunction2 {
public:
    TFunction2() = default;
    template <class F>
    explicit TFunction2(F f) : m_fn(std::move(f)) {}

    /// Replaces the target the callable invokes.
    template <class F>
    void setCurrentFunctionReuse(F f) {
        m_fn = std::move(f);
    }
    bool empty() const { return !m_fn; }
    /// Calls the target; a default R when there is none.
    R operator()(A1 a1, A2 a2) const { return m_fn ? m_fn(a1, a2) : R(); }

private:
    std::function<R(A1, A2)> m_fn;
};

}  // namespace Plinto
