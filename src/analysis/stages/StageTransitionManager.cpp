#include "analysis/stages/StageTransitionManager.h"

#include "analysis/stages/StageNotifications.h"
#include "analysis/stages/StageTips.h"
#include "platform/Log.h"
#include "platform/text/NumberText.h"

namespace velko::stages {
namespace {

// Long before any call, and far enough from the clock's limits that the elapsed time of the
// first transition cannot overflow.
constexpr WallTime longAgo{};

void logTransition(std::string_view emoji, std::string_view text) {
    Log::line(emoji, "TRANSITION", text);
}

}  // namespace

StageTransitionManager::StageTransitionManager(Dependencies deps)
    : activeStageCoaching(std::nullopt, deps.loop),
      transitionInProgress(false, deps.loop),
      lastTransitionTime(longAgo, deps.loop),
      stageCoachingPublisher(deps.loop),
      transitionEventPublisher(deps.loop),
      deps_(deps) {
    followDetector();
}

void StageTransitionManager::followDetector() {
    transitionObserver_ = deps_.notifications.observe<StageTransition>(
        StageNotifications::conversationStageChanged, deps_.loop,
        [this](const StageTransition& transition) { handleTransition(transition); });
    // Repeats are compared with the stage current at subscription too: a stage set again (a reset
    // to the stage in force) is no change.
    stageChanges_ =
        deps_.stageDetector.currentStage.stream().removeDuplicates().dropFirst().subscribe(
            [this](ConversationStage stage) { handleStageChange(stage); });
    // The quiet time comes before the threshold: a confidence that falls, or a stage that moves
    // on, within the 2 s takes back the tip of the value before it.
    confidentStages_ =
        combineLatest(deps_.stageDetector.currentStage.stream(),
                      deps_.stageDetector.stageConfidence.stream())
            .debounce(stageSpecificCoachingDelay, deps_.loop)
            .filter([](const auto& reading) { return reading.second > stageCoachingConfidence; })
            .subscribe([this](const auto& reading) {
                handleHighConfidenceStage(reading.first, reading.second);
            });
}

void StageTransitionManager::handleTransition(const StageTransition& transition) {
    if (shouldAcceptTransition(transition)) processTransition(transition);
}

bool StageTransitionManager::shouldAcceptTransition(const StageTransition& transition) const {
    const auto elapsed = deps_.loop.clock().wallNow() - lastTransitionTime.get();
    if (elapsed < transitionCooldownSeconds) {
        logTransition("🚫",
                      "Ignoring rapid transition (" +
                          NumberText::fixed(std::chrono::duration<double>(elapsed).count(), 1) +
                          "s ago)");
        return false;
    }
    if (transition.confidence < minimumTransitionConfidence) {
        logTransition("🚫", "Ignoring low confidence transition (" +
                               NumberText::fixed(transition.confidence * 100.0F, 1) + "%)");
        return false;
    }
    return true;
}

// All on the main thread and at once: the time of the transition is taken before the next
// notification can be tested against it, so two changes in a row cannot both pass the guard.
void StageTransitionManager::processTransition(const StageTransition& transition) {
    transitionInProgress.set(true);
    lastTransitionTime.set(transition.timestamp);
    logTransition("🔄",
                  "Processing: " + caseName(transition.from) + " → " + caseName(transition.to));
    const WallTime now = deps_.loop.clock().wallNow();
    StageSpecificCoaching coaching = generateTransitionCoaching(transition, now);
    activeStageCoaching.set(coaching);
    transitionEventPublisher.send({transition, coaching, now});
    sendStageCoachingTip(coaching);
    transitionInProgress.set(false);
}

void StageTransitionManager::clearActiveStageCoaching() {
    activeStageCoaching.set(std::nullopt);
}

void StageTransitionManager::endAccount() {
    // Drops the tips queued behind a change of stage, the detector's own reset included.
    lifetime_.renew();
    // Ending them drops the transitions queued on the loop and the stage waiting out its quiet
    // time.
    transitionObserver_.reset();
    stageChanges_.reset();
    confidentStages_.reset();
    activeStageCoaching.set(std::nullopt);
    transitionInProgress.set(false);
    lastTransitionTime.set(longAgo);
    followDetector();
}

// Queued behind the detector's change, which publishes the stage before its confidence: the tip
// carries the confidence of the new stage, not of the one before.
void StageTransitionManager::handleStageChange(ConversationStage stage) {
    deps_.loop.post(lifetime_.guard([this, stage] {
        sendStageCoachingTip(generateIncrementalCoaching(
            stage, deps_.stageDetector.stageConfidence.get(), deps_.loop.clock().wallNow()));
    }));
}

void StageTransitionManager::handleHighConfidenceStage(ConversationStage stage, float confidence) {
    const WallTime now = deps_.loop.clock().wallNow();
    StageSpecificCoaching coaching = generateStageSpecificCoaching(stage, confidence, now);
    activeStageCoaching.set(coaching);
    sendStageCoachingTip(coaching);
    stageCoachingPublisher.send(
        {std::move(coaching), StageCoachingEvent::CoachingTrigger::confidenceThreshold, now});
}

void StageTransitionManager::sendStageCoachingTip(const StageSpecificCoaching& coaching) {
    const auto type = coaching.coachingType == StageSpecificCoaching::CoachingType::transition
                          ? TipModel::TipType::insight
                          : TipModel::TipType::suggestion;
    postSmartPanelTip(deps_.notifications, deps_.loop,
                      stageIcon(coaching.stage) + " " + coaching.primaryMessage, type,
                      "Stage Coach", coaching.confidence);
    logTransition("📤", "Sent stage coaching to Smart Panel: " + displayName(coaching.stage));
}

}  // namespace velko::stages
