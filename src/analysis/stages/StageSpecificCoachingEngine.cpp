/*
 * Turns the detector's stage into coaching suggestions. followDetector subscribes to stage
 * changes; each change posts a generation to the worker pool. It also subscribes to combined stage
 * and confidence readings, and a settled high reading posts a quick tip. generate reads recent
 * segments and builds up to three suggestions, then queues their publication on the main loop,
 * where a stale account number drops them. A count of running generations drives
 * isGeneratingCoaching, and each generation's duration feeds the metrics. endAccount advances the
 * account and subscribes afresh; the destructor ends the subscriptions, then waits for the tracked
 * worker jobs.
 */
#include "analysis/stages/StageSpecificCoachingEngine.h"

#include <algorithm>

#include "analysis/stages/StageTips.h"
#include "platform/Log.h"

namespace velko::stages {
namespace {

void logCoaching(std::string_view emoji, std::string_view text) {
    Log::line(emoji, "STAGE COACHING", text);
}

}  // namespace

// The published values take the parameter's loop because they are declared, and so built, before
// deps_ receives the moved dependencies; followDetector reads deps_, so it runs last.
StageSpecificCoachingEngine::StageSpecificCoachingEngine(Dependencies deps)
    : currentStageCoaching({}, deps.loop),
      isGeneratingCoaching(false, deps.loop),
      lastCoachingUpdate(WallTime{}, deps.loop),
      deps_(std::move(deps)) {
    followDetector();
}

void StageSpecificCoachingEngine::followDetector() {
    ConversationStageDetector& detector = deps_.stageDetector;
    // The current stage too: the engine coaches the stage it finds the detector in.
    stageChanges_ = detector.currentStage.stream().removeDuplicates().subscribe(
        [this](ConversationStage stage) { handleCoachingStageChange(stage); });
    // The quiet time comes before the threshold, so that only a stage that holds its confidence
    // for the whole 2 s gets a tip.
    confidentStages_ =
        combineLatest(detector.currentStage.stream(), detector.stageConfidence.stream())
            .debounce(confidentStageDelay, deps_.loop)
            .filter([](const auto& reading) { return reading.second > confidentStageThreshold; })
            .subscribe([this](const auto& reading) { handleConfidentStage(reading.first); });
}

StageSpecificCoachingEngine::~StageSpecificCoachingEngine() {
    stageChanges_.reset();
    confidentStages_.reset();
    // Subscriptions end first, so no new generation is posted while this waits for the tracked
    // ones that still use the engine.
    pending_.waitUntilDone();
}

void StageSpecificCoachingEngine::endAccount() {
    // Advancing first makes every generation already under way fail its isCurrent check when its
    // publication reaches the loop.
    account_.advance();
    // Ending the subscriptions drops the confident stage waiting out its quiet time.
    stageChanges_.reset();
    confidentStages_.reset();
    currentStageCoaching.set({});
    lastCoachingUpdate.set(WallTime{});
    followDetector();
}

std::vector<StageCoachingSuggestion> StageSpecificCoachingEngine::generateStageCoaching(
    ConversationStage stage) {
    return generate(stage, account_.current());
}

std::vector<StageCoachingSuggestion> StageSpecificCoachingEngine::generate(
    ConversationStage stage, Generation::Number account) {
    Clock& clock = deps_.loop.clock();
    const TimePoint start = clock.now();
    generationStarted(+1);
    // The guard's destructor runs on every exit, a throw from the segment source included, so the
    // running count always drops and the duration is always recorded.
    struct Finish {
        StageSpecificCoachingEngine& engine;
        TimePoint start;
        ~Finish() {
            engine.generationStarted(-1);
            engine.recordCoachingMetrics(engine.deps_.loop.clock().now() - start);
        }
    } finish{*this, start};

    // Without a recent-segment source the generation works from no segments.
    auto segments = deps_.recent ? deps_.recent() : std::vector<ConversationSegment>{};
    // Only ever shrinks, since the bound is the smaller size: 10 segments with a context size of 5
    // keep the first 5.
    segments.resize(std::min(segments.size(), stageContextSize(stage)));
    const WallTime now = clock.wallNow();
    std::vector<StageCoachingSuggestion> suggestions{
        generatePrimaryGuidance(stage, segments, now),
        generateContextualQuestions(stage, segments, now), generateStageActions(stage, now)};
    suggestions.resize(std::min(suggestions.size(), coachingSuggestionLimit));

    // Publication waits for the main loop and is tied to the engine's lifetime; the account check
    // drops it if endAccount ran after this generation began.
    deps_.loop.dispatch(lifetime_.guard([this, suggestions, now, account] {
        if (!account_.isCurrent(account)) return;
        currentStageCoaching.set(suggestions);
        lastCoachingUpdate.set(now);
    }));
    logCoaching("🎯", "Generated " + std::to_string(suggestions.size()) + " suggestions for " +
                         displayName(stage));
    return suggestions;
}

StageCoachingSuggestion StageSpecificCoachingEngine::generateQuickTip(
    ConversationStage stage) const {
    return stages::generateQuickTip(stage, deps_.loop.clock().wallNow());
}

// The flag follows the count of generations under way, read when the main loop gets to it, so
// overlapping generations leave it set until the last one ends.
void StageSpecificCoachingEngine::generationStarted(int change) {
    // The count changes at once on the calling thread, but the flag takes the count read when the
    // loop runs the task: two starts and one end leave it true.
    generations_ += change;
    deps_.loop.dispatch(
        lifetime_.guard([this] { isGeneratingCoaching.set(generations_.load() > 0); }));
}

void StageSpecificCoachingEngine::handleCoachingStageChange(ConversationStage stage) {
    // The account is captured when the change arrives, so a generation that runs after endAccount
    // carries the old number and publishes nothing; pending_ lets the destructor wait for it.
    deps_.pool.post(pending_.track([this, stage, account = account_.current()] {
        try {
            generate(stage, account);
            logCoaching("🎯", "Generated coaching for stage change to " + displayName(stage));
        } catch (const std::exception& error) {
            logCoaching(
                "❌", std::string("Failed to generate coaching for stage change: ") + error.what());
        }
    }));
}

void StageSpecificCoachingEngine::handleConfidentStage(ConversationStage stage) {
    postStageCoachingTip(generateQuickTip(stage));
}

void StageSpecificCoachingEngine::postStageCoachingTip(const StageCoachingSuggestion& suggestion) {
    postSmartPanelTip(deps_.notifications, deps_.loop, suggestion.content,
                      TipModel::TipType::suggestion, "Stage Coach", suggestion.confidence);
}

void StageSpecificCoachingEngine::recordCoachingMetrics(Duration duration) {
    const double seconds = toSeconds(duration);
    metrics_.write([seconds](StageCoachingMetrics& metrics) {
        ++metrics.totalRequests;
        metrics.totalExecutionTime += seconds;
        // Average is the running total over the count: runs of 0.2 s and 0.4 s give a total of 0.6
        // and an average of 0.3.
        metrics.averageExecutionTime = metrics.totalExecutionTime / metrics.totalRequests;
        metrics.maxExecutionTime = std::max(metrics.maxExecutionTime, seconds);
    });
}

}  // namespace velko::stages
