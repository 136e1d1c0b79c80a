#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "coaching/CoachingPersonalizationEngine.h"
#include "coaching/TrackingEventStore.h"
#include "coaching/TrackingMetrics.h"
#include "model/CurrentUserProvider.h"
#include "platform/BackgroundJobs.h"
#include "platform/Guarded.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"
#include "platform/SerialQueue.h"
#include "platform/TaskPool.h"
#include "platform/UserDefaults.h"

namespace velko::coaching {

// The moment a suggestion was shown in.
struct SuggestionContext {
    std::string conversationStage;
    std::vector<std::string> participants;
    std::optional<std::string> screenContent;
    std::vector<std::string> previousSuggestions;
    WallTime contextTimestamp;
};

// One suggestion shown to the user and, once completed, what the user did with it.
struct TrackedSuggestion {
    std::string id;
    std::string text;
    PersonalizedSuggestionType type = PersonalizedSuggestionType::suggestion;
    SuggestionContext context;
    WallTime presentedAt;
    std::optional<SuggestionInteractionType> interactionType;  // set once completed
    std::optional<WallTime> interactionAt;
    std::optional<double> responseTime;  // seconds from being shown to the interaction
    std::optional<bool> wasEffective;
    std::optional<std::string> outcomeDetails;
    ValueMap customData;
};

struct TrackingEvent {
    TrackingEventType type = TrackingEventType::interaction;
    SegmentOwner owner;  // the user and session the event was recorded in
    std::string suggestionId;
    std::optional<SuggestionInteractionType> interactionType;
    WallTime timestamp;
    ValueMap data;
};

struct TrackingStatistics {
    std::int64_t totalSuggestions = 0;
    std::int64_t completedSuggestions = 0;
    std::int64_t effectiveSuggestions = 0;
    double overallEffectiveness = 0;  // 0 to 1
    double averageResponseTime = 0;   // seconds
    std::map<PersonalizedSuggestionType, double> typeEffectiveness;
    WallTime generatedAt;

    bool operator==(const TrackingStatistics&) const = default;
};

// Records what the user does with the coaching suggestions shown: completes the suggestion's
// record, counts the interaction (each user's counters are kept under
// "SuggestionTrackingMetrics" and the user's id), hands it to the personalisation engine and
// queues an event. Every 5 s up to 10 queued events go to the vector store as segments of the
// speaker "system", each under the user and session it was recorded in; once a day suggestions
// shown more than 30 days ago are dropped. What is tracked ends with the user's account.
//
// Threads: the operations may come from any thread; the published state changes on the main
// loop. Events are stored one batch at a time, in order. Create and destroy it on the main
// thread; the destructor waits for the batch being stored (queued events are not kept).
class SuggestionTrackingManager {
public:
    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        UserDefaults& defaults;
        CoachingPersonalizationEngine& personalization;
        TrackingEventStore& events;
        CurrentUserProvider& users;
    };

    static constexpr int trackingDataRetentionDays = 30;
    static constexpr std::size_t batchSize = 10;
    static constexpr std::size_t maxTrackedSuggestions = 1000;
    static constexpr Duration batchInterval = std::chrono::seconds(5);
    static constexpr Duration cleanupInterval = std::chrono::seconds(86400);

    // Starts from the stored counters and starts the flush and clean-up timers.
    explicit SuggestionTrackingManager(Dependencies deps);
    ~SuggestionTrackingManager();
    SuggestionTrackingManager(const SuggestionTrackingManager&) = delete;
    SuggestionTrackingManager& operator=(const SuggestionTrackingManager&) = delete;

    // Registers a suggestion as shown now, so that an interaction with it later counts. A
    // suggestion already tracked keeps its record and the time it was first shown. Beyond
    // 1000 tracked suggestions the one shown earliest is dropped.
    void trackPresentedSuggestion(const std::string& id, const std::string& text,
                                  PersonalizedSuggestionType type, SuggestionContext context);

    // Completes the tracked suggestion's record with the interaction; an id that is not tracked
    // only logs a warning. A later interaction with the same id replaces the record's outcome
    // and counts again.
    void recordInteraction(const std::string& suggestionId, SuggestionInteractionType kind,
                           ValueMap metadata);

    TrackingStatistics getTrackingStatistics() const;

    // A user signed in: their stored counters (else zeros) become the counters. Main thread.
    void beginAccount();
    // The user left: their queued events go to the store now (under that user), their tracked
    // suggestions are dropped and the counters start again from zero. Main thread.
    void endAccount();

    std::optional<TrackedSuggestion> trackedSuggestion(const std::string& id) const;
    std::size_t pendingEventCount() const;

    // Kept equal to trackingMetrics' totalSuggestions.
    Published<std::int64_t> totalTrackedSuggestions;
    // Suggestions shown (first registrations) since the tracker started.
    Published<std::int64_t> currentSessionSuggestions;
    Published<TrackingMetrics> trackingMetrics;

private:
    struct Tables {
        std::map<std::string, TrackedSuggestion> activeSuggestions;
        std::map<std::string, WallTime> suggestionStartTimes;
        std::deque<TrackingEvent> pendingTrackingEvents;  // oldest first
    };

    void loadTrackingMetrics();
    std::optional<std::string> currentUserId() const;
    void countInteraction(SuggestionInteractionType kind, const std::string& userId);
    void processPendingEvents();
    // Takes up to `count` queued events, oldest first, and hands them to the store.
    void flushPendingEvents(std::size_t count);
    void storeTrackingEvents(const std::vector<TrackingEvent>& batch);
    void storeTrackingEvent(const TrackingEvent& event);
    void cleanupOldTrackingData();
    void onMain(std::function<void()> step);
    WallTime now() const { return deps_.loop.clock().wallNow(); }

    Dependencies deps_;
    Guarded<Tables> tables_;
    BackgroundJobs jobs_;
    SerialQueue storage_;
    Lifetime lifetime_;
    TimerHandle cleanupTimer_;
    TimerHandle batchTimer_;
};

}  // namespace velko::coaching
