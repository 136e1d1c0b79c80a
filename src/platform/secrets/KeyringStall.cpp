#include "platform/secrets/KeyringStall.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/Cancellation.h"
#include "platform/Keychain.h"
#include "platform/Log.h"

namespace velko {
namespace {

std::string secondsText(Duration duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", toSeconds(duration));
    return text;
}

}  // namespace

struct KeyringStall::State {
    std::function<bool()> probe;
    std::mutex mutex;
    bool stalled = false;  // guarded by `mutex`
    // Moves on when a stall begins: the calls that started before it see it in their waits.
    std::atomic<unsigned> stalls = 0;
    CancellationSource closed;
};

KeyringStall::KeyringStall(Clock& clock, Duration timeLimit, std::function<bool()> probe)
    : clock_(clock), timeLimit_(timeLimit), state_(std::make_shared<State>()) {
    state_->probe = std::move(probe);
}

KeyringStall::~KeyringStall() {
    state_->closed.cancel();
}

void KeyringStall::await(const std::function<void()>& start,
                         const std::function<bool()>& answered) {
    unsigned ticket = 0;
    {
        // The check and the ticket under one lock: a stall that begins after it is seen by the
        // wait below, one that began before it by the check.
        std::lock_guard lock(state_->mutex);
        if (state_->stalled) {
            throw KeychainAccessError(KeychainAccessError::Code::unavailable,
                                      "The keyring is not answering: a call has waited for it "
                                      "for more than " +
                                          secondsText(timeLimit_) + " s");
        }
        ticket = state_->stalls.load();
    }
    start();
    const auto& state = *state_;
    const auto result = clock_.waitFor(timeLimit_, [&] {
        return answered() || state.stalls.load(std::memory_order_acquire) != ticket;
    });
    if (answered()) return;
    if (result == WaitResult::timedOut) begin(ticket);
    throw noAnswerWithin(timeLimit_);
}

KeychainAccessError KeyringStall::noAnswerWithin(Duration timeLimit) {
    return {KeychainAccessError::Code::unavailable,
            "The keyring did not answer within " + secondsText(timeLimit) + " s"};
}

// The first call to wait out its limit begins the stall; one that started before a stall and ran
// out at the same moment finds it begun.
void KeyringStall::begin(unsigned ticket) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stalled || state_->stalls.load() != ticket) return;
        state_->stalled = true;
        state_->stalls.fetch_add(1, std::memory_order_release);
    }
    Clock::wakeWaiters();
    Log::line("⚠️", "KEYCHAIN",
              "The keyring did not answer within " + secondsText(timeLimit_) +
                  " s: key store calls fail at once until it answers");
    std::thread([state = state_, &clock = clock_, pause = timeLimit_] {
        const auto closed = state->closed.token();
        // At most one question a time limit: one the bus gave up on after its own 25 s is asked
        // again at once, one refused at once waits out the rest of the limit.
        for (auto asked = clock.now(); !state->probe(); asked = clock.now()) {
            if (!clock.sleepUntil(asked + pause, closed)) return;
        }
        if (closed) return;
        {
            std::lock_guard lock(state->mutex);
            state->stalled = false;
        }
        Log::line("✅", "KEYCHAIN", "The keyring answers again");
        Clock::wakeWaiters();
    }).detach();
}

}  // namespace velko
