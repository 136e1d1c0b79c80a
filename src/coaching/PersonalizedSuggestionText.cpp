/*
 * Builds short suggestion sentences by wrapping the other party's name in fixed text frames, and
 * classifies a sentence by keywords. The tone text takes its frame from the profile's tone. The
 * context text takes its frame from keywords in the last two things said, checking the rules in
 * table order, and falls back to a general frame when none match.
 */
#include "coaching/PersonalizedSuggestionText.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "model/ConversationParties.h"
#include "platform/text/Text.h"

namespace velko::coaching {
namespace {

// The name is joined between before and after with no spaces added, so each frame carries its own
// spacing and possessive.
struct NameFrame {
    std::string_view before;
    std::string_view after;
};

std::string framedName(const NameFrame& frame, const std::string& name) {
    return std::string(frame.before) + name + std::string(frame.after);
}

// Encouraging and analytical share the rapport frame.
NameFrame toneFrame(CoachingTone tone) {
    switch (tone) {
        case CoachingTone::direct: return {"Be direct and specific with ", " about next steps"};
        case CoachingTone::supportive:
            return {"Ask ", " thoughtful questions to understand their perspective"};
        case CoachingTone::encouraging:
        case CoachingTone::analytical:
            return {"Build stronger rapport with ", " before proceeding"};
    }
    // Reached only for a tone value outside the listed cases, and returns the same frame as
    // supportive.
    return {"Ask ", " thoughtful questions to understand their perspective"};
}

// Either word found anywhere in the recent text selects the frame; the match is by substring, so
// "likely" matches "like".
struct GistRule {
    std::array<std::string_view, 2> words;
    NameFrame frame;
};

// clang-format off
constexpr GistRule gistRules[] = {
    {{"question", "asking"}, {"Address ",     "'s question thoroughly"}},
    {{"concern", "worry"},   {"Acknowledge ", "'s concerns and provide reassurance"}},
    {{"interested", "like"}, {"Build on ",    "'s interest with more details"}},
};
constexpr NameFrame noGistFrame{"Ask ", " for their thoughts on what was discussed"};
// clang-format on

}  // namespace

std::string generateToneBasedText(const UserCoachingProfile& profile,
                                  const PersonalizationContext& context) {
    return framedName(toneFrame(profile.preferredTone),
                      otherPartyName(context.conversation, "them"));
}

std::string generateContextBasedText(const PersonalizationContext& context) {
    const auto said = inTimeOrder(context.conversation);
    std::vector<std::string> lastTwo;
    // Starts two from the end, or at 0 when there are fewer than two: with 5 segments it takes
    // indices 3 and 4, and with one it takes just that one.
    for (std::size_t i = said.size() > 2 ? said.size() - 2 : 0; i < said.size(); ++i) {
        lastTwo.push_back(said[i].text);
    }
    // Lower-cased so that capitalised words still match the lower-case rule words.
    const std::string recent = Text::lowercased(Text::joined(lastTwo, " "));
    const std::string name = otherPartyName(context.conversation, "them");
    for (const auto& rule : gistRules) {
        if (std::any_of(rule.words.begin(), rule.words.end(),
                        [&](std::string_view word) { return Text::contains(recent, word); }))
            return framedName(rule.frame, name);
    }
    return framedName(noGistFrame, name);
}

PersonalizedSuggestionType determineSuggestionType(const std::string& text) {
    const std::string lower = Text::lowercased(text);
    // The question test comes first, so "Ask them to tell you more" is a question, not a response.
    if (Text::contains(lower, "ask") || Text::contains(text, "?"))
        return PersonalizedSuggestionType::question;
    if (Text::contains(lower, "say") || Text::contains(lower, "tell"))
        return PersonalizedSuggestionType::response;
    return PersonalizedSuggestionType::suggestion;
}

}  // namespace velko::coaching
