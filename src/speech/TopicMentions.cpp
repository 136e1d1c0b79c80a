#include "speech/TopicMentions.h"

#include "platform/Log.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"

namespace velko {

namespace {

const char* marker(EntityKind kind) {
    switch (kind) {
        case EntityKind::person: return "👤";
        case EntityKind::organization: return "🏢";
        case EntityKind::product: return "📦";
        case EntityKind::place: return "📍";
        case EntityKind::date: return "📅";
        case EntityKind::technicalTerm: return "⚙️";
        case EntityKind::businessTerm: return "💼";
        case EntityKind::other: return "🏷️";
    }
    return "";
}

}  // namespace

void logTopicExtraction(const std::vector<TopicMention>& topics,
                        const std::vector<EntityMention>& entities) {
    if (!topics.empty()) {
        std::vector<std::string> parts;
        for (const auto& topic : topics) {
            parts.push_back(topic.name + " (" + NumberText::fixed(topic.relevance, 1) + ")");
        }
        Log::line("🏷️", "SPEECH", "Extracted topics: " + Text::joined(parts, ", "));
    }
    if (!entities.empty()) {
        std::vector<std::string> parts;
        for (const auto& entity : entities) {
            parts.push_back(std::string(marker(entity.kind)) + " " + entity.text);
        }
        Log::line("👤", "SPEECH", "Extracted entities: " + Text::joined(parts, ", "));
    }
}

}  // namespace velko
