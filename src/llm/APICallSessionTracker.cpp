/*
 * Runs the tracker's sessions on the main loop. Notification observers start and stop sessions, a
 * repeating timer refreshes the duration, and calls recorded from any thread are posted to the
 * loop, where each is given an id and an offset, appended, counted and printed. Starting a session
 * clears the previous calls, count and duration; ending cancels the timer and prints a summary and
 * the report.
 */
#include "llm/APICallSessionTracker.h"

#include <algorithm>

#include "model/SmartPanelNotifications.h"
#include "platform/Log.h"
#include "platform/text/Dates.h"
#include "platform/text/NumberText.h"
#include "platform/text/Uuid.h"

namespace velko {
namespace {

void trackerLog(std::string_view emoji, const std::string& text) {
    Log::line(emoji, "API TRACKER", text);
}

}  // namespace

APICallSessionTracker::APICallSessionTracker(MainLoop& loop, NotificationCenter& center,
                                             CurrentUserProvider& users)
    : loop_(loop),
      clock_(loop.clock()),
      users_(users),
      isTrackingSession_(false, loop),
      currentSessionCalls_({}, loop),
      totalSessionCalls_(0, loop),
      sessionStartTime_(std::nullopt, loop),
      firstAPICallTime_(std::nullopt, loop),
      sessionDuration_(0.0, loop) {
    // The tokens are kept in observers_ for the tracker's life; both stop channels lead to
    // endSession, which returns early when no session runs, so a stop followed by a hide ends the
    // session only once.
    observers_.push_back(center.observe(panel_notifications::microphoneRecordingStarted, loop,
                                        [this] { microphoneRecordingStarted(); }));
    for (const auto& channel :
         {panel_notifications::microphoneRecordingStopped, panel_notifications::hideSmartPanel}) {
        observers_.push_back(center.observe(channel, loop, [this] { stopTrackingSession(); }));
    }
}

// The start and the end are queued, so that a start and a stop posted in one turn settle in
// the order they were posted, and a second start of the same turn finds the session running.
void APICallSessionTracker::microphoneRecordingStarted() {
    loop_.post(lifetime_.guard([this] { startSession(); }));
}

void APICallSessionTracker::stopTrackingSession() {
    loop_.post(lifetime_.guard([this] { endSession(); }));
}

void APICallSessionTracker::startSession() {
    // A start while a session is running is ignored, so that session keeps its id, its calls and
    // its timer.
    if (isTrackingSession_.get()) return;
    currentSessionId_ = Uuid::random();
    isTrackingSession_.set(true);
    sessionStartTime_.set(clock_.wallNow());
    currentSessionCalls_.set({});
    totalSessionCalls_.set(0);
    sessionDuration_.set(0.0);
    trackerLog("🎯", "Started tracking session: " + *currentSessionId_);
    // The handle is kept so endSession can cancel it; tick measures from the start time instead of
    // adding intervals, so a late tick still gives the true elapsed time.
    sessionTimer_ = loop_.scheduleRepeating(clockInterval, [this] { tick(); });
}

void APICallSessionTracker::tick() {
    if (const auto start = sessionStartTime_.get()) {
        sessionDuration_.set(toSeconds(clock_.wallNow() - *start));
    }
}

void APICallSessionTracker::endSession() {
    if (!isTrackingSession_.get()) return;
    isTrackingSession_.set(false);
    sessionTimer_.cancel();
    // This is the duration from the last tick, not one measured now, so it can lag the real length
    // by up to one clock interval.
    const double duration = sessionDuration_.get();
    trackerLog("🎯", "Ended tracking session: " + currentSessionId_.value_or("unknown"));
    trackerLog("🎯", "Session duration: " + NumberText::fixed(duration, 1) + "s");
    trackerLog("🎯", "Total API calls in session: " + std::to_string(totalSessionCalls_.get()));
    // A session ended before its first clock tick has no duration yet: the rate counts at least
    // one minute, as the report's does, rather than printing inf or nan.
    trackerLog("🎯", "Session calls per minute: " + NumberText::fixed(callsPerMinute(), 1));
    printSessionReport();
}

void APICallSessionTracker::recordAPICall(std::string source, std::string method, std::string model,
                                          int64_t inputTokens, int64_t outputTokens, double cost,
                                          int64_t responseTimeMs, bool success,
                                          std::optional<std::string> userId) {
    // The timestamp is taken on the calling thread before the post, so queueing delay does not
    // shift it; the id and the offset stay empty until record fills them on the loop.
    SessionAPICall call{{},
                        clock_.wallNow(),
                        std::move(source),
                        std::move(method),
                        std::move(model),
                        inputTokens,
                        outputTokens,
                        cost,
                        responseTimeMs,
                        0,
                        success};
    loop_.post(
        lifetime_.guard([this, call = std::move(call), userId = std::move(userId)]() mutable {
            record(std::move(call), std::move(userId));
        }));
}

void APICallSessionTracker::record(SessionAPICall call, std::optional<std::string> userId) {
    if (!userId) {
        // The fallback to the signed-in user happens when the posted work runs on the loop, not at
        // the moment the call was made.
        if (const auto user = users_.currentUser()) userId = user->id;
    }
    if (!userId) {
        trackerLog("⚠️", "No user ID available for tracking");
        return;
    }
    // Calls are recorded whether or not a session is running; outside a session they still join
    // the list and the count, which the next start clears.
    if (!firstAPICallTime_.get()) {
        firstAPICallTime_.set(call.timestamp);
        trackerLog("🕐", "First API call recorded at " + Dates::description(call.timestamp));
    }
    call.id = Uuid::random();
    // Example: with a first call at 12:00:05 and this one at 12:03:10, the offset is 185 seconds,
    // printed as 03:05.
    call.sessionTimeOffset = toSeconds(call.timestamp - *firstAPICallTime_.get());
    auto calls = currentSessionCalls_.get();
    calls.push_back(call);
    currentSessionCalls_.set(std::move(calls));
    totalSessionCalls_.set(totalSessionCalls_.get() + 1);
    printCall(call, *userId);
}

void APICallSessionTracker::printCall(const SessionAPICall& call, const std::string& userId) const {
    // The number printed is the count after this call was added, because record increments it
    // before printing.
    trackerLog("📡", "Call #" + std::to_string(totalSessionCalls_.get()) + " at " +
                        offsetText(call.sessionTimeOffset));
    Log::print("   User ID: " + userId);
    Log::print("   Source: " + call.source);
    Log::print("   Method: " + call.method);
    Log::print("   Model: " + call.model);
    Log::print("   Tokens: " + std::to_string(call.inputTokens) + "→" +
               std::to_string(call.outputTokens) + " (" +
               std::to_string(call.inputTokens + call.outputTokens) + " total)");
    Log::print("   Cost: $" + NumberText::fixed(call.cost, 4));
    Log::print("   Response time: " + std::to_string(call.responseTimeMs) + "ms");
    Log::print(std::string("   Success: ") + (call.success ? "true" : "false"));
    if (isTrackingSession_.get()) {
        Log::print("   Session calls/min: " + NumberText::fixed(callsPerMinute(), 1));
    }
}

// Example: 12 calls after 30 seconds give 12, because the divisor is clamped to one minute; after
// 180 seconds they give 4.
double APICallSessionTracker::callsPerMinute() const {
    return static_cast<double>(totalSessionCalls_.get()) /
           std::max(sessionDuration_.get() / 60, 1.0);
}

std::string APICallSessionTracker::offsetText(double seconds) {
    // The conversion truncates toward zero, so 59.9 seconds prints as 00:59; minutes and seconds
    // are each padded to two digits.
    const auto whole = static_cast<int64_t>(seconds);
    return NumberText::integer(whole / 60, 2) + ":" + NumberText::integer(whole % 60, 2);
}

}  // namespace velko
