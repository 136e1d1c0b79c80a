/*
 * Detects sales objections in conversation text by matching fixed word lists and keyword weights
 * against lower-cased text. Each result becomes a DetectedObjection stamped with the caller's
 * stage and time. detectKeywordObjections is the core scorer. analyzeObjectionPatterns runs it
 * over segments that objectionPatternSegments picks from memory, and detectSentimentObjections
 * adds concern and authority findings from negative and hesitant wording. mergeObjections folds
 * the detectors' lists together by weight and filterObjections applies the confidence and stage
 * cut-offs. The last two functions turn an objection and its context into advice text and name
 * references.
 */
#include "analysis/stages/ObjectionRules.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "model/Addressee.h"
#include "platform/text/Text.h"

namespace velko {
namespace {

using T = ObjectionType;

struct ObjectionKeyword {
    const char* word;
    float weight;
};

// Built once on first call and shared. Table order (price, timing, competition, authority, need,
// trust) is the order detectKeywordObjections visits types, and the stable sort keeps that order
// among equal confidences. The largest weight is 0.9, so a lone keyword scores at most 0.45 and a
// type needs two or more matches to pass the 0.8 threshold.
const std::vector<std::pair<T, std::vector<ObjectionKeyword>>>& objectionKeywordTable() {
    static const std::vector<std::pair<T, std::vector<ObjectionKeyword>>> table{
        {T::price,
         {{"expensive", 0.9F},
          {"costly", 0.8F},
          {"price", 0.7F},
          {"budget", 0.8F},
          {"afford", 0.9F},
          {"too much", 0.8F},
          {"can't pay", 0.9F},
          {"over budget", 0.9F},
          {"money", 0.6F}}},
        {T::timing,
         {{"timing", 0.8F},
          {"too soon", 0.9F},
          {"not ready", 0.8F},
          {"wait", 0.7F},
          {"later", 0.6F},
          {"next year", 0.7F},
          {"busy", 0.6F},
          {"no time", 0.8F},
          {"rushed", 0.7F}}},
        {T::competition,
         {{"competitor", 0.9F},
          {"comparing", 0.8F},
          {"other options", 0.8F},
          {"alternative", 0.7F},
          {"looking at", 0.7F},
          {"considering", 0.4F},
          {"better option", 0.8F},
          {"someone else", 0.7F}}},
        {T::authority,
         {{"decision maker", 0.9F},
          {"boss", 0.8F},
          {"manager", 0.7F},
          {"team", 0.4F},
          {"committee", 0.8F},
          {"approval", 0.8F},
          {"permission", 0.8F},
          {"can't decide", 0.9F},
          {"need to check", 0.7F}}},
        {T::need,
         {{"don't need", 0.9F},
          {"unnecessary", 0.8F},
          {"not required", 0.8F},
          {"waste", 0.8F},
          {"pointless", 0.8F},
          {"no use", 0.8F},
          {"not helpful", 0.7F},
          {"useless", 0.9F}}},
        {T::trust,
         {{"trust", 0.8F},
          {"reliable", 0.7F},
          {"proven", 0.6F},
          {"track record", 0.8F},
          {"reputation", 0.7F},
          {"doubt", 0.8F},
          {"unsure", 0.7F},
          {"skeptical", 0.8F},
          {"worried", 0.7F}}},
    };
    return table;
}

// Counted by containedIn, so each word counts once however often it appears; three or more
// distinct hits make a concern.
constexpr std::array<std::string_view, 10> negativeSentimentWords{
    "no", "not", "can't", "won't", "don't", "never", "bad", "terrible", "hate", "dislike"};
// Two or more distinct hits make an authority objection in detectSentimentObjections.
constexpr std::array<std::string_view, 7> hesitationWords{
    "maybe", "perhaps", "might", "unsure", "think about", "consider", "not sure"};
// Any one of these keeps a segment in objectionPatternSegments; "not sure" is also in the
// hesitation list.
constexpr std::array<std::string_view, 7> objectionMarkers{"but",   "however", "concern", "worried",
                                                           "issue", "problem", "not sure"};
// Caps how many text-matching segments objectionPatternSegments collects, counted before the
// marker filter is applied.
constexpr std::size_t patternSegmentLimit = 15;

template <class Words>
std::vector<std::string> containedIn(const std::string& lower, const Words& words) {
    std::vector<std::string> found;
    for (const auto word : words) {
        if (Text::contains(lower, word)) found.emplace_back(word);
    }
    return found;
}

// Every detector builds its objections here, so stage and time always come from the one stamp; the
// text stored is the caller's original, not the lower-cased copy.
DetectedObjection objectionOf(T type, float confidence, const std::string& text,
                              std::vector<std::string> keywords, const char* method,
                              const ObjectionStamp& stamp) {
    return {type, confidence, text, std::move(keywords), method, stamp.now, stamp.stage};
}

// Stable, so objections of equal confidence keep the order in which they were produced.
void strongestFirst(std::vector<DetectedObjection>& objections) {
    std::stable_sort(objections.begin(), objections.end(),
                     [](const auto& a, const auto& b) { return a.confidence > b.confidence; });
}

}  // namespace

std::vector<DetectedObjection> detectKeywordObjections(const std::string& text,
                                                       const ObjectionStamp& stamp) {
    // Every table word is lower-case, so lowering the text once lets them match whatever casing
    // the speaker used.
    const std::string lower = Text::lowercased(text);
    std::vector<DetectedObjection> found;
    for (const auto& [type, keywords] : objectionKeywordTable()) {
        float sum = 0.0F;
        std::vector<std::string> matched;
        for (const auto& keyword : keywords) {
            if (!Text::contains(lower, keyword.word)) continue;
            sum += keyword.weight;
            matched.emplace_back(keyword.word);
        }
        // Summed weights are halved and capped at 1. Example: "expensive" (0.9) and "budget" (0.8)
        // give 1.7, so 0.85, which is kept; "price" alone gives 0.35, which is dropped.
        const float confidence = std::min(sum * 0.5F, 1.0F);
        if (sum > 0.0F && confidence >= objectionConfidenceThreshold) {
            found.push_back(
                objectionOf(type, confidence, text, std::move(matched), "keywords", stamp));
        }
    }
    strongestFirst(found);
    return found;
}

std::vector<ConversationSegment> objectionPatternSegments(
    const std::string& text, const std::vector<ConversationSegment>& memory) {
    // The text is split into words, rejoined with single spaces and lower-cased. Segment texts are
    // only lower-cased, so each segment is matched against this rebuilt form.
    const std::string normalised = Text::lowercased(Text::joined(Text::words(text), " "));
    std::vector<ConversationSegment> holding;
    for (const auto& segment : memory) {
        // The check runs before each segment is tested, so at most 15 text-matching segments are
        // gathered. Later matches are never reached, even when some of those 15 fail the marker
        // filter below.
        if (holding.size() == patternSegmentLimit) break;
        if (Text::contains(Text::lowercased(segment.text), normalised)) holding.push_back(segment);
    }
    // Drops gathered segments that contain none of the objection markers, so the result can hold
    // fewer than 15.
    std::erase_if(holding, [](const auto& segment) {
        return containedIn(Text::lowercased(segment.text), objectionMarkers).empty();
    });
    return holding;
}

std::map<ObjectionType, float> analyzeObjectionPatterns(
    const std::vector<ConversationSegment>& segments, const ObjectionStamp& stamp) {
    std::map<ObjectionType, float> sums;
    for (const auto& segment : segments) {
        for (const auto& objection : detectKeywordObjections(segment.text, stamp)) {
            sums[objection.type] += objection.confidence;
        }
    }
    // Divides by every segment, not just those where the type was found, so misses count as zero.
    // Example: 4 segments with price at 0.85 in one give 0.2125. Types found nowhere stay absent,
    // and an empty list gives an empty map.
    const auto count = static_cast<float>(std::max<std::size_t>(segments.size(), 1));
    for (auto& [type, sum] : sums) sum /= count;
    return sums;
}

std::vector<DetectedObjection> detectSentimentObjections(const std::string& text,
                                                         const ObjectionStamp& stamp) {
    const std::string lower = Text::lowercased(text);
    auto negatives = containedIn(lower, negativeSentimentWords);
    auto hesitations = containedIn(lower, hesitationWords);
    // Three distinct negative words give 3/3 = 1.0, while two give 0.67, below the 0.7 cut. A
    // concern therefore needs three or more and is always reported at 1.0.
    const float negativeScore = std::min(static_cast<float>(negatives.size()) / 3.0F, 1.0F);
    // One hesitation gives 0.5, under 0.6, and two give 1.0. An authority objection from here
    // therefore always carries confidence 1.0.
    const float hesitationScore = std::min(static_cast<float>(hesitations.size()) * 0.5F, 1.0F);
    std::vector<DetectedObjection> found;
    if (negativeScore > 0.7F) {
        found.push_back(
            objectionOf(T::concern, negativeScore, text, std::move(negatives), "sentiment", stamp));
    }
    if (hesitationScore > 0.6F) {
        found.push_back(objectionOf(T::authority, hesitationScore, text, std::move(hesitations),
                                    "sentiment", stamp));
    }
    return found;
}

std::vector<DetectedObjection> mergeObjections(
    const std::vector<std::pair<std::vector<DetectedObjection>, float>>& sources) {
    struct Merged {
        DetectedObjection objection;
        // Wider sums, so that a type only one detector found keeps that detector's confidence.
        double weighted = 0;
        double weights = 0;
    };
    std::map<ObjectionType, Merged> byType;
    for (const auto& [objections, weight] : sources) {
        for (const auto& objection : objections) {
            // The first objection seen for a type, taking sources in order and then list order,
            // becomes the kept record. Later ones only append keywords and add to the weighted
            // sums.
            auto [it, inserted] = byType.try_emplace(objection.type, Merged{objection});
            Merged& merged = it->second;
            if (!inserted) {
                auto& keywords = merged.objection.keywords;
                keywords.insert(keywords.end(), objection.keywords.begin(),
                                objection.keywords.end());
            }
            merged.weighted += static_cast<double>(weight) * objection.confidence;
            merged.weights += weight;
        }
    }
    std::vector<DetectedObjection> result;
    for (auto& [type, merged] : byType) {
        // Example: keywords at 0.85 with weight 0.6 and sentiment at 1.0 with weight 0.4 give
        // (0.51 + 0.4) / 1.0 = 0.91. A type that only the 0.4 source found gives 0.4 / 0.4 = 1.0.
        merged.objection.confidence = static_cast<float>(merged.weighted / merged.weights);
        result.push_back(std::move(merged.objection));
    }
    // Entries come out of the map in ObjectionType order, and the stable sort keeps that order
    // among ties.
    strongestFirst(result);
    return result;
}

std::vector<DetectedObjection> filterObjections(const std::vector<DetectedObjection>& objections) {
    std::vector<DetectedObjection> kept;
    for (const auto& objection : objections) {
        // Anything below 0.8 is dropped at every stage. At introduction only 0.9 or more survives,
        // so 0.85 is kept during discovery but dropped during introduction.
        if (objection.confidence < objectionConfidenceThreshold) continue;
        if (objection.confidence >= 0.9F ||
            objection.conversationStage != ConversationStage::introduction) {
            kept.push_back(objection);
        }
    }
    return kept;
}

std::string generateResponseText(const DetectedObjection& objection,
                                 const std::vector<ConversationSegment>& context) {
    // The other party is resolved from the context once, and its possessive and object forms fill
    // the sentences below.
    const auto who = Addressee::otherPartyOf(context);
    switch (objection.type) {
        case T::price:
            return "Address " + who.possessive + " pricing concerns by discussing value and ROI";
        case T::timing:
            return "Understand " + who.possessive +
                   " timeline constraints and propose flexible options";
        case T::competition:
            return "Highlight unique differentiators that set you apart from competitors";
        case T::authority: return "Identify the decision-making process with " + who.object;
        case T::need:
            return "Clarify and develop " + who.possessive + " specific needs and pain points";
        case T::trust:
            return "Build credibility with " + who.object + " through case studies and references";
        case T::concern: return "Listen to " + who.possessive + " concerns and provide reassurance";
    }
    // Reached only when the type holds a value outside the listed enumerators; it falls back to
    // the concern text.
    return "Listen to " + who.possessive + " concerns and provide reassurance";
}

std::vector<std::string> extractContextReferences(const std::vector<ConversationSegment>& context) {
    std::vector<std::string> texts;
    for (const auto& segment : context) texts.push_back(segment.text);
    std::vector<std::string> references;
    std::set<std::string> seen;
    // All segment texts are joined first, so words are considered in segment order across the
    // whole context.
    for (auto& word : Text::words(Text::joined(texts, " "))) {
        if (references.size() == 5) break;
        // Words under four characters or not starting upper-case are skipped: "Monday" passes,
        // while "Tue" and "monday" do not.
        if (Text::characterCount(word) < 4 || !Text::startsWithUppercase(word)) continue;
        // Duplicates are recognised by exact, case-sensitive text, and the first occurrence keeps
        // its place.
        if (seen.insert(word).second) references.push_back(std::move(word));
    }
    return references;
}

}  // namespace velko
