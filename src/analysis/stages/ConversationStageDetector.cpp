/*
 * Detects the conversation's stage by weighting three analyses of the segments: similar past
 * segments at 0.4, keywords at 0.3, and flow, speaker and timing context at 0.3. Detection may run
 * on any thread, but results reach the published state only through main-loop callbacks guarded by
 * the object's lifetime and by the account generation, so work begun before endAccount publishes
 * nothing. processTranscript keeps a ten-minute window of segments under a lock and detects on the
 * task pool. A repeating timer drives pattern learning, which runs on the pool, writes the learned
 * patterns under their lock and clears the busy flag back on the main loop.
 */
#include "analysis/stages/ConversationStageDetector.h"

#include <algorithm>
#include <chrono>

#include "analysis/stages/StageNotifications.h"
#include "platform/Log.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"

namespace velko::stages {
namespace {

// Up to 20 similar segments from the past week (604800 s = 7 × 24 × 3600 s) feed the pattern
// analysis.
constexpr int similarSegmentLimit = 20;
constexpr auto similarSegmentAge = std::chrono::seconds(604800);
// Learning reads at most this many recent segments; any beyond it are cut from the end of the
// list.
constexpr std::size_t learnedSegmentLimit = 100;

// Formats a 0–1 confidence as a percentage with one decimal: 0.734 becomes 73.4.
std::string percent(float confidence) {
    return NumberText::fixed(confidence * 100.0F, 1);
}

}  // namespace

// patterns_ and lastPatternUpdate_ read deps_, which the declaration order initialises before
// them; both start at the same wall time, so the learning interval is counted from construction.
ConversationStageDetector::ConversationStageDetector(Dependencies deps)
    : currentStage(ConversationStage::discovery, deps.loop),
      stageConfidence(0.0F, deps.loop),
      stageHistory({}, deps.loop),
      isLearningFromPatterns(false, deps.loop),
      deps_(std::move(deps)),
      patterns_(emptyStagePatterns(deps_.loop.clock().wallNow())),
      lastPatternUpdate_(deps_.loop.clock().wallNow()) {
    // Scheduled last, once every member the timer's callback touches exists.
    scheduleLearning();
}

void ConversationStageDetector::scheduleLearning() {
    // The callback captures this; the destructor and endAccount cancel the handle before anything
    // it reads goes away.
    learningTimer_ = deps_.loop.scheduleRepeating(learningUpdateInterval,
                                                  [this] { learnFromConversationPatterns(); });
}

// The timer is cancelled first so no new learning job is queued; then the pool jobs, which capture
// this, are cancelled and waited for before any member is destroyed.
ConversationStageDetector::~ConversationStageDetector() {
    learningTimer_.cancel();
    jobs_.cancelAll();
    jobs_.waitUntilDone();
}

// A new segment with a random id, stamped with the current wall time; its other fields stay empty.
ConversationSegment ConversationStageDetector::segmentOf(const std::string& text) const {
    return ConversationSegment{Uuid::random(), text, std::nullopt, deps_.loop.clock().wallNow(), {},
                               std::nullopt};
}

StageDetectionResult ConversationStageDetector::detectStage(
    const std::string& text, const std::vector<ConversationSegment>& recent) {
    // Binds this detection to the account generation current at the call, so it publishes nothing
    // once the user has left.
    return detectStageFor(text, recent, account_.current());
}

StageDetectionResult ConversationStageDetector::detectStageFor(
    const std::string& text, const std::vector<ConversationSegment>& recent,
    Generation::Number account) {
    Clock& clock = deps_.loop.clock();
    // The monotonic clock, used only to measure processing time.
    const TimePoint start = clock.now();
    std::vector<ConversationSegment> segments = recent;
    // An empty text adds no segment: with two recent segments, a non-empty text makes three and
    // detection goes on, while an empty one leaves two and returns the fixed discovery answer at
    // 0.3.
    if (!text.empty()) segments.push_back(segmentOf(text));
    if (segments.size() < minimumSegmentsForDetection) {
        return {ConversationStage::discovery,
                0.3F,
                "Insufficient conversation data for reliable detection",
                {},
                clock.now() - start};
    }

    const SingleStageResult pattern = analyzeStagePatterns(segments);
    const SingleStageResult keywords = analyzeKeywords(segments);
    const SingleStageResult context =
        analyzeContext(analyzeConversationFlow(segments), analyzeSpeakerPatterns(segments),
                       analyzeTiming(segments));
    // The weights add up to 1.0, so the combined confidence stays on the same 0–1 scale.
    const SingleStageResult combined =
        combineStageResults({{pattern, 0.4F}, {keywords, 0.3F}, {context, 0.3F}});

    StageDetectionResult result{
        combined.stage, combined.confidence, combined.reasoning, nextStages(combined.stage), {}};
    // Posted, not waited for, from a worker: the memory's analysis and the action context call
    // this on work that the main thread waits for when it ends them.
    deps_.loop.dispatch(lifetime_.guard([this, result, account] {
        // The account is checked when the callback runs, not when it is posted, so a detection
        // that finishes after endAccount publishes nothing.
        if (account_.isCurrent(account)) publishIfConfident(result);
    }));
    // Measured after the dispatch, so on the main thread, where the dispatch publishes at once,
    // the time includes the publishing.
    result.processingTime = clock.now() - start;
    Log::line("🎭", "STAGE",
              "Detected: " + caseName(result.stage) +
                  " (confidence: " + percent(result.confidence) + "%) in " +
                  NumberText::fixed(toSeconds(result.processingTime), 2) + "s");
    return result;
}

SingleStageResult ConversationStageDetector::analyzeStagePatterns(
    const std::vector<ConversationSegment>& segments) {
    std::vector<std::string> texts;
    texts.reserve(segments.size());
    // All segment texts are joined with spaces into a single query text.
    for (const auto& segment : segments) texts.push_back(segment.text);
    const WallTime now = deps_.loop.clock().wallNow();
    try {
        return scoreSimilarSegments(
            deps_.similar.queryRelevantSegments(Text::joined(texts, " "), similarSegmentLimit,
                                                TimeRange{now - similarSegmentAge, now}));
    } catch (const std::exception& error) {
        Log::line("⚠️", "STAGE", std::string("Pattern detection failed: ") + error.what());
        return {ConversationStage::discovery, 0.0F, "Pattern analysis unavailable"};
    }
}

void ConversationStageDetector::publishIfConfident(const StageDetectionResult& result) {
    // A confidence of exactly 0.6 publishes; 0.59 leaves the published state unchanged.
    if (result.confidence >= stageConfidenceThreshold) updateStage(result.stage, result.confidence);
}

void ConversationStageDetector::updateStage(ConversationStage stage, float confidence) {
    const ConversationStage old = currentStage.get();
    if (stage != old) {
        const StageTransition transition{old, stage, deps_.loop.clock().wallNow(), confidence,
                                         StageTransition::TransitionTrigger::automaticDetection};
        // The history is copied, extended and set back whole, and it gains the transition before
        // the stage changes, so a reader of the new stage finds its transition.
        auto history = stageHistory.get();
        history.push_back(transition);
        stageHistory.set(std::move(history));
        currentStage.set(stage);
        Log::line("🔄", "STAGE",
                  "Transition: " + caseName(old) + " → " + caseName(stage) +
                      " (confidence: " + percent(confidence) + "%)");
        deps_.notifications.post(StageNotifications::conversationStageChanged, transition);
    }
    // The confidence is published even when the stage stays the same.
    stageConfidence.set(confidence);
}

void ConversationStageDetector::processTranscript(const std::string& text) {
    const WallTime now = deps_.loop.clock().wallNow();
    // Pruned on every add, so the window (and each detection) follows the last ten minutes,
    // however long the call has run.
    const Generation::Number account = account_.current();
    // The lambda returns the pruned vector by value, so the job gets its own copy taken under the
    // lock.
    auto window = recentSegments_.write([&](auto& segments) {
        segments.push_back(segmentOf(text));
        std::erase_if(segments, [&](const auto& segment) {
            // Strictly greater: a segment exactly 600 s old stays, and one a moment older is
            // dropped.
            return now - segment.timestamp > transcriptWindow;
        });
        return segments;
    });
    jobs_.postCancellable(
        deps_.pool, [this, text, account, window = std::move(window)](const CancellationToken&) {
            const StageDetectionResult result = detectStageFor(text, window, account);
            // On a worker: when the account is unchanged and the confidence reaches 0.6, the stage
            // and confidence are set directly, without a transition or a notification.
            deps_.loop.post(lifetime_.guard([this, result, account] {
                if (!account_.isCurrent(account)) return;
                if (result.confidence < stageConfidenceThreshold) return;
                currentStage.set(result.stage);
                stageConfidence.set(result.confidence);
            }));
        });
}

StageInfo ConversationStageDetector::getCurrentStageInfo() const {
    const auto history = stageHistory.get();
    std::optional<double> since;
    if (!history.empty()) {
        // Seconds since the last recorded transition, as a fraction.
        since =
            std::chrono::duration<double>(deps_.loop.clock().wallNow() - history.back().timestamp)
                .count();
    }
    return {currentStage.get(), stageConfidence.get(), since};
}

// The account generation is not advanced here, so detections already under way may still publish
// after the reset.
void ConversationStageDetector::reset() {
    currentStage.set(ConversationStage::discovery);
    stageConfidence.set(0.0F);
    stageHistory.set({});
    recentSegments_.set({});
}

void ConversationStageDetector::endAccount() {
    // First: whatever was begun for the user who left now publishes nothing.
    account_.advance();
    // The confidence before the stage: no reading pairs the new stage with the old confidence.
    stageConfidence.set(0.0F);
    currentStage.set(ConversationStage::discovery);
    stageHistory.set({});
    // Cleared here because a learning run begun before carries the old number, and its completion
    // callback would leave the flag set.
    isLearningFromPatterns.set(false);
    recentSegments_.set({});
    // After the number moved on: a learning run still under way then either wrote before this,
    // or sees the new number under the lock and writes nothing.
    const WallTime now = deps_.loop.clock().wallNow();
    patterns_.set(emptyStagePatterns(now));
    lastPatternUpdate_.set(now);
    // The next learning comes a whole period after, as after the detector's build.
    learningTimer_.cancel();
    scheduleLearning();
}

void ConversationStageDetector::learnFromConversationPatterns() {
    const WallTime now = deps_.loop.clock().wallNow();
    // With the last update at t = 0, a tick at t = 299 s returns, and one at t = 300 s goes on.
    if (now - lastPatternUpdate_.get() < learningUpdateInterval) return;
    // A run that outlasts the period keeps the map to itself: the tick is skipped.
    if (isLearningFromPatterns.get()) return;
    Log::line("🧠", "STAGE", "Learning patterns from conversation history...");
    // Set on the main thread before the job is posted, so the next tick sees the run as busy.
    isLearningFromPatterns.set(true);
    jobs_.post(deps_.pool, [this, account = account_.current()] { runLearning(account); });
}

void ConversationStageDetector::runLearning(Generation::Number account) {
    try {
        // Without a recent-segment source, learning goes on with an empty list.
        auto segments = deps_.recent ? deps_.recent() : std::vector<ConversationSegment>{};
        if (segments.size() > learnedSegmentLimit) segments.resize(learnedSegmentLimit);
        const WallTime now = deps_.loop.clock().wallNow();
        patterns_.write([&](StagePatterns& patterns) {
            // Checked under the patterns lock, so it pairs with endAccount's reset of the patterns
            // under the same lock.
            if (!account_.isCurrent(account)) return;
            for (const auto& conversation : groupIntoConversations(std::move(segments))) {
                learnFromConversation(patterns, conversation, now);
            }
        });
        // The success stamp is taken on the main loop when the callback runs, not the run's `now`.
        deps_.loop.post(lifetime_.guard([this, account] {
            if (!account_.isCurrent(account)) return;
            lastPatternUpdate_.set(deps_.loop.clock().wallNow());
            isLearningFromPatterns.set(false);
            Log::line("✅", "STAGE", "Pattern learning completed");
        }));
    } catch (const std::exception& error) {
        Log::line("❌", "STAGE", std::string("Pattern learning failed: ") + error.what());
        deps_.loop.post(lifetime_.guard([this, account] {
            if (account_.isCurrent(account)) isLearningFromPatterns.set(false);
        }));
    }
}

}  // namespace velko::stages
