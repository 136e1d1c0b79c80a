#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace velko {

template <typename Signature>
class FunctionRef;

// A borrowed callable, for a call that uses it and does not keep it. Unlike std::function it
// neither copies nor allocates, and each lambda handed to it costs one small thunk instead of a
// manager and an invoker: that matters where tests pass hundreds of lambdas. It must not outlive
// the callable it refers to, so take it by value as a parameter and never store it.
template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
public:
    template <typename F, std::enable_if_t<!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
                                               std::is_invocable_r_v<R, F&, Args...>,
                                           int> = 0>
    FunctionRef(F&& callable) noexcept  // NOLINT(google-explicit-constructor): stands in for F
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
          call_([](void* object, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(object))(
                  std::forward<Args>(args)...);
          }) {}

    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

private:
    void* object_;
    R (*call_)(void*, Args...);
};

}  // namespace velko
