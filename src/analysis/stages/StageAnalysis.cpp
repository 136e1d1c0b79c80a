/*
 * Guesses a conversation's stage from its segments with fixed rule analyses. Static tables drive
 * two scorers: keyword weights over the joined text with a bonus for the last three segments, and
 * per-segment cues averaged over similar conversations. The flow, speaker and timing analyses each
 * return partial StageScores, which analyzeContext averages per stage. Every path picks its winner
 * through bestScoredStage, which falls back to discovery at zero. combineStageResults then weighs
 * the single results into one stage, confidence and joined reasoning.
 */
#include "analysis/stages/StageAnalysis.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/text/NumberText.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

using S = ConversationStage;
using Segments = std::vector<ConversationSegment>;

struct Keyword {
    const char* word;
    float weight;
};

// Built once and shared; every keyword is lower-case to match the lowered text it is searched in.
const std::map<S, std::vector<Keyword>>& stageKeywordTable() {
    static const std::map<S, std::vector<Keyword>> table{
        {S::introduction,
         {{"nice to meet", 0.9F},
          {"introduction", 0.8F},
          {"hello", 0.6F},
          {"hi", 0.5F},
          {"pleasure", 0.7F},
          {"good morning", 0.6F},
          {"good afternoon", 0.6F}}},
        {S::discovery,
         {{"what", 0.6F},
          {"how", 0.6F},
          {"why", 0.6F},
          {"tell me", 0.7F},
          {"understand", 0.7F},
          {"need", 0.6F},
          {"challenge", 0.7F},
          {"problem", 0.6F},
          {"currently", 0.5F}}},
        {S::presentation,
         {{"demo", 0.9F},
          {"show", 0.7F},
          {"feature", 0.8F},
          {"capability", 0.7F},
          {"presentation", 0.9F},
          {"example", 0.6F},
          {"this is how", 0.8F}}},
        {S::objectionHandling,
         {{"concern", 0.8F},
          {"but", 0.5F},
          {"however", 0.6F},
          {"issue", 0.7F},
          {"worried", 0.7F},
          {"expensive", 0.8F},
          {"complex", 0.6F},
          {"difficult", 0.6F}}},
        {S::closing,
         {{"next steps", 0.9F},
          {"decision", 0.8F},
          {"move forward", 0.9F},
          {"agree", 0.7F},
          {"contract", 0.8F},
          {"proposal", 0.8F},
          {"timeline", 0.6F},
          {"commitment", 0.8F}}},
        {S::followUp,
         {{"follow up", 0.9F},
          {"check in", 0.8F},
          {"touch base", 0.8F},
          {"next meeting", 0.7F},
          {"schedule", 0.6F},
          {"calendar", 0.6F},
          {"reminder", 0.7F}}},
    };
    return table;
}

struct Cues {
    float score;
    std::vector<const char*> cues;
};

// A stage earns its fixed score once when any cue is present, and more cues do not raise it. The
// space in "hi " means "hi" at the very end of a text, or followed by a letter, does not match.
const std::map<S, Cues>& segmentStageCues() {
    static const std::map<S, Cues> table{
        {S::introduction, {0.8F, {"nice to meet", "introduction", "hi ", "hello"}}},
        {S::discovery, {0.7F, {"what", "how", "tell me about", "understand"}}},
        {S::presentation, {0.8F, {"demo", "show", "feature", "presentation"}}},
        {S::objectionHandling, {0.7F, {"concern", "but", "however", "issue"}}},
        {S::closing, {0.8F, {"next steps", "decision", "move forward", "agreement"}}},
        {S::followUp, {0.7F, {"follow up", "check in", "touch base"}}},
    };
    return table;
}

// Joins the texts in [begin, end) with spaces and lower-cases the result; an empty range gives an
// empty string.
std::string joinedLowercase(Segments::const_iterator begin, Segments::const_iterator end) {
    std::vector<std::string> texts;
    for (auto it = begin; it != end; ++it) texts.push_back(it->text);
    return Text::lowercased(Text::joined(texts, " "));
}

// A question mark anywhere in the text counts, not only a trailing one.
bool isQuestion(const ConversationSegment& segment) {
    return Text::contains(segment.text, "?");
}

std::string fixed1(float value) {
    return NumberText::fixed(value, 1);
}

}  // namespace

ScoredStage bestScoredStage(const StageScores& scores) {
    std::optional<ScoredStage> best;
    for (const S stage : allStages()) {
        const auto it = scores.find(stage);
        if (it == scores.end()) continue;
        // The comparison is strictly greater-than, so on a tie the stage met first in allStages()
        // wins.
        if (!best || it->second > best->score) best = ScoredStage{stage, it->second};
    }
    // Nothing scored above zero: discovery stands in, as it does whenever nothing better is known.
    if (!best || best->score <= 0.0F) return ScoredStage{S::discovery, 0.0F};
    return *best;
}

StageScores scoreSegmentStages(const std::string& text) {
    const std::string lower = Text::lowercased(text);
    StageScores scores;
    for (const auto& [stage, cues] : segmentStageCues()) {
        const bool matched = std::any_of(cues.cues.begin(), cues.cues.end(), [&](const char* cue) {
            return Text::contains(lower, cue);
        });
        if (matched) scores[stage] = cues.score;
    }
    return scores;
}

SingleStageResult scoreSimilarSegments(const Segments& similar) {
    StageScores totals;
    // Seeded with 0 for every stage, so each stage is present and included in the mean below.
    for (const S stage : allStages()) totals[stage] = 0.0F;
    for (const auto& segment : similar) {
        for (const auto& [stage, score] : scoreSegmentStages(segment.text)) totals[stage] += score;
    }
    // Takes the mean over all similar segments: 2 of 4 carrying a discovery cue give 0.7 × 2 / 4 =
    // 0.35. The floor of 1 makes an empty list yield all zeros, hence discovery at 0.
    const auto count = static_cast<float>(std::max<std::size_t>(similar.size(), 1));
    for (auto& [stage, total] : totals) total /= count;
    const ScoredStage best = bestScoredStage(totals);
    return {best.stage, best.score,
            "Pattern analysis from " + std::to_string(similar.size()) + " similar conversations"};
}

SingleStageResult analyzeKeywords(const Segments& segments) {
    const std::string whole = joinedLowercase(segments.begin(), segments.end());
    // Uses the last three segments, or all of them when there are fewer. With fewer than three,
    // recent and whole are the same text, so every match earns the bonus.
    const auto recentCount = std::min<std::size_t>(segments.size(), 3);
    const std::string recent =
        joinedLowercase(segments.end() - static_cast<long>(recentCount), segments.end());
    StageScores scores;
    for (const auto& [stage, keywords] : stageKeywordTable()) {
        float score = 0.0F;
        for (const auto& keyword : keywords) {
            // Each keyword counts once: 1.5 times its weight if it is in the recent text,
            // otherwise its plain weight if it appears anywhere.
            if (Text::contains(recent, keyword.word)) {
                score += keyword.weight * 1.5F;
            } else if (Text::contains(whole, keyword.word)) {
                score += keyword.weight;
            }
        }
        scores[stage] = score;
    }
    const ScoredStage best = bestScoredStage(scores);
    // Confidence is the raw best score divided by three and capped at 1. Example: "demo" (0.9) and
    // "show" (0.7) both recent give 2.4, so 0.8. The reasoning reports the raw score.
    return {best.stage, std::min(best.score / 3.0F, 1.0F),
            "Keyword analysis: " + fixed1(best.score) + " score"};
}

StageScores analyzeConversationFlow(const Segments& segments) {
    StageScores scores;
    if (segments.empty()) return scores;
    const auto questions = std::count_if(segments.begin(), segments.end(), isQuestion);
    // Single precision, as every confidence here: 2 of 5 is exactly the limit, not above it.
    const float share = static_cast<float>(questions) / static_cast<float>(segments.size());
    // Discovery is scored with the share itself, so 3 questions in 5 segments give 0.6.
    if (share > 0.4F) scores[S::discovery] = share;

    // k is a third of the count, rounded down, so the first and last k segments never overlap.
    // Below three segments both windows are empty and presentation is never scored.
    const auto k = static_cast<long>(segments.size() / 3);
    const auto earlyQuestions = std::count_if(segments.begin(), segments.begin() + k, isQuestion);
    const auto lateStatements = std::count_if(segments.end() - k, segments.end(),
                                              [](const auto& s) { return !isQuestion(s); });
    // Example with 6 segments (k = 2): one question in the first two and two statements in the
    // last two give 1 < 2, so presentation scores 0.6.
    if (earlyQuestions >= 1 && earlyQuestions < lateStatements) scores[S::presentation] = 0.6F;
    return scores;
}

StageScores analyzeSpeakerPatterns(const Segments& segments) {
    struct Speaker {
        std::size_t characters = 0;
        std::size_t count = 0;
        std::size_t questions = 0;
    };
    std::map<std::string, Speaker> speakers;
    for (const auto& segment : segments) {
        // Segments without a speaker are pooled under "Unknown", together with any speaker
        // actually named that.
        Speaker& speaker = speakers[segment.speaker.value_or("Unknown")];
        speaker.characters += Text::characterCount(segment.text);
        ++speaker.count;
        if (isQuestion(segment)) ++speaker.questions;
    }
    StageScores scores;
    for (const auto& [name, speaker] : speakers) {
        // Every entry has a count of at least 1, so the division is defined; it rounds down.
        const std::size_t averageLength = speaker.characters / speaker.count;
        // count / 3 rounds down, so a speaker needs three or more segments before presentation can
        // fire: with two, 2 / 3 = 0 and the question count cannot be below 0.
        if (averageLength > 100 && speaker.questions < speaker.count / 3) {
            scores[S::presentation] = 0.6F;
        }
        // One question from a one-segment speaker is enough (1 > 0), while three segments need two
        // questions. Any single speaker meeting this sets the fixed score.
        if (speaker.questions > speaker.count / 2) scores[S::discovery] = 0.7F;
    }
    return scores;
}

StageScores analyzeTiming(const Segments& segments) {
    StageScores scores;
    if (segments.size() < 3) return scores;
    // The span runs from the earliest to the latest timestamp, whatever order the list is in.
    const auto [oldest, newest] =
        std::minmax_element(segments.begin(), segments.end(),
                            [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    const auto span = newest->timestamp - oldest->timestamp;
    // Spans under 5 minutes favour the opening stages and spans over 15 minutes the later ones.
    // Spans from 5 to 15 minutes, both ends included, score nothing.
    if (span < std::chrono::seconds(300)) {
        scores[S::introduction] = 0.6F;
        scores[S::discovery] = 0.7F;
    } else if (span > std::chrono::seconds(900)) {
        scores[S::presentation] = 0.6F;
        scores[S::closing] = 0.5F;
    }
    return scores;
}

SingleStageResult analyzeContext(const StageScores& flow, const StageScores& speakers,
                                 const StageScores& timing) {
    StageScores context;
    for (const S stage : allStages()) {
        float sum = 0.0F;
        int count = 0;
        // A stage's score is the mean over only the maps that hold it, so absence does not dilute
        // it. Example: discovery 0.5 in flow and 0.7 in speakers gives 0.6.
        for (const StageScores* scores : {&flow, &speakers, &timing}) {
            const auto it = scores->find(stage);
            if (it == scores->end()) continue;
            sum += it->second;
            ++count;
        }
        if (count > 0) context[stage] = sum / static_cast<float>(count);
    }
    const ScoredStage best = bestScoredStage(context);
    return {best.stage, best.score,
            "Context analysis from conversation flow, participant behavior, and timing"};
}

SingleStageResult combineStageResults(
    const std::vector<std::pair<SingleStageResult, float>>& weighted) {
    StageScores totals;
    float weightSum = 0.0F;
    std::vector<std::string> reasons;
    for (const auto& [result, weight] : weighted) {
        // Each result adds only to the stage it chose, yet the divisor below is the sum of every
        // weight. Example: presentation 0.8 at weight 0.5 plus 0.6 at 0.3, with discovery 0.35 at
        // 0.2, give presentation 0.58 and discovery 0.07.
        totals[result.stage] += result.confidence * weight;
        weightSum += weight;
        reasons.push_back(result.reasoning + " (weight: " + fixed1(weight) + ")");
    }
    // With a total weight of zero the sums stay undivided. An empty input gives discovery at 0
    // with empty reasoning.
    if (weightSum > 0.0F) {
        for (auto& [stage, total] : totals) total /= weightSum;
    }
    const ScoredStage best = bestScoredStage(totals);
    // Reasons keep the input order and are joined with "; ".
    return {best.stage, best.score, Text::joined(reasons, "; ")};
}

}  // namespace velko
