#pragma once

#include <map>
#include <string>
#include <vector>

#include "insight/Coaching.h"
#include "llm/GPTResponse.h"
#include "model/ConversationSegment.h"
#include "platform/Clock.h"

namespace velko::coaching {

// How a resolution weighs the recent conversation: how many segments it reads, the strategy
// section of its prompt and how its result is labelled. A click always resolves `automatic`.
enum class ActionResolutionStrategy {
    automatic,
    participantFocused,
    topicFocused,
    conversationFlow,
    contextOptimized,
};

// The case name, as the logs and the prompt write it: "automatic", "participantFocused", ….
std::string caseName(ActionResolutionStrategy strategy);

using Segments = std::vector<ConversationSegment>;
// Segments by speaker label or by topic keyword.
using SegmentGroups = std::map<std::string, Segments>;

struct ActionEntities {
    std::vector<std::string> participants;
    std::vector<std::string> topics;
    std::vector<std::string> timeReferences;
    std::vector<std::string> actionVerbs;

    bool operator==(const ActionEntities&) const = default;
};

enum class SearchStrategy {
    participantFocused,
    topicFocused,
    temporalFocused,
    intentFocused,
    questionFocused,
    suggestionFocused,
    conversationFlowFocused,
};

struct ContextQuery {
    enum class QueryType { primary, participant, topic, intent, temporal };

    std::string text;
    QueryType type = QueryType::primary;
    float weight = 0;

    bool operator==(const ContextQuery&) const = default;
};

// How far back the context reaches; every kind but `session` carries its minutes.
struct TimeScope {
    enum class Kind { immediate, recent, conversational, session };

    Kind kind = Kind::session;
    int minutes = 0;

    bool operator==(const TimeScope&) const = default;
};

struct RelevanceWeights {
    float participant = 0;
    float topic = 0;
    float temporal = 0;
    float semantic = 0;

    bool operator==(const RelevanceWeights&) const = default;
};

// What the resolution looked for, and how it would weigh what it found.
struct ActionContextMapping {
    ContextualAction action;
    ActionEntities entities;
    SearchStrategy searchStrategy = SearchStrategy::intentFocused;
    std::vector<ContextQuery> contextQueries;
    TimeScope timeScope;
    RelevanceWeights relevanceWeights;
};

struct ContextSummary {
    int totalSegments = 0;
    int participantCount = 0;
    int topicCount = 0;
    std::string mostActiveParticipant;
    std::string mostDiscussedTopic;
    double timeSpan = 0;  // seconds from the first segment to the resolution
    std::vector<std::string> keyMoments;
};

// What the pipeline gathered to answer one action, in several views.
struct ActionContext {
    ContextualAction action;
    ActionContextMapping mapping;
    Segments relevantSegments;  // in the order received
    SegmentGroups participantContributions;
    SegmentGroups topicDiscussions;
    Segments temporalFlow;  // oldest first
    ContextSummary contextSummary;
    float confidence = 0;  // 0 … 1
};

// Which view of the conversation an answer was drawn from; `participantFocused` names the
// participant, `topicFocused` the topics.
struct ContextSource {
    enum class Kind { participantFocused, topicFocused, conversationFlow, general };

    Kind kind = Kind::general;
    std::string participant;
    std::vector<std::string> topics;

    bool operator==(const ContextSource&) const = default;
};

struct ExecutionMetadata {
    ContextSource contextSource;
    int segmentCount = 0;
    float confidence = 0;
    WallTime executionTime;
};

// The answer to one clicked action. `action` is the one the result was made for: for a cached
// result, an earlier action of the same text and type.
struct ActionExecutionResult {
    ContextualAction action;
    ActionContext context;
    GPTResponse response;
    ExecutionMetadata executionMetadata;
};

}  // namespace velko::coaching
