/*
 * Learns per-stage keyword lists from past segments. emptyStagePatterns starts every stage at 0.6
 * confidence with no keywords. groupIntoConversations sorts segments by time and splits them
 * wherever the gap exceeds 30 minutes. learnFromConversation labels each segment by cue scoring
 * and appends its longer non-stop words to that stage's list, keeping the newest 1000.
 */
#include "analysis/stages/StagePatternLearning.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

#include "analysis/stages/StageAnalysis.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

constexpr std::size_t maxLearnedWords = 1000;
constexpr auto conversationGap = std::chrono::seconds(1800);

// Matching is exact, so the word must already be lowercase; learnFromConversation lowercases
// before splitting.
bool isStopWord(const std::string& word) {
    static constexpr std::array<std::string_view, 12> patternStopWords{
        "the", "and", "or", "but", "in", "on", "at", "to", "for", "of", "with", "by"};
    return std::find(patternStopWords.begin(), patternStopWords.end(), word) !=
           patternStopWords.end();
}

ConversationStage labelOf(const ConversationSegment& segment) {
    // No cue at all leaves the best score's fallback: discovery.
    return bestScoredStage(scoreSegmentStages(segment.text)).stage;
}

}  // namespace

StagePatterns emptyStagePatterns(WallTime now) {
    StagePatterns patterns;
    for (const auto stage : allStages()) patterns[stage] = StagePattern{stage, {}, {}, 0.6F, now};
    return patterns;
}

std::vector<std::vector<ConversationSegment>> groupIntoConversations(
    std::vector<ConversationSegment> segments) {
    // The stable sort keeps the input order of segments that share a timestamp.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    std::vector<std::vector<ConversationSegment>> conversations;
    std::vector<ConversationSegment> current;
    for (auto& segment : segments) {
        // Each segment is compared with the one just before it, so steady small gaps keep a long
        // call in one group. Only a gap strictly over 1800 s splits; exactly 30 minutes does not.
        // Empty input gives no groups.
        if (!current.empty() && segment.timestamp - current.back().timestamp > conversationGap) {
            conversations.push_back(std::move(current));
            current.clear();
        }
        current.push_back(std::move(segment));
    }
    if (!current.empty()) conversations.push_back(std::move(current));
    return conversations;
}

std::vector<std::string> extractPatternKeywords(const std::vector<std::string>& words) {
    std::vector<std::string> kept;
    for (const auto& word : words) {
        // Of the stop words, only "with" has four characters, so it is the only one the stop check
        // still has to remove.
        if (Text::characterCount(word) >= 4 && !isStopWord(word)) kept.push_back(word);
    }
    return kept;
}

void learnFromConversation(StagePatterns& patterns,
                           const std::vector<ConversationSegment>& conversation, WallTime now) {
    for (const auto& segment : conversation) {
        // Skips any label missing from `patterns`, which can happen when the map was not made by
        // emptyStagePatterns.
        const auto found = patterns.find(labelOf(segment));
        if (found == patterns.end()) continue;
        StagePattern& pattern = found->second;
        for (auto& word : extractPatternKeywords(Text::words(Text::lowercased(segment.text)))) {
            pattern.keywordPatterns.push_back(std::move(word));
        }
        // The oldest words are erased from the front, keeping the last 1000: a list of 1003 loses
        // its first 3. The cap is applied after every segment.
        if (pattern.keywordPatterns.size() > maxLearnedWords) {
            pattern.keywordPatterns.erase(
                pattern.keywordPatterns.begin(),
                pattern.keywordPatterns.end() - static_cast<long>(maxLearnedWords));
        }
        pattern.lastUpdated = now;
    }
}

}  // namespace velko
