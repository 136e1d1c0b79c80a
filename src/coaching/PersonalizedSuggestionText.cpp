#include "coaching/PersonalizedSuggestionText.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/text/Text.h"

namespace velko::coaching {
namespace {

struct NameFrame {
    std::string_view before;
    std::string_view after;
};

std::string framedName(const NameFrame& frame, const std::string& name) {
    return std::string(frame.before) + name + std::string(frame.after);
}

NameFrame toneFrame(CoachingTone tone) {
    switch (tone) {
        case CoachingTone::direct: return {"Be direct and specific with ", " about next steps"};
        case CoachingTone::supportive:
            return {"Ask ", " thoughtful questions to understand their perspective"};
        case CoachingTone::encouraging:
        case CoachingTone::analytical:
            return {"Build stronger rapport with ", " before proceeding"};
    }
    return {"Ask ", " thoughtful questions to understand their perspective"};
}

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

// Whom the suggestion speaks of: the first speaker label of the lines (the part before the first
// ":", or the whole line without one) that is not "unknown"; "them" when there is none.
std::string addresseeName(const PersonalizationContext& context) {
    for (const auto& line : context.conversationContext) {
        const std::string label = line.substr(0, line.find(':'));
        if (label != "unknown") return label;
    }
    return "them";
}

}  // namespace

std::string generateToneBasedText(const UserCoachingProfile& profile,
                                  const PersonalizationContext& context) {
    return framedName(toneFrame(profile.preferredTone), addresseeName(context));
}

std::string generateContextBasedText(const PersonalizationContext& context) {
    const auto& lines = context.conversationContext;
    const std::size_t first = lines.size() > 2 ? lines.size() - 2 : 0;
    const std::string recent = Text::lowercased(Text::joined(
        std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end()),
        " "));
    const std::string name = addresseeName(context);
    for (const auto& rule : gistRules) {
        if (std::any_of(rule.words.begin(), rule.words.end(),
                        [&](std::string_view word) { return Text::contains(recent, word); }))
            return framedName(rule.frame, name);
    }
    return framedName(noGistFrame, name);
}

PersonalizedSuggestionType determineSuggestionType(const std::string& text) {
    const std::string lower = Text::lowercased(text);
    if (Text::contains(lower, "ask") || Text::contains(text, "?"))
        return PersonalizedSuggestionType::question;
    if (Text::contains(lower, "say") || Text::contains(lower, "tell"))
        return PersonalizedSuggestionType::response;
    return PersonalizedSuggestionType::suggestion;
}

}  // namespace velko::coaching
