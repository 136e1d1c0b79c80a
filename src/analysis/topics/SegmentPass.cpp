/*
 * Holds the fixed word lists and ranking rules that condense extracted topics, entities and
 * segment text. Topics and entities are filtered by a threshold, ordered and cut to a limit. The
 * conversation type comes from the first phrase list that matches, and each person entity gets a
 * role from the words of its context.
 */
#include "analysis/topics/SegmentPass.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "analysis/topics/TopicRules.h"
#include "platform/text/Text.h"

namespace velko::topics {

namespace {

const std::array<NamedTerms, 4>& conversationPhrases() {
    // Built once on first use and shared after; the order of the lists decides the type when
    // phrases of several lists appear.
    static const std::array<NamedTerms, 4> lists{
        {{"discovery",
          {"pain point", "challenge", "problem", "need", "requirement", "goal", "what do you",
           "tell me about", "how do you currently"}},
         {"demo",
          {"demo", "show", "feature", "capability", "this is how", "let me demonstrate",
           "as you can see"}},
         {"negotiation",
          {"pricing", "cost", "budget", "contract", "terms", "agreement", "discount", "proposal"}},
         {"closing",
          {"next steps", "implementation", "timeline", "when can we", "move forward", "decision",
           "approval"}}}};
    return lists;
}

const std::array<NamedTerms, 5>& roleRules() {
    // Rules are tried in order, so a context naming both an engineer and a CTO gives Engineer.
    static const std::array<NamedTerms, 5> rules{{{"Product Manager", {"pm", "product manager"}},
                                                  {"Engineer", {"engineer", "developer"}},
                                                  {"Technical Lead", {"cto", "technical lead"}},
                                                  {"Decision Maker", {"ceo", "founder"}},
                                                  {"Sales Representative", {"sales", "account"}}}};
    return rules;
}

// Lower tiers sort first: business 0, any other category 1, general 2.
int importanceTier(const ExtractedTopic& topic) {
    if (topic.category == "business") return 0;
    if (topic.category == "general") return 2;
    return 1;
}

std::string roleFor(const std::string& context) {
    const std::string lowercased = Text::lowercased(context);
    const char* role = firstMatchingList(
        roleRules(), [&](std::string_view word) { return containsTerm(lowercased, word); });
    // Participant when no rule matches.
    return role ? role : "Participant";
}

}  // namespace

std::vector<ExtractedTopic> importantTopics(const std::vector<ExtractedTopic>& topics,
                                            std::size_t limit) {
    std::vector<ExtractedTopic> kept;
    // Filtering comes before sorting, so a topic under 0.5 never takes a place, whatever its
    // category.
    std::copy_if(topics.begin(), topics.end(), std::back_inserter(kept),
                 [](const ExtractedTopic& topic) { return topic.relevance >= 0.5F; });
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        const int tierA = importanceTier(a);
        const int tierB = importanceTier(b);
        // Tier first, then higher relevance; the stable sort keeps input order on full ties.
        // General 0.9, business 0.6 and technical 0.8 come out as business, technical, general.
        return tierA != tierB ? tierA < tierB : a.relevance > b.relevance;
    });
    if (kept.size() > limit) kept.resize(limit);
    return kept;
}

std::vector<ExtractedEntity> tellingEntities(const std::vector<ExtractedEntity>& entities,
                                             std::size_t limit) {
    // Sorted by type rank only, and stably, so within a type the input order stays; confidence is
    // tested while filling, so a low-confidence entity is skipped and does not end the list.
    std::vector<ExtractedEntity> ranked = entities;
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return rank(a.type) > rank(b.type); });
    std::vector<ExtractedEntity> kept;
    for (auto& entity : ranked) {
        // A limit of zero returns an empty list at once.
        if (kept.size() == limit) break;
        if (entity.confidence >= 0.6F) kept.push_back(std::move(entity));
    }
    return kept;
}

std::string classifyConversationType(const std::string& text,
                                     const std::vector<ConversationSegment>& segments) {
    const std::string lowercased = Text::lowercased(text);
    // The segments are joined and lowercased once, not once per phrase.
    const std::string joined = Text::lowercased(joinedSegmentTexts(segments));
    const char* type = firstMatchingList(conversationPhrases(), [&](std::string_view phrase) {
        return containsTerm(lowercased, phrase) || containsTerm(joined, phrase);
    });
    return type ? type : "general";
}

std::map<std::string, std::string> inferParticipantRoles(
    const std::vector<ExtractedEntity>& entities) {
    std::map<std::string, std::string> roles;
    for (const auto& entity : entities) {
        // Non-person entities are ignored, and a later entity of the same text overwrites the
        // earlier role.
        if (entity.type == EntityType::person) roles[entity.text] = roleFor(entity.context);
    }
    return roles;
}

}  // namespace velko::topics
