/*
 * Puts the topic coaching engine's suggestions in front of a list of contextual actions. Each
 * suggestion's type picks its icon and its action type picks the kind of action, and the merged
 * list is then cut to a fixed length. An engine failure is logged and leaves the actions exactly
 * as given.
 */
#include "coaching/TopicActionEnhancement.h"

#include <algorithm>
#include <iterator>

#include <exception>

#include "coaching/ActionRules.h"
#include "platform/Log.h"

namespace velko::coaching {
namespace {

constexpr std::size_t kSuggestionsTaken = 2;
// The cap applies only when the engine succeeds, so a failed call can return more actions than
// this.
constexpr std::size_t kMaxActions = 5;

std::string iconOf(TopicCoachingSuggestionType type) {
    switch (type) {
        case TopicCoachingSuggestionType::topicSpecific: return "🏷️";
        case TopicCoachingSuggestionType::entityBased: return "👤";
        case TopicCoachingSuggestionType::evolutionBased: return "📈";
    }
    // Reached only by a value outside the enum's cases, which then gets the topic icon.
    return "🏷️";
}

ContextualAction::ActionType actionTypeOf(TopicActionType type) {
    using A = ContextualAction::ActionType;
    switch (type) {
        case TopicActionType::introduce:
        case TopicActionType::explore: return A::question;
        case TopicActionType::develop:
        case TopicActionType::synthesize:
        case TopicActionType::address:
        case TopicActionType::clarify: return A::suggestion;
        case TopicActionType::followUp: return A::followUp;
    }
    // Reached only by a value outside the enum's cases.
    return A::suggestion;
}

}  // namespace

std::vector<ContextualAction> enhanceActionsWithTopics(TopicAwareCoachingEngine& engine,
                                                       std::vector<ContextualAction> actions,
                                                       const std::string& conversationText) {
    std::vector<TopicCoachingSuggestion> suggestions;
    try {
        suggestions = engine.generateTopicAwareSuggestions(conversationText, std::nullopt);
    } catch (const std::exception& error) {
        Log::line("⚠️", "TOPIC COACHING",
                  std::string("Failed to enhance actions with topics: ") + error.what());
        return actions;
    }
    // Each taken suggestion goes in front in turn, so the second ends up first.
    std::vector<ContextualAction> enhanced;
    const std::size_t taken = std::min(suggestions.size(), kSuggestionsTaken);
    // Counts down from taken - 1 to 0. With suggestions [s0, s1, s2] and actions [a, b, c, d],
    // enhanced becomes [s1, s0, a, b, c], and d is cut by the cap.
    for (std::size_t i = taken; i-- > 0;) {
        const auto& suggestion = suggestions[i];
        enhanced.push_back(newAction(iconOf(suggestion.suggestionType), suggestion.suggestionText,
                                     actionTypeOf(suggestion.actionType)));
    }
    enhanced.insert(enhanced.end(), std::make_move_iterator(actions.begin()),
                    std::make_move_iterator(actions.end()));
    // The cap also applies when the engine returns no suggestions, so six incoming actions come
    // back as five.
    if (enhanced.size() > kMaxActions) enhanced.resize(kMaxActions);
    return enhanced;
}

}  // namespace velko::coaching
