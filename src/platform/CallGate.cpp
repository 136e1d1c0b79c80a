/*
 * Keeps an open flag and one thread id per call under way, all under one mutex; run() enters and
 * leaves around each call, and close() waits on idle_.
 */
#include "platform/CallGate.h"

#include <algorithm>

namespace velko {

void CallGate::close() {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    open_ = false;
    idle_.wait(lock, [&] {
        // Ids of the closing thread are ignored; an empty list passes at once.
        return std::all_of(running_.begin(), running_.end(), [&](auto id) { return id == self; });
    });
}

bool CallGate::enter() {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    running_.push_back(std::this_thread::get_id());
    return true;
}

void CallGate::leave() {
    {
        std::lock_guard lock(mutex_);
        running_.erase(std::find(running_.begin(), running_.end(), std::this_thread::get_id()));
    }
    idle_.notify_all();
}

}  // namespace velko
