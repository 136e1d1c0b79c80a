/*
 * Builds a plain bullet summary from transcript texts without the model: the participant count and
 * word count, up to three keyword topics, and the number of questions.
 */
#include "memory/FallbackSummary.h"

#include <algorithm>

#include "memory/analysis/KeywordFallbacks.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

// Example: counted(1, "participant") gives "1 participant"; counted(0, "question") gives "0
// questions".
std::string counted(std::size_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

std::string buildFallbackSummary(const std::vector<std::string>& texts,
                                 std::size_t participantCount) {
    if (texts.empty()) return "No conversation activity";
    const std::string joined = Text::joined(texts, " ");
    std::string summary = "• Active discussion with " + counted(participantCount, "participant") +
                          " (" + std::to_string(Text::split(joined).size()) + " words)";
    // Only the first three keyword topics are kept, in the order extractTopicsFromKeywords returns
    // them.
    auto topics = extractTopicsFromKeywords(joined);
    if (!topics.empty()) {
        topics.resize(std::min<std::size_t>(topics.size(), 3));
        summary += "\n• Key topics: " + Text::joined(topics, ", ");
    }
    const auto questions = static_cast<std::size_t>(std::count(joined.begin(), joined.end(), '?'));
    if (questions > 0) summary += "\n• " + counted(questions, "question") + " raised in discussion";
    return summary;
}

}  // namespace velko
