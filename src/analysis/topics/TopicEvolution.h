#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "insight/Topics.h"
#include "model/ConversationSegment.h"
#include "platform/Clock.h"

namespace velko::topics {

// One phase of a topic: opened by a mention after a pause (or by the first one).
struct TopicEvolutionStage {
    std::string id;
    WallTime timestamp;
    EvolutionStageType stageType = EvolutionStageType::introduction;
    float relevance = 0;
    std::string context;  // the segment text
    std::optional<std::string> speaker;
    std::vector<std::string> keyPoints;  // at most 3
    float sentiment = 0;                 // -1 … 1
};

// One mention of a topic.
struct TopicContext {
    std::string id;
    std::string text;
    std::optional<std::string> speaker;
    WallTime timestamp;
    float relevance = 0;
    float sentiment = 0;
};

// An entity said together with a topic.
struct EntityTopicRelationship {
    std::string id;
    std::string entityText;
    EntityType entityType = EntityType::other;
    std::string topicName;
    WallTime coOccurrenceTime;
    std::string context;    // the segment text
    float strength = 0.1F;  // 0.1 … 1
};

// One topic's course through the conversation.
struct TopicEvolution {
    std::string id;
    std::string topicName;  // as first mentioned
    WallTime firstMentioned;
    WallTime lastMentioned;
    int mentionCount = 0;
    std::vector<std::string> participants;  // in order of first mention
    std::vector<TopicEvolutionStage> evolutionStages;
    std::set<std::string> relatedEntities;
    std::vector<TopicContext> contexts;  // the latest mentions, oldest first
    float currentRelevance = 0;
    std::vector<EntityTopicRelationship> entityRelationships;  // the latest, oldest first
};

// The first rule that holds on the lower-cased context: no stage yet → introduction; "?", "what",
// "how" → exploration; "but", "concern", "issue" → objection; "agree", "good", "yes" →
// agreement; "decision", "next", "move forward" → resolution; else development.
EvolutionStageType determineStageType(const std::string& context, bool hasStages);
// The first three sentences (split at ".", "!", "?") longer than 20 characters that name the topic.
std::vector<std::string> extractKeyPoints(const std::string& text, const std::string& topicName);
// (p − n) / (p + n) over the list words present, 0 when none is.
float analyzeSentiment(const std::string& text);
// How closely an entity and a topic sit in a segment text: 1 − distance / half the length, times
// their mean certainty, within 0.1 … 1; 0.1 when either is missing.
float relationshipStrength(const std::string& text, const ExtractedEntity& entity,
                           const ExtractedTopic& topic);
// A fresh record of a topic from stored segments, oldest first; no stages yet.
TopicEvolution buildEvolution(const std::string& topicName,
                              const std::vector<ConversationSegment>& segments, WallTime now);

}  // namespace velko::topics
