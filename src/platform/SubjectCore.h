#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/MainLoopAffinity.h"
#include "platform/Stream.h"
#include "platform/Subscription.h"

namespace velko::detail {

// The shared state behind a Published (which keeps a current value) and a Subject (which does
// not): subscribers, the value, and delivery on the main thread. Subscriptions, streams and sends
// posted from other threads hold it weakly, so each of them may outlive the owner.
template <class T>
class SubjectCore {
public:
    using Handler = std::function<void(const T&)>;

    // `loop` null means MainLoop::main(), looked up when needed.
    SubjectCore(MainLoop* loop, std::optional<T> current)
        : loop_(loop), keepsCurrent_(current.has_value()), current_(std::move(current)) {}

    // Thread-safe.
    std::optional<T> current() const {
        std::shared_lock lock(currentMutex_);
        return current_;
    }

    // On the main thread: stores and delivers now. Elsewhere: posts that to the main loop, where
    // it is dropped if the owner is gone by then. `core` by value: a subscriber may destroy the
    // owner during the delivery.
    static void send(std::shared_ptr<SubjectCore> core, T value);

    // The stream of values sent after subscribing, preceded by the current value if kept.
    static Stream<T> stream(std::weak_ptr<SubjectCore> weak);

private:
    struct Entry {
        std::uint64_t id;
        Handler handler;
        std::atomic<bool> active{true};
    };

    // Main thread: a handler added elsewhere could miss or race the delivery under way.
    static Subscription subscribe(const std::shared_ptr<SubjectCore>& core, Handler handler);

    MainLoop& loop() const { return loop_ ? *loop_ : MainLoop::main(); }

    void accept(T value);
    // A value sent by a subscriber waits until the delivery under way is done, so that every
    // subscriber sees the values in the order they were sent and ends with the latest.
    void deliver(T value);
    std::shared_ptr<Entry> add(Handler handler);
    void remove(std::uint64_t id);
    // Handlers run on a copy, without the lock, so they may subscribe and unsubscribe.
    std::vector<std::shared_ptr<Entry>> snapshot() const;

    MainLoop* const loop_;
    const bool keepsCurrent_;
    mutable std::shared_mutex currentMutex_;
    std::optional<T> current_;
    mutable std::mutex entriesMutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::uint64_t nextId_ = 0;
    std::deque<T> pending_;    // main thread only
    bool delivering_ = false;  // main thread only
};

// The members are defined outside the class, so not inline: for the payloads instantiated once
// below, the compiler then emits nothing in the files that use them, where members defined in
// the class would be instantiated again for inlining.

template <class T>
void SubjectCore<T>::send(std::shared_ptr<SubjectCore> core, T value) {
    MainLoop& loop = core->loop();
    if (loop.isMainThread()) {
        core->accept(std::move(value));
        return;
    }
    loop.post([weak = std::weak_ptr(core), value = std::move(value)]() mutable {
        if (auto alive = weak.lock()) alive->accept(std::move(value));
    });
}

template <class T>
Stream<T> SubjectCore<T>::stream(std::weak_ptr<SubjectCore> weak) {
    return Stream<T>([weak = std::move(weak)](Handler handler) {
        auto core = weak.lock();
        return core ? subscribe(core, std::move(handler)) : Subscription();
    });
}

template <class T>
Subscription SubjectCore<T>::subscribe(const std::shared_ptr<SubjectCore>& core, Handler handler) {
    VELKO_ASSERT_MAIN_LOOP(core->loop_);
    auto entry = core->add(std::move(handler));
    Subscription subscription([weak = std::weak_ptr(core), id = entry->id] {
        if (auto alive = weak.lock()) alive->remove(id);
    });
    if (auto value = core->current()) entry->handler(*value);
    return subscription;
}

template <class T>
void SubjectCore<T>::accept(T value) {
    if (keepsCurrent_) {
        std::unique_lock lock(currentMutex_);
        current_ = value;
    }
    deliver(std::move(value));
}

template <class T>
void SubjectCore<T>::deliver(T value) {
    pending_.push_back(std::move(value));
    if (delivering_) return;
    delivering_ = true;
    struct Done {
        SubjectCore& core;
        ~Done() {
            core.delivering_ = false;
            core.pending_.clear();
        }
    } done{*this};
    while (!pending_.empty()) {
        T next = std::move(pending_.front());
        pending_.pop_front();
        for (const auto& entry : snapshot()) {
            // Skips a subscriber ended by an earlier one during this delivery.
            if (entry->active.load()) entry->handler(next);
        }
    }
}

template <class T>
auto SubjectCore<T>::add(Handler handler) -> std::shared_ptr<Entry> {
    std::lock_guard lock(entriesMutex_);
    auto entry = std::make_shared<Entry>(nextId_++, std::move(handler));
    entries_.push_back(entry);
    return entry;
}

template <class T>
void SubjectCore<T>::remove(std::uint64_t id) {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    std::lock_guard lock(entriesMutex_);
    std::erase_if(entries_, [id](const auto& entry) {
        if (entry->id != id) return false;
        entry->active.store(false);
        return true;
    });
}

template <class T>
auto SubjectCore<T>::snapshot() const -> std::vector<std::shared_ptr<Entry>> {
    std::lock_guard lock(entriesMutex_);
    return entries_;
}

// The payloads most services publish are compiled once, in SubjectCore.cpp, instead of again in
// every file that publishes or subscribes to one.
extern template class SubjectCore<bool>;
extern template class SubjectCore<int>;
extern template class SubjectCore<std::int64_t>;
extern template class SubjectCore<double>;
extern template class SubjectCore<std::string>;
extern template class SubjectCore<std::vector<std::string>>;
extern template class SubjectCore<std::monostate>;

}  // namespace velko::detail
