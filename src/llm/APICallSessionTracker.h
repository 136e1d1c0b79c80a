#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/CurrentUserProvider.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Published.h"

namespace velko {

// A console account of the language-model calls made while the user listens: a tracking session
// runs from "MicrophoneRecordingStarted" to "MicrophoneRecordingStopped" or "HideSmartPanel";
// each recorded call prints a block of lines, and the end of a session prints a summary and a
// report with the timeline of its calls. A one-second clock keeps the session's duration.
//
// Threads: recordAPICall may be called from any thread; everything else, and all of the state,
// belongs to the main loop.
class APICallSessionTracker {
public:
    static constexpr Duration clockInterval = std::chrono::seconds(1);

    // One recorded call.
    struct SessionAPICall {
        std::string id;
        WallTime timestamp;  // the moment of recording
        std::string source;  // file name of the code that asked
        std::string method;  // the client operation, e.g. "analyzeConversationWithCustomPrompt"
        std::string model;
        int64_t inputTokens = 0;
        int64_t outputTokens = 0;
        double cost = 0;  // US dollars, as the caller computed it
        int64_t responseTimeMs = 0;
        double sessionTimeOffset = 0;  // seconds since the tracker's first recorded call
        bool success = false;
    };

    APICallSessionTracker(MainLoop& loop, NotificationCenter& center, CurrentUserProvider& users);
    APICallSessionTracker(const APICallSessionTracker&) = delete;
    APICallSessionTracker& operator=(const APICallSessionTracker&) = delete;

    // Takes the moment now and records the call on the main loop. Without a user id it records
    // for the signed-in user, and without one of those it records nothing.
    void recordAPICall(std::string source, std::string method, std::string model,
                       int64_t inputTokens, int64_t outputTokens, double cost,
                       int64_t responseTimeMs, bool success,
                       std::optional<std::string> userId = std::nullopt);

    // Prints the report of the current (or last) session. Main thread.
    void printSessionReport() const;

    // "MM:SS" of whole seconds, the minutes taking more digits when needed (6005 s: "100:05").
    static std::string offsetText(double seconds);

    const Published<bool>& isTrackingSession() const { return isTrackingSession_; }
    const Published<std::vector<SessionAPICall>>& currentSessionCalls() const {
        return currentSessionCalls_;
    }
    const Published<int64_t>& totalSessionCalls() const { return totalSessionCalls_; }
    const Published<std::optional<WallTime>>& sessionStartTime() const { return sessionStartTime_; }
    // Set by the first call ever recorded and never cleared.
    const Published<std::optional<WallTime>>& firstAPICallTime() const { return firstAPICallTime_; }
    const Published<double>& sessionDuration() const { return sessionDuration_; }
    // Main thread.
    const std::optional<std::string>& currentSessionId() const { return currentSessionId_; }

private:
    void microphoneRecordingStarted();
    void stopTrackingSession();
    void startSession();
    void endSession();
    void tick();
    void record(SessionAPICall call, std::optional<std::string> userId);
    void printCall(const SessionAPICall& call, const std::string& userId) const;
    // Calls per minute, the minutes counting as at least one.
    double callsPerMinute() const;

    MainLoop& loop_;
    Clock& clock_;
    CurrentUserProvider& users_;
    Published<bool> isTrackingSession_;
    Published<std::vector<SessionAPICall>> currentSessionCalls_;
    Published<int64_t> totalSessionCalls_;
    Published<std::optional<WallTime>> sessionStartTime_;
    Published<std::optional<WallTime>> firstAPICallTime_;
    Published<double> sessionDuration_;
    std::optional<std::string> currentSessionId_;
    TimerHandle sessionTimer_;
    std::vector<ObserverToken> observers_;
    Lifetime lifetime_;  // ends queued work with the tracker
};

}  // namespace velko
