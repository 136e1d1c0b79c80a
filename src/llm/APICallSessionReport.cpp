/*
 * Prints the tracker's end-of-session report between two rule lines. It recomputes the session
 * totals from the stored call list, then adds a numbered timeline of those calls.
 */
#include "llm/APICallSessionTracker.h"

#include "platform/Log.h"
#include "platform/text/NumberText.h"

namespace velko {
namespace {

constexpr const char* kRule = "=====================================";

struct Totals {
    double cost = 0;
    int64_t tokens = 0;
    int64_t responseTimeMs = 0;
};

// Sums the cost, the input and output tokens together, and the response time over the calls; an
// empty list gives all zeros.
Totals totalsOf(const std::vector<APICallSessionTracker::SessionAPICall>& calls) {
    Totals totals;
    for (const auto& call : calls) {
        totals.cost += call.cost;
        totals.tokens += call.inputTokens + call.outputTokens;
        totals.responseTimeMs += call.responseTimeMs;
    }
    return totals;
}

void printTimeline(const std::vector<APICallSessionTracker::SessionAPICall>& calls) {
    Log::print("");
    Log::print("Call Timeline:");
    for (size_t i = 0; i < calls.size(); ++i) {
        const auto& call = calls[i];
        // Numbering starts at 1, and each line shows the call's offset from the first recorded
        // call, source.method, its total tokens and its cost to four decimals.
        Log::print("  " + std::to_string(i + 1) + ". [" +
                   APICallSessionTracker::offsetText(call.sessionTimeOffset) + "] " + call.source +
                   "." + call.method + " - " +
                   std::to_string(call.inputTokens + call.outputTokens) + " tokens, $" +
                   NumberText::fixed(call.cost, 4));
    }
}

}  // namespace

void APICallSessionTracker::printSessionReport() const {
    const auto calls = currentSessionCalls_.get();
    const Totals totals = totalsOf(calls);
    const double duration = sessionDuration_.get();
    // Mean response time in whole milliseconds, truncated by integer division, so 250 and 301 ms
    // give 275; with no calls it is 0 rather than a division by zero.
    const int64_t averageMs =
        calls.empty() ? 0 : totals.responseTimeMs / static_cast<int64_t>(calls.size());
    Log::print("");
    Log::print("📊 [API TRACKER] SESSION REPORT");
    Log::print(kRule);
    // A report printed before any session has started shows "unknown" as its id.
    Log::print("Session ID: " + currentSessionId_.value_or("unknown"));
    Log::print("Duration: " + NumberText::fixed(duration, 1) + "s (" +
               NumberText::fixed(duration / 60, 2) + " minutes)");
    Log::print("Total API calls: " + std::to_string(totalSessionCalls_.get()));
    Log::print("Calls per minute: " + NumberText::fixed(callsPerMinute(), 1));
    Log::print("Total cost: $" + NumberText::fixed(totals.cost, 4));
    Log::print("Total tokens: " + std::to_string(totals.tokens));
    Log::print("Average response time: " + std::to_string(averageMs) + "ms");
    if (!calls.empty()) printTimeline(calls);
    Log::print(kRule);
    Log::print("");
}

}  // namespace velko
