/*
 * Assembles the single coaching prompt for a clicked action from fixed instruction text, the
 * recent conversation lines, a digest of the enhanced context and a section chosen by the
 * resolution strategy. buildUnifiedPrompt drives the rest: it formats each segment line,
 * summarises speakers and timespan, adds the digest and the strategy section, and closes with the
 * shared task block. The same `now` is passed down, so every age is measured against one instant.
 */
#include "coaching/ActionPrompt.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "coaching/SegmentText.h"
#include "platform/text/NumberText.h"
#include "platform/text/Text.h"

namespace velko::coaching {
namespace {

// Segment texts longer than this many characters, as counted by Text::characterCount, are cut to
// it and given "...". So a 250-character text keeps 200 characters plus the ellipsis.
constexpr std::size_t kLineCharacters = 200;

// matchTopicKeywords scans these in this order, so matches come back in this order whatever their
// order in the action text.
constexpr std::array kStrategyTopics{"pricing",        "budget",   "features",
                                     "implementation", "timeline", "support"};

// Each item as `describe` writes it, joined with ", ".
template <class List, class Describe>
std::string listed(const List& items, Describe describe) {
    std::vector<std::string> texts;
    std::transform(items.begin(), items.end(), std::back_inserter(texts), describe);
    return Text::joined(texts, ", ");
}

std::string conversationBlock(const Segments& segments, WallTime now) {
    // A placeholder line is used when there are no segments, so the analysis heading is never
    // followed by nothing.
    if (segments.empty()) return "[No recent conversation found]";
    std::vector<std::string> lines;
    for (const auto& segment : segments) lines.push_back(formatSegmentLine(segment, now));
    return Text::joined(lines, "\n");
}

std::string personalizationText(const EnhancedActionContext& context) {
    // Without a personalization context, the digest reports the profile as still being built
    // instead of giving a participant count.
    if (!context.personalizationContext) return "Building profile";
    return std::to_string(context.personalizationContext->participants.size()) +
           " participants, stage: " + context.personalizationContext->currentStage;
}

std::string intelligenceDigest(const EnhancedActionContext& context) {
    // Each list is flattened to one comma-joined line. Objections carry their confidence, and
    // transitions read as "from → to" display names.
    const std::string objections = listed(context.objections, [](const DetectedObjection& o) {
        return caseName(o.type) + " (confidence: " + NumberText::shortest(o.confidence) + ")";
    });
    const std::string topics =
        listed(context.topics, [](const TopicImportance& topic) { return topic.topic; });
    const std::string entities =
        listed(context.entities, [](const ExtractedEntity& entity) { return entity.text; });
    const std::string transitions = listed(context.stageTransitions, [](const StageTransition& t) {
        return displayName(t.from) + " → " + displayName(t.to);
    });
    // Missing stage-specific context falls back to "General context". The multi-modal entry gives
    // only the number of insights, not their content.
    return "\n\nPRIORITY 3-5 CONTEXTUAL INTELLIGENCE:\n• Detected Objections: " + objections +
           "\n• Key Topics: " + topics + "\n• Entities: " + entities +
           "\n• Conversation Stage: " + displayName(context.conversationStage) +
           "\n• Stage Transitions: " + transitions +
           "\n• Personalization Context: " + personalizationText(context) +
           "\n• Multi-Modal Insights: " + std::to_string(context.multiModalInsights.size()) +
           " screen correlations\n• Stage-Specific Context: " +
           context.stageSpecificContext.value_or("General context");
}

std::string participantSection(const ContextualAction& action,
                               const EnhancedActionContext& context) {
    // Falls back to "the participant" when the text has no word after "about". The name is
    // repeated in each bullet.
    const std::string name = extractActionParticipant(action.text).value_or("the participant");
    return "PARTICIPANT-FOCUSED STRATEGY (" + name + "):\n• Focus on " + name +
           "'s specific contributions and behavioral patterns\n• Analyze " + name +
           "'s objections: " + std::to_string(context.objections.size()) +
           " total detected\n• Consider " + name +
           "'s stage preferences and communication style\n• Leverage personalization data for " +
           name + "-specific approach";
}

std::string topicSection(const ContextualAction& action) {
    // The heading lists the matched keywords and the first bullet gives their count; when nothing
    // matches, the count is 0.
    const std::vector<std::string> topics = matchTopicKeywords(action.text);
    return "TOPIC-FOCUSED STRATEGY (" + Text::joined(topics, ", ") +
           "):\n• Analyze conversation depth on these topics: " + std::to_string(topics.size()) +
           " topics identified\n• Consider topic-related objections and concerns\n• Leverage "
           "stage-specific context for topic progression\n• Use multi-modal insights to enhance "
           "topic discussion";
}

std::string flowSection(const EnhancedActionContext& context) {
    return "CONVERSATION FLOW STRATEGY:\n• Analyze recent conversation progression and stage "
           "transitions\n• Consider natural flow from " +
           displayName(context.conversationStage) +
           " stage\n• Integrate detected objections into flow recommendations\n• Use "
           "personalization to optimize conversation pacing";
}

}  // namespace

std::string buildUnifiedPrompt(const ContextualAction& action, ActionResolutionStrategy strategy,
                               const Segments& segments, const EnhancedActionContext& context,
                               WallTime now) {
    // Participants come from speakerSet over all segments; an empty set prints "Unknown".
    const std::vector<std::string> speakers = speakerSet(segments);
    // The timespan runs from the first segment, taken as the oldest, to `now`. With no segments it
    // is 0 seconds, which prints as "Less than 1 minute".
    const double span = segments.empty() ? 0 : toSeconds(now - segments.front().timestamp);
    return "You are Velko providing detailed, actionable coaching based on comprehensive "
           "conversation analysis with enhanced intelligence.\n\nCOMPREHENSIVE CONVERSATION "
           "ANALYSIS (Strategy: " +
           caseName(strategy) + "):\n" + conversationBlock(segments, now) +
           "\n\nUSER CLICKED ACTION: \"" + action.text + "\" " + action.icon +
           "\n\nENHANCED CONVERSATION INTELLIGENCE:\n• Participants: " +
           (speakers.empty() ? "Unknown" : Text::joined(speakers, ", ")) +
           "\n• Conversation timespan: " + formatTimespan(span) +
           "\n• Total segments analyzed: " + std::to_string(segments.size()) +
           intelligenceDigest(context) + "\n\nSTRATEGY-SPECIFIC ANALYSIS:\n" +
           buildStrategySection(strategy, action, context) + actionTaskBlock();
}

std::string formatSegmentLine(const ConversationSegment& segment, WallTime now) {
    // Whole minutes since the segment, truncated toward zero: 179 seconds gives "2m ago".
    const auto minutes = static_cast<long long>(toSeconds(now - segment.timestamp) / 60);
    std::string text = segment.text;
    // Only texts over the limit get the ellipsis; a text of exactly 200 characters is kept whole.
    if (Text::characterCount(text) > kLineCharacters) {
        text = Text::prefix(text, kLineCharacters) + "...";
    }
    return "[" + std::to_string(minutes) + "m ago - " + segment.speaker.value_or("Speaker") +
           "]: " + text;
}

std::string formatTimespan(double seconds) {
    // Truncates to whole minutes, so 119 seconds reads "1 minute" and 59 seconds reads "Less than
    // 1 minute".
    const auto minutes = static_cast<long long>(seconds / 60);
    if (minutes < 1) return "Less than 1 minute";
    if (minutes == 1) return "1 minute";
    return std::to_string(minutes) + " minutes";
}

std::string buildStrategySection(ActionResolutionStrategy strategy, const ContextualAction& action,
                                 const EnhancedActionContext& context) {
    // Three strategies have their own sections. automatic and contextOptimized both break out to
    // the shared automatic text after the switch.
    switch (strategy) {
        case ActionResolutionStrategy::participantFocused:
            return participantSection(action, context);
        case ActionResolutionStrategy::topicFocused: return topicSection(action);
        case ActionResolutionStrategy::conversationFlow: return flowSection(context);
        case ActionResolutionStrategy::automatic:
        case ActionResolutionStrategy::contextOptimized: break;
    }
    return "AUTOMATIC STRATEGY:\n• Balanced approach integrating all Priority 3-5 intelligence\n"
           "• Consider participant behavior, topics, objections, and stage\n• Leverage "
           "multi-modal and personalization context\n• Optimize for conversation progression and "
           "relationship building";
}

std::optional<std::string> extractActionParticipant(const std::string& actionText) {
    // Lowercases before splitting on whitespace, so "About" also matches. The returned word is
    // lowercased and then capitalised: "Ask about pricing now" gives "Pricing". Punctuation stays
    // attached to the word.
    const auto words = Text::words(Text::lowercased(actionText), CharacterSet::whitespaces);
    const auto about = std::find(words.begin(), words.end(), "about");
    // Gives no name when there is no "about" or when "about" is the last word.
    if (about == words.end() || std::next(about) == words.end()) return std::nullopt;
    return Text::uppercasedFirst(*std::next(about));
}

std::vector<std::string> matchTopicKeywords(const std::string& actionText) {
    const std::string lowered = Text::lowercased(actionText);
    std::vector<std::string> found;
    // Substring search, so "supports" also matches "support". Each topic is added at most once.
    for (const char* topic : kStrategyTopics) {
        if (Text::contains(lowered, topic)) found.emplace_back(topic);
    }
    return found;
}

const std::string& actionTaskBlock() {
    // Built once on first use and returned by reference, so all callers share one string.
    static const std::string block =
        "\n\nTASK: Provide concise, actionable coaching that integrates all this intelligence.\n\n"
        "RESPONSE FORMAT REQUIRED:\n- Maximum 4 sentences total\n- Focus on the most important "
        "insight from the conversation context\n- Provide one specific, actionable next step\n- "
        "Be direct and conversational, as if coaching in real-time\n\nCOACHING EXAMPLE (4 "
        "sentences max):\n\"The customer just expressed interest in [key topic from context]. "
        "Based on their [conversation stage], ask: '[specific follow-up question that builds on "
        "what they said].' This approach leverages their stated priority while uncovering deeper "
        "needs. Use their response to position your solution as addressing their specific "
        "concern.\"\n\nGenerate your concise coaching response now (maximum 4 sentences):";
    return block;
}

}  // namespace velko::coaching
