/*
 * Builds at most three contextual actions from recent segments. generateIntegratedActions puts the
 * segments in time order and stops when there is too little content. Otherwise it asks the context
 * source and makes topic, person and follow-up actions, which generateEntityActions filters for
 * relevance, sorts by priority and thins to diverse picks. The topic coaching engine, the
 * objection manager and a stage action then extend the list, and a final diverse pick keeps three.
 * The context source is asked twice for the same segments, once directly and once for the stage.
 */
#include "coaching/IntegratedActionGenerator.h"

#include <algorithm>
#include <set>

#include "coaching/ActionRules.h"
#include "coaching/SegmentText.h"
#include "coaching/TopicActionEnhancement.h"
#include "platform/Log.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"

namespace velko::coaching {
namespace {

using Type = ContextualAction::ActionType;

// Caps the actions shown. kQualityWords is the word count at or below which a run with no speaker
// is too thin to act on.
constexpr std::size_t kPick = 3;
constexpr std::size_t kTopicsUsed = 2;
constexpr std::size_t kPersonsUsed = 2;
constexpr std::size_t kQualityWords = 4;
constexpr std::size_t kDetailTextLength = 100;

// How the logs list names: ["a", "b"].
std::string listText(const std::vector<std::string>& items) {
    std::vector<std::string> quoted;
    quoted.reserve(items.size());
    for (const auto& item : items) quoted.push_back("\"" + item + "\"");
    return "[" + Text::joined(quoted, ", ") + "]";
}

// Tried last by selectDiverseActions, each still subject to its icon and text checks, to top the
// pick up toward three.
std::vector<ContextualAction> fillers() {
    return {newAction("💭", "What should we discuss next?", Type::question),
            newAction("🔄", "Continue this conversation", Type::suggestion),
            newAction("📝", "Summarize key points", Type::suggestion)};
}

// Keeps the entities' order, so "first person" below means the first one the extractor returned.
std::vector<ExtractedEntity> personsOf(const std::vector<ExtractedEntity>& entities) {
    std::vector<ExtractedEntity> persons;
    std::copy_if(entities.begin(), entities.end(), std::back_inserter(persons),
                 [](const ExtractedEntity& entity) { return entity.type == EntityType::person; });
    return persons;
}

std::size_t wordCount(const std::vector<ConversationSegment>& segments) {
    std::size_t words = 0;
    for (const auto& segment : segments) words += pieceCount(segment.text);
    return words;
}

void logQuality(const std::vector<ConversationSegment>& segments, std::size_t words,
                const std::vector<std::string>& speakers) {
    Log::line("🎯", "INTEGRATED ACTION PIPELINE",
              "Quality check: " + NumberText::integer(words) + " words, " +
                  NumberText::integer(speakers.size()) + " speakers");
    Log::line("🎯", "INTEGRATED ACTION PIPELINE", "Speakers found: " + listText(speakers));
    Log::line("🎯", "ACTION PIPELINE DEBUG", "Segment details:");
    // Segments without a speaker print as "nil". Text is cut to 100 characters and "..." is
    // appended even when nothing was cut.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        Log::print("   [" + NumberText::integer(i) + "] Speaker: '" +
                   segment.speaker.value_or("nil") +
                   "' Words: " + NumberText::integer(pieceCount(segment.text)) + " Text: '" +
                   Text::prefix(segment.text, kDetailTextLength) + "...'");
    }
}

void logExtraction(const EnhancedActionContext& context) {
    std::vector<std::string> topics;
    for (const auto& topic : context.topics) {
        topics.push_back(topic.topic + " (score: " + NumberText::fixed(topic.importance, 1) + ")");
    }
    std::vector<std::string> entities;
    for (const auto& entity : context.entities) {
        entities.push_back(entity.text + " (" + rawValue(entity.type) + ")");
    }
    Log::line("🎯", "INTEGRATED ACTION PIPELINE", "Extracted important topics: " + listText(topics));
    Log::line("🔍", "INTEGRATED ACTION PIPELINE", "Extracted entities: " + listText(entities));
}

// Keeps the input order. When no action passes isRelevant, the single fallbackAction is returned,
// so the result is never empty.
std::vector<ContextualAction> relevantOrFallback(const std::vector<ContextualAction>& actions,
                                                 const std::vector<ConversationSegment>& segments) {
    const auto lowerConversation = Text::lowercased(conversationText(segments));
    std::vector<ContextualAction> relevant;
    std::copy_if(actions.begin(), actions.end(), std::back_inserter(relevant),
                 [&](const ContextualAction& action) {
                     return isRelevant(action, lowerConversation, segments);
                 });
    if (relevant.empty()) relevant.push_back(fallbackAction());
    return relevant;
}

}  // namespace

// The sort is descending by displayPriority and stable, so actions of equal priority keep the
// order they came in.
std::vector<ContextualAction> sortActionsByPriority(std::vector<ContextualAction> actions) {
    std::stable_sort(actions.begin(), actions.end(),
                     [](const ContextualAction& a, const ContextualAction& b) {
                         return displayPriority(a.type) > displayPriority(b.type);
                     });
    return actions;
}

// There are three passes. First, the first acceptable action of each preferred type is taken, in
// the order definition, question, suggestion, followUp. Then the remaining actions are taken in
// list order, then the fillers. take refuses once three are picked, when the icon was already
// used, or when the lowercased text was seen. For example, with a question under icon A and two
// suggestions under icon B, the first pass takes the question and the first suggestion. The second
// suggestion is refused for its icon, and the first filler completes the three. The result is in
// pick order, not priority order.
std::vector<ContextualAction> selectDiverseActions(const std::vector<ContextualAction>& actions) {
    std::vector<ContextualAction> picked;
    std::set<std::string> icons;
    // A topic rule and an entity rule can word the same action under two icons: the user would
    // see one suggestion twice in three rows.
    std::set<std::string> texts;
    const auto take = [&](const ContextualAction& action) {
        if (picked.size() >= kPick || icons.contains(action.icon)) return false;
        if (!texts.insert(Text::lowercased(action.text)).second) return false;
        picked.push_back(action);
        icons.insert(action.icon);
        return true;
    };
    for (const Type preferred :
         {Type::definition, Type::question, Type::suggestion, Type::followUp}) {
        for (const auto& action : actions) {
            if (action.type == preferred && take(action)) break;
        }
    }
    for (const auto& action : actions) take(action);
    for (const auto& filler : fillers()) take(filler);

    std::vector<std::string> pickedIcons;
    for (const auto& action : picked) pickedIcons.push_back(action.icon);
    Log::line("🎯", "DIVERSE ACTIONS",
              "Selected " + NumberText::integer(picked.size()) +
                  " actions with emojis: " + listText(pickedIcons));
    return picked;
}

std::vector<ContextualAction> generateEntityActions(
    const std::vector<TopicImportance>& topics, const std::vector<std::string>& participants,
    const std::vector<ExtractedEntity>& entities,
    const std::vector<ConversationSegment>& segments) {
    Log::line("🔍", "PRIORITY 4 DEBUG",
              "Generating actions with " + NumberText::integer(entities.size()) + " entities");
    // Someone spoke, but an action names only the other party, whatever the labels.
    const auto participant =
        participants.empty() ? std::nullopt : std::optional(Addressee::otherPartyOf(segments));
    std::vector<ContextualAction> actions;
    // Only the first two topics in the extractor's order get topic actions, and only the first two
    // persons get person actions.
    for (std::size_t i = 0; i < topics.size() && i < kTopicsUsed; ++i) {
        auto made = topicActions(topics[i].topic, participant, segments);
        actions.insert(actions.end(), made.begin(), made.end());
    }
    const auto persons = personsOf(entities);
    for (std::size_t i = 0; i < persons.size() && i < kPersonsUsed; ++i) {
        actions.push_back(personAction(persons[i].text, topics, segments));
    }
    // Follow-ups address the first person entity by name, else the other party. With neither, no
    // follow-up actions are made.
    const auto followUpName =
        persons.empty() ? participant : std::optional(Addressee::called(persons.front().text));
    if (followUpName) {
        auto made = followUpActions(*followUpName, segments);
        actions.insert(actions.end(), made.begin(), made.end());
    }
    auto picked =
        selectDiverseActions(sortActionsByPriority(relevantOrFallback(actions, segments)));
    if (picked.size() > kPick) picked.resize(kPick);
    return picked;
}

// Matches are on the lowercased conversation. For example, a discovery stage whose text contains
// "problem" yields "Explore " plus the possessive plus " specific challenges".
std::string stageActionText(ConversationStage stage, const Addressee& addressee,
                            const std::string& lowerConversation) {
    switch (stage) {
        case ConversationStage::introduction:
            return Text::contains(lowerConversation, "my name is")
                       ? "Learn more about " + addressee.possessive + " background"
                       : "Establish the purpose of this conversation";
        case ConversationStage::discovery:
            return Text::contains(lowerConversation, "challenge") ||
                           Text::contains(lowerConversation, "problem")
                       ? "Explore " + addressee.possessive + " specific challenges"
                       : "Understand " + addressee.possessive + " current situation";
        case ConversationStage::presentation:
            return "Show how this addresses " + addressee.possessive + " needs";
        case ConversationStage::objectionHandling:
            return "Address " + addressee.possessive + " specific concerns";
        case ConversationStage::closing: return "Clarify next steps with " + addressee.object;
        case ConversationStage::followUp: return "Schedule follow-up with " + addressee.object;
    }
    // Reached only for a stage outside the listed values. It gives discovery's text for a
    // conversation with no challenge words.
    return "Understand " + addressee.possessive + " current situation";
}

IntegratedActionGenerator::IntegratedActionGenerator(
    EnhancedContextSource& context, TopicAwareCoachingEngine& topicCoaching,
    stages::ObjectionIntegrationManager& objections)
    : context_(context), topicCoaching_(topicCoaching), objections_(objections) {}

std::vector<ContextualAction> IntegratedActionGenerator::generateIntegratedActions(
    const std::vector<ConversationSegment>& weighted) {
    // Empty input returns nothing without logging or asking the context source.
    if (weighted.empty()) return {};
    // The memory hands them most useful first; the rules read "the last segment" as the latest.
    const auto segments = inTimeOrder(weighted);
    const auto speakers = speakerSet(segments);
    const auto words = wordCount(segments);
    logQuality(segments, words, speakers);
    // Both conditions must hold to give up. Three words from a segment with a speaker still go on
    // to generate actions.
    if (words <= kQualityWords && speakers.empty()) {
        Log::line("🎯", "ACTION PIPELINE",
                  "Waiting for more conversation content to generate relevant actions");
        return {};
    }
    Log::line("🎯", "INTEGRATED ACTION PIPELINE",
              "Generating contextual actions from " + NumberText::integer(segments.size()) +
                  " conversation segments");
    const auto text = conversationText(segments);
    const auto context = context_.gatherEnhancedContext(segments);
    logExtraction(context);

    auto actions =
        generateEntityActions(context.topics, participantsOf(segments), context.entities, segments);
    // The enhancers run in a fixed order, and each takes and returns the whole list. The later
    // pick sees their additions without a relevance filter or priority sort.
    actions = enhanceActionsWithTopics(topicCoaching_, std::move(actions), text);
    Log::line("🎯", "INTEGRATION", "Applied TopicAwareCoachingEngine enhancement");
    actions = objections_.generateObjectionActions(std::move(actions), context.objections);
    Log::line("🎯", "INTEGRATION", "Applied ObjectionIntegrationManager enhancement");
    actions = applyStageSpecificCoaching(std::move(actions), segments);
    Log::line("🎯", "INTEGRATION", "Applied StageSpecificCoaching enhancement");

    auto picked = selectDiverseActions(actions);
    if (picked.size() > kPick) picked.resize(kPick);
    Log::line("🎯", "INTEGRATED ACTION PIPELINE",
              "Generated " + NumberText::integer(picked.size()) + " enhanced actions");
    return picked;
}

std::vector<ContextualAction> IntegratedActionGenerator::applyStageSpecificCoaching(
    std::vector<ContextualAction> actions, const std::vector<ConversationSegment>& segments) {
    // The context source is asked a second time for the same segments, only to read the stage.
    const auto stage = context_.gatherEnhancedContext(segments).conversationStage;
    const auto addressee = Addressee::otherPartyOf(segments);
    const auto text =
        stageActionText(stage, addressee, Text::lowercased(conversationText(segments)));
    // The stage action goes first and is a suggestion. In the preferred-type pass it is therefore
    // the first suggestion tried, unless its icon or text is already taken.
    actions.insert(actions.begin(), newAction(stageIcon(stage), text, Type::suggestion));
    return actions;
}

}  // namespace velko::coaching
