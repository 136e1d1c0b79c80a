#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/MainLoop.h"
#include "platform/Stream.h"
#include "platform/SubjectCore.h"
#include "platform/Subscription.h"

namespace velko {

// Observable state of a service or a view model.
//
// Threads: the value belongs to the main thread. get() is safe from any thread (it answers a
// copy). set() from the main thread stores the value and notifies every subscriber before it
// returns; set() from another thread posts the assignment to the main loop, so get() there still
// answers the old value until the loop has run it. Subscribe and end subscriptions on the main
// thread.
//
// Every assignment notifies, also of an equal value; removeDuplicates() on the stream skips those.
template <class T>
class Published {
public:
    using Handler = std::function<void(const T&)>;

    // Uses MainLoop::main() for the main thread.
    explicit Published(T initial = T{})
        : core_(std::make_shared<Core>(nullptr, std::move(initial))) {}
    Published(T initial, MainLoop& loop)
        : core_(std::make_shared<Core>(&loop, std::move(initial))) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    T get() const { return *core_->current(); }
    T operator*() const { return get(); }

    void set(T value) { Core::send(core_, std::move(value)); }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // The current value at once, then every assigned value.
    Stream<T> stream() const { return Core::stream(core_); }
    [[nodiscard]] Subscription subscribe(Handler handler) const {
        return stream().subscribe(std::move(handler));
    }

private:
    using Core = detail::SubjectCore<T>;
    std::shared_ptr<Core> core_;
};

}  // namespace velko
