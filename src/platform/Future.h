#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/Clock.h"
#include "platform/MainLoop.h"

namespace velko {

// Thrown by Future::getWithin when the deadline comes first.
class TimeoutError : public std::runtime_error {
public:
    TimeoutError() : std::runtime_error("the operation timed out") {}
};

// Thrown by a task whose token was cancelled before it finished.
class CancelledError : public std::runtime_error {
public:
    CancelledError() : std::runtime_error("the operation was cancelled") {}
};

template <class T>
class Promise;

// The result of asynchronous work: a value or an error, once. Waiting goes through the Clock, so
// a test's virtual clock sees a worker blocked on a future as settled.
template <class T>
class Future {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
    Future() = default;

    bool isValid() const { return state_ != nullptr; }
    bool isReady() const {
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }

    // Blocks until ready; answers the value or rethrows the error.
    T get() const {
        Clock::system().waitUntil(Clock::never(), [this] { return isReady(); });
        return result();
    }

    // The time-out race: the value if the work finishes within `timeout` on `clock`, otherwise
    // TimeoutError (CancelledError when `token` is cancelled first).
    T getWithin(Clock& clock, Duration timeout, const CancellationToken& token = {}) const {
        switch (clock.waitFor(
            timeout, [this] { return isReady(); }, token)) {
            case WaitResult::ready: return result();
            case WaitResult::cancelled: throw CancelledError();
            case WaitResult::timedOut: break;
        }
        throw TimeoutError();
    }

    // Runs `continuation` on the main loop once the result is there (at once-posted if it is).
    // A waiting continuation does not keep its future alive: one whose promise is dropped
    // unsettled, with no other copy of it left, goes with it instead of holding itself for good.
    void then(MainLoop& loop, std::function<void(const Future<T>&)> continuation) const {
        auto run = [&loop, state = std::weak_ptr<State>(state_),
                    continuation = std::move(continuation)]() mutable {
            // Settling holds the state, and so does a ready future's own call.
            Future self(state.lock());
            loop.post([self, continuation = std::move(continuation)] { continuation(self); });
        };
        std::unique_lock lock(state_->mutex);
        if (!state_->done) {
            state_->continuations.push_back(std::move(run));
            return;
        }
        lock.unlock();
        run();
    }

    // The result of a ready future.
    T result() const {
        std::lock_guard lock(state_->mutex);
        if (!state_->done) throw std::logic_error("future is not ready");
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>) return *state_->value;
    }

private:
    friend class Promise<T>;
    struct State {
        mutable std::mutex mutex;
        bool done = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        std::vector<std::function<void()>> continuations;
    };
    explicit Future(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

template <class T>
class Promise {
    using State = typename Future<T>::State;

public:
    Promise() : state_(std::make_shared<State>()) {}

    Future<T> future() const { return Future<T>(state_); }

    template <class U = T, std::enable_if_t<!std::is_void_v<U>, int> = 0>
    void setValue(U value) {
        finish([&](State& s) { s.value.emplace(std::move(value)); });
    }
    template <class U = T, std::enable_if_t<std::is_void_v<U>, int> = 0>
    void setValue() {
        finish([](State& s) { s.value.emplace(); });
    }
    void setError(std::exception_ptr error) {
        finish([&](State& s) { s.error = std::move(error); });
    }

private:
    template <class Fill>
    void finish(Fill fill) {
        std::vector<std::function<void()>> continuations;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->done) throw std::logic_error("promise already satisfied");
            fill(*state_);
            state_->done = true;
            continuations.swap(state_->continuations);
        }
        Clock::wakeWaiters();
        for (auto& continuation : continuations) continuation();
    }

    std::shared_ptr<State> state_;
};

// A future that is already finished with `value`.
template <class T>
Future<T> readyFuture(T value) {
    Promise<T> promise;
    promise.setValue(std::move(value));
    return promise.future();
}

// Fulfils `promise` with the outcome of `work()`.
template <class T, class Work>
void fulfil(Promise<T>& promise, Work& work) {
    try {
        if constexpr (std::is_void_v<T>) {
            work();
            promise.setValue();
        } else {
            promise.setValue(work());
        }
    } catch (...) {
        promise.setError(std::current_exception());
    }
}

}  // namespace velko
