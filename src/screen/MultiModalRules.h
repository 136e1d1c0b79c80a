#pragma once

#include <optional>
#include <string>
#include <vector>

#include "insight/Screen.h"
#include "model/ConversationSegment.h"
#include "model/ScreenData.h"

// The rules that relate a screen's text to the conversation: pure functions of their arguments,
// callable from any thread. Words are those of screen::wordSet (lower-cased, cut at every single
// whitespace character, the empty word included).
namespace velko::screen {

inline constexpr std::size_t maxScreenTextLength = 2000;

enum class MultiModalSuggestionType { screenAware, conversationContextual, crossReferential };

// A coaching suggestion drawn from the screen and the conversation together.
struct MultiModalSuggestion {
    std::string text;
    MultiModalSuggestionType type = MultiModalSuggestionType::screenAware;
    double confidence = 0;
    std::string screenInsight;  // a short quote of the screen text
    double conversationRelevance = 0;
    double multiModalScore = 0;
};

// The analysis of a recognised screen text made at `now`: its type, key words and confidence.
ScreenContentAnalysis analyzeScreenText(const std::string& text, WallTime now);

// The first rule's type whose word occurs in the lower-cased text; presentation rules first.
ScreenContentType classifyScreenContent(const std::string& text);
// The words of four or more characters that are not stop words, as written, repeats included.
std::vector<std::string> extractKeywords(const std::string& text);
// 0.3 for a digit, 0.5 for a letter, 0.2 for a space.
double textConfidence(const std::string& text);

// The segments sharing three or more words with the screen, best first (ties keep their order).
std::vector<ScreenConversationLink> findScreenConversationLinks(
    const std::string& screenText, const std::vector<ConversationSegment>& segments);
// One alignment insight for each of the first three links.
std::vector<ActionableInsight> generateActionableInsights(
    const ScreenContentAnalysis& analysis, const std::vector<ScreenConversationLink>& links);
// Shared words over the words of either (screen; conversation joined); 0 without conversation.
double calculateContextRelevance(const ScreenContentAnalysis& analysis,
                                 const std::vector<ConversationSegment>& segments);

// One alignment insight when the screen's text shares a word with the last three segments.
std::vector<ActionableInsight> generateScreenInsights(
    const ScreenData& screen, const std::vector<ConversationSegment>& segments);

// The suggestion's rule text, naming the other party as the coaching texts do.
std::string generateSuggestionText(const std::optional<std::string>& screenText,
                                   const std::vector<ConversationSegment>& segments);
// The share of the text's words found among the segments' / the screen text's words.
double calculateConversationRelevance(const std::string& text,
                                      const std::vector<ConversationSegment>& segments);
double calculateScreenRelevance(const std::string& text, const std::string& screenText);
// The one screen-aware suggestion for a screen text and the conversation.
MultiModalSuggestion makeMultiModalSuggestion(const std::string& screenText,
                                              const std::vector<ConversationSegment>& segments);

}  // namespace velko::screen
