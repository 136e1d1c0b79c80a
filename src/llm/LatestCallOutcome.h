#pragma once

#include <cstdint>
#include <mutex>

#include "platform/Lifetime.h"
#include "platform/Published.h"

namespace velko {

// Whether the model answers, as told by the newest call to end: a call that ends after one
// started later has already ended (a slow request timing out after a newer one was answered)
// tells nothing new and changes nothing. Any thread.
class LatestCallOutcome {
public:
    // True before the first call.
    explicit LatestCallOutcome(MainLoop& loop) : loop_(loop), answered_(true, loop) {}

    // A call starts: its ticket, later than every ticket handed out before.
    std::uint64_t start();
    // The call holding `ticket` ended, answered or not: it counts unless a call started after it
    // has already ended. A call started before the last endAccount changes nothing: answers
    // false for it, true for the others.
    bool settle(std::uint64_t ticket, bool answered);
    // The user left: the model counts as answering, as before the first call, and the calls
    // started for them say nothing when they end, also one that ended on a worker just before
    // and whose outcome has not reached the main loop yet. Main loop.
    void endAccount();

    const Published<bool>& answered() const { return answered_; }

private:
    MainLoop& loop_;
    std::mutex mutex_;
    std::uint64_t started_ = 0;
    std::uint64_t newestSettled_ = 0;
    // The last ticket handed out before the last endAccount.
    std::uint64_t lastOfEndedAccount_ = 0;
    Published<bool> answered_;
    Lifetime lifetime_;
};

}  // namespace velko
