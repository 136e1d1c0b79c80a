/*
 * Helpers that read a list of segments: they tell generic speaker labels from real names, pick the
 * latest named speaker, sort segments by time and join their texts.
 */
#include "model/ConversationParties.h"

#include <algorithm>
#include <array>

#include "platform/text/Text.h"

namespace velko {

bool isGenericSpeakerLabel(std::string_view label) {
    static constexpr std::array<std::string_view, 6> generic{"",        "you",     "participant",
                                                             "unknown", "speaker", "user"};
    // Trimming and lower-casing first makes "  Participant " and "USER" match, and turns a blank
    // label into "", which is in the list.
    const std::string lower = Text::lowercased(Text::trimmed(label));
    return std::find(generic.begin(), generic.end(), lower) != generic.end();
}

std::string otherPartyName(const std::vector<ConversationSegment>& segments,
                           std::string_view fallback) {
    const ConversationSegment* latest = nullptr;
    for (const auto& segment : segments) {
        if (!segment.speaker || isGenericSpeakerLabel(*segment.speaker)) continue;
        // Using >= lets the later segment in the list win a tie of timestamps. A segment with no
        // speaker or a generic one is never picked.
        if (!latest || segment.timestamp >= latest->timestamp) latest = &segment;
    }
    return latest ? *latest->speaker : std::string(fallback);
}

std::vector<ConversationSegment> inTimeOrder(std::vector<ConversationSegment> segments) {
    // A stable sort keeps the given order among segments with equal timestamps.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    return segments;
}

std::string joinedSegmentTexts(const std::vector<ConversationSegment>& segments) {
    std::vector<std::string> texts;
    texts.reserve(segments.size());
    for (const auto& segment : segments) texts.push_back(segment.text);
    return Text::joined(texts, " ");
}

}  // namespace velko
