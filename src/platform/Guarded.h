#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace velko {

// A value behind a reader-writer lock: many concurrent readers, one writer at a time.
// Keep the functions passed in short: they run with the lock held.
template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    template <class Read>
    auto read(Read&& read) const {
        std::shared_lock lock(mutex_);
        return std::forward<Read>(read)(static_cast<const T&>(value_));
    }

    template <class Write>
    auto write(Write&& write) {
        std::unique_lock lock(mutex_);
        return std::forward<Write>(write)(value_);
    }

    T get() const {
        std::shared_lock lock(mutex_);
        return value_;
    }

    void set(T value) {
        std::unique_lock lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::shared_mutex mutex_;
    T value_{};
};

}  // namespace velko
