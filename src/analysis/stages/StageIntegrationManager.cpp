/*
 * Implements the stage pipeline. The constructor only sets the published flags and the metrics;
 * all subscriptions and the metrics timer are made by setupIntegrationPipeline on first enable.
 * Debounced transcript batches go to the detector while detection is active. Each distinct stage
 * posts a coaching job to the pool, and that job hands its first suggestion back to the main loop
 * as a tip. Transition events that carry coaching become tips, and a stage whose confidence is
 * above the threshold is posted as an update. The account_ generation drops work begun before the
 * user left, and pending_ tracks pool jobs so the destructor can wait for them.
 */
#include "analysis/stages/StageIntegrationManager.h"

#include "analysis/stages/StageNotifications.h"
#include "analysis/stages/StageTips.h"
#include "platform/Log.h"
#include "platform/text/NumberText.h"

namespace velko::stages {
namespace {

using Kind = IntegrationStatus::Kind;

void logIntegration(std::string_view emoji, std::string_view text) {
    Log::line(emoji, "STAGE INTEGRATION", text);
}

}  // namespace

// The published members are declared before deps_, so they must take the loop from the parameter
// `deps`. metrics_ is declared after deps_, so it can read deps_.loop, which is already
// initialized at that point.
StageIntegrationManager::StageIntegrationManager(Dependencies deps)
    : isStageDetectionActive(false, deps.loop),
      currentIntegrationStatus({}, deps.loop),
      stageAwareCoachingEnabled(true, deps.loop),
      deps_(std::move(deps)),
      metrics_(StageIntegrationMetrics{0, 0, 0, deps_.loop.clock().wallNow()}) {
    logIntegration("🔧", "Manager created (pipeline will be setup on first use)");
}

// The subscriptions go first so that no new coaching job is posted. The destructor then waits for
// running pool jobs, which capture `this` and would otherwise touch a destroyed manager.
StageIntegrationManager::~StageIntegrationManager() {
    transcripts_.reset();
    stageChanges_.reset();
    transitionEvents_.reset();
    stageUpdates_.reset();
    pending_.waitUntilDone();
}

// Asks the source only once; later calls reuse the stored pointer.
StageTransitionManager& StageIntegrationManager::transitionManager() {
    if (!transitionManager_.load()) transitionManager_.store(&deps_.transitionManager());
    return *transitionManager_.load();
}

StageSpecificCoachingEngine& StageIntegrationManager::stageCoaching() {
    if (!stageCoaching_.load()) stageCoaching_.store(&deps_.stageCoaching());
    return *stageCoaching_.load();
}

// The pointer-to-member picks which counter to bump. The increment runs under the metrics guard
// because pool jobs call it too.
void StageIntegrationManager::count(int StageIntegrationMetrics::*counter) {
    metrics_.write([counter](StageIntegrationMetrics& metrics) { ++(metrics.*counter); });
}

// A full setup happens only from inactive. If detection is already active while the status is
// still inactive, the status is just marked active and nothing is rebuilt. A fresh build leaves
// the status at initializing, and enableStageAwareCoaching then sets it to active.
void StageIntegrationManager::setupIntegrationIfNeeded() {
    if (currentIntegrationStatus.get().kind != Kind::inactive) return;
    if (isStageDetectionActive.get()) {
        currentIntegrationStatus.set({Kind::active, {}});
        return;
    }
    setupIntegrationPipeline();
    currentIntegrationStatus.set({Kind::initializing, {}});
}

void StageIntegrationManager::setupIntegrationPipeline() {
    connectTranscriptToStageDetection();
    connectStageToCoaching();
    connectStageToContextStore();
    metricsTimer_ =
        deps_.loop.scheduleRepeating(metricsInterval, [this] { logIntegrationMetrics(); });
    logIntegration("🔧", "Pipeline initialized successfully");
}

void StageIntegrationManager::connectTranscriptToStageDetection() {
    followTranscripts();
    logIntegration("🔧", "Speech-to-stage detection pipeline connected");
}

// Assigning transcripts_ releases the previous subscription, together with any batch still waiting
// out its 3 s of quiet. endAccount relies on this. Batches that arrive while detection is inactive
// are dropped, not queued.
void StageIntegrationManager::followTranscripts() {
    transcripts_ =
        deps_.notifications
            .stream<std::string>(StageNotifications::transcriptBatchProcessed, deps_.loop)
            .debounce(transcriptQuietTime, deps_.loop)
            .subscribe([this](const std::string& batch) {
                if (!isStageDetectionActive.get()) return;
                deps_.stageDetector.processTranscript(batch);
                count(&StageIntegrationMetrics::stageDetectionRequests);
            });
}

void StageIntegrationManager::connectStageToCoaching() {
    // Making the engine here keeps the pool job in generateCoachingForStage from ever running the
    // factory off the main thread.
    stageCoaching();  // made here, on the main thread, before any task asks for it
    // removeDuplicates stops a repeated stage from generating coaching again. While stage-aware
    // coaching is disabled, a new stage is skipped, not deferred.
    stageChanges_ = deps_.stageDetector.currentStage.stream().removeDuplicates().subscribe(
        [this](ConversationStage stage) {
            if (stageAwareCoachingEnabled.get()) generateCoachingForStage(stage);
        });
    transitionEvents_ = transitionManager().transitionEventPublisher.subscribe(
        [this](const StageTransitionEvent& event) { handleTransitionEvent(event); });
    logIntegration("🔧", "Stage-to-coaching pipeline connected");
}

void StageIntegrationManager::generateCoachingForStage(ConversationStage stage) {
    StageSpecificCoachingEngine& coaching = stageCoaching();
    // The job captures the account generation when it is posted and checks it twice: on the pool
    // before generating, and on the main loop before sending, since the user may leave in between.
    // Only the front suggestion is sent. The counter rises even when no suggestion comes back, but
    // not when generation throws.
    deps_.pool.post(pending_.track([this, &coaching, stage, account = account_.current()] {
        if (!account_.isCurrent(account)) return;
        try {
            const auto suggestions = coaching.generateStageCoaching(stage);
            if (!suggestions.empty()) {
                // Sent from the main loop, where the user leaves: a tip of theirs goes no further.
                deps_.loop.post(lifetime_.guard([this, account, suggestion = suggestions.front()] {
                    if (account_.isCurrent(account)) sendStageSuggestionToSmartPanel(suggestion);
                }));
            }
            count(&StageIntegrationMetrics::coachingGenerations);
        } catch (const std::exception& error) {
            logIntegration("❌", std::string("Failed to generate stage coaching: ") + error.what());
        }
    }));
}

void StageIntegrationManager::connectStageToContextStore() {
    // Both streams must have a value before a pair comes out. A change in either value that stays
    // above the threshold posts another update. The comparison is strict, so a confidence of
    // exactly 0.7 is never announced.
    stageUpdates_ =
        combineLatest(deps_.stageDetector.currentStage.stream(),
                      deps_.stageDetector.stageConfidence.stream())
            .filter([](const auto& reading) { return reading.second > stageUpdateConfidence; })
            .subscribe(
                [this](const auto& reading) { postStageUpdate(reading.first, reading.second); });
    logIntegration("🔧", "Stage-to-context store pipeline connected");
}

// Setup runs first and may build the pipeline. After that, the early return makes every later call
// do nothing more.
void StageIntegrationManager::enableStageAwareCoaching() {
    setupIntegrationIfNeeded();
    if (isStageDetectionActive.get()) return;
    isStageDetectionActive.set(true);
    stageAwareCoachingEnabled.set(true);
    currentIntegrationStatus.set({Kind::active, {}});
    deps_.stageDetector.reset();
    logIntegration("✅", "Stage-aware coaching enabled");
}

// Reads the atomic pointer directly instead of calling stageCoaching(), so it never runs the
// factory off the main thread. Before the pipeline is built the pointer is null and nothing is
// sent. The text argument is ignored.
void StageIntegrationManager::generatePauseBasedCoaching(const std::string& /*text*/) {
    StageSpecificCoachingEngine* coaching = stageCoaching_.load();
    if (!isStageDetectionActive.get() || !coaching) return;
    sendStageSuggestionToSmartPanel(
        coaching->generateQuickTip(deps_.stageDetector.currentStage.get()));
}

// Runs whether detection is on or not. transitionManager() and stageCoaching() may create their
// objects here if setup has not yet done so.
void StageIntegrationManager::startNewConversationSession() {
    deps_.stageDetector.reset();
    transitionManager().clearActiveStageCoaching();
    stageCoaching().currentStageCoaching.set({});
    count(&StageIntegrationMetrics::integrationCycles);
    logIntegration("🆕", "Started new conversation session with stage detection");
}

// Advancing the generation makes pending coaching jobs and their main-loop sends drop out. Before
// the pipeline is built there is no transcript subscription to replace.
void StageIntegrationManager::endAccount() {
    account_.advance();
    // Only once the pipeline is built: a new subscription drops the batch of the old one.
    if (currentIntegrationStatus.get().kind != Kind::inactive) followTranscripts();
}

void StageIntegrationManager::handleTransitionEvent(const StageTransitionEvent& event) {
    // A transition without coaching gives neither a tip nor a log line.
    if (!event.coaching) return;
    showTransitionCoachingTip(*event.coaching);
    logIntegration("🔄", "Handled transition event: " + caseName(event.transition.from) + " → " +
                            caseName(event.transition.to));
}

void StageIntegrationManager::showTransitionCoachingTip(const StageSpecificCoaching& coaching) {
    postSmartPanelTip(deps_.notifications, deps_.loop,
                      "🔄 Stage Transition: " + coaching.primaryMessage, TipModel::TipType::insight,
                      "Stage Transition", coaching.confidence);
}

void StageIntegrationManager::sendStageSuggestionToSmartPanel(
    const StageCoachingSuggestion& suggestion) {
    using Type = StageCoachingSuggestion::SuggestionType;
    // Question and transition suggestions show as insight tips; every other type shows as a plain
    // suggestion.
    const bool insight =
        suggestion.type == Type::contextualQuestions || suggestion.type == Type::transition;
    postSmartPanelTip(deps_.notifications, deps_.loop,
                      stageIcon(suggestion.stage) + " " + suggestion.content,
                      insight ? TipModel::TipType::insight : TipModel::TipType::suggestion,
                      "Stage Coach", suggestion.confidence);
    logIntegration("📤", "Sent stage suggestion to Smart Panel: " + suggestion.title);
}

void StageIntegrationManager::postStageUpdate(ConversationStage stage, float confidence) {
    // A confidence of 0.824 reads "82.4%". The context spans three lines: the stage name and icon,
    // the confidence, and the stage focus.
    const std::string context = "Current conversation stage: " + displayName(stage) + " (" +
                                stageIcon(stage) + ")\n" +
                                "Stage confidence: " + NumberText::fixed(confidence * 100.0F, 1) +
                                "%\n" + "Stage focus: " + stageDescription(stage);
    deps_.notifications.post(conversationStageUpdate, {stage, confidence, context});
}

void StageIntegrationManager::logIntegrationMetrics() const {
    // Takes a copy under the guard so that pool increments cannot change it mid-read.
    const StageIntegrationMetrics metrics = metrics_.get();
    logIntegration("📊",
                   "Metrics - Stage detections: " + std::to_string(metrics.stageDetectionRequests) +
                       ", Coaching generations: " + std::to_string(metrics.coachingGenerations) +
                       ", Integration cycles: " + std::to_string(metrics.integrationCycles));
}

}  // namespace velko::stages
