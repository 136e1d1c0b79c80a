/*
 * Turns one resolution's segments, gathered context and model answer into an ActionExecutionResult
 * with several views of the same segments: by speaker, by first matching topic keyword, in time
 * order, and summarized. The strategy chooses only the search-strategy and context-source labels;
 * the mapping's query, time scope and weights are fixed. Confidence comes from the segment count
 * and which parts of the context are present, and the same value goes to the context and the
 * metadata.
 */
#include "coaching/ActionResultBuilder.h"

#include <algorithm>
#include <array>

#include "coaching/SegmentText.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"

namespace velko::coaching {
namespace {

// clang-format off
constexpr std::array kTopicKeywords{
    "pricing", "budget", "features", "implementation", "timeline", "support", "integration",
    "demo", "trial", "contract", "decision", "concern", "question", "issue", "benefit"};
// clang-format on

constexpr std::size_t kKeyMoments = 5;

// The two labels a strategy gives a result: its mapping's search strategy and its metadata's
// context source.
struct StrategyLabels {
    SearchStrategy search;
    ContextSource source;
};

// participantFocused and topicFocused carry the fixed labels "participant" and "topic", not names
// found in the segments. automatic and contextOptimized fall through to intentFocused and general.
StrategyLabels labelsFor(ActionResolutionStrategy strategy) {
    using K = ContextSource::Kind;
    switch (strategy) {
        case ActionResolutionStrategy::participantFocused:
            return {SearchStrategy::participantFocused, {K::participantFocused, "participant", {}}};
        case ActionResolutionStrategy::topicFocused:
            return {SearchStrategy::topicFocused, {K::topicFocused, "", {"topic"}}};
        case ActionResolutionStrategy::conversationFlow:
            return {SearchStrategy::temporalFocused, {K::conversationFlow, "", {}}};
        case ActionResolutionStrategy::automatic:
        case ActionResolutionStrategy::contextOptimized: break;
    }
    return {SearchStrategy::intentFocused, {K::general, "", {}}};
}

// Every mapping gets one primary query (the action text, weight 1) and a recent 30-minute time
// scope. Its weights are always participant 0.8, topic 0.9, temporal 0.7 and semantic 0.8, and its
// time references and verbs stay empty.
ActionContextMapping mappingFor(const ContextualAction& action, ActionResolutionStrategy strategy,
                                std::vector<std::string> participants,
                                std::vector<std::string> topics) {
    ActionContextMapping mapping;
    mapping.action = action;
    mapping.entities = {std::move(participants), std::move(topics), {}, {}};
    mapping.searchStrategy = labelsFor(strategy).search;
    mapping.contextQueries = {{action.text, ContextQuery::QueryType::primary, 1.0f}};
    mapping.timeScope = {TimeScope::Kind::recent, 30};
    mapping.relevanceWeights = {0.8f, 0.9f, 0.7f, 0.8f};
    return mapping;
}

// Segments without a speaker gather under "Unknown"; each group keeps the input order.
SegmentGroups groupBySpeaker(const Segments& segments) {
    SegmentGroups groups;
    for (const auto& segment : segments) {
        groups[segment.speaker.value_or("Unknown")].push_back(segment);
    }
    return groups;
}

// timeSpan runs from the front segment to now, which is the oldest only when segments arrive in
// time order, as the pipeline passes them. Key moments are the first five texts, and an empty
// topic list gives "General".
ContextSummary summarize(const Segments& segments, const EnhancedActionContext& context,
                         std::size_t participantCount, WallTime now) {
    ContextSummary summary;
    summary.totalSegments = static_cast<int>(segments.size());
    summary.participantCount = static_cast<int>(participantCount);
    summary.topicCount = static_cast<int>(context.topics.size());
    summary.mostActiveParticipant = findMostActiveParticipant(segments);
    summary.mostDiscussedTopic = context.topics.empty() ? "General" : context.topics.front().topic;
    summary.timeSpan = segments.empty() ? 0 : toSeconds(now - segments.front().timestamp);
    for (std::size_t i = 0; i < std::min(kKeyMoments, segments.size()); ++i) {
        summary.keyMoments.push_back(segments[i].text);
    }
    return summary;
}

// Each result gets a fresh random response id and the fixed model label "unified-pipeline".
GPTResponse pipelineResponse(const std::string& text, WallTime now) {
    GPTResponse response;
    response.id = Uuid::random();
    response.content = text;
    response.model = "unified-pipeline";
    response.timestamp = now;
    return response;
}

}  // namespace

ActionExecutionResult buildActionResult(const ContextualAction& action,
                                        ActionResolutionStrategy strategy, const Segments& segments,
                                        const EnhancedActionContext& context,
                                        const std::string& responseText, bool fast, WallTime now) {
    std::vector<std::string> participants = speakerSet(segments);
    std::vector<std::string> topics;
    for (const auto& topic : context.topics) topics.push_back(topic.topic);
    // Taken before participants is moved into the mapping below.
    const std::size_t participantCount = participants.size();
    // Computed once and written to both the context and the execution metadata.
    const float confidence = calculateContextConfidence(segments.size(), context, fast);

    ActionExecutionResult result;
    result.action = action;
    result.context.action = action;
    result.context.mapping =
        mappingFor(action, strategy, std::move(participants), std::move(topics));
    result.context.relevantSegments = segments;
    result.context.participantContributions = groupBySpeaker(segments);
    result.context.topicDiscussions = groupSegmentsByTopic(segments);
    result.context.temporalFlow = sortSegmentsByTimestamp(segments);
    result.context.contextSummary = summarize(segments, context, participantCount, now);
    result.context.confidence = confidence;
    result.response = pipelineResponse(responseText, now);
    result.executionMetadata = {labelsFor(strategy).source, static_cast<int>(segments.size()),
                                confidence, now};
    return result;
}

// Each segment goes to the first keyword, in list order, found anywhere in its lowercased text.
// "Budget and pricing?" lands under "pricing", which is listed before "budget". Substrings count,
// so "issues" matches "issue"; no match gives "General".
SegmentGroups groupSegmentsByTopic(const Segments& segments) {
    SegmentGroups groups;
    for (const auto& segment : segments) {
        const std::string text = Text::lowercased(segment.text);
        const auto found =
            std::find_if(kTopicKeywords.begin(), kTopicKeywords.end(),
                         [&](const char* word) { return Text::contains(text, word); });
        groups[found == kTopicKeywords.end() ? "General" : *found].push_back(segment);
    }
    return groups;
}

// Stable, so equal timestamps keep their input order; the copy taken by value is sorted and
// returned.
Segments sortSegmentsByTimestamp(Segments segments) {
    std::stable_sort(segments.begin(), segments.end(),
                     [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    return segments;
}

// A speaker replaces the leader only with a strictly higher count, so a tie keeps the one
// speakerSet lists first; with no speakers the answer stays "Unknown".
std::string findMostActiveParticipant(const Segments& segments) {
    std::string busiest = "Unknown";
    std::size_t most = 0;
    for (const auto& speaker : speakerSet(segments)) {
        const auto count = static_cast<std::size_t>(
            std::count_if(segments.begin(), segments.end(),
                          [&](const auto& segment) { return segment.speaker == speaker; }));
        if (count > most) {
            most = count;
            busiest = speaker;
        }
    }
    return busiest;
}

// Starts at 0.5 plus 0.02 per segment, with that part capped at 0.3. Each present part
// (objections, topics, personalization, insights) adds 0.1, and fast scales by 0.9 before the cap
// of 1. Example: 10 segments with only topics gives 0.5 + 0.2 + 0.1 = 0.8, or 0.72 when fast.
float calculateContextConfidence(std::size_t segmentCount, const EnhancedActionContext& context,
                                 bool fast) {
    float confidence = std::min(static_cast<float>(segmentCount) * 0.02f, 0.3f) + 0.5f;
    if (!context.objections.empty()) confidence += 0.1f;
    if (!context.topics.empty()) confidence += 0.1f;
    if (context.personalizationContext) confidence += 0.1f;
    if (!context.multiModalInsights.empty()) confidence += 0.1f;
    if (fast) confidence *= 0.9f;
    return std::min(confidence, 1.0f);
}

}  // namespace velko::coaching
