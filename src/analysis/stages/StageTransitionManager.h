#pragma once

#include <optional>

#include "analysis/stages/ConversationStageDetector.h"
#include "analysis/stages/StageCoaching.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Published.h"
#include "platform/Subject.h"

namespace velko::stages {

// Turns the stage detector's changes into coaching tips from built-in texts:
// - a "ConversationStageChanged" transition, at least 30 s after the last one taken and with
//   confidence 0.6 or more, becomes transition coaching, an event and a tip;
// - every new published stage brings a brief tip at once;
// - a stage whose confidence above 0.7 holds still for 2 s brings a fuller stage tip.
// Its subscriptions start when it is made.
//
// Threads: main thread only; the detector publishes and posts there.
class StageTransitionManager {
public:
    struct Dependencies {
        MainLoop& loop;
        NotificationCenter& notifications;
        ConversationStageDetector& stageDetector;
    };

    static constexpr Duration transitionCooldownSeconds = std::chrono::seconds(30);
    static constexpr Duration stageSpecificCoachingDelay = std::chrono::seconds(2);
    static constexpr float minimumTransitionConfidence = 0.6F;
    static constexpr float stageCoachingConfidence = 0.7F;

    explicit StageTransitionManager(Dependencies deps);

    // Takes the transition through the acceptance test and, when it passes, processes it.
    void handleTransition(const StageTransition& transition);
    // Refuses, with its log line, a transition under 30 s after the last one taken or with
    // confidence under 0.6.
    bool shouldAcceptTransition(const StageTransition& transition) const;
    // A new conversation starts without coaching.
    void clearActiveStageCoaching();
    // After the detector's own end. The user left: the state is as the manager was built, it
    // follows the detector afresh, and no tip of their call comes after.
    void endAccount();

    // Per user: endAccount sets each back to its value at build.
    Published<std::optional<StageSpecificCoaching>> activeStageCoaching;
    Published<bool> transitionInProgress;
    // The timestamp of the last transition taken; long ago until the first.
    Published<WallTime> lastTransitionTime;
    Subject<StageCoachingEvent> stageCoachingPublisher;
    Subject<StageTransitionEvent> transitionEventPublisher;

private:
    void followDetector();
    void processTransition(const StageTransition& transition);
    void handleStageChange(ConversationStage stage);
    void handleHighConfidenceStage(ConversationStage stage, float confidence);
    void sendStageCoachingTip(const StageSpecificCoaching& coaching);

    Dependencies deps_;
    Lifetime lifetime_;
    ObserverToken transitionObserver_;
    Subscription stageChanges_;
    Subscription confidentStages_;
};

}  // namespace velko::stages
