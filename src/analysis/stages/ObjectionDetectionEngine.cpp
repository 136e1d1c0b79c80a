#include "analysis/stages/ObjectionDetectionEngine.h"

#include "platform/Log.h"
#include "platform/text/NumberText.h"

namespace velko::stages {

ObjectionResponseType responseTypeOf(ObjectionType type) {
    // The two enumerations run in step.
    return static_cast<ObjectionResponseType>(static_cast<int>(type));
}

ObjectionDetectionEngine::ObjectionDetectionEngine(Dependencies deps)
    : currentObjection(std::nullopt, deps.loop),
      isDetectingObjections(false, deps.loop),
      objectionHistory({}, deps.loop),
      lastObjectionTime(WallTime{}, deps.loop),
      deps_(std::move(deps)) {
    Log::line("🔧", "OBJECTION", "Detection pipeline initialized");
}

void ObjectionDetectionEngine::endAccount() {
    account_.advance();
    currentObjection.set(std::nullopt);
    isDetectingObjections.set(false);
    objectionHistory.set({});
    lastObjectionTime.set(WallTime{});
}

ObjectionDetectionResult ObjectionDetectionEngine::detect(
    const std::string& text, const std::vector<ConversationSegment>& context) {
    const Generation::Number account = account_.current();
    Clock& clock = deps_.loop.clock();
    const TimePoint start = clock.now();
    const WallTime now = clock.wallNow();
    const ObjectionStamp stamp{deps_.stageDetector.currentStage.get(), now};
    const auto keywords = detectKeywordObjections(text, stamp);
    const auto patterns = detectPatternObjections(text, stamp);
    const auto sentiment = detectSentimentObjections(text, stamp);
    const auto reported =
        filterObjections(mergeObjections({{keywords, 0.4F}, {patterns, 0.4F}, {sentiment, 0.2F}}));

    ObjectionDetectionResult result{reported, {}, {}};
    const std::size_t answered = std::min<std::size_t>(reported.size(), 2);
    for (std::size_t i = 0; i < answered; ++i) {
        const DetectedObjection& objection = reported[i];
        result.responses.push_back({objection, generateResponseText(objection, context),
                                    responseTypeOf(objection.type), 0.8F,
                                    extractContextReferences(context), clock.wallNow()});
    }
    // The cooldown spares the panel a repeat of the same news, not the readers of this window:
    // the summary and the action context read one answer for as long as the words are in it.
    // Published values read safely from any thread; two calls close together may both announce.
    // From a worker the announcement is posted, not waited for: the memory's analysis and the
    // action context call this on work that the main thread waits for when it ends them.
    if (!reported.empty() && now - lastObjectionTime.get() >= objectionCooldown) {
        deps_.loop.dispatch(lifetime_.guard([this, account, objection = reported.front()] {
            if (account_.isCurrent(account)) updateCurrentObjection(objection);
        }));
    }
    result.elapsed = clock.now() - start;
    Log::line("🚫", "OBJECTION",
              "Detected " + std::to_string(reported.size()) + " objections in " +
                  NumberText::fixed(toSeconds(result.elapsed), 2) + "s");
    return result;
}

ObjectionDetection ObjectionDetectionEngine::detectObjections(
    const std::string& text, const std::vector<ConversationSegment>& context) {
    ObjectionDetectionResult result = detect(text, context);
    ObjectionDetection detection{std::move(result.objections), {}};
    for (const auto& response : result.responses)
        detection.responses.push_back(response.responseText);
    return detection;
}

std::vector<DetectedObjection> ObjectionDetectionEngine::detectPatternObjections(
    const std::string& text, const ObjectionStamp& stamp) {
    std::vector<ConversationSegment> memory;
    try {
        if (deps_.recent) memory = deps_.recent();
    } catch (const std::exception& error) {
        Log::line("⚠️", "OBJECTION", std::string("Pattern detection failed: ") + error.what());
        return {};
    }
    std::vector<DetectedObjection> found;
    const auto averages = analyzeObjectionPatterns(objectionPatternSegments(text, memory), stamp);
    for (const auto& [type, average] : averages) {
        if (average >= objectionConfidenceThreshold) {
            found.push_back({type, average, text, {}, "patterns", stamp.now, stamp.stage});
        }
    }
    return found;
}

void ObjectionDetectionEngine::updateCurrentObjection(const DetectedObjection& objection) {
    currentObjection.set(objection);
    auto history = objectionHistory.get();
    history.push_back(objection);
    if (history.size() > historyLimit) {
        history.erase(history.begin(), history.end() - static_cast<long>(historyLimit));
    }
    objectionHistory.set(std::move(history));
    lastObjectionTime.set(objection.timestamp);
    Log::line("🚫", "OBJECTION",
              "Updated current objection: " + displayName(objection.type) + " (" +
                  NumberText::fixed(objection.confidence * 100.0F, 1) + "%)");
}

}  // namespace velko::stages
