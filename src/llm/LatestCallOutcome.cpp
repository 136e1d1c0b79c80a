#include "llm/LatestCallOutcome.h"

namespace velko {

std::uint64_t LatestCallOutcome::start() {
    std::lock_guard lock(mutex_);
    return ++started_;
}

bool LatestCallOutcome::settle(std::uint64_t ticket, bool answered) {
    // Held while setting, so that the sets of two threads reach the main loop in ticket order.
    std::lock_guard lock(mutex_);
    if (ticket <= lastOfEndedAccount_) return false;
    if (ticket < newestSettled_) return true;
    newestSettled_ = ticket;
    answered_.set(answered);
    return true;
}

void LatestCallOutcome::endAccount() {
    std::lock_guard lock(mutex_);
    lastOfEndedAccount_ = started_;
    answered_.set(true);
    // A call settled on a worker just before is still queued for the main loop with its outcome:
    // the same start over, queued behind it, has the last word. Else the next user would begin
    // with the last one's failure, and their own failures, changing nothing, would go untold.
    loop_.post(lifetime_.guard([this, end = lastOfEndedAccount_] {
        std::lock_guard delivered(mutex_);
        if (newestSettled_ <= end) answered_.set(true);  // else the next user's own call spoke
    }));
}

}  // namespace velko
