#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velko {

// What topic extraction reports back to the speech manager: the topics and entities of an
// utterance, as far as the manager's log needs them.
struct TopicMention {
    std::string name;
    float relevance = 0;
};

enum class EntityKind {
    person,
    organization,
    product,
    place,
    date,
    technicalTerm,
    businessTerm,
    other
};

struct EntityMention {
    std::string text;
    EntityKind kind = EntityKind::other;
};

using TopicsExtracted =
    std::function<void(const std::vector<TopicMention>&, const std::vector<EntityMention>&)>;

// The topic log's lines: "🏷️ [SPEECH] Extracted topics: ..." when there are topics,
// "👤 [SPEECH] Extracted entities: ..." when there are entities.
void logTopicExtraction(const std::vector<TopicMention>& topics,
                        const std::vector<EntityMention>& entities);

}  // namespace velko
