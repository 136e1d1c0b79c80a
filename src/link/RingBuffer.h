#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace velko {

// A fixed number of slots that many writers fill and one reader drains by taking only the newest
// element written since the last read or clear. Thread-safe; a write never waits for a reader
// for longer than a slot's assignment.
template <class T>
class RingBuffer {
public:
    // At least one slot.
    explicit RingBuffer(std::size_t capacity)
        : buffer_(capacity == 0 ? 1 : capacity), capacity_(buffer_.size()) {}

    void write(T element) {
        std::lock_guard lock(mutex_);
        buffer_[writeIndex_] = std::move(element);
        writeIndex_ = (writeIndex_ + 1) % capacity_;
        // A full buffer overwrote its oldest element: the read position moves on with it.
        if (unread_ == capacity_) {
            readIndex_ = (readIndex_ + 1) % capacity_;
        } else {
            ++unread_;
        }
    }

    // The newest element written since the last read or clear; older unread ones are dropped.
    std::optional<T> readLatest() {
        std::lock_guard lock(mutex_);
        if (unread_ == 0) return std::nullopt;
        std::optional<T> newest = std::move(buffer_[(writeIndex_ + capacity_ - 1) % capacity_]);
        emptySlots();
        readIndex_ = writeIndex_;
        return newest;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        emptySlots();
        writeIndex_ = 0;
        readIndex_ = 0;
    }

    std::size_t capacity() const { return capacity_; }

private:
    void emptySlots() {
        for (auto& slot : buffer_) slot.reset();
        unread_ = 0;
    }

    std::mutex mutex_;
    std::vector<std::optional<T>> buffer_;
    const std::size_t capacity_;
    std::size_t writeIndex_ = 0;
    std::size_t readIndex_ = 0;
    std::size_t unread_ = 0;  // how a read tells whether anything came since the last one
};

}  // namespace velko
