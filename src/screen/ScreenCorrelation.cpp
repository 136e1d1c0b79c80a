/*
 * Scores how a screen's recognised text relates to recent conversation segments by comparing their
 * sets of distinct words as the share of words they have in common.
 * correlateScreenWithConversation chains the steps: one connection per segment that shares enough
 * words, insights drawn from those connections in their sorted order, and one relevance score over
 * all segments together. The functions keep no state between calls. Two helpers prepare the
 * inputs: one joins the recognised lines into one text, one cuts a buffer down to its recent
 * segments.
 */
#include "screen/ScreenCorrelation.h"

#include <algorithm>
#include <iterator>

#include "platform/text/Text.h"

namespace velko::screen {

namespace {

// Every connection carries the same snippet, the first 200 characters of the whole screen text,
// not the part that matched.
constexpr std::size_t kSnippetCharacters = 200;
constexpr std::size_t kLeastSharedWords = 3;
constexpr std::size_t kMostInsights = 3;
constexpr double kInsightStrength = 0.3;
constexpr std::size_t kOpportunityCharacters = 100;
constexpr std::size_t kRecentSegments = 5;

std::vector<std::string> intersection(const std::set<std::string>& a,
                                      const std::set<std::string>& b) {
    std::vector<std::string> shared;
    // std::set iterates in sorted order, as set_intersection requires, so the shared words come
    // out sorted and each appears once.
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(shared));
    return shared;
}

// Shared words over the words of either set; 0 when both are empty.
double overlap(const std::set<std::string>& a, const std::set<std::string>& b, std::size_t shared) {
    // Counts the union by inclusion and exclusion: 4 screen words and 5 segment words with 3
    // shared give 6, so the overlap is 0.5. Since shared never exceeds either size, the
    // subtraction cannot wrap.
    const std::size_t either = a.size() + b.size() - shared;
    return either == 0 ? 0.0 : static_cast<double>(shared) / static_cast<double>(either);
}

}  // namespace

std::set<std::string> wordSet(std::string_view text) {
    const auto words = Text::split(Text::lowercased(text));
    return {words.begin(), words.end()};
}

std::vector<ScreenConversationConnection> findScreenConversationConnections(
    const std::string& screenText, const std::vector<ConversationSegment>& segments) {
    const auto screenWords = wordSet(screenText);
    std::vector<ScreenConversationConnection> connections;
    for (const auto& segment : segments) {
        const auto segmentWords = wordSet(segment.text);
        auto shared = intersection(screenWords, segmentWords);
        // Both the count and the ratio decide: two shared words never make a connection, however
        // short the segment is.
        if (shared.size() < kLeastSharedWords) continue;
        const double strength = overlap(screenWords, segmentWords, shared.size());
        connections.push_back(
            {Text::prefix(screenText, kSnippetCharacters), segment, std::move(shared), strength});
    }
    // Strongest first; stable_sort keeps segments of equal strength in their input order.
    std::stable_sort(connections.begin(), connections.end(), [](const auto& a, const auto& b) {
        return a.connectionStrength > b.connectionStrength;
    });
    return connections;
}

std::vector<ScreenContextualInsight> generateScreenContextInsights(
    const std::string& screenText, const std::vector<ScreenConversationConnection>& connections) {
    std::vector<ScreenContextualInsight> insights;
    for (const auto& connection : connections) {
        // Connections arrive strongest first, so the insights kept are the strongest above the
        // threshold, at most three; a strength of exactly 0.3 gives no insight.
        if (insights.size() == kMostInsights) break;
        if (connection.connectionStrength <= kInsightStrength) continue;
        insights.push_back({ScreenContextInsightType::screenConversationAlignment,
                            "Screen content aligns with conversation about: " +
                                Text::joined(connection.commonKeywords, ", "),
                            connection.connectionStrength, true,
                            "Consider referencing the screen content in your discussion"});
    }
    // The opportunity insight appears only when no segment connected at all, not when every
    // connection was too weak for an alignment insight.
    if (connections.empty() && Text::characterCount(screenText) > kOpportunityCharacters) {
        insights.push_back({ScreenContextInsightType::contextualOpportunity,
                            "Screen contains relevant content that could enhance the discussion",
                            0.6, true, "Share relevant screen content with participants"});
    }
    return insights;
}

double calculateScreenRelevanceScore(const std::string& screenText,
                                     const std::vector<ConversationSegment>& segments) {
    if (segments.empty() || screenText.empty()) return 0.0;
    std::vector<std::string> texts;
    for (const auto& segment : segments) texts.push_back(segment.text);
    // Joining all the segments before splitting gives one union of their words. Screen words
    // {a,b,c,d} against conversation words {c,d,e,f,g,h} share 2 out of 8, so the score is 0.25.
    const auto conversationWords = wordSet(Text::joined(texts, " "));
    const auto screenWords = wordSet(screenText);
    return overlap(screenWords, conversationWords,
                   intersection(screenWords, conversationWords).size());
}

std::optional<ScreenConversationContext> correlateScreenWithConversation(
    const std::string& screenText, const ScreenData& screen,
    const std::optional<ScreenConversationMetadata>& metadata, WallTime now) {
    // A context is still returned when no segment connects; it then holds no connections and
    // possibly an opportunity insight.
    if (!metadata || screenText.empty()) return std::nullopt;
    auto connections = findScreenConversationConnections(screenText, metadata->recentSegments);
    auto insights = generateScreenContextInsights(screenText, connections);
    // The score covers every recent segment, including those that had too few shared words to form
    // a connection.
    const double score = calculateScreenRelevanceScore(screenText, metadata->recentSegments);
    return ScreenConversationContext{screen, *metadata, std::move(connections), std::move(insights),
                                     score,  now};
}

std::string joinRecognizedLines(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const auto& line : lines) {
        auto trimmed = Text::trimmed(line);
        // A line that is blank after trimming is dropped, so the result never holds an empty line.
        if (!trimmed.empty()) kept.push_back(std::move(trimmed));
    }
    return Text::joined(kept, "\n");
}

// The recent segments of a buffer: its last five, oldest first.
std::vector<ConversationSegment> lastRecentSegments(
    const std::vector<ConversationSegment>& buffer) {
    // Checks the size before subtracting, so a buffer of fewer than five does not wrap the
    // unsigned index and is returned whole.
    const std::size_t from = buffer.size() > kRecentSegments ? buffer.size() - kRecentSegments : 0;
    return {buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.end()};
}

}  // namespace velko::screen
