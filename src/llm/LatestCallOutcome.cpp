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
}

}  // namespace velko
