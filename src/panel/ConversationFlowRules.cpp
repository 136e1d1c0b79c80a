/*
 * Turns the context store's summary text into panel lines and reads participant names and topics
 * out of action texts. Summary text is split into lines and stripped of bullets. Names come from
 * the first of four fixed patterns that matches, and topics from cue words or a keyword list.
 * metadataFromActions gathers both without duplicates.
 */
#include "panel/ConversationFlowRules.h"

#include <algorithm>
#include <array>

#include "platform/text/Regex.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

// Built once on first use and shared by every call. extractParticipantName tries the patterns in
// this order and takes capture group 1, a word that starts with a capital A to Z.
const std::array<Regex, 4>& participantPatterns() {
    static const std::array<Regex, 4> patterns{
        Regex("Ask ([A-Z][a-zA-Z]+) for"), Regex("Address ([A-Z][a-zA-Z]+)'s"),
        Regex("Coordinate.*with ([A-Z][a-zA-Z]+)"), Regex("([A-Z][a-zA-Z]+) mentioned")};
    return patterns;
}

constexpr std::array<const char*, 5> kTopicKeywords{"pricing", "timeline", "technical details",
                                                    "examples", "availability"};

bool isBulletCharacter(char c) {
    return c == ' ' || c == '-';
}

// A line without bullets ("•"), blanks and hyphens at either end.
std::string trimmedBullets(std::string line) {
    static const std::string bullet = "•";
    // Each pass strips at most one bullet, blank or hyphen from each end, until a pass changes
    // nothing: "• - Budget -" becomes "Budget". The "•" takes several bytes in UTF-8, so it is
    // matched as a string.
    bool changed = true;
    while (changed && !line.empty()) {
        changed = false;
        if (line.starts_with(bullet)) {
            line.erase(0, bullet.size());
            changed = true;
        } else if (isBulletCharacter(line.front())) {
            line.erase(0, 1);
            changed = true;
        }
        if (line.ends_with(bullet)) {
            line.erase(line.size() - bullet.size());
            changed = true;
        } else if (!line.empty() && isBulletCharacter(line.back())) {
            line.pop_back();
            changed = true;
        }
    }
    return line;
}

void addOnce(std::vector<std::string>& list, std::string value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// The words after the first `cue`, at most `count` of them, joined by a blank.
std::optional<std::string> wordsAfter(const std::string& text, const std::string& cue,
                                      std::size_t count) {
    // The cue must occur in `text`, which callers check first. For "tell me about the budget plan"
    // with cue "about " and count 2, this gives "the budget"; nothing after the cue gives none.
    const std::string rest = text.substr(text.find(cue) + cue.size());
    auto pieces = Text::split(rest, CharacterSet::whitespaces);
    if (pieces.size() > count) pieces.resize(count);
    std::string topic = Text::joined(pieces, " ");
    if (topic.empty()) return std::nullopt;
    return topic;
}

}  // namespace

std::optional<std::vector<std::string>> ConversationFlowRules::summaryLines(
    const std::string& summaryText) {
    if (Text::contains(summaryText, noActivityMarker)) return std::nullopt;
    std::vector<std::string> lines;
    for (auto& piece : Text::split(summaryText, CharacterSet::newlines)) {
        std::string line = trimmedBullets(piece);
        if (!line.empty()) lines.push_back(std::move(line));
    }
    if (lines.empty()) lines.push_back(startingLine);
    return lines;
}

bool ConversationFlowRules::isSummary(const std::vector<std::string>& lines) {
    const auto placeholder = [&lines](const char* line) {
        return lines == std::vector<std::string>{line};
    };
    // A placeholder counts only as the single line; a longer list that contains it is still a
    // summary.
    return !lines.empty() && !placeholder(listeningLine) && !placeholder(startingLine);
}

std::optional<std::string> ConversationFlowRules::extractParticipantName(const std::string& text) {
    for (const Regex& pattern : participantPatterns()) {
        if (const auto match = pattern.firstMatch(text); match && (*match)[1].matched) {
            return (*match)[1].text;
        }
    }
    return std::nullopt;
}

std::optional<std::string> ConversationFlowRules::extractTopic(const std::string& text) {
    const std::string lowered = Text::lowercased(text);
    // The cues are tried before the keywords, and "define " before "about ". A cue with nothing
    // after it ends the search with none. "ask about budget timeline" gives "budget timeline" from
    // the cue, not the keyword "timeline".
    if (Text::contains(lowered, "define ")) return wordsAfter(lowered, "define ", 1);
    if (Text::contains(lowered, "about ")) return wordsAfter(lowered, "about ", 2);
    for (const char* keyword : kTopicKeywords) {
        if (Text::contains(lowered, keyword)) return keyword;
    }
    return std::nullopt;
}

ConversationFlowRules::Metadata ConversationFlowRules::metadataFromActions(
    const std::vector<ContextualAction>& actions) {
    Metadata found;
    for (const auto& action : actions) {
        if (auto name = extractParticipantName(action.text)) addOnce(found.participants, *name);
        if (auto topic = extractTopic(action.text)) addOnce(found.topics, *topic);
    }
    return found;
}

}  // namespace velko
