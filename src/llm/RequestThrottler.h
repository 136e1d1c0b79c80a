#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/ErrorManager.h"
#include "llm/RequestPriority.h"
#include "llm/ThrottlePermit.h"
#include "llm/ThrottleStatus.h"
#include "model/VelkoError.h"
#include "platform/Future.h"
#include "platform/Guarded.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"

namespace velko {

// Paces the low and normal language-model requests: at most 50 permits in any rolling minute and
// 5 running at once; the rest wait in a queue of 20, highest priority first. After a rate limit
// it refuses permits for a jittered, growing back-off (never shorter than the client asks for)
// and reports a warning (code 7010). High and urgent requests pass without a slot.
//
// Threads: callable from any thread; acquirePermit may block, so call it from a pool worker.
// Waiting requests, permits and the throttler's timers must end before the throttler does (it
// lives as long as its client).
class RequestThrottler {
public:
    // A draw from [0, 1], uniform; injected so tests can pin the jitter.
    using Jitter = std::function<double()>;

    static constexpr int maxRequestsPerMinute = 50;
    static constexpr int maxConcurrentRequests = 5;
    static constexpr int maxQueueSize = 20;
    static constexpr double maxBackoffMultiplier = 16.0;
    static constexpr Duration window = std::chrono::seconds(60);
    static constexpr Duration queueExpiry = std::chrono::seconds(300);
    // Longest rate limit honoured, an hour; a longer (or infinite) delay is cut to this.
    static constexpr double maxDelaySeconds = 3600;

    RequestThrottler(MainLoop& loop, ErrorManager& errors, Jitter jitter = {});
    RequestThrottler(const RequestThrottler&) = delete;
    RequestThrottler& operator=(const RequestThrottler&) = delete;

    // Answers once the request may go: at once for high and urgent (a permit holding no slot),
    // else when a slot is granted. Throws OpenAIError::rateLimited while rate limited or when
    // evicted from a full queue, and OpenAIError::requestFailed (a time-out) after 300 s waiting.
    ThrottlePermit acquirePermit(RequestPriority priority);

    // Starts a rate limit of at least `delaySeconds`; returns at once.
    void handleRateLimit(double delaySeconds);
    // Resets the back-off after a successful answer and ends a rate limit still running: the
    // service answers again.
    void recordSuccess();

    ThrottleStatus getThrottleStatus() const;
    ThrottleMetrics getThrottleMetrics() const;

    // Assigned on the main loop after each change.
    const Published<int>& currentQueueSize() const { return currentQueueSize_; }
    const Published<bool>& isThrottling() const { return isThrottling_; }
    const Published<int>& requestsInLastMinute() const { return requestsInLastMinute_; }

private:
    friend class ThrottlePermit;

    // How a waiting request left the queue. The waiting caller makes its own error from it, so
    // no exception object is shared between threads.
    enum class Turn { granted, evicted };

    struct QueuedRequest {
        RequestPriority priority;
        Promise<Turn> continuation;  // resolved once, when the request leaves the queue
    };
    using Entry = std::shared_ptr<QueuedRequest>;

    struct State {
        double backoffMultiplier = 1.0;
        int consecutiveFailures = 0;
        std::deque<TimePoint> requestTimestamps;  // grant times, oldest first
        int activeRequestCount = 0;
        std::vector<Entry> requestQueue;
        bool isRateLimited = false;
        std::optional<TimePoint> rateLimitEndTime;
        TimerHandle nextPass;
        TimerHandle rateLimitClearing;  // belongs to the current rate limit only
    };

    // What a change under the lock leaves to do once the lock is released.
    struct Effects {
        std::vector<std::pair<Entry, Turn>> resumptions;
        std::optional<VelkoError> report;
        bool refresh = false;
    };

    enum class Admission { granted, rejected, queued };

    void recordRequestCompleted();

    template <class Step>
    auto mutate(Step step);
    void apply(Effects& effects);

    Admission admit(State& s, Effects& e, const Entry& entry);
    ThrottlePermit waitForTurn(const Entry& entry);
    bool withdraw(const Entry& entry);
    void enqueue(State& s, Effects& e, const Entry& entry);
    void grant(State& s, Effects& e, TimePoint now);
    void runQueuePass(State& s, Effects& e, TimePoint now);
    void scheduleNextPass(State& s, TimePoint now);
    void clearRateLimit();
    void publish();

    static bool isLimited(const State& s, TimePoint now);
    static int grantsInWindow(const State& s, TimePoint now);
    static ThrottleStatus statusOf(const State& s, TimePoint now);

    MainLoop& loop_;
    Clock& clock_;
    ErrorManager& errors_;
    Jitter jitter_;
    Guarded<State> state_;
    Published<int> currentQueueSize_;
    Published<bool> isThrottling_;
    Published<int> requestsInLastMinute_;
    Lifetime lifetime_;  // last: ends the posted refreshes first
};

}  // namespace velko
