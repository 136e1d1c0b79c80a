/*
 * Rule-based readings of a text, each made on its lower-cased copy with keywords tested as
 * substrings, so a word counts wherever it appears, even inside a longer word. The stage comes
 * from the first hit in an ordered table, the topics from a fixed list kept in list order, and the
 * sentiment from how many words of two lists occur.
 */
#include "memory/analysis/KeywordFallbacks.h"

#include <array>
#include <string_view>
#include <utility>

#include "platform/Log.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

// Tested in order: "what" wins over "show", so a question about a demo is still discovery.
const std::array<std::pair<std::array<std::string_view, 3>, ConversationStage>, 5> stageKeywords{{
    {{"nice to meet", "introduction", ""}, ConversationStage::introduction},
    {{"tell me about", "what", "how"}, ConversationStage::discovery},
    {{"demo", "show", "feature"}, ConversationStage::presentation},
    {{"concern", "but", "however"}, ConversationStage::objectionHandling},
    {{"next steps", "contract", "sign"}, ConversationStage::closing},
}};

// clang-format off
constexpr std::array<std::string_view, 51> keywordTopics{
    "coffee",       "meeting",        "demo",          "pricing",
    "budget",       "timeline",       "features",      "integration",
    "security",     "support",        "training",      "ai",
    "artificial intelligence",        "machine learning", "automation",
    "data",         "analytics",      "database",      "software",
    "platform",     "development",    "technology",    "innovation",
    "digital",      "conversation",   "discussion",    "presentation",
    "interview",    "collaboration",  "teamwork",      "communication",
    "feedback",     "project",        "plan",          "strategy",
    "goals",        "objectives",     "requirements",  "implementation",
    "delivery",     "results",        "business",      "company",
    "client",       "customer",       "market",        "sales",
    "revenue",      "growth",         "performance",   "quality",
};
// clang-format on

constexpr std::array<std::string_view, 8> positiveWords{"good", "great", "excellent", "perfect",
                                                        "love", "like",  "yes",       "interested"};
constexpr std::array<std::string_view, 8> negativeWords{"bad",   "terrible", "hate",    "no",
                                                        "never", "concern",  "problem", "issue"};

// Counts how many distinct list words occur at least once, not how often they occur: "great,
// really great" counts 1.
template <size_t N>
int countContained(const std::string& lower, const std::array<std::string_view, N>& words) {
    int count = 0;
    for (const auto word : words) {
        if (lower.find(word) != std::string::npos) ++count;
    }
    return count;
}

// Renders the items as ["a", "b"] for the log line; an empty vector gives [].
std::string quotedList(const std::vector<std::string>& items) {
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        text += (i == 0 ? "\"" : ", \"") + items[i] + "\"";
    }
    return text + "]";
}

}  // namespace

ConversationStage detectStageFromKeywords(const std::string& text) {
    const std::string lower = Text::lowercased(text);
    for (const auto& [keywords, stage] : stageKeywords) {
        for (const auto keyword : keywords) {
            // The empty slot in the introduction row must be skipped: find of an empty string
            // returns 0, so without the check every text would read as introduction.
            if (!keyword.empty() && lower.find(keyword) != std::string::npos) return stage;
        }
    }
    return ConversationStage::discovery;
}

// Overlapping entries each match on their own, so "database" in the text yields both "data" and
// "database".
std::vector<std::string> extractTopicsFromKeywords(const std::string& text) {
    const std::string lower = Text::lowercased(text);
    std::vector<std::string> topics;
    for (const auto topic : keywordTopics) {
        if (lower.find(topic) != std::string::npos) topics.emplace_back(topic);
    }
    // Logged even when nothing matched, as "Found 0 topics in text: []".
    Log::line("🏷️", "TOPIC FALLBACK",
              "Found " + std::to_string(topics.size()) + " topics in text: " + quotedList(topics));
    return topics;
}

// Gives a value in [-1, 1]. For "good, but one problem and an issue": positive 1 (good), negative
// 2 (problem, issue), so (1 - 2) / 3 ≈ -0.33.
float estimateSentiment(const std::string& text) {
    const std::string lower = Text::lowercased(text);
    const int positive = countContained(lower, positiveWords);
    const int negative = countContained(lower, negativeWords);
    // No sentiment word at all returns 0 here instead of dividing by zero.
    if (positive + negative == 0) return 0.0F;
    return static_cast<float>(positive - negative) / static_cast<float>(positive + negative);
}

}  // namespace velko
