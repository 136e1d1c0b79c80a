#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "platform/Keychain.h"
#include "platform/TaskPool.h"
#include "platform/VirtualClock.h"
#include "platform/secrets/KeyringStall.h"
#include "support/LogCapture.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

constexpr auto keyringStalled = "key store calls fail at once until it answers";
constexpr auto keyringBack = "✅ [KEYCHAIN] The keyring answers again";

// The keyring's side of the questions the stall asks while it waits: each question is held until
// the test answers it.
class HeldProbe {
public:
    bool ask() {
        ++asked_;
        Clock::wakeWaiters();
        Clock::system().waitUntil(Clock::never(), [this] { return answer_.load() != unanswered; });
        return answer_.exchange(unanswered) == answeredYes;
    }
    // Waits until the stall has asked `count` questions in all.
    void awaitQuestion(int count) {
        Clock::system().waitUntil(Clock::never(), [&] { return asked_.load() >= count; });
    }
    void answer(bool answered) {
        answer_ = answered ? answeredYes : answeredNo;
        Clock::wakeWaiters();
    }

private:
    enum { unanswered, answeredNo, answeredYes };
    std::atomic<int> asked_ = 0;
    std::atomic<int> answer_ = unanswered;
};

// One key store call through the stall on a worker: whether it started, how it ended, and when.
struct Call {
    std::atomic<bool> started = false;
    std::atomic<bool> answers = false;  // an answer comes as soon as the call starts
    std::optional<Future<void>> ended;
    Duration endedAt{};

    void run(TaskPool& pool, KeyringStall& stall, Clock& clock) {
        ended = pool.run([this, &stall, &clock] {
            try {
                stall.await([this] { started = true; },
                            [this] { return started.load() && answers.load(); });
            } catch (...) {
                endedAt = clock.now().time_since_epoch();
                throw;
            }
            endedAt = clock.now().time_since_epoch();
        });
    }
    bool failedAsUnavailable() const {
        if (!ended || !ended->isReady()) return false;
        try {
            ended->get();
        } catch (const KeychainAccessError& error) {
            return error.code() == KeychainAccessError::Code::unavailable;
        }
        return false;
    }
    bool succeeded() const {
        if (!ended || !ended->isReady()) return false;
        try {
            ended->get();
        } catch (...) {
            return false;
        }
        return true;
    }
};

// Calls that start at 0 s, 2 s and 4 s and never hear back all fail at 5 s, when the first of
// them has waited out its limit: the ones beside it do not wait out limits of their own. Until the
// keyring answers the stall's question, every call fails at once without reaching it; a question
// left unanswered is asked again after the limit. Each change is said once.
TEST(KeyringStall, TheFirstCallToWaitOutItsLimitFailsTheOthersUntilTheKeyringAnswersAgain) {
    test::LogCapture log;
    VirtualClock clock;
    const auto origin = clock.now().time_since_epoch();
    HeldProbe probe;
    KeyringStall stall(clock, 5s, [&probe] { return probe.ask(); });
    TaskPool pool;

    Call first, second, third;
    first.run(pool, stall, clock);
    clock.advance(2s);
    second.run(pool, stall, clock);
    clock.advance(2s);
    third.run(pool, stall, clock);
    clock.advance(1s);
    for (Call* call : {&first, &second, &third}) {
        EXPECT_TRUE(call->failedAsUnavailable());
        EXPECT_EQ(call->endedAt - origin, 5s);
    }
    EXPECT_EQ(log.count(keyringStalled), 1u);

    // A call the keyring would answer at once: how it ends.
    const auto quickCall = [&] {
        Call call;
        call.answers = true;
        call.run(pool, stall, clock);
        clock.settle();
        if (call.succeeded()) return "answered";
        if (!call.failedAsUnavailable()) return "failed otherwise";
        return call.started ? "failed" : "failed without reaching the keyring";
    };
    probe.awaitQuestion(1);
    EXPECT_EQ(quickCall(), std::string("failed without reaching the keyring"));
    probe.answer(false);
    clock.advance(5s);
    probe.awaitQuestion(2);
    EXPECT_EQ(quickCall(), std::string("failed without reaching the keyring"));

    probe.answer(true);
    Clock::system().waitUntil(Clock::never(), [&] { return log.contains(keyringBack); });
    EXPECT_EQ(quickCall(), std::string("answered"));
    EXPECT_EQ(log.count(keyringStalled), 1u);
    EXPECT_EQ(log.count(keyringBack), 1u);

    // A keyring that stalls again is said to again.
    Call again;
    again.run(pool, stall, clock);
    clock.advance(5s);
    EXPECT_TRUE(again.failedAsUnavailable());
    EXPECT_EQ(log.count(keyringStalled), 2u);
    probe.awaitQuestion(3);
    probe.answer(true);
    Clock::system().waitUntil(Clock::never(), [&] { return log.count(keyringBack) == 2; });
}

}  // namespace
}  // namespace velko
