#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "insight/Objections.h"
#include "model/ConversationParties.h"

namespace velko {

// The rules of objection detection: word lists and fixed weights over lower-cased text. Each
// detector stamps its objections with `stage` and `now`.
struct ObjectionStamp {
    ConversationStage stage = ConversationStage::discovery;
    WallTime now;
};

// The least confidence a keyword or pattern result, and a reported objection, needs.
inline constexpr float objectionConfidenceThreshold = 0.8F;

// Types whose matched keyword weights reach 1.6, strongest first.
std::vector<DetectedObjection> detectKeywordObjections(const std::string& text,
                                                       const ObjectionStamp& stamp);
// The mean keyword confidence per type over the segments (divided by 1 when there are none).
std::map<ObjectionType, float> analyzeObjectionPatterns(
    const std::vector<ConversationSegment>& segments, const ObjectionStamp& stamp);
// The segments of the memory's list that hold the whole (normalised) text and an objection
// marker, at most 15 looked at.
std::vector<ConversationSegment> objectionPatternSegments(
    const std::string& text, const std::vector<ConversationSegment>& memory);
// A concern for three negative words or more, an authority doubt for two hesitations or more.
std::vector<DetectedObjection> detectSentimentObjections(const std::string& text,
                                                         const ObjectionStamp& stamp);

// Detectors that agree on a type add up as the stage detector's analyses do: the weighted sum of
// their confidences over the sum of their weights. A detector that found nothing of the type
// neither adds nor dilutes. The first detector's objection keeps its method, text, time and
// stage; the keywords of all follow in source order. Strongest first.
std::vector<DetectedObjection> mergeObjections(
    const std::vector<std::pair<std::vector<DetectedObjection>, float>>& sources);
// Confidence 0.8 or more, and 0.9 or more while the conversation is still in its introduction.
std::vector<DetectedObjection> filterObjections(const std::vector<DetectedObjection>& objections);

// The response texts name the other party (`otherPartyName`), "them" when nobody is named.
std::string generateResponseText(const DetectedObjection& objection,
                                 const std::vector<ConversationSegment>& context);
// Capitalised words of four or more characters in the context, without repeats, at most five.
std::vector<std::string> extractContextReferences(const std::vector<ConversationSegment>& context);

}  // namespace velko
