#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "platform/MainLoop.h"
#include "platform/Stream.h"
#include "platform/SubjectCore.h"
#include "platform/Subscription.h"

namespace velko {

// An event stream: send() hands a value to the subscribers present at that moment and keeps
// nothing. Same threads as Published: a send from another thread is posted to the main loop.
template <class T>
class Subject {
public:
    using Handler = std::function<void(const T&)>;

    // Uses MainLoop::main() for the main thread.
    Subject() : core_(std::make_shared<Core>(nullptr, std::nullopt)) {}
    explicit Subject(MainLoop& loop) : core_(std::make_shared<Core>(&loop, std::nullopt)) {}
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;

    void send(T value) { Core::send(core_, std::move(value)); }
    void send() requires std::same_as<T, std::monostate> { send(std::monostate{}); }

    Stream<T> stream() const { return Core::stream(core_); }
    [[nodiscard]] Subscription subscribe(Handler handler) const {
        return stream().subscribe(std::move(handler));
    }

private:
    using Core = detail::SubjectCore<T>;
    std::shared_ptr<Core> core_;
};

// An event that carries nothing: `signal.send()`, and handlers take a std::monostate.
using Signal = Subject<std::monostate>;

}  // namespace velko
