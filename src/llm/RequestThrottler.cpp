#include "llm/RequestThrottler.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <type_traits>

#include "llm/OpenAIError.h"
#include "platform/Log.h"
#include "platform/text/NumberText.h"

namespace velko {
namespace {

constexpr int kMaxBackoffExponent = 4;
constexpr double kNextPassSeconds = 1.0;
constexpr double kStatusSecondsPerRound = 2.0;

double uniformJitter() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_real_distribution<double> draw(0.0, std::nextafter(1.0, 2.0));
    return draw(engine);
}

// A delay the service asked for, as a finite number of seconds a timer can wait.
double boundedDelay(double seconds) {
    if (std::isnan(seconds) || seconds < 0) return 0;
    return std::min(seconds, RequestThrottler::maxDelaySeconds);
}

void log(const std::string& text) {
    Log::print("🎯 [DEBUG THROTTLER] " + text);
}

VelkoError rateLimitWarning(double delay) {
    return VelkoError{ErrorDomain::general,
                      7010,
                      ErrorSeverity::warning,
                      "OpenAI API rate limit hit, waiting " +
                          std::to_string(static_cast<int64_t>(delay)) +
                          " seconds with exponential backoff",
                      "Request will be retried automatically with exponential backoff",
                      std::nullopt,
                      std::nullopt};
}

}  // namespace

RequestThrottler::RequestThrottler(MainLoop& loop, ErrorManager& errors, Jitter jitter)
    : loop_(loop),
      clock_(loop.clock()),
      errors_(errors),
      jitter_(jitter ? std::move(jitter) : Jitter(uniformJitter)),
      currentQueueSize_(0, loop),
      isThrottling_(false, loop),
      requestsInLastMinute_(0, loop) {}

template <class Step>
auto RequestThrottler::mutate(Step step) {
    Effects effects;
    using Result = std::invoke_result_t<Step&, State&, Effects&>;
    if constexpr (std::is_void_v<Result>) {
        state_.write([&](State& s) { step(s, effects); });
        apply(effects);
    } else {
        Result result = state_.write([&](State& s) { return step(s, effects); });
        apply(effects);
        return result;
    }
}

// Outside the lock: waking callers, the error manager and the main loop may take locks of
// their own, and a subscriber to the published state may read the status.
void RequestThrottler::apply(Effects& effects) {
    for (auto& [entry, turn] : effects.resumptions) entry->continuation.setValue(turn);
    if (effects.report) errors_.handleError(*effects.report);
    if (effects.refresh) loop_.post(lifetime_.guard([this] { publish(); }));
}

ThrottlePermit RequestThrottler::acquirePermit(RequestPriority priority) {
    log("acquirePermit called with priority: " + std::string(toString(priority)));
    if (isHighOrUrgent(priority)) {
        log("HIGH/URGENT priority - BYPASSING throttle!");
        return ThrottlePermit();
    }
    auto entry = std::make_shared<QueuedRequest>(QueuedRequest{priority, {}});
    switch (mutate([&](State& s, Effects& e) { return admit(s, e, entry); })) {
        case Admission::granted: return ThrottlePermit(this);
        case Admission::rejected: throw OpenAIError::rateLimited();
        case Admission::queued: break;
    }
    return waitForTurn(entry);
}

RequestThrottler::Admission RequestThrottler::admit(State& s, Effects& e, const Entry& entry) {
    log("Processing permit request...");
    // Read under the lock, so grant times go into the window in order.
    const TimePoint now = clock_.now();
    if (isLimited(s, now)) {
        log("Currently rate limited - rejecting request");
        return Admission::rejected;
    }
    // A free slot does not let a newcomer pass requests that already wait.
    if (grantsInWindow(s, now) < maxRequestsPerMinute &&
        s.activeRequestCount < maxConcurrentRequests && s.requestQueue.empty() &&
        !s.isRateLimited) {
        log("Can proceed immediately - granting permit");
        grant(s, e, now);
        return Admission::granted;
    }
    log("Queueing request - current queue size: " + std::to_string(s.requestQueue.size()));
    enqueue(s, e, entry);
    runQueuePass(s, e, now);
    return Admission::queued;
}

// The caller waits at most 300 s; a grant or an eviction that comes first wins.
ThrottlePermit RequestThrottler::waitForTurn(const Entry& entry) {
    const auto future = entry->continuation.future();
    Turn turn = Turn::granted;
    try {
        turn = future.getWithin(clock_, queueExpiry);
    } catch (const TimeoutError&) {
        if (withdraw(entry)) throw OpenAIError::requestFailed(TimeoutError());
        turn = future.get();  // it left the queue meanwhile: its outcome is on the way
    }
    if (turn == Turn::evicted) throw OpenAIError::rateLimited();
    return ThrottlePermit(this);
}

bool RequestThrottler::withdraw(const Entry& entry) {
    return mutate([&](State& s, Effects& e) {
        const auto found = std::find(s.requestQueue.begin(), s.requestQueue.end(), entry);
        if (found == s.requestQueue.end()) return false;
        s.requestQueue.erase(found);
        e.refresh = true;
        return true;
    });
}

void RequestThrottler::enqueue(State& s, Effects& e, const Entry& entry) {
    // Expired entries need no sweep: each waiting caller withdraws its own entry when its 300 s
    // run out (waitForTurn), so every expiry reaches its caller.
    auto& queue = s.requestQueue;
    if (queue.size() >= static_cast<size_t>(maxQueueSize)) {
        // The queue is sorted highest first: the lowest priority starts at the first entry whose
        // priority equals the last one's, which is the oldest of them.
        const auto lowest = std::find_if(queue.begin(), queue.end(), [&](const Entry& waiting) {
            return waiting->priority == queue.back()->priority;
        });
        e.resumptions.emplace_back(*lowest, Turn::evicted);
        queue.erase(lowest);
    }
    const auto before = std::find_if(queue.begin(), queue.end(), [&](const Entry& waiting) {
        return waiting->priority < entry->priority;
    });
    queue.insert(before, entry);
    e.refresh = true;
}

void RequestThrottler::grant(State& s, Effects& e, TimePoint now) {
    s.requestTimestamps.push_back(now);
    ++s.activeRequestCount;
    while (s.requestTimestamps.front() < now - window) s.requestTimestamps.pop_front();
    e.refresh = true;
}

void RequestThrottler::runQueuePass(State& s, Effects& e, TimePoint now) {
    if (s.requestQueue.empty() || isLimited(s, now)) return;
    const int n = std::min({maxRequestsPerMinute - grantsInWindow(s, now),
                            static_cast<int>(s.requestQueue.size()),
                            maxConcurrentRequests - s.activeRequestCount});
    e.refresh = true;
    if (n <= 0) {
        scheduleNextPass(s, now);
        return;
    }
    for (int i = 0; i < n; ++i) {
        e.resumptions.emplace_back(s.requestQueue.front(), Turn::granted);
        s.requestQueue.erase(s.requestQueue.begin());
        grant(s, e, now);
    }
}

// A full window reopens when its oldest grant leaves it; running slots are looked at again
// every second (a finished request also starts a pass at once).
void RequestThrottler::scheduleNextPass(State& s, TimePoint now) {
    Duration wait = seconds(kNextPassSeconds);
    if (grantsInWindow(s, now) >= maxRequestsPerMinute) {
        const auto oldest = std::find_if(s.requestTimestamps.begin(), s.requestTimestamps.end(),
                                         [&](TimePoint t) { return t > now - window; });
        wait = *oldest + window - now;
    }
    s.nextPass = loop_.scheduleOnce(wait, [this] {
        mutate([this](State& state, Effects& e) { runQueuePass(state, e, clock_.now()); });
    });
}

void RequestThrottler::handleRateLimit(double delaySeconds) {
    const double asked = boundedDelay(delaySeconds);
    const double u = jitter_();
    mutate([&](State& s, Effects& e) {
        s.isRateLimited = true;
        const int n = ++s.consecutiveFailures;
        s.backoffMultiplier =
            std::min(std::pow(2.0, std::min(n, kMaxBackoffExponent)), maxBackoffMultiplier);
        const double delay = std::max(s.backoffMultiplier * (0.5 + u), asked);
        const TimePoint now = clock_.now();
        s.rateLimitEndTime = now + seconds(delay);
        // Replacing the handle cancels the timer of an earlier limit, which must not end this one.
        s.rateLimitClearing = loop_.scheduleOnce(seconds(delay), [this] { clearRateLimit(); });
        Log::print("🔄 [THROTTLE] Rate limit hit - backoff delay: " + NumberText::fixed(delay, 1) +
                   "s (attempt " + std::to_string(n) + ")");
        e.report = rateLimitWarning(delay);
        e.refresh = true;
    });
}

void RequestThrottler::clearRateLimit() {
    mutate([this](State& s, Effects& e) {
        const TimePoint now = clock_.now();
        // A clearing timer that was already on its way when a later, longer limit began must
        // leave that limit alone: the later limit's own timer ends it.
        if (s.rateLimitEndTime && *s.rateLimitEndTime > now) return;
        s.isRateLimited = false;
        s.rateLimitEndTime.reset();
        e.refresh = true;
        runQueuePass(s, e, now);
    });
}

void RequestThrottler::recordSuccess() {
    mutate([this](State& s, Effects& e) {
        s.consecutiveFailures = 0;
        s.backoffMultiplier = 1.0;
        runQueuePass(s, e, clock_.now());
    });
}

void RequestThrottler::recordRequestCompleted() {
    mutate([this](State& s, Effects& e) {
        s.activeRequestCount = std::max(s.activeRequestCount - 1, 0);
        runQueuePass(s, e, clock_.now());
    });
}

void RequestThrottler::publish() {
    const auto status = getThrottleStatus();
    currentQueueSize_.set(status.queueSize);
    isThrottling_.set(status.isRateLimited || status.queueSize > 0);
    requestsInLastMinute_.set(status.requestsInLastMinute);
}

bool RequestThrottler::isLimited(const State& s, TimePoint now) {
    return s.rateLimitEndTime ? *s.rateLimitEndTime > now : s.isRateLimited;
}

int RequestThrottler::grantsInWindow(const State& s, TimePoint now) {
    return static_cast<int>(std::count_if(s.requestTimestamps.begin(), s.requestTimestamps.end(),
                                          [&](TimePoint t) { return t > now - window; }));
}

ThrottleStatus RequestThrottler::statusOf(const State& s, TimePoint now) {
    ThrottleStatus status{static_cast<int>(s.requestQueue.size()), s.activeRequestCount,
                          s.isRateLimited, grantsInWindow(s, now), 0};
    if (s.requestQueue.empty()) return status;
    if (isLimited(s, now) && s.rateLimitEndTime) {
        status.estimatedWaitTime = toSeconds(*s.rateLimitEndTime - now);
    } else {
        // With every slot taken, count one slot: the next to free up.
        const int freeSlots = std::max(maxConcurrentRequests - s.activeRequestCount, 1);
        const double rounds = std::ceil(static_cast<double>(status.queueSize) / freeSlots);
        status.estimatedWaitTime = kStatusSecondsPerRound * std::max(rounds, 1.0);
    }
    return status;
}

ThrottleStatus RequestThrottler::getThrottleStatus() const {
    const TimePoint now = clock_.now();
    return state_.read([&](const State& s) { return statusOf(s, now); });
}

ThrottleMetrics RequestThrottler::getThrottleMetrics() const {
    const TimePoint now = clock_.now();
    return state_.read([&](const State& s) {
        ThrottleMetrics metrics{statusOf(s, now), 0, 0};
        metrics.efficiency =
            static_cast<double>(metrics.status.requestsInLastMinute) / maxRequestsPerMinute;
        const double queueLoad = static_cast<double>(s.requestQueue.size()) / maxQueueSize;
        const double slotLoad = static_cast<double>(s.activeRequestCount) / maxConcurrentRequests;
        metrics.healthScore = (s.isRateLimited ? 0.5 : 1.0) * (1 - std::min(queueLoad, 0.5)) *
                              (1 - std::min(slotLoad, 0.3));
        metrics.healthScore = std::max(metrics.healthScore, 0.0);
        return metrics;
    });
}

}  // namespace velko
