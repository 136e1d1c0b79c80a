#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/Guarded.h"

namespace velko {

enum class CircuitState { closed, open, halfOpen };

// What one rate-limited answer did to the counters.
struct RateLimitOutcome {
    double backoffSeconds = 0;
    int64_t consecutiveRateLimits = 0;
    bool opened = false;  // this answer opened the breaker
};

// The client's rate-limit counters and its circuit breaker. Request tasks on any thread and the
// main loop's recovery check share them; each step runs whole under one lock. The breaker gates
// nothing: its transitions only show in the log.
class CircuitBreaker {
public:
    static constexpr int64_t rateLimitThreshold = 2;
    static constexpr Duration circuitOpenDuration = std::chrono::seconds(60);
    // No server holds the client back for more than an hour: a longer Retry-After, or a back-off
    // grown beyond that, is cut to an hour.
    static constexpr double maxRetryAfterSeconds = 3600;

    explicit CircuitBreaker(Clock& clock);

    // Counts a 429 and answers the back-off: the Retry-After seconds (60 when absent or not a
    // finite, non-negative number) times 1.5^min(consecutive - 1, 4), at most an hour.
    RateLimitOutcome recordRateLimit(const std::optional<std::string>& retryAfter);
    // Resets the counters and closes a half-open breaker, with their lines.
    void recordSuccess();
    // Half-opens an open breaker more than 60 s after the last rate limit.
    void checkRecovery();

    CircuitState state() const;
    int64_t consecutiveRateLimits() const;
    int64_t rateLimitFailureCount() const;

private:
    struct State {
        CircuitState circuitState = CircuitState::closed;
        int64_t rateLimitFailureCount = 0;  // since the last success
        std::optional<TimePoint> lastFailureTime;
        int64_t consecutiveRateLimits = 0;  // drives the back-off
    };

    Clock& clock_;
    Guarded<State> state_;
};

}  // namespace velko
