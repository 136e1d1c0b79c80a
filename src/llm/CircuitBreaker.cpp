/*
 * Tracks rate-limited answers and a three-state breaker in one guarded state. recordRateLimit
 * grows an exponential back-off and opens the breaker at the threshold, checkRecovery half-opens
 * it once the open period has passed since the last rate limit, and recordSuccess clears the
 * counters and closes a half-open breaker. Each step is one write on the guarded state, and its
 * log lines are printed after that write returns.
 */
#include "llm/CircuitBreaker.h"

#include <charconv>
#include <cmath>

#include "platform/Log.h"

namespace velko {
namespace {

constexpr double kDefaultRetryAfter = 60;
constexpr double kBackoffBase = 1.5;
constexpr int64_t kMaxRateLimitExponent = 4;

// Seconds as a decimal number filling the whole header; an HTTP date or any other text counts
// as absent, and so does a value no wait can be made of (negative, infinite, not a number).
double retryAfterSeconds(const std::optional<std::string>& header) {
    if (!header) return kDefaultRetryAfter;
    std::string_view text = *header;
    // from_chars takes no leading '+', so one is stripped first; "1.5e3" reads as 1500, "inf" and
    // "nan" parse but are refused below, and 7200 is cut to 3600.
    if (text.starts_with('+')) text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return kDefaultRetryAfter;
    }
    if (!std::isfinite(value) || value < 0) return kDefaultRetryAfter;
    return std::min(value, CircuitBreaker::maxRetryAfterSeconds);
}

}  // namespace

CircuitBreaker::CircuitBreaker(Clock& clock) : clock_(clock) {}

RateLimitOutcome CircuitBreaker::recordRateLimit(const std::optional<std::string>& retryAfter) {
    // The header is parsed and the clock read before the write, so the lock covers only the
    // counter updates.
    const double base = retryAfterSeconds(retryAfter);
    const TimePoint now = clock_.now();
    return state_.write([&](State& s) {
        ++s.consecutiveRateLimits;
        s.lastFailureTime = now;
        // The first rate limit uses exponent 0 and the fifth and later use 4: with Retry-After 10,
        // successive waits are 10, 15, 22.5, 33.75 and 50.625 s, then 50.625 each time.
        const auto exponent = std::min(s.consecutiveRateLimits - 1, kMaxRateLimitExponent);
        const double backoff = base * std::pow(kBackoffBase, static_cast<double>(exponent));
        RateLimitOutcome outcome{std::min(backoff, maxRetryAfterSeconds), s.consecutiveRateLimits,
                                 false};
        ++s.rateLimitFailureCount;
        // With threshold 2 the second rate limit since a success opens the breaker; every later
        // one sets it open again and reports opened, even when it already was, and one during
        // half-open reopens it.
        if (s.rateLimitFailureCount >= rateLimitThreshold) {
            s.circuitState = CircuitState::open;
            outcome.opened = true;
        }
        return outcome;
    });
}

void CircuitBreaker::recordSuccess() {
    const auto [countersWereSet, closed] = state_.write([](State& s) {
        // Noted so that the reset line is logged only when a counter actually changed.
        const bool countersSet = s.consecutiveRateLimits > 0 || s.rateLimitFailureCount > 0;
        s.consecutiveRateLimits = 0;
        s.rateLimitFailureCount = 0;
        const bool halfOpen = s.circuitState == CircuitState::halfOpen;
        if (halfOpen) s.circuitState = CircuitState::closed;
        return std::pair{countersSet, halfOpen};
    });
    if (countersWereSet) {
        Log::print("✅ [OpenAI] Request succeeded - resetting rate limit counters");
    }
    if (closed) Log::print("✅ [OpenAI] Circuit breaker CLOSED - service recovered");
}

void CircuitBreaker::checkRecovery() {
    const TimePoint now = clock_.now();
    const bool halfOpened = state_.write([&](State& s) {
        if (s.circuitState != CircuitState::open || !s.lastFailureTime) return false;
        // Strictly more than 60 s must have passed; each new rate limit moves lastFailureTime and
        // so restarts the wait.
        if (now - *s.lastFailureTime <= circuitOpenDuration) return false;
        s.circuitState = CircuitState::halfOpen;
        return true;
    });
    if (halfOpened) {
        Log::print("🔄 [OpenAI] Circuit breaker recovery check - transitioning to half-open");
    }
}

CircuitState CircuitBreaker::state() const {
    return state_.read([](const State& s) { return s.circuitState; });
}

int64_t CircuitBreaker::consecutiveRateLimits() const {
    return state_.read([](const State& s) { return s.consecutiveRateLimits; });
}

int64_t CircuitBreaker::rateLimitFailureCount() const {
    return state_.read([](const State& s) { return s.rateLimitFailureCount; });
}

}  // namespace velko
