/*
 * Formats extracted topics and entities into at most two log lines, skipping each line when its
 * list is empty.
 */
#include "speech/TopicMentions.h"

#include "platform/Log.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"

namespace velko {

void logTopicExtraction(const std::vector<ExtractedTopic>& topics,
                        const std::vector<ExtractedEntity>& entities) {
    if (!topics.empty()) {
        std::vector<std::string> parts;
        for (const auto& topic : topics) {
            // Relevance is printed with one decimal, so a topic named pricing at 0.83 reads as
            // "pricing (0.8)".
            parts.push_back(topic.name + " (" + NumberText::fixed(topic.relevance, 1) + ")");
        }
        Log::line("🏷️", "SPEECH", "Extracted topics: " + Text::joined(parts, ", "));
    }
    if (!entities.empty()) {
        std::vector<std::string> parts;
        for (const auto& entity : entities) {
            // Each entity is prefixed with the icon entityIcon gives for its type.
            parts.push_back(entityIcon(entity.type) + " " + entity.text);
        }
        Log::line("👤", "SPEECH", "Extracted entities: " + Text::joined(parts, ", "));
    }
}

}  // namespace velko
