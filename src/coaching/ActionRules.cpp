/*
 * Rule functions that turn a conversation's important topics, the people it names and its labelled
 * speakers into contextual actions, plus the filter that keeps the relevant ones. topicActions
 * combines up to three rules per topic: the speaker rule on the segment that mentioned the topic
 * last, the participant rule on the whole conversation text, and the definition rule. personAction
 * and followUpActions each work from the segments alone. isRelevant screens any action against the
 * lower-cased conversation, and fallbackAction covers an empty result. Every action is made
 * through newAction, so each gets its own random id.
 */
#include "coaching/ActionRules.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "coaching/SegmentText.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"

namespace velko::coaching {
namespace {

using Type = ContextualAction::ActionType;

// True as soon as one needle is a substring of `text`; an empty needle list gives false.
bool hasAnyPhrase(const std::string& text, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view needle) { return Text::contains(text, needle); });
}

// Exact, case-sensitive equality against each entry, so callers pass lower-cased words; "AI" would
// not match "ai".
template <std::size_t N>
bool inWordList(const std::string& word, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// clang-format off
constexpr std::array<std::string_view, 13> kTechnicalTerms{
    "vibe coding", "ai", "artificial intelligence", "machine learning", "automation",
    "blockchain", "cloud computing", "devops", "microservices", "api", "saas", "paas", "iaas"};
// Consulted by sharesAWordWith only after its four-character test, so only the entries of four or
// more characters (such as "with", "where", "should") can ever exclude a piece.
constexpr std::array<std::string_view, 22> kStopWords{
    "the", "and", "but", "for", "are", "with", "his", "they", "this", "have", "from",
    "what", "when", "where", "why", "who", "how", "can", "will", "would", "could", "should"};
// Like the stop words, only "about", "their" and "discuss" outlast the four-character test; "ask",
// "what" and "how" are caught earlier or by the stop words.
constexpr std::array<std::string_view, 6> kActionWords{
    "ask", "about", "their", "discuss", "what", "how"};
// clang-format on

bool mentionsBusiness(const std::string& text) {
    // True when `text` contains any of the seven business words as substrings.
    return hasAnyPhrase(
        text, {"pricing", "cost", "budget", "timeline", "demo", "features", "integration"});
}

// Occurrences of `needle` that do not overlap, as splitting the text at it counts them.
std::size_t occurrenceCount(const std::string& text, const std::string& needle) {
    // An empty needle would be found at the same position forever, because the step below would
    // add nothing.
    if (needle.empty()) return 0;
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at)) {
        ++count;
        // Resuming after the whole match keeps counts non-overlapping: "aa" occurs twice in
        // "aaaa", not three times.
        at += needle.size();
    }
    return count;
}

// Case-insensitive containment either way, e.g. name "Anna" and topic "Anna Smith" overlap, as do
// "Anna Smith" and "Anna".
bool nameOverlapsTopic(const std::string& name, const std::string& topic) {
    const auto a = Text::lowercased(name);
    const auto b = Text::lowercased(topic);
    return Text::contains(a, b) || Text::contains(b, a);
}

// The important topic the person's own words mention most, unless it is their own name.
std::optional<std::string> mostMentionedTopic(const std::string& ownText,
                                              const std::vector<TopicImportance>& topics) {
    // Nothing is returned when no topic occurs at all; a later topic replaces the best only with a
    // strictly higher count, so ties keep the earlier topic.
    std::optional<std::string> best;
    std::size_t bestCount = 0;
    for (const auto& topic : topics) {
        // The topic is lower-cased because the caller passes lower-cased own text.
        const auto count = occurrenceCount(ownText, Text::lowercased(topic.topic));
        if (count > bestCount) {
            best = topic.topic;
            bestCount = count;
        }
    }
    return best;
}

// Picks the topic for personAction; the name check against a topic happens here, not in
// mostMentionedTopic.
std::optional<std::string> topicFor(const std::string& name,
                                    const std::vector<TopicImportance>& topics,
                                    const std::vector<ConversationSegment>& segments) {
    const auto lowerName = Text::lowercased(name);
    std::vector<std::string> own;
    for (const auto& segment : segments) {
        // A segment is theirs only when its speaker label equals the name ignoring case;
        // containment is not enough.
        if (segment.speaker && Text::lowercased(*segment.speaker) == lowerName) {
            own.push_back(segment.text);
        }
    }
    // With nothing said by this person, the first topic is returned even if it overlaps their
    // name; no topics gives nothing.
    if (own.empty()) {
        if (topics.empty()) return std::nullopt;
        return topics.front().topic;
    }
    const auto best = mostMentionedTopic(Text::lowercased(Text::joined(own, " ")), topics);
    // Falls back to the first topic not overlapping the name, so a person whose only topics
    // contain their name gets nothing and personAction uses the perspective wording.
    if (best && !nameOverlapsTopic(name, *best)) return best;
    for (const auto& topic : topics) {
        if (!nameOverlapsTopic(name, topic.topic)) return topic.topic;
    }
    return std::nullopt;
}

// The pieces of an action's text that say something of their own.
bool sharesAWordWith(const std::string& lowerAction, const std::string& lowerConversation) {
    // Example: "Explore their current cloud initiatives" skips "their" as an action word, then
    // returns true if "explore", "current", "cloud" or "initiatives" occurs anywhere in the
    // conversation.
    for (const auto& piece : Text::split(lowerAction)) {
        if (Text::characterCount(piece) < 4 || inWordList(piece, kStopWords) ||
            inWordList(piece, kActionWords) || isUnnamedAddresseeWord(piece)) {
            continue;
        }
        if (Text::contains(lowerConversation, piece)) return true;
    }
    return false;
}

bool namesASpeaker(const std::string& lowerAction,
                   const std::vector<ConversationSegment>& segments) {
    return std::any_of(segments.begin(), segments.end(), [&](const ConversationSegment& segment) {
        // An empty label would be "contained" in every text and make every action relevant.
        return segment.speaker && !segment.speaker->empty() &&
               Text::contains(lowerAction, Text::lowercased(*segment.speaker));
    });
}

// Only actions whose text contains "define " can pass here; the term is everything after the first
// occurrence, trimmed, and must appear in the conversation.
bool definitionIsRelevant(const std::string& lowerAction, const std::string& lowerConversation) {
    static constexpr std::string_view kDefine = "define ";
    const auto at = lowerAction.find(kDefine);
    if (at == std::string::npos) return false;
    const auto term = Text::trimmed(lowerAction.substr(at + kDefine.size()));
    return Text::contains(lowerConversation, term);
}

// Whom the speaker rule addresses for a mention: the user's own words about the topic still
// address the other party; an unlabelled mention addresses nobody named.
Addressee mentionSpeaker(const ConversationSegment& mention,
                         const std::vector<ConversationSegment>& segments) {
    if (!mention.speaker) return Addressee::nobody();
    if (isGenericSpeakerLabel(*mention.speaker)) return Addressee::otherPartyOf(segments);
    return Addressee::called(*mention.speaker);
}

}  // namespace

// Each call draws a fresh UUID, so two actions with identical text still differ by id.
ContextualAction newAction(std::string icon, std::string text, Type type) {
    return ContextualAction{Uuid::random(), std::move(icon), std::move(text), type};
}

// Walks from the newest segment back, so the first hit is the latest mention; the segment is
// returned by value.
std::optional<ConversationSegment> findLatestSegmentMentioning(
    const std::string& name, const std::vector<ConversationSegment>& segments) {
    const auto lowerName = Text::lowercased(name);
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
        if (Text::contains(Text::lowercased(it->text), lowerName)) return *it;
    }
    return std::nullopt;
}

// Rules are tried in order and the first match wins, so a segment with both "i'm" and "help"
// yields the background action, never the guidance one.
ContextualAction generatePersonActions(const std::string& topic, const Addressee& speaker,
                                       const std::string& speakerText) {
    const auto text = Text::lowercased(speakerText);
    const auto shownTopic = topicInWords(topic);
    const auto lowerTopic = Text::lowercased(shownTopic);
    const bool introduces = hasAnyPhrase(text, {"my name is", "i'm"});
    if (introduces && hasAnyPhrase(text, {"company", "firm", "organization"})) {
        return newAction("🏢", "Ask about " + speaker.possessive + " role at " + shownTopic,
                         Type::question);
    }
    if (introduces) {
        return newAction("👋", "Learn more about " + speaker.possessive + " background",
                         Type::question);
    }
    if (hasAnyPhrase(text, {"work", "project", "focus"})) {
        return newAction(
            "💼", "Explore " + speaker.possessive + " current " + lowerTopic + " initiatives",
            Type::question);
    }
    if (hasAnyPhrase(text, {"help", "advise", "support"})) {
        return newAction(
            "🤝", "Understand how " + speaker.doing("provide") + " " + lowerTopic + " guidance",
            Type::question);
    }
    if (hasAnyPhrase(text, {"collaboration", "partner", "together"})) {
        return newAction("⚡", "Discuss collaboration opportunities with " + speaker.object,
                         Type::suggestion);
    }
    return newAction("💭", "Ask " + speaker.object + " to elaborate on " + lowerTopic,
                     Type::question);
}

// Tested in order bridge/connect, innovation/startup, global/international; "connect" also matches
// "connection". No theme gives no action.
std::optional<ContextualAction> generateOrganizationActions(const Addressee& participant,
                                                            const std::string& conversationText) {
    const auto text = Text::lowercased(conversationText);
    if (hasAnyPhrase(text, {"bridge", "connect"})) {
        return newAction("🌉", "Discuss bridging opportunities with " + participant.object,
                         Type::suggestion);
    }
    if (hasAnyPhrase(text, {"innovation", "startup"})) {
        return newAction("🚀", "Explore " + participant.possessive + " innovation ecosystem",
                         Type::question);
    }
    if (hasAnyPhrase(text, {"global", "international"})) {
        return newAction("🌍", "Learn about " + participant.possessive + " global initiatives",
                         Type::question);
    }
    return std::nullopt;
}

// The lower-cased topic must equal one of the thirteen technical terms exactly; e.g. topic "AI" is
// skipped once the conversation contains "what is ai", else the action keeps the topic's own case.
std::optional<ContextualAction> definitionAction(const std::string& topic,
                                                 const std::string& lowerConversation) {
    const auto term = Text::lowercased(topic);
    if (!inWordList(term, kTechnicalTerms) ||
        Text::contains(lowerConversation, "what is " + term)) {
        return std::nullopt;
    }
    return newAction("📖", "Clarify what " + topic + " means in this context", Type::definition);
}

// Yields zero to three actions; the conversation text is built once, passed raw to the participant
// rule, which lower-cases it itself, and lower-cased for the definition rule.
std::vector<ContextualAction> topicActions(const std::string& topic,
                                           const std::optional<Addressee>& participant,
                                           const std::vector<ConversationSegment>& segments) {
    std::vector<ContextualAction> actions;
    if (const auto latest = findLatestSegmentMentioning(topic, segments)) {
        actions.push_back(
            generatePersonActions(topic, mentionSpeaker(*latest, segments), latest->text));
    }
    const auto text = conversationText(segments);
    // Without a participant the participant rule is not run at all.
    if (participant) {
        if (auto action = generateOrganizationActions(*participant, text)) {
            actions.push_back(std::move(*action));
        }
    }
    if (auto action = definitionAction(topic, Text::lowercased(text))) {
        actions.push_back(std::move(*action));
    }
    return actions;
}

ContextualAction personAction(const std::string& name, const std::vector<TopicImportance>& topics,
                              const std::vector<ConversationSegment>& segments) {
    if (const auto topic = topicFor(name, topics, segments)) {
        return newAction("❓", "Ask " + name + " about " + *topic, Type::question);
    }
    return newAction("💬", "Ask " + name + " to elaborate on their perspective", Type::question);
}

// At most two actions: one from the first of four tests on the last segment, and one for next
// steps; a short conversation whose last segment matches none of the tests yields nothing.
std::vector<ContextualAction> followUpActions(const Addressee& name,
                                              const std::vector<ConversationSegment>& segments) {
    std::vector<ContextualAction> actions;
    if (segments.empty()) return actions;
    const auto last = Text::lowercased(segments.back().text);
    if (hasAnyPhrase(last, {"my name is", "i work", "i'm here"})) {
        actions.push_back(
            newAction("👋", "Share your background with " + name.object, Type::suggestion));
    } else if (hasAnyPhrase(last, {"company", "firm", "organization"})) {
        actions.push_back(
            newAction("🏢", "Learn about " + name.possessive + " organization", Type::question));
    } else if (Text::contains(last, "?")) {
        actions.push_back(newAction("💬", "Provide a thoughtful response", Type::suggestion));
    } else if (hasAnyPhrase(last, {"help", "support", "advise"})) {
        actions.push_back(newAction("🤝", "Explore how you can collaborate with " + name.object,
                                    Type::suggestion));
    }
    // More than 100 pieces of the whole conversation text, as pieceCount counts them, adds the
    // next-steps action regardless of the test above.
    if (pieceCount(conversationText(segments)) > 100) {
        actions.push_back(
            newAction("➡️", "Discuss next steps with " + name.object, Type::suggestion));
    }
    return actions;
}

// Checks run from the broadest: suggestion wording, a named speaker and a shared word make any
// type relevant before the type-specific tests below.
bool isRelevant(const ContextualAction& action, const std::string& lowerConversation,
                const std::vector<ConversationSegment>& segments) {
    const auto a = Text::lowercased(action.text);
    if (hasAnyPhrase(a, {"what should", "suggest"})) return true;
    if (namesASpeaker(a, segments)) return true;
    if (sharesAWordWith(a, lowerConversation)) return true;
    // Counted in characters: "elaborate" needs at least 101 and "next" more than 200.
    const auto length = Text::characterCount(lowerConversation);
    switch (action.type) {
        case Type::question:
        case Type::suggestion:
            return (mentionsBusiness(a) && mentionsBusiness(lowerConversation)) ||
                   (Text::contains(a, "elaborate") && length >= 101) ||
                   (Text::contains(a, "next") && length > 200);
        case Type::definition: return definitionIsRelevant(a, lowerConversation);
        // Any other action type passes only through the three general checks above.
        default: return false;
    }
}

// Always the same wording, with a new id on each call.
ContextualAction fallbackAction() {
    return newAction("💬", "Continue the conversation naturally", Type::suggestion);
}

}  // namespace velko::coaching
