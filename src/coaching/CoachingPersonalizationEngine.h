#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "coaching/PersonalizationModel.h"
#include "coaching/UserCoachingProfile.h"
#include "insight/AnalysisEngines.h"
#include "insight/Coaching.h"
#include "model/CurrentUserProvider.h"
#include "platform/BackgroundJobs.h"
#include "platform/Guarded.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Published.h"
#include "platform/SerialQueue.h"
#include "platform/Subject.h"
#include "platform/TaskPool.h"
#include "platform/UserDefaults.h"

namespace velko::coaching {

struct PersonalizedSuggestion {
    std::string text;
    PersonalizedSuggestionType type = PersonalizedSuggestionType::suggestion;
    double confidenceScore = 0;
    std::string personalizationReason;
    std::optional<CoachingPattern> basedOnPattern;

    bool operator==(const PersonalizedSuggestion&) const = default;
};

// How a conversation ended; the object of a "ConversationCompleted" notification.
struct ConversationOutcome {
    WallTime startTime;
    double duration = 0;  // seconds
    bool success = false;
    std::string outcome;
};

struct PersonalizationMetrics {
    std::int64_t totalRequests = 0;
    double totalExecutionTime = 0;    // seconds
    double averageExecutionTime = 0;  // seconds
};

struct SuggestionEffectivenessReport {
    double overallEffectiveness = 0;
    std::int64_t totalSuggestions = 0;
    std::int64_t acceptedSuggestions = 0;
    std::map<PersonalizedSuggestionType, double> typeEffectiveness;
    std::vector<std::string> effectivePatterns;
    WallTime generatedAt;
};

// Learns from the user's reactions to coaching suggestions: keeps the latest interaction per
// suggestion, rebuilds the coaching profile from them (each time the number of suggestions held
// reaches a multiple of 5, and hourly; only from 10 on), stores it under "UserCoachingProfile"
// and the signed-in user's id, and announces it. What it learnt ends with the user's account.
// Answers personalised suggestion texts from the profile. No network.
//
// Threads: trackInteraction, personalizeSuggestion and the reads may come from any thread. The
// published state changes on the main loop (isPersonalizing also from personalizeSuggestion's
// thread, through a post). Model updates run one at a time on a queue of their own, in the
// order they were asked for, each on the interactions held when it was asked for: the last one
// asked for publishes last, from the newest interactions. Create and destroy it on the main
// thread; the destructor waits for its background work.
class CoachingPersonalizationEngine final : public velko::CoachingPersonalizationEngine {
public:
    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        UserDefaults& defaults;
        NotificationCenter& notifications;
        CurrentUserProvider& users;
    };

private:
    Dependencies deps_;  // first: the published state starts from the stored profile

public:
    static constexpr std::size_t minInteractionsForPersonalization = 10;
    static constexpr Duration personalizationUpdateInterval = std::chrono::seconds(3600);
    // Nothing posts it yet.
    static constexpr Channel<ConversationOutcome> conversationCompletedNotification{
        "ConversationCompleted"};

    // Loads the stored profile (else the default one), observes "ConversationCompleted" and
    // starts the hourly update timer.
    explicit CoachingPersonalizationEngine(Dependencies deps);
    ~CoachingPersonalizationEngine() override;
    CoachingPersonalizationEngine(const CoachingPersonalizationEngine&) = delete;
    CoachingPersonalizationEngine& operator=(const CoachingPersonalizationEngine&) = delete;

    bool hasUserCoachingProfile() override { return userCoachingProfile.get().has_value(); }

    // Keeps the interaction as the suggestion's latest; a model update follows when the number
    // of suggestions held is a multiple of 5.
    void trackInteraction(const std::string& suggestionId, const std::string& suggestionText,
                          PersonalizedSuggestionType suggestionType,
                          SuggestionInteractionType interactionType, ValueMap contextData);

    // One or two suggestions in the profile's tone (at most `count`, but at least one); one
    // generic suggestion from the conversation when there is no profile. Any thread.
    std::vector<PersonalizedSuggestion> personalizeSuggestion(const PersonalizationContext& context,
                                                              std::int64_t count);

    // Queues a rebuild of the profile from the interactions held now; it changes nothing when
    // fewer than 10 are held.
    void updatePersonalizationModel();

    // A user signed in: their stored profile (else the default one) becomes the profile. Main
    // thread.
    void beginAccount();
    // The user left: the interactions, patterns and metrics learnt go, the default profile
    // stands in, and a model update still queued for that user publishes and stores nothing.
    // Main thread.
    void endAccount();

    // Moves the effectiveness score of every interaction within the outcome's duration of its
    // start (either side): up 0.1 for a success, down 0.05 otherwise.
    void recordConversationOutcome(const ConversationOutcome& outcome);

    std::map<std::string, SuggestionInteraction> suggestionInteractions() const;
    UserPreferences userPreferences() const;
    std::vector<CoachingPattern> coachingPatterns() const { return coachingPatterns_.get(); }
    PersonalizationMetrics personalizationMetrics() const { return metrics_.get(); }

    Published<bool> isPersonalizing;
    Published<double> personalizationProgress;  // 0.0, 0.5, 1.0 through a model update
    Published<std::optional<UserCoachingProfile>> userCoachingProfile;
    Published<WallTime> lastPersonalizationUpdate;
    // Each profile a model update produces.
    Subject<UserCoachingProfile> personalizationUpdatedPublisher;
    // For the smart panel's analytics; nothing here reports effectiveness yet.
    Subject<SuggestionEffectivenessReport> suggestionEffectivenessPublisher;

private:
    struct Interactions {
        std::map<std::string, SuggestionInteraction> bySuggestion;
        UserPreferences preferences;
    };

    UserCoachingProfile loadUserProfile();
    void saveUserProfile(const std::string& userId);
    std::string currentUserId() const;
    std::vector<PersonalizedSuggestion> generatePersonalizedSuggestions(
        const UserCoachingProfile& profile, const PersonalizationContext& context,
        std::int64_t count);
    static std::vector<SuggestionInteraction> heldInteractions(const Interactions& state);
    void queueModelUpdate(std::vector<SuggestionInteraction> interactions);
    void runModelUpdate(const std::vector<SuggestionInteraction>& interactions,
                        const std::string& userId);
    void onMain(std::function<void()> step);
    void recordPersonalizationMetrics(double elapsed);

    Guarded<Interactions> interactions_;
    Guarded<std::vector<CoachingPattern>> coachingPatterns_;
    Guarded<PersonalizationMetrics> metrics_;
    BackgroundJobs jobs_;
    SerialQueue updates_;
    Lifetime lifetime_;
    ObserverToken outcomeObserver_;
    TimerHandle updateTimer_;
};

}  // namespace velko::coaching
