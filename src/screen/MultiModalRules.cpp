#include "screen/MultiModalRules.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <set>
#include <string_view>
#include <utility>

#include "model/Addressee.h"
#include "model/ConversationParties.h"
#include "platform/text/Text.h"
#include "screen/ScreenCorrelation.h"

namespace velko::screen {

namespace {

constexpr std::size_t kLeastLinkWordsShared = 3;
constexpr std::size_t kMostLinkInsights = 3;
constexpr std::size_t kMostKeyElements = 10;
constexpr std::size_t kShortestKeyElement = 4;
constexpr std::size_t kReferenceCharacters = 100;
constexpr std::size_t kInsightSegments = 3;
constexpr std::size_t kQuoteCharacters = 50;
constexpr double kScreenInsightConfidence = 0.7;
constexpr double kSuggestionConfidence = 0.8;

const std::set<std::string, std::less<>>& commonWords() {
    static const std::set<std::string, std::less<>> words{
        "the",    "and",   "or",     "but",   "in",      "on",    "at",   "to",      "for",
        "of",     "with",  "by",     "from",  "up",      "about", "into", "through", "during",
        "before", "after", "above",  "below", "between", "among", "is",   "are",     "was",
        "were",   "been",  "have",   "has",   "had",     "do",    "does", "did",     "will",
        "would",  "could", "should", "may",   "might",   "must",  "can",  "this",    "that",
        "these",  "those", "a",      "an"};
    return words;
}

struct ContentRule {
    std::array<std::string_view, 3> words;
    ScreenContentType type;
};

constexpr std::array<ContentRule, 5> kContentRules{{
    {{"presentation", "slide"}, ScreenContentType::presentation},
    {{"document", "word", "pdf"}, ScreenContentType::document},
    {{"email", "message"}, ScreenContentType::email},
    {{"calendar", "meeting"}, ScreenContentType::calendar},
    {{"browser", "http"}, ScreenContentType::web},
}};

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [text](std::string_view word) {
        return !word.empty() && text.find(word) != std::string_view::npos;
    });
}

std::vector<std::string> sharedWords(const std::set<std::string>& a,
                                     const std::set<std::string>& b) {
    std::vector<std::string> shared;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(shared));
    return shared;
}

// The share of `text`'s words found in `among`; 0 when the text has none.
double shareOfWordsIn(const std::string& text, const std::set<std::string>& among) {
    const auto words = wordSet(text);
    if (words.empty()) return 0.0;
    return static_cast<double>(sharedWords(words, among).size()) /
           static_cast<double>(words.size());
}

}  // namespace

ScreenContentType classifyScreenContent(const std::string& text) {
    const std::string lowered = Text::lowercased(text);
    for (const auto& rule : kContentRules) {
        for (std::string_view word : rule.words) {
            if (!word.empty() && lowered.find(word) != std::string::npos) return rule.type;
        }
    }
    return ScreenContentType::application;
}

std::vector<std::string> extractKeywords(const std::string& text) {
    std::vector<std::string> keywords;
    for (const auto& word : Text::split(text)) {
        if (Text::characterCount(word) < kShortestKeyElement) continue;
        if (commonWords().contains(Text::lowercased(word))) continue;
        keywords.push_back(word);
    }
    return keywords;
}

double textConfidence(const std::string& text) {
    const auto has = [&text](int (*test)(int)) {
        return std::any_of(text.begin(), text.end(),
                           [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
    };
    double confidence = 0;
    if (has([](int c) { return c >= '0' && c <= '9' ? 1 : 0; })) confidence += 0.3;
    if (has([](int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? 1 : 0; })) {
        confidence += 0.5;
    }
    if (has([](int c) { return c == ' ' ? 1 : 0; })) confidence += 0.2;
    return confidence;
}

ScreenContentAnalysis analyzeScreenText(const std::string& text, WallTime now) {
    auto keywords = extractKeywords(text);
    if (keywords.size() > kMostKeyElements) keywords.resize(kMostKeyElements);
    return {Text::prefix(text, maxScreenTextLength), classifyScreenContent(text),
            std::move(keywords), now, textConfidence(text)};
}

std::vector<ScreenConversationLink> findScreenConversationLinks(
    const std::string& screenText, const std::vector<ConversationSegment>& segments) {
    const auto screenWords = wordSet(screenText);
    std::vector<ScreenConversationLink> links;
    for (const auto& segment : segments) {
        auto shared = sharedWords(screenWords, wordSet(segment.text));
        if (shared.size() < kLeastLinkWordsShared) continue;
        const double relevance =
            static_cast<double>(shared.size()) / static_cast<double>(screenWords.size());
        links.push_back({screenText, segment, std::move(shared), relevance});
    }
    std::stable_sort(links.begin(), links.end(), [](const auto& a, const auto& b) {
        return a.relevanceScore > b.relevanceScore;
    });
    return links;
}

std::vector<ActionableInsight> generateActionableInsights(
    const ScreenContentAnalysis& analysis, const std::vector<ScreenConversationLink>& links) {
    std::vector<ActionableInsight> insights;
    for (std::size_t i = 0; i < links.size() && i < kMostLinkInsights; ++i) {
        const auto& link = links[i];
        const std::string words = Text::joined(link.commonKeywords, ", ");
        insights.push_back({InsightType::screenConversationAlignment,
                            "Screen content relates to conversation about: " + words,
                            link.relevanceScore, Text::prefix(analysis.text, kReferenceCharacters),
                            link.conversationSegment.text,
                            "Consider discussing: " + words + " based on current screen content"});
    }
    return insights;
}

double calculateContextRelevance(const ScreenContentAnalysis& analysis,
                                 const std::vector<ConversationSegment>& segments) {
    if (segments.empty()) return 0.0;
    const auto screenWords = wordSet(analysis.text);
    const auto conversationWords = wordSet(joinedSegmentTexts(segments));
    const std::size_t shared = sharedWords(screenWords, conversationWords).size();
    const std::size_t either = screenWords.size() + conversationWords.size() - shared;
    return either == 0 ? 0.0 : static_cast<double>(shared) / static_cast<double>(either);
}

std::vector<ActionableInsight> generateScreenInsights(
    const ScreenData& screen, const std::vector<ConversationSegment>& segments) {
    if (!screen.hasExtractedText()) return {};
    const std::size_t first =
        segments.size() > kInsightSegments ? segments.size() - kInsightSegments : 0;
    const std::string conversation = Text::lowercased(joinedSegmentTexts(
        {segments.begin() + static_cast<std::ptrdiff_t>(first), segments.end()}));
    if (sharedWords(wordSet(*screen.extractedText), wordSet(conversation)).empty()) return {};
    return {{InsightType::screenConversationAlignment,
             "Screen content relates to current discussion", kScreenInsightConfidence,
             Text::prefix(*screen.extractedText, kReferenceCharacters),
             Text::prefix(conversation, kReferenceCharacters),
             "Reference the content currently visible on screen"}};
}

std::string generateSuggestionText(const std::optional<std::string>& screenText,
                                   const std::vector<ConversationSegment>& segments) {
    // A generic label ("You", "Participant", …) is nobody's name.
    const auto who = Addressee::otherPartyOf(segments);
    const std::string lowered = Text::lowercased(screenText.value_or(""));
    if (lowered.empty())
        return "Share screen content that's relevant to " + who.possessive + " discussion";
    if (containsAny(lowered, {"pricing", "price"})) {
        return "Reference the pricing information on screen with " + who.object;
    }
    if (containsAny(lowered, {"demo", "features"})) {
        return "Walk " + who.object + " through the features visible on screen";
    }
    if (containsAny(lowered, {"calendar", "schedule"})) {
        return "Check " + who.possessive + " availability shown on screen";
    }
    if (containsAny(lowered, {"dashboard", "analytics"})) {
        return "Explain the dashboard metrics to " + who.object;
    }
    return "Reference what " + who.subject + (who.named ? " is" : " are") + " viewing on screen";
}

double calculateConversationRelevance(const std::string& text,
                                      const std::vector<ConversationSegment>& segments) {
    return shareOfWordsIn(text, wordSet(joinedSegmentTexts(segments)));
}

double calculateScreenRelevance(const std::string& text, const std::string& screenText) {
    return shareOfWordsIn(text, wordSet(screenText));
}

MultiModalSuggestion makeMultiModalSuggestion(const std::string& screenText,
                                              const std::vector<ConversationSegment>& segments) {
    std::string text = generateSuggestionText(screenText, segments);
    const double conversation = calculateConversationRelevance(text, segments);
    const double screen = calculateScreenRelevance(text, screenText);
    return {std::move(text),
            MultiModalSuggestionType::screenAware,
            kSuggestionConfidence,
            "Based on current screen: " + Text::prefix(screenText, kQuoteCharacters) + "...",
            conversation,
            (screen + conversation) * 0.5};
}

}  // namespace velko::screen
